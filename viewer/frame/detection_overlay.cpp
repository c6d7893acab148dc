#define GL_GLEXT_PROTOTYPES 1
#include "detection_overlay.h"

#include "display/display_options.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/setting_values.h"
#include "common/settings.h"

bool readShowMarkers(const SettingsFile& ini)
{
    const bool on = ini.readInt("DEBUG", "SHOW_MARKERS", 0) != 0;
    checkIntSetting(ini, "DEBUG", "SHOW_MARKERS", 0, 1, on ? "on" : "0 (off)");
    return on;
}

std::string detectionLabel(const MarkerDetection& detection, const std::vector<int>& patternIds)
{
    char cf[16];
    std::snprintf(cf, sizeof cf, "%.2f", detection.cf);
    const auto marker = std::find(patternIds.begin(), patternIds.end(), detection.id);
    if (detection.id < 0 || marker == patternIds.end()) return std::string("unknown cf ") + cf;
    return "marker " + std::to_string(marker - patternIds.begin() + 1) + " id " + std::to_string(detection.id) +
           " cf " + cf;
}

namespace {

// Sets up the overlay's drawing: camera pixel coordinates over the current viewport, flat colour
// lines and points. Saves every GL state it changes; endOverlay restores them.
void beginOverlay(const CameraParam& camera)
{
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_COLOR_BUFFER_BIT |
                 GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Pixel centres of the camera image land on the centres of the viewport's pixels.
    glOrtho(-0.5, camera.xsize - 0.5, camera.ysize - 0.5, -0.5, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POINT_SMOOTH);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glLineWidth(2.0f);
    glPointSize(7.0f);
}

void endOverlay()
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

// The four corners of a detection in observed camera pixels.
void cornersOf(const MarkerDetection& d, const CameraParam& camera, double corner[4][2])
{
    for (int k = 0; k < 4; ++k)
        cameraIdealToObserved(camera, d.vertex[k][0], d.vertex[k][1], &corner[k][0], &corner[k][1]);
}

// Writes text in 8 x 13 characters starting at camera point (x, y) on its base line. With
// flipped set, the picture has been mirrored already: the text goes where the mirror puts the
// place it would have, and reads left to right.
void writeText(const std::string& text, double x, double y, const CameraParam& camera, bool flipped)
{
    if (!flipped) {
        glRasterPos2d(x, y);
    } else {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // Window pixels (GL's, from the bottom left) of the text's start unmirrored.
        const double wx = viewport[0] + (x + 0.5) * viewport[2] / camera.xsize;
        const double wy = viewport[1] + viewport[3] - (y + 0.5) * viewport[3] / camera.ysize;
        glWindowPos2d(windowWidth() - wx - 8.0 * static_cast<double>(text.size()), wy);
    }
    for (const char c : text) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, c);
}

// The label of one detection by its outline.
void drawLabel(const MarkerDetection& d, const CameraParam& camera, const std::vector<int>& patternIds, bool flipped)
{
    const bool known = d.id >= 0 && std::find(patternIds.begin(), patternIds.end(), d.id) != patternIds.end();
    double corner[4][2];
    cornersOf(d, camera, corner);
    // The label sits above the topmost corner, or below the lowest when there is no room.
    const auto top = std::min_element(std::begin(corner), std::end(corner),
                                      [](const auto& a, const auto& b) { return a[1] < b[1]; });
    const auto bottom = std::max_element(std::begin(corner), std::end(corner),
                                         [](const auto& a, const auto& b) { return a[1] < b[1]; });
    const double labelY = (*top)[1] >= 18 ? (*top)[1] - 6 : (*bottom)[1] + 16;
    const std::string label = detectionLabel(d, patternIds);
    const double labelX =
        std::clamp((*top)[0] - 4.0 * label.size(), 0.0, std::max(0.0, camera.xsize - 8.0 * label.size()));
    // A black copy one pixel down and right (as seen) keeps the label readable on white paper.
    glColor3f(0.0f, 0.0f, 0.0f);
    writeText(label, flipped ? labelX - 1 : labelX + 1, labelY + 1, camera, flipped);
    glColor3fv(known ? kKnownMarkerColour : kUnknownSquareColour);
    writeText(label, labelX, labelY, camera, flipped);
}

