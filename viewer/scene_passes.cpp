#include "scene_passes.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "action_playback.h"
#include "text_draw.h"

namespace {

constexpr float kGroundPlane[4] = {0.0f, 0.0f, 1.0f, 0.99f};  // z = -0.99 mm
constexpr double kPatternCentre[2] = {0.0, 0.0};               // mm
constexpr float kShadowColour[4] = {0.1f, 0.1f, 0.1f, 0.5f};

std::vector<float> shadowPlaneVertices;  // [main] 6 vertices x 3 floats per marker, mm
bool shadowPlanesBuilt = false;
double shadowTransform[3][4];  // [main] scratch of the shadow passes

// The current action's settings of marker i, or none (a marker without actions).
// Caller holds SharedStateLock, or reads only shadowOn (see shadowOnFor).
ActionSettings* currentSettings(int i)
{
    ViewerState& v = viewerState;
    const MarkerEntry& m = v.markers[i];
    std::vector<ActionSettings>& settings = v.markerControls[i].settings;
    if (m.actionCount <= 0 || m.currentAction < 0 || m.currentAction >= static_cast<int>(settings.size()))
        return nullptr;
    return &settings[m.currentAction];
}

// Whether marker i casts a shadow now. The receiver writes shadowOn under the lock; reading it
// under the lock too costs one uncontended lock per marker and pass.
bool shadowOnFor(int i)
{
    std::lock_guard<std::mutex> lock(viewerState.SharedStateLock);
    const ActionSettings* s = currentSettings(i);
    return s != nullptr && s->shadowOn != 0;
}

void loadTransform(const double transform[3][4])
{
    double gl[16];
    transformToGL(transform, gl);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(gl);
}

}  // namespace

bool compareMarkerDistance(const MarkerPose& a, const MarkerPose& b)
{
    // A strict order (NaN last) keeps the sort well defined whatever the poses hold.
    if (std::isnan(a.distance)) return false;
    if (std::isnan(b.distance)) return true;
    return a.distance < b.distance;
}

int findBestDetection(int markerIndex, const MarkerDetection* list, int count)
{
    const ViewerState& v = viewerState;
    if (markerIndex < 0 || markerIndex >= static_cast<int>(v.patternIds.size()) || list == nullptr) return -1;
    const int id = v.patternIds[markerIndex];
    int best = -1;
    for (int j = 0; j < count; ++j) {
        if (list[j].id != id) continue;
        if (best == -1 || list[j].cf > list[best].cf) best = j;
    }
    return best;
}

bool detectionPose(int markerIndex, const MarkerDetection& detection, double transform[3][4])
{
    const double width = viewerState.patternWidths[markerIndex];
    return viewerState.tracker.pose(detection, kPatternCentre, width, transform) >= 0.0;
}

void computeMarkerPoses(const MarkerDetection* list, int count, PoseMode mode)
{
    ViewerState& v = viewerState;
    const int n = static_cast<int>(v.markerPoses.size());
    for (int i = 0; i < n; ++i) {
        MarkerPose& record = v.markerPoses[i];
        const int best = findBestDetection(i, list, count);
        if (best == -1 || !detectionPose(i, list[best], record.markerTransform)) {
            record.detection = -1;
            continue;
        }
        record.markerIndex = i;
        record.detection = best;
        loadTransform(record.markerTransform);
        if (mode == PoseMode::Model) {
            if (const ActionSettings* s = currentSettings(i)) {
                glRotated(s->rotateAngle, s->rotateAxis[0], s->rotateAxis[1], s->rotateAxis[2]);
                glTranslated(s->translate[0], s->translate[1], s->translate[2]);
            }
        } else {
            // Billboard: cancel the marker's rotation so the text square faces the camera.
            double inverse[3][4];
            double quat[4] = {0, 0, 0, 1};
            double pos[3];
            if (transformInverse(record.markerTransform, inverse) == 0) transformToQuatPos(inverse, quat, pos);
            const double w = std::clamp(quat[3], -1.0, 1.0);
            glRotated(-std::acos(w) * 360.0 / 3.141592, quat[0], quat[1], quat[2]);
            glRotated(90.0, 1.0, 0.0, 0.0);
            const MarkerText& text = v.markerTexts[i];
            glTranslatef(static_cast<float>(text.position[0]), static_cast<float>(text.position[1]),
                         static_cast<float>(text.position[2]));
        }
        glGetDoublev(GL_MODELVIEW_MATRIX, record.modelView);
        record.distance = std::sqrt(record.modelView[12] * record.modelView[12] +
                                    record.modelView[13] * record.modelView[13] +
                                    record.modelView[14] * record.modelView[14]);
    }
    // std::sort works in place, so the frame allocates nothing here.
    std::sort(v.markerPoses.begin(), v.markerPoses.end(), compareMarkerDistance);
}

