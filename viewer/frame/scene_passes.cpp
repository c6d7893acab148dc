#include "scene_passes.h"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "frame_timer.h"
#include "text_draw.h"

namespace {

constexpr float kShadowColour[4] = {0.1f, 0.1f, 0.1f, 0.5f};

void loadMatrix(const GlMatrix& matrix)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix.m);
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
constexpr PassGlState kGroundSquares{.lighting = false,
                                     .light0 = false,
                                     .colourWrite = false,
                                     .depthTest = false,
                                     .depthWrite = true,
                                     .cullBack = false,
                                     .stencilTest = true,
                                     .stencilFunc = GL_ALWAYS,
                                     .stencilRef = 1,
                                     .stencilPass = GL_REPLACE};
// Flattened models where stencil is 1, making it 2, once per pixel; no colour, no depth
// written, tested against the models.
constexpr PassGlState kShadowShapes{.lighting = false,
                                    .light0 = false,
                                    .colourWrite = false,
                                    .depthTest = true,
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
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_POLYGON_BIT |
                 GL_TRANSFORM_BIT | extra);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

void restorePassState()
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Light 0 as a directional light from the record's position in eye coordinates (the modelview
// is the identity while it is set), and the material the models are lit with; lighting, light 0
// and colour material on. The caller's saved state (GL_LIGHTING_BIT) takes it back.
void applyLight(const float position[4])
{
    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat specular[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat materialSpecular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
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

}  // namespace

void drawModelPass(const FrameDrawData& frame)
{
    savePassState(GL_TEXTURE_BIT | GL_LIGHTING_BIT);
    applyPassState(kModelPass);
    applyLight(frame.light);
    // Textured meshes blend by their texture's alpha whether or not a text was drawn before.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    for (auto record = frame.modelOrder.rbegin(); record != frame.modelOrder.rend(); ++record) {
        const FrameMarker& f = frame.markers[static_cast<std::size_t>(record->pose)];
        if (f.modelFrame < 0 || f.modelSequence == nullptr) continue;
        loadMatrix(f.modelView);
        mqoDrawFrameFaded(f.modelSequence, f.modelFrame, f.opacity);
    }
    restorePassState();
}

void drawShadowPlanes(bool darken, const FrameDrawData& frame)
{
    savePassState(darken ? GL_CURRENT_BIT : 0);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    applyPassState(darken ? kDarkening : kGroundSquares);
    if (darken) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    for (const FrameMarker& f : frame.markers) {
        if (!(darken ? f.shadowOnAfter : f.shadowOn)) continue;
        loadMatrix(f.groundView);
        if (darken)
            glColor4f(kShadowColour[0], kShadowColour[1], kShadowColour[2],
                      f.opacity >= 1.0 ? kShadowColour[3] : static_cast<float>(kShadowColour[3] * f.opacity));
        // Two triangles from -w to w.
        const float w = f.groundHalfSide;
        const float square[18] = {-w, -w, 0, -w, w, 0, w, w, 0, -w, -w, 0, w, w, 0, w, -w, 0};
        glVertexPointer(3, GL_FLOAT, 0, square);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glPopClientAttrib();
    restorePassState();
}

void drawShadowModels(const FrameDrawData& frame)
{
    savePassState(0);
    applyPassState(kShadowShapes);
    for (const FrameMarker& f : frame.markers) {
        if (!f.shadowOn || f.shadowFrame < 0 || f.shadowSequence == nullptr) continue;
        loadMatrix(f.shadowView);
        mqoDrawFrame(f.shadowSequence, f.shadowFrame);
    }
    restorePassState();
}

void drawTextPass(const FrameDrawData& frame, const std::vector<GLuint>& textTextures)
{
    savePassState(GL_CURRENT_BIT | GL_TEXTURE_BIT);
    applyPassState(kTextPass);
    // A mirrored picture gets mirrored texts, so they are drawn flipped to read correctly.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    if (frame.mirrored) {
        glTranslated(1.0, 0.0, 0.0);
        glScaled(-1.0, 1.0, 1.0);
    }
    const std::size_t texts = std::min(frame.texts.size(), textTextures.size());
    for (auto record = frame.textOrder.rbegin(); record != frame.textOrder.rend(); ++record) {
        const FrameMarker& f = frame.markers[static_cast<std::size_t>(record->pose)];
        const auto i = static_cast<std::size_t>(f.markerIndex);
        if (i >= texts) continue;
        loadMatrix(f.textView);
        drawMarkerText(frame.texts[i], textTextures[i], f.opacity);
    }
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    restorePassState();
}

void drawScene(const FrameDrawData& frame, const std::vector<GLuint>& textTextures, FrameTimer& timer)
{
    uploadNewTexts(frame, textTextures);
    drawModelPass(frame);
    timer.take(&FrameTimings::models);
    drawShadowPlanes(false, frame);
    drawShadowModels(frame);
    drawShadowPlanes(true, frame);
    timer.take(&FrameTimings::shadows);
    drawTextPass(frame, textTextures);
    timer.take(&FrameTimings::text);
}