// How old the camera image of the frame before was when it reached the screen, top left.
void drawAgeLine(const CameraParam& camera, bool flipped)
{
    const double age = windowShownImageAgeMs();
    if (age < 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "image age at swap %.0f ms", age);
    glColor3f(0.0f, 0.0f, 0.0f);
    writeText(line, flipped ? 3 : 5, 15, camera, flipped);
    glColor3fv(kKnownMarkerColour);
    writeText(line, 4, 14, camera, flipped);
}

}  // namespace

void drawDetectionOverlay(const MarkerDetection* list, int count, const CameraParam& camera,
                          const std::vector<int>& patternIds)
{
    if (list == nullptr || count <= 0) return;
    beginOverlay(camera);
    const bool mirrored = windowMirrored();
    for (int i = 0; i < count; ++i) {
        const MarkerDetection& d = list[i];
        const bool known = d.id >= 0 && std::find(patternIds.begin(), patternIds.end(), d.id) != patternIds.end();
        glColor3fv(known ? kKnownMarkerColour : kUnknownSquareColour);

        double corner[4][2];
        cornersOf(d, camera, corner);
        glBegin(GL_LINE_LOOP);
        for (const auto& c : corner) glVertex2d(c[0], c[1]);
        glEnd();
        const double* upperLeft = corner[(4 - (d.dir & 3)) % 4];
        glBegin(GL_POINTS);
        glVertex2d(upperLeft[0], upperLeft[1]);
        glEnd();
        // Unmirrored, each label follows its outline; mirrored, the labels wait for the flip.
        if (!mirrored) drawLabel(d, camera, patternIds, false);
    }
    if (!mirrored) drawAgeLine(camera, false);
    endOverlay();
}

void drawMirroredDetectionLabels(const MarkerDetection* list, int count, const CameraParam& camera,
                                 const std::vector<int>& patternIds)
{
    if (list == nullptr || count <= 0 || !windowMirrored()) return;
    windowMirrorNow();
    beginOverlay(camera);
    for (int i = 0; i < count; ++i) drawLabel(list[i], camera, patternIds, true);
    drawAgeLine(camera, true);
    endOverlay();
}

namespace {

void drawCross(const double transform[3][4], double length, float width)
{
    double gl[16];
    transformToGL(transform, gl);
    glLoadMatrixd(gl);
    glLineWidth(width);
    glBegin(GL_LINES);
    const float colours[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int axis = 0; axis < 3; ++axis) {
        glColor3fv(colours[axis]);
        glVertex3d(0.0, 0.0, 0.0);
        glVertex3d(axis == 0 ? length : 0.0, axis == 1 ? length : 0.0, axis == 2 ? length : 0.0);
    }
    glEnd();
}

}  // namespace

void drawPoseCrosses(const std::vector<FrameMarker>& shown, const std::vector<PoseSteadier>& steadiers,
                     const std::vector<double>& patternWidths)
{
    bool any = false;
    for (const FrameMarker& f : shown)
        any = any || (f.markerIndex < static_cast<int>(steadiers.size()) && steadiers[f.markerIndex].active());
    if (!any) return;

    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LINE_SMOOTH);
    for (const FrameMarker& f : shown) {
        const int i = f.markerIndex;
        if (i >= static_cast<int>(steadiers.size()) || !steadiers[i].active()) continue;
        const double length = i < static_cast<int>(patternWidths.size()) ? patternWidths[i] / 2 : 20.0;
        if (f.detection >= 0) drawCross(f.rawTransform, length, 1.0f);
        drawCross(f.markerTransform, length, 4.0f);
    }
    glPopMatrix();
    glPopAttrib();
}