void drawModelPass(std::uint32_t now, const MarkerDetection* list, int count)
{
    ViewerState& v = viewerState;
    std::lock_guard<std::mutex> lock(v.SharedStateLock);
    computeMarkerPoses(list, count, PoseMode::Model);
    for (int k = static_cast<int>(v.markerPoses.size()) - 1; k >= 0; --k) {
        const MarkerPose& record = v.markerPoses[k];
        if (record.detection == -1) continue;
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(record.modelView);
        drawActionFrame(now, record.markerIndex);
    }
}

void buildShadowPlanes()
{
    const ViewerState& v = viewerState;
    const int n = static_cast<int>(v.patternWidths.size());
    shadowPlaneVertices.assign(static_cast<std::size_t>(n) * 18, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float w = static_cast<float>(v.patternWidths[i]);
        const float square[18] = {-w, -w, 0, -w, w, 0, w, w, 0, -w, -w, 0, w, w, 0, w, -w, 0};
        std::copy(square, square + 18, shadowPlaneVertices.begin() + static_cast<std::ptrdiff_t>(i) * 18);
    }
    shadowPlanesBuilt = true;
}

void freeShadowPlanes()
{
    std::vector<float>().swap(shadowPlaneVertices);
    shadowPlanesBuilt = false;
}

void drawShadowPlanes(bool darken, const MarkerDetection* list, int count)
{
    if (!shadowPlanesBuilt) buildShadowPlanes();
    const int n = static_cast<int>(viewerState.markers.size());
    for (int i = 0; i < n && static_cast<std::size_t>(i) * 18 < shadowPlaneVertices.size(); ++i) {
        const int best = findBestDetection(i, list, count);
        if (best == -1 || !shadowOnFor(i)) continue;
        if (!detectionPose(i, list[best], shadowTransform)) continue;
        loadTransform(shadowTransform);
        if (darken) glColor4f(kShadowColour[0], kShadowColour[1], kShadowColour[2], kShadowColour[3]);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, shadowPlaneVertices.data() + static_cast<std::ptrdiff_t>(i) * 18);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
}

void shadowMatrix(const float plane[4], const float light[4], float out[16])
{
    const float d = plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] * light[3];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = (r == c ? d : 0.0f) - light[r] * plane[c];
}

void multShadowMatrix(const float plane[4], const float light[4])
{
    float m[16];
    shadowMatrix(plane, light, m);
    glMultMatrixf(m);
}

void drawShadowModels(std::uint32_t now, const MarkerDetection* list, int count)
{
    ViewerState& v = viewerState;
    const int n = static_cast<int>(v.markers.size());
    for (int i = 0; i < n; ++i) {
        const int best = findBestDetection(i, list, count);
        if (best == -1) continue;
        if (!detectionPose(i, list[best], shadowTransform)) continue;
        if (!shadowOnFor(i)) continue;
        glDisable(GL_DEPTH_TEST);
        loadTransform(shadowTransform);
        float light[4];
        glGetLightfv(GL_LIGHT0, GL_POSITION, light);
        light[1] = -light[1];
        multShadowMatrix(kGroundPlane, light);
        {
            std::lock_guard<std::mutex> lock(v.SharedStateLock);
            if (const ActionSettings* s = currentSettings(i)) {
                glRotated(s->rotateAngle, s->rotateAxis[0], s->rotateAxis[1], s->rotateAxis[2]);
                glTranslated(s->translate[0], s->translate[1], s->translate[2]);
                drawActionFrame(now, i);
            }
        }
        glEnable(GL_DEPTH_TEST);
    }
}

void drawTextPass(const MarkerDetection* list, int count)
{
    ViewerState& v = viewerState;
    std::lock_guard<std::mutex> lock(v.SharedStateLock);
    computeMarkerPoses(list, count, PoseMode::Text);
    for (int k = static_cast<int>(v.markerPoses.size()) - 1; k >= 0; --k) {
        const MarkerPose& record = v.markerPoses[k];
        if (record.detection == -1) continue;
        if (record.markerIndex < 0 || record.markerIndex >= static_cast<int>(v.markerTexts.size())) continue;
        if (v.markerTexts[record.markerIndex].baseIndex == -1) continue;
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(record.modelView);
        drawMarkerText(v, record.markerIndex);
    }
}

void setupLight(double x, double y, double z)
{
    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat specular[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat position[4] = {static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z), 0.0f};
    const GLfloat materialSpecular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10.0f);
}

void drawActionFrame(std::uint32_t now, int markerIndex)
{
    ViewerState& v = viewerState;
    if (markerIndex < 0 || markerIndex >= static_cast<int>(v.markers.size()) ||
        markerIndex >= static_cast<int>(v.markerControls.size()))
        return;
    const PlaybackStep step = advanceAction(v.markers[markerIndex], v.markerControls[markerIndex], now);
    if (step.frame >= 0 && step.sequence != nullptr) mqoDrawFrame(step.sequence, step.frame);
}
