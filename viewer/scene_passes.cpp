/*
 * Picks each marker's detection and pose, then draws the shown markers with fixed-function OpenGL
 * as models, flattened shadows and texts. The shadow passes work together through the stencil
 * buffer: models and ground squares leave 1, flattened shapes raise it to 2, and darkening acts on
 * 2 and raises it to 3, so they must run in that order. No pass clears that buffer, so values from
 * an earlier frame must be gone beforehand. setupLight has to come first, since drawShadowModels
 * reads the light back from GL. Models and texts record their matrices first, then are sorted and
 * drawn far to near.
 */
#include "scene_passes.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "action_playback.h"
#include "display/display_options.h"
#include "text_draw.h"

namespace {

constexpr float kGroundPlane[4] = {0.0f, 0.0f, 1.0f, 0.99f};  // z = -0.99 mm
constexpr double kPatternCentre[2] = {0.0, 0.0};              // mm
// The alpha of 0.5 blends half of this grey over the picture: a channel at 1.0 becomes 0.1 * 0.5 +
// 1.0 * 0.5 = 0.55.
constexpr float kShadowColour[4] = {0.1f, 0.1f, 0.1f, 0.5f};
constexpr int kPlaneFloats = 18;  // 6 vertices x 3 floats per marker

// Replaces the modelview instead of multiplying it, so nothing carries over from the previous
// marker. It leaves GL_MODELVIEW as the matrix mode, which the rotations and translations that
// follow rely on.
void loadTransform(const double transform[3][4])
{
    double gl[16];
    transformToGL(transform, gl);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(gl);
}

// Reads the modelview the caller has built into a draw-order record.
void appendDrawOrder(std::vector<SortedPose>& order, int pose)
{
    SortedPose& record = order.emplace_back();
    record.pose = pose;
    glGetDoublev(GL_MODELVIEW_MATRIX, record.modelView);
    // Elements 12 to 14 of a column-major matrix are its translation, so this is the distance from
    // the camera to the origin with the offsets already applied. A translation of (30, 0, 40)
    // gives 50.
    record.distance =
        std::sqrt(record.modelView[12] * record.modelView[12] + record.modelView[13] * record.modelView[13] +
                  record.modelView[14] * record.modelView[14]);
}

// The fixed-function state a pass draws with. Depth tests, where on, pass on equal depth.
struct PassGlState {
    bool lighting = false;
    bool light0 = false;
    bool colourWrite = true;
    bool depthTest = false;
    bool depthWrite = true;
    bool cullBack = false;
    bool stencilTest = false;
    GLenum stencilFunc = GL_ALWAYS;
    GLint stencilRef = 0;
    GLenum stencilPass = GL_KEEP;  // stencil operation where a fragment passes; failures keep
};

// Sets every field explicitly, so a pass does not depend on what was drawn before it. Call it
// after savePassState, or the caller's state is lost. Blending is switched off here, so a pass
// that needs it must enable it afterwards.
void applyPassState(const PassGlState& s)
{
    auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    enable(GL_LIGHTING, s.lighting);
    enable(GL_LIGHT0, s.light0);
    const GLboolean colour = s.colourWrite ? GL_TRUE : GL_FALSE;
    glColorMask(colour, colour, colour, colour);
    glDisable(GL_BLEND);
    enable(GL_DEPTH_TEST, s.depthTest);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
    enable(GL_CULL_FACE, s.cullBack);
    glCullFace(GL_BACK);
    enable(GL_STENCIL_TEST, s.stencilTest);
    glStencilFunc(s.stencilFunc, s.stencilRef, ~0u);
    // Only fragments that pass both the stencil and the depth test change the stencil value;
    // hidden parts leave it as it was.
    glStencilOp(GL_KEEP, GL_KEEP, s.stencilPass);
}

// Models lit and depth-tested; stencil 1 where a model is drawn.
constexpr PassGlState kModelPass{.lighting = true,
                                 .light0 = true,
                                 .colourWrite = true,
                                 .depthTest = true,
                                 .depthWrite = true,
                                 .cullBack = true,
                                 .stencilTest = true,
                                 .stencilFunc = GL_ALWAYS,
                                 .stencilRef = 1,
                                 .stencilPass = GL_REPLACE};
// Stencil 1 over each ground square, no colour.
constexpr PassGlState kGroundSquares{.lighting = true,
                                     .light0 = true,
                                     .colourWrite = false,
                                     .depthTest = false,
                                     .depthWrite = true,
                                     .cullBack = false,
                                     .stencilTest = true,
                                     .stencilFunc = GL_ALWAYS,
                                     .stencilRef = 1,
                                     .stencilPass = GL_REPLACE};
// Flattened models where stencil is 1, making it 2, once per pixel; no colour, no depth written.
// The model drawing turns depth testing on for itself, so they are tested against the models.
constexpr PassGlState kShadowShapes{.lighting = false,
                                    .light0 = true,
                                    .colourWrite = false,
                                    .depthTest = false,
                                    .depthWrite = false,
                                    .cullBack = true,
                                    .stencilTest = true,
                                    .stencilFunc = GL_EQUAL,
                                    .stencilRef = 1,
                                    .stencilPass = GL_INCR};
// Darkening where stencil is 2; each pixel once, since it becomes 3.
constexpr PassGlState kDarkening{.lighting = false,
                                 .light0 = false,
                                 .colourWrite = true,
                                 .depthTest = false,
                                 .depthWrite = true,
                                 .cullBack = false,
                                 .stencilTest = true,
                                 .stencilFunc = GL_EQUAL,
                                 .stencilRef = 2,
                                 .stencilPass = GL_INCR};
// Texts depth-tested against the models.
constexpr PassGlState kTextPass{.lighting = false,
                                .light0 = false,
                                .colourWrite = true,
                                .depthTest = true,
                                .depthWrite = true,
                                .cullBack = false,
                                .stencilTest = false,
                                .stencilFunc = GL_ALWAYS,
                                .stencilRef = 0,
                                .stencilPass = GL_KEEP};

// Saves what a pass may change; restorePassState puts it back. The modelview matrix is pushed
// too, since every pass loads its own.
void savePassState(GLbitfield extra)
{
    // `extra` adds the attribute groups that only some passes change, such as the current colour
    // or the texture environment. GL_TRANSFORM_BIT holds the caller's matrix mode, so this push
    // has to come before glMatrixMode.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_POLYGON_BIT |
                 GL_TRANSFORM_BIT | extra);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

void restorePassState()
{
    // glPopMatrix acts on the current matrix mode, so the mode is set first. glPopAttrib comes
    // last because it brings back the caller's own mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

}  // namespace

bool compareMarkerDistance(const SortedPose& a, const SortedPose& b)
{
    // A strict order (NaN last) keeps the sort well defined whatever the poses hold.
    if (std::isnan(a.distance)) return false;
    // Here a is a number, so it goes before a NaN. Two NaN distances compare false both ways and
    // count as equal. The passes walk the sorted list backwards, so NaN records are drawn first.
    if (std::isnan(b.distance)) return true;
    return a.distance < b.distance;
}

int findBestDetection(int markerIndex, const std::vector<std::int32_t>& patternIds, const MarkerDetection* list,
                      int count)
{
    if (markerIndex < 0 || markerIndex >= static_cast<int>(patternIds.size()) || list == nullptr) return -1;
    const int id = patternIds[markerIndex];
    int best = -1;
    for (int j = 0; j < count; ++j) {
        if (list[j].id != id) continue;
        // With confidences 0.6, 0.8 and 0.8 for one id, best moves from 0 to 1 and stays there,
        // since an equal value does not replace it.
        if (best == -1 || list[j].cf > list[best].cf) best = j;
    }
    return best;
}

bool detectionPose(const MarkerTracker& tracker, double widthMm, const MarkerDetection& detection,
                   double transform[3][4])
{
    // Zero still counts as a pose; a negative or NaN result does not.
    return tracker.pose(detection, kPatternCentre, widthMm, transform) >= 0.0;
}

void computeMarkerPoses(const MarkerTracker& tracker, const ViewerConfig& config, const MarkerDetection* list,
                        int count, std::vector<MarkerPose>& poses)
{
    poses.clear();
    // The shorter table sets the limit, so i is a valid index into both.
    const int n = static_cast<int>(std::min(config.patternIds.size(), config.patternWidths.size()));
    for (int i = 0; i < n; ++i) {
        const int best = findBestDetection(i, config.patternIds, list, count);
        if (best == -1) continue;
        MarkerPose record;
        // The pose is written straight into the record, which is pushed only on success. The list
        // therefore stays in ascending marker order and holds no half-filled entries.
        if (!detectionPose(tracker, config.patternWidths[i], list[best], record.markerTransform)) continue;
        record.markerIndex = i;
        // An index into `list`, so it has meaning only together with that same list.
        record.detection = best;
        poses.push_back(record);
    }
}

// Draws frame `frame` of `sequence` with its model alpha scaled by `opacity` (a fading marker).
void drawFrameAt(MqoSequence sequence, std::int32_t frame, double opacity)
{
    if (frame < 0 || sequence == nullptr) return;
    if (opacity >= 1.0) {
        mqoDrawFrame(sequence, frame);
        return;
    }
    MqoModel& model = sequence[frame];
    // The alpha belongs to the loaded model, not to this draw. Without putting it back afterwards,
    // each further draw would fade an already faded value.
    const std::uint8_t alpha = model.alpha;
    // Adding 0.5 rounds to nearest: alpha 255 at opacity 0.5 gives 127.5 + 0.5 = 128. The clamp
    // keeps a negative opacity from wrapping round in the 8-bit value.
    model.alpha = static_cast<std::uint8_t>(alpha * std::clamp(opacity, 0.0, 1.0) + 0.5);
    mqoDrawFrame(sequence, frame);
    model.alpha = alpha;
}

void drawModelPass(MainThreadState& state)
{
    // GL_TEXTURE_BIT covers the texture environment mode, so the GL_REPLACE set below does not
    // leak into later drawing.
    savePassState(GL_TEXTURE_BIT);
    applyPassState(kModelPass);
    // Textured meshes blend by their texture's alpha whether or not a text was drawn before.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

    std::vector<SortedPose>& order = state.modelOrder;
    order.clear();
    for (int k = 0; k < static_cast<int>(state.frameMarkers.size()); ++k) {
        const FrameMarker& f = state.frameMarkers[k];
        loadTransform(f.markerTransform);
        if (f.hasSettings) {
            // GL applies the last call to the vertices first: the model is moved by its offset and
            // then rotated, so the rotation also swings the offset round the marker's origin.
            glRotated(f.rotateAngle, f.rotateAxis[0], f.rotateAxis[1], f.rotateAxis[2]);
            glTranslated(f.translate[0], f.translate[1], f.translate[2]);
        }
        appendDrawOrder(order, k);
    }
    // std::sort works in place, so the frame allocates nothing here.
    std::sort(order.begin(), order.end(), compareMarkerDistance);
    // The list is sorted nearest first, so walking it backwards draws far models before near ones,
    // as blending needs.
    for (auto record = order.rbegin(); record != order.rend(); ++record) {
        const FrameMarker& f = state.frameMarkers[record->pose];
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(record->modelView);
        drawFrameAt(f.modelSequence, f.modelFrame, f.opacity);
    }
    restorePassState();
}

// Both triangles share the diagonal from (-w, -w) to (w, w). A width of 80 gives corners at -80
// and 80, a square 160 mm across. Marker i starts at float i * 18, which drawShadowPlanes relies
// on.
void buildShadowPlanes(std::vector<float>& vertices, const std::vector<double>& patternWidths)
{
    const int n = static_cast<int>(patternWidths.size());
    vertices.assign(static_cast<std::size_t>(n) * kPlaneFloats, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float w = static_cast<float>(patternWidths[i]);
        const float square[kPlaneFloats] = {-w, -w, 0, -w, w, 0, w, w, 0, -w, -w, 0, w, w, 0, w, -w, 0};
        std::copy(square, square + kPlaneFloats, vertices.begin() + static_cast<std::ptrdiff_t>(i) * kPlaneFloats);
    }
}

// Swapping with a temporary releases the memory, which clear() need not do. The empty vector also
// makes the next drawShadowPlanes build the squares again.
void freeShadowPlanes(std::vector<float>& vertices) { std::vector<float>().swap(vertices); }

void drawShadowPlanes(bool darken, MainThreadState& state, const ViewerConfig& config)
{
    // Built once and then kept, so changed pattern widths take effect only after freeShadowPlanes.
    if (state.shadowPlaneVertices.empty()) buildShadowPlanes(state.shadowPlaneVertices, config.patternWidths);
    savePassState(darken ? GL_CURRENT_BIT | GL_LIGHTING_BIT : 0);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    applyPassState(darken ? kDarkening : kGroundSquares);
    if (darken) {
        // This must follow applyPassState, which turns blending off.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    const int n = static_cast<int>(state.markers.size());
    for (const FrameMarker& f : state.frameMarkers) {
        const int i = f.markerIndex;
        // Leaves the loop instead of skipping one marker, which relies on the list being in
        // ascending marker order. With squares for two markers there are 36 floats, so index 2
        // stops here.
        if (i >= n || static_cast<std::size_t>(i) * kPlaneFloats >= state.shadowPlaneVertices.size()) break;
        // The stamping pass goes by shadowOn, as drawShadowModels does, while darkening has its
        // own flag, shadowOnAfter.
        if (!(darken ? f.shadowOnAfter : f.shadowOn)) continue;
        loadTransform(f.markerTransform);
        if (darken)
            glColor4f(kShadowColour[0], kShadowColour[1], kShadowColour[2],
                      f.opacity >= 1.0 ? kShadowColour[3] : static_cast<float>(kShadowColour[3] * f.opacity));
        glVertexPointer(3, GL_FLOAT, 0,
                        state.shadowPlaneVertices.data() + static_cast<std::ptrdiff_t>(i) * kPlaneFloats);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glPopClientAttrib();
    restorePassState();
}

// Computes d * I - light * plane^T, where d is the dot product of plane and light. With plane (0,
// 0, 1, 0.99) and light (0, 1000, 30, 0), d is 30; the point (0, 0, 10) becomes (0, -10990, -29.7,
// 30), and dividing by 30 gives z = -0.99, on the plane. A light parallel to the plane makes d
// zero, so no finite projection exists.
void shadowMatrix(const float plane[4], const float light[4], float out[16])
{
    const float d = plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] * light[3];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = (r == c ? d : 0.0f) - light[r] * plane[c];
}

// Call it after the marker's transform and before the model's own rotation and offset. The
// vertices are then placed, flattened in marker coordinates and only after that taken to the
// camera.
void multShadowMatrix(const float plane[4], const float light[4])
{
    float m[16];
    shadowMatrix(plane, light, m);
    glMultMatrixf(m);
}

void drawShadowModels(MainThreadState& state)
{
    savePassState(0);
    applyPassState(kShadowShapes);

    const int n = static_cast<int>(state.markers.size());
    for (const FrameMarker& f : state.frameMarkers) {
        if (f.markerIndex >= n) break;
        if (!f.shadowOn) continue;
        loadTransform(f.markerTransform);
        float light[4];
        glGetLightfv(GL_LIGHT0, GL_POSITION, light);
        // GL returns the position in eye coordinates, but it is used here in the marker's own axes
        // with y negated. Reading it afresh for each marker keeps the sign from flipping back and
        // forth.
        light[1] = -light[1];
        multShadowMatrix(kGroundPlane, light);
        // A marker without shadow settings draws no shape. Opacity plays no part here, since this
        // pass writes no colour; the darkening pass fades the shadow.
        if (f.hasShadowSettings) {
            glRotated(f.shadowRotateAngle, f.shadowRotateAxis[0], f.shadowRotateAxis[1], f.shadowRotateAxis[2]);
            glTranslated(f.shadowTranslate[0], f.shadowTranslate[1], f.shadowTranslate[2]);
            if (f.shadowFrame >= 0 && f.shadowSequence != nullptr) mqoDrawFrame(f.shadowSequence, f.shadowFrame);
        }
    }
    restorePassState();
}

void drawTextPass(MainThreadState& state)
{
    savePassState(GL_CURRENT_BIT | GL_TEXTURE_BIT | GL_LIGHTING_BIT);
    // Client state such as pixel storage has its own stack, which savePassState does not cover; a
    // text upload may change it.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    applyPassState(kTextPass);

    std::vector<SortedPose>& order = state.textOrder;
    order.clear();
    const int texts = static_cast<int>(std::min(state.textCopies.size(), state.markerTextures.size()));
    for (int k = 0; k < static_cast<int>(state.frameMarkers.size()); ++k) {
        const FrameMarker& f = state.frameMarkers[k];
        // Both the text and the texture are indexed by markerIndex when drawing, so a marker
        // beyond the shorter table is left out here.
        if (!f.hasText || f.markerIndex >= texts) continue;
        loadTransform(f.markerTransform);
        // Billboard: cancel the marker's rotation so the text square faces the camera.
        double inverse[3][4];
        // Starts as the identity, so a transform that cannot be inverted adds no turn: w = 1 gives
        // an angle of 0.
        double quat[4] = {0, 0, 0, 1};
        double pos[3];
        if (transformInverse(f.markerTransform, inverse) == 0) transformToQuatPos(inverse, quat, pos);
        // Rounding can push w slightly past 1, where acos would return NaN and spoil the matrix.
        const double w = std::clamp(quat[3], -1.0, 1.0);
        // A quaternion's w is the cosine of half the angle, hence 360 / pi rather than 180 / pi: w
        // = 0.7071 gives a turn of about 90 degrees.
        glRotated(-std::acos(w) * 360.0 / 3.141592, quat[0], quat[1], quat[2]);
        glRotated(90.0, 1.0, 0.0, 0.0);
        const MarkerText& text = state.textCopies[f.markerIndex];
        // Coming after the rotations, the offset is measured along the turned axes, not the
        // marker's own.
        glTranslatef(static_cast<float>(text.position[0]), static_cast<float>(text.position[1]),
                     static_cast<float>(text.position[2]));
        appendDrawOrder(order, k);
    }
    std::sort(order.begin(), order.end(), compareMarkerDistance);
    // A mirrored picture gets mirrored texts, so they are drawn flipped to read correctly.
    glMatrixMode(GL_TEXTURE);
    // savePassState pushes only the modelview matrix, so the texture matrix is saved and restored
    // here.
    glPushMatrix();
    glLoadIdentity();
    if (windowMirrored()) {
        // Together the two calls map texture coordinate s to 1 - s, so 0.25 reads from 0.75.
        glTranslated(1.0, 0.0, 0.0);
        glScaled(-1.0, 1.0, 1.0);
    }
    for (auto record = order.rbegin(); record != order.rend(); ++record) {
        const FrameMarker& f = state.frameMarkers[record->pose];
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(record->modelView);
        drawMarkerText(state.textCopies[f.markerIndex], state.markerTextures[f.markerIndex], f.opacity);
    }
    // The loop leaves the modelview mode selected, so the mode must be switched back before
    // popping the texture matrix.
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopClientAttrib();
    restorePassState();
}

void setupLight(double x, double y, double z)
{
    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat specular[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    // A w of 0 makes the light directional. GL transforms the position by the modelview current at
    // this call, so x, y and z are eye coordinates only while that matrix is the identity.
    const GLfloat position[4] = {static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z), 0.0f};
    const GLfloat materialSpecular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // With GL's default colour material mode, glColor supplies the ambient and diffuse material,
    // so only specular and shininess are set below.
    glEnable(GL_COLOR_MATERIAL);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10.0f);
}

// Advances the marker's playback to `now` and draws the resulting frame with whatever matrix and
// GL state the caller has set. MarkerControl is [lock] data, so the caller must hold
// SharedStateLock.
void drawActionFrame(std::uint32_t now, MarkerEntry& marker, MarkerControl& control)
{
    const PlaybackStep step = advanceAction(marker, control, now);
    if (step.frame >= 0 && step.sequence != nullptr) mqoDrawFrame(step.sequence, step.frame);
}
