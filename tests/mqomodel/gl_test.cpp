// Drawing, textures and sequences with a real OpenGL context (Mesa under Xvfb), pixels read back.
#include "gl_context.h"
#include "common/expect.h"
#include "mqomodel/displaylist/mqomodel_dl.h"
#include "mqomodel/mqomodel.h"
#include "mqomodel_internal.h"
#include "test_files.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The picture is 64 pixels square and SetUp's projection spans [-1, 1], so one model unit is 32
// pixels: x = 0.5 lands at (0.5 + 1) * 32 = 48.
constexpr int size = 64;

// One context for the whole process: creating and destroying contexts over and over on one X
// connection sometimes fails with Mesa.
GlContext& sharedContext()
{
    // Never deleted: the context stays current until the process ends, and no GL call runs during
    // static destruction.
    static GlContext* context = new GlContext(size, size);
    return *context;
}

// Wraps a test in a known state: SetUp resets the listed GL switches and matrices, restarts the
// library and clears the picture, and TearDown shuts the library down. The context outlives the
// test, so GL state that SetUp does not name stays as it was left.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so nothing is drawn without a
        // context.
        ASSERT_TRUE(gl.ok()) << "no OpenGL context (is DISPLAY set? run under xvfb-run)";
        // Every test starts from the same state, whatever the one before it left.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_COLOR_MATERIAL);
        glFrontFace(GL_CCW);
        glColor4f(1, 1, 1, 1);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // The shutdown inside the restart empties the texture pool, so tests can expect exact pool
        // counts and slot numbers.
        restartLibrary(false);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        clear();
    }
    // TexturePoolSharesAndFills has already shut the library down when this runs, so mqoShutdown
    // has to accept a second call.
    void TearDown() override { mqoShutdown(); }

    void restartLibrary(bool clientArrays)
    {
        mqoShutdown();
        // The flag is set between shutdown and startup because startup is where the library
        // settles between vertex buffers and client arrays. What it prints while doing so is kept
        // in startupOutput for the tests to compare.
        mqoState().forceClientArrays = clientArrays;
        ::testing::internal::CaptureStdout();
        mqoStartup();
        std::fflush(stdout);
        startupOutput = ::testing::internal::GetCapturedStdout();
    }
    void clear()
    {
        // Alpha is cleared to 0 as well, so an untouched picture reads back as zeros in every
        // byte.
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    std::string writeModel(const std::string& name, const std::string& text) { return dir.write(name, text); }
    const uint8_t* at(const std::vector<uint8_t>& pixels, int x, int y) { return gl.pixel(pixels, x, y); }

    GlContext& gl = sharedContext();
    ScratchDir dir;
    std::string startupOutput;
};

// Writes one material line; col is "r g b a" and extra holds further attributes, such as a
// tex(...) entry with its leading space. The line must end in exactly one newline, because
// document() counts newlines to learn how many materials there are.
std::string material(const std::string& name, const std::string& col, const std::string& extra = "")
{
    return "\t\"" + name + "\" col(" + col + ") dif(1) amb(0) emi(0) spc(0) power(0)" + extra + "\n";
}

// A quad from (x0, y0) to (x1, y1) at depth z in the model's own coordinates.
std::string quad(float x0, float y0, float x1, float y1, float z, int materialIndex, bool uv = false)
{
    char text[512];
    // The corners run top left, top right, bottom right, bottom left, which is clockwise with y
    // up. The UVs follow the same order, so v = 0 lies along the top edge. The object takes 13
    // lines of text, a number that the expected line in the missing-material test depends on.
    std::snprintf(text, sizeof text,
                  "Object \"q\" {\n\tvisible 15\n\tfacet 59.5\n\tvertex 4 {\n\t\t%g %g %g\n\t\t%g %g %g\n\t\t%g %g %g\n"
                  "\t\t%g %g %g\n\t}\n\tface 1 {\n\t\t4 V(0 1 2 3) M(%d)%s\n\t}\n}\n",
                  x0, y1, z, x1, y1, z, x1, y0, z, x0, y0, z, materialIndex, uv ? " UV(0 0 1 0 1 1 0 1)" : "");
    return text;
}

// Puts the parts together into a whole model file. The number in the Material header comes from
// the newlines in materials, so two material() results give "Material 2 {"; with an empty string
// the block is left out.
std::string document(const std::string& materials, const std::string& objects)
{
    int count = 0;
    for (size_t at = materials.find('\n'); at != std::string::npos; at = materials.find('\n', at + 1)) ++count;
    std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\n";
    if (count) text += "Material " + std::to_string(count) + " {\n" + materials + "}\n";
    return text + objects + "Eof\n";
}

TEST_F(GlTest, ColouredQuadAtAKnownPlace)
{
    std::string file = writeModel("red.mqo", document(material("red", "1 0 0 1"), quad(0, 0, 0.5f, 0.5f, 0, 0)));
    MqoSequence seq = mqoAllocSequence(1);
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    mqoDrawFrame(seq, 0);
    auto pixels = gl.readPixels();
    // The quad covers x, y in [0, 0.5] of [-1, 1]: pixels 32..47.
    for (int y = 0; y < size; y += 4)
        for (int x = 0; x < size; x += 4) {
            // Pixels next to the quad's edges are judged neither way, so rounding at the border
            // cannot fail the test. With steps of 4, columns 36, 40 and 44 can count as inside,
            // while 32 and 48 fall in the gap between the two conditions.
            bool inside = x >= 33 && x <= 46 && y >= 33 && y <= 46;
            bool outside = x < 31 || x > 48 || y < 31 || y > 48;
            const uint8_t* p = at(pixels, x, y);
            if (inside) { EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << x << "," << y; }
            if (outside) { EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y; }
        }
    mqoFreeSequence(seq, 1);
}

// Pass 0 lets the library use vertex buffers and pass 1 forces client arrays. Lighting is on so
// that the normals sent by the two paths affect the picture too, not just positions and colours.
TEST_F(GlTest, SamePictureWithAndWithoutVertexBuffers)
{
    std::string text = document(material("a", "1 0.5 0 1") + material("b", "0 0.4 1 1"),
                                quad(-0.8f, -0.8f, 0.2f, 0.3f, 0.5f, 0) + quad(-0.2f, -0.5f, 0.9f, 0.9f, -0.5f, 1));
    std::string file = writeModel("two.mqo", text);
    std::vector<uint8_t> pictures[2];
    for (int pass = 0; pass < 2; ++pass) {
        // The restart discards the settings of the pass before, so the sequence must be allocated
        // and loaded anew inside the loop.
        restartLibrary(pass == 1);
        EXPECT_EQ(mqoState().vertexBuffersSupported, pass == 0);
        EXPECT_EQ(startupOutput, pass == 0 ? "OpenGL : 頂点バッファをサポートしている→使用する\n" : "");
        MqoSequence seq = mqoAllocSequence(1);
        ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
        // A buffer name of 0 means that the mesh is drawn from client memory, which shows that the
        // intended path was really taken.
        EXPECT_EQ(seq[0].objects[0].meshes[0].bufferName != 0, pass == 0);
        clear();
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        mqoDrawFrame(seq, 0);
        glDisable(GL_LIGHTING);
        pictures[pass] = gl.readPixels();
        mqoFreeSequence(seq, 1);
    }
    // The comparison is byte for byte, without a tolerance: both paths must hand the GL the same
    // vertices in the same order.
    EXPECT_EQ(pictures[0], pictures[1]);
    size_t lit = 0;
    // Guards against two equally empty pictures. Red or blue counts because the first material has
    // no blue and the second no red; the bound of 1000 is about a quarter of the 4096 pixels.
    for (size_t i = 0; i < pictures[0].size(); i += 4) lit += pictures[0][i] + pictures[0][i + 2] > 0;
    EXPECT_GT(lit, 1000u);
}

TEST_F(GlTest, TexturedQuadShowsItsTexture)
{
    Picture texture = patternPicture(2, 2);
    dir.write("tex.bmp", makeBmp(texture, 24));
    std::string file =
        writeModel("t.mqo", document(material("t", "1 1 1 1", " tex(\"tex.bmp\")"), quad(-1, -1, 1, 1, 0, 0, true)));
    MqoSequence seq = mqoAllocSequence(1);
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    ASSERT_EQ(mqoTexturePoolCount(), 1);
    mqoDrawFrame(seq, 0);
    auto pixels = gl.readPixels();
    // v = 0 is the picture's top: picture (0, 0) shows at the top left of the window.
    struct Probe {
        // Window pixel (x, y), counted from the bottom left, should show picture pixel (px, py),
        // counted from the top left. The four probes sit in the middle of the 32 by 32 quarters
        // that the 2 by 2 picture's pixels cover, far from the neighbouring colours.
        int x, y, px, py;
    } probes[] = {{16, 48, 0, 0}, {48, 48, 1, 0}, {16, 16, 0, 1}, {48, 16, 1, 1}};
    for (const Probe& p : probes) {
        const uint8_t* got = at(pixels, p.x, p.y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], texture.at(p.px, p.py)[k], 2) << p.x << "," << p.y;
    }
    mqoFreeSequence(seq, 1);
}

TEST_F(GlTest, DrawingRestoresTheStateItChanges)
{
    // The model mixes a textured material whose file does not exist with an untextured one at
    // alpha 0.5, so drawing goes through differing materials within one frame.
    std::string file =
        writeModel("m.mqo", document(material("t", "1 1 1 1", " tex(\"none.bmp\")") + material("r", "1 0 0 0.5"),
                                     quad(-1, -1, 0, 0, 0, 0, true) + quad(0, 0, 1, 1, 0, 1)));
    MqoSequence seq = mqoAllocSequence(1);
    ::testing::internal::CaptureStdout();
    // A missing texture does not fail the load: the result is still 0 and only the printed line
    // tells of it.
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    std::fflush(stdout);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("テクスチャ読み込みエラー"), std::string::npos);
    struct Case {
        GLenum frontFace;
        bool depth;
        bool blend;
    } cases[] = {{GL_CCW, false, false}, {GL_CW, true, true}, {GL_CCW, true, false}};
    // Each case sets front face, depth test and blending to another combination before drawing, so
    // code that put back fixed defaults instead of the caller's values would fail at least one of
    // them.
    for (const Case& c : cases) {
        glFrontFace(c.frontFace);
        c.depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        c.blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        // GL_ONE, GL_ZERO replaces the destination outright, so a blend function left behind for
        // alpha blending would show up in the GL_BLEND_SRC query below.
        glBlendFunc(GL_ONE, GL_ZERO);
        GLdouble before[16], after[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, before);
        mqoDrawFrame(seq, 0);
        GLint frontFace = 0, blendSource = 0;
        glGetIntegerv(GL_FRONT_FACE, &frontFace);
        glGetIntegerv(GL_BLEND_SRC, &blendSource);
        glGetDoublev(GL_MODELVIEW_MATRIX, after);
        EXPECT_EQ(static_cast<GLenum>(frontFace), c.frontFace);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, c.depth);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blend);
        EXPECT_EQ(blendSource, GL_ONE);
        // These four were off before the call, so they have to be off again after it; a vertex
        // array left enabled would make later draw calls read pointers that may be gone.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        // The matrices are compared bit for bit, which holds when the matrix is saved and
        // restored, but need not hold when a transformation is undone by its inverse.
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    mqoFreeSequence(seq, 1);
}

// Covers two kinds of empty frame: frame 0 was never loaded, and frame 1 was loaded and then
// released.
TEST_F(GlTest, FreshAndFreedFramesDrawNothingAndChangeNoState)
{
    std::string file = writeModel("red.mqo", document(material("red", "1 0 0 1"), quad(-1, -1, 1, 1, 0, 0)));
    MqoSequence seq = mqoAllocSequence(2);
    ASSERT_EQ(mqoLoadFrame(seq, 1, file.c_str(), 1.0, 255), 0);
    mqoFreeFrames(seq, 1, 1);
    mqoFreeFrames(seq, 1, 1);  // a second release does nothing
    glFrontFace(GL_CCW);
    glDisable(GL_DEPTH_TEST);
    // Four different values that no material here uses, so a current colour overwritten by the
    // draw call would be noticed.
    glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
    for (int frame = 0; frame < 2; ++frame) {
        mqoDrawFrame(seq, frame);
        GLint frontFace = 0;
        glGetIntegerv(GL_FRONT_FACE, &frontFace);
        EXPECT_EQ(frontFace, GL_CCW);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[2], 0.3f);
        auto pixels = gl.readPixels();
        // No clear is needed inside the loop: neither frame may draw, so the picture is still the
        // one SetUp cleared.
        for (uint8_t v : pixels) ASSERT_EQ(v, 0);
    }
    // Indices outside the sequence are refused.
    mqoDrawFrame(seq, 2);
    // Valid indices are 0 and 1, so 2 is the first one past the end. Drawing returns nothing to
    // check, so these two calls only have to come back without harm.
    mqoDrawFrame(seq, -1);
    EXPECT_EQ(mqoLoadFrame(seq, 2, file.c_str(), 1.0, 255), -1);
    mqoFreeSequence(seq, 2);
}

// The last argument of mqoLoadFrame is the model's alpha, here 128 of 255. It takes effect twice,
// once when the frame is built and once when it is drawn, and the test pins that squared result
// for a plain and a textured material.
TEST_F(GlTest, ModelAlphaIsAppliedAtBuildAndAtDraw)
{
    dir.write("white.bmp", makeBmp(patternPicture(1, 1), 24));
    std::string untextured = writeModel("u.mqo", document(material("r", "1 0 0 1"), quad(-1, -1, 1, 1, 0, 0)));
    std::string textured =
        writeModel("t.mqo", document(material("t", "1 1 1 1", " tex(\"white.bmp\")"), quad(-1, -1, 1, 1, 0, 0, true)));
    MqoSequence seq = mqoAllocSequence(2);
    ASSERT_EQ(mqoLoadFrame(seq, 0, untextured.c_str(), 1.0, 128), 0);
    ASSERT_EQ(mqoLoadFrame(seq, 1, textured.c_str(), 1.0, 128), 0);
    // a is about 0.502 and a * a about 0.252, so full red over black reads back as roughly 64.
    // Applying the alpha once would give 128, far outside the tolerance of 1.5.
    const float a = 128 / 255.0f;
    mqoDrawFrame(seq, 0);
    auto pixels = gl.readPixels();
    EXPECT_NEAR(at(pixels, 32, 32)[0], 255 * a * a, 1.5);  // colour alpha (128/255) x (128/255)
    // Blending mixes with what is already in the picture, so the expected value only holds over
    // black.
    clear();
    mqoDrawFrame(seq, 1);
    pixels = gl.readPixels();
    // Texture alpha 128 (baked) times colour alpha 1 x 128/255 (draw).
    EXPECT_NEAR(at(pixels, 32, 32)[0], patternPicture(1, 1).at(0, 0)[0] * a * a, 1.5);
    mqoFreeSequence(seq, 2);
}

// A pool slot is identified by file name and alpha together: the same pair returns the same
// texture, while another alpha or another file takes a new slot.
TEST_F(GlTest, TexturePoolSharesAndFills)
{
    std::string path = dir.write("tex.bmp", makeBmp(patternPicture(2, 2), 24));
    std::string other = dir.write("two.bmp", makeBmp(patternPicture(2, 2), 24));
    // The path is copied into a local array of the library's own length limit; snprintf cuts a
    // longer one and still ends it with a zero.
    auto request = [](const std::string& file, int alpha) {
        char name[mqoPathLength];
        std::snprintf(name, sizeof name, "%s", file.c_str());
        return mqoSetTexturePool(name, nullptr, alpha);
    };
    uint32_t first = request(path, 255);
    ASSERT_NE(first, mqoNoTexture);
    EXPECT_EQ(request(path, 255), first);
    uint32_t half = request(path, 128);
    EXPECT_NE(half, first);
    EXPECT_NE(request(other, 255), first);
    EXPECT_EQ(mqoTexturePoolCount(), 3);
    // Three slots are taken already, so alpha 0 adds the fourth, alpha 1 the fifth and so on until
    // the pool is full. 255 is left out because that pair has had its slot since the request above
    // and would add nothing.
    for (int alpha = 0; mqoTexturePoolCount() < mqoTexturePoolSize; ++alpha) {
        if (alpha != 255) { ASSERT_NE(request(other, alpha), mqoNoTexture); }
    }
    ::testing::internal::CaptureStdout();
    // new.bmp was never written, yet the expected line speaks of lacking room and not of a missing
    // file: the full pool is noticed before the file is looked for.
    uint32_t refused = request(dir.file("new.bmp"), 255);
    std::fflush(stdout);
    EXPECT_EQ(refused, mqoNoTexture);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "mqomodel/mqotexture:mqoSetTexturePool テクスチャ読み込み領域不足\n");
    EXPECT_EQ(request(path, 128), half);  // known textures are still found
    GLuint name = first;
    // glIsTexture is true only for names that have been bound at least once, so this also shows
    // that the value returned by the pool is a real GL texture name.
    EXPECT_TRUE(glIsTexture(name));
    mqoShutdown();
    // Shutdown has to delete the GL textures as well as empty the pool, since the shared context
    // lives on and would keep them.
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(mqoTexturePoolCount(), 0);
}

// The files on disk are tex.bmp and tex.TGA, so their endings differ in case. The test pins which
// spelling the pool remembers, and with it which later requests are recognised.
TEST_F(GlTest, ExtensionRuleInThePool)
{
    dir.write("tex.bmp", makeBmp(patternPicture(2, 2), 24));
    dir.write("tex.TGA", makeTga(patternPicture(2, 2), 2, 24));
    auto request = [](const std::string& file) {
        char name[mqoPathLength];
        std::snprintf(name, sizeof name, "%s", file.c_str());
        return mqoSetTexturePool(name, nullptr, 255);
    };
    uint32_t upper = request(dir.file("tex.BMP"));
    ASSERT_NE(upper, mqoNoTexture);
    EXPECT_STREQ(mqoTexturePoolSlots()[0].textureFile, dir.file("tex.bmp").c_str());
    EXPECT_NE(request(dir.file("tex.BMP")), upper);  // remembered as tex.bmp: decoded again
    // Two slots now carry the name tex.bmp, and the search gives back the earlier one.
    EXPECT_EQ(request(dir.file("tex.bmp")), upper);
    uint32_t tga = request(dir.file("tex.TGA"));
    EXPECT_EQ(request(dir.file("tex.TGA")), tga);
    // Slots 0 and 1 both come from tex.bmp, through the two requests spelled tex.BMP, and the
    // third is the TGA, whose second request found the first.
    EXPECT_EQ(mqoTexturePoolCount(), 3);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(request(dir.file("photo.jpeg")), mqoNoTexture);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mqomodel/mqotexture:テクスチャ読み込みエラー[" +
                                                            dir.file("photo.jpeg") + "]\nmqomodel/mqotexture:  [" +
                                                            dir.file("photo.jpeg") + "]: no such file\n");
}

// An upload that the GL refuses (here: a too small pixel unpack buffer is bound) gives -1 and a
// line, and the pool does not keep the slot.
TEST_F(GlTest, RefusedUploadGivesNoTexture)
{
    std::string path = dir.write("tex.bmp", makeBmp(patternPicture(4, 4), 24));
    GLuint unpack = 0;
    glGenBuffers(1, &unpack);
    // While this buffer is bound, the GL takes pixel pointers as offsets into it. A 4 by 4 picture
    // needs far more than the 4 bytes it holds, so the upload ends in a GL error instead of
    // reading past the end.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 4, nullptr, GL_STATIC_DRAW);
    char name[mqoPathLength];
    std::snprintf(name, sizeof name, "%s", path.c_str());
    ::testing::internal::CaptureStdout();
    uint32_t refused = mqoSetTexturePool(name, nullptr, 255);
    std::fflush(stdout);
    std::string output = ::testing::internal::GetCapturedStdout();
    // Unbinding comes before the checks, because the second request below can succeed only when
    // uploads read from client memory again.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &unpack);
    EXPECT_EQ(refused, mqoNoTexture);
    EXPECT_EQ(mqoTexturePoolCount(), 0);
    EXPECT_NE(output.find("mqomodel/mqotexture:テクスチャ登録エラー[" + path + "] 4 x 4"), std::string::npos) << output;
    // The name and alpha are the same as in the refused call, so this also shows that a failure is
    // not remembered against the file.
    EXPECT_NE(mqoSetTexturePool(name, nullptr, 255), mqoNoTexture);  // fine once the GL accepts it
    EXPECT_EQ(mqoTexturePoolCount(), 1);
}

TEST_F(GlTest, TexturePathsJoinTheModelDirectory)
{
    // The material names only "tex.bmp", and that file exists solely beside the model, so it can
    // be found only by joining the model's own directory to the name.
    dir.write("models/a/tex.bmp", makeBmp(patternPicture(2, 2), 24));
    std::string file = writeModel("models/a/frame0001.mqo", document(material("t", "1 1 1 1", " tex(\"tex.bmp\")"),
                                                                     quad(-1, -1, 1, 1, 0, 0, true)));
    MqoSequence seq = mqoAllocSequence(1);
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    ASSERT_EQ(mqoTexturePoolCount(), 1);
    EXPECT_STREQ(mqoTexturePoolSlots()[0].textureFile, dir.file("models/a/tex.bmp").c_str());
    MqoLoadStats stats = mqoLastLoadStats();
    EXPECT_EQ(stats.objects, 1);
    // The single quad is split into two triangles.
    EXPECT_EQ(stats.triangles, 2);
    EXPECT_EQ(stats.textures, 1);
    EXPECT_EQ(stats.materials, 1);
    mqoFreeSequence(seq, 1);
}

// Tells whether a frame leaves any mark on a cleared picture. Only the red byte is looked at, so
// the model must have red in it, and glClear uses the clear colour that the fixture's clear() has
// set.
bool drawsSomething(GlContext& gl, MqoSequence seq, int frame)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mqoDrawFrame(seq, frame);
    auto pixels = gl.readPixels();
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i]) return true;
    return false;
}

// Walks through a clip whose fifth file is missing: the load fails at i = 4, the frames from there
// on are released, and the clip goes on with 4 frames.
TEST_F(GlTest, SequenceWithAMissingFrame)
{
    std::string text = document(material("red", "1 0 0 1"), quad(-1, -1, 1, 1, 0, 0));
    for (int i = 0; i < 10; ++i)
        if (i != 4) writeModel("clip/w" + std::to_string(i) + ".mqo", text);
    MqoSequence seq = mqoAllocSequence(10);
    int frames = 10;
    for (int i = 0; i < 10; ++i) {
        std::string name = dir.file("clip/w" + std::to_string(i) + ".mqo");
        int result = mqoLoadFrame(seq, i, name.c_str(), 1.0, 255);
        // The loop breaks at the first failure, so frames 5 to 9 are never loaded although their
        // files exist.
        EXPECT_EQ(result, i == 4 ? -1 : 0) << i;
        if (result == -1) {
            // What the viewer does: release the rest and cut the clip.
            mqoFreeFrames(seq, i, frames - i);
            frames = i;
            break;
        }
    }
    EXPECT_EQ(frames, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(drawsSomething(gl, seq, i)) << i;
    EXPECT_FALSE(drawsSomething(gl, seq, 4));
    // frames is 4 by now while the sequence was allocated with 10; the count given here may be
    // smaller than the allocated one, but not larger.
    mqoFreeSequence(seq, frames);
}

TEST_F(GlTest, AFailedLoadSaysWhy)
{
    std::string good = writeModel("red.mqo", document(material("red", "1 0 0 1"), quad(-1, -1, 1, 1, 0, 0)));
    // Writing a file below folder.mqo creates a directory of that name, which can be opened but
    // not read as a file.
    writeModel("folder.mqo/inside.mqo", "");
    MqoSequence seq = mqoAllocSequence(2);
    // The order matters: the successful load stands last so that it follows three failures and
    // proves that the reason is reset. An empty why marks the case that must succeed.
    const struct {
        std::string name;
        int frame;
        const char* why;
    } cases[] = {
        {dir.file("gone.mqo"), 0, "cannot open (No such file or directory)"},
        {dir.file("folder.mqo"), 0, "cannot read (Is a directory)"},
        {good, 5, "no such frame in the sequence"},
        {good, 0, ""},  // a success clears the reason
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mqoLoadFrame(seq, c.frame, c.name.c_str(), 1.0, 255), *c.why ? -1 : 0) << c.name;
        EXPECT_STREQ(mqoLastLoadFailure(), c.why) << c.name;
        EXPECT_EQ(mqoLoadFailure().failed(), *c.why != '\0') << c.name;
        if (*c.why) {
            // The record names the path exactly as it was passed in, and what is the same text in
            // all the failing cases here, whether the file or the frame index was at fault.
            EXPECT_EQ(mqoLoadFailure().name, c.name);
            EXPECT_EQ(mqoLoadFailure().what, "model file");
        }
    }
    EXPECT_EQ(mqoLoadFrame(nullptr, 0, good.c_str(), 1.0, 255), -1);
    EXPECT_STREQ(mqoLastLoadFailure(), "no sequence to load into");
    mqoFreeSequence(seq, 2);
    // The display-list form keeps its reasons in the same record.
    mqodl::MqoSequence base = mqodl::mqoAllocSequence(1);
    for (const auto& c : cases) {
        // The sequence in this form has one frame, so the case with frame 5 is passed over and the
        // others are loaded into frame 0.
        if (c.frame != 0) continue;
        EXPECT_EQ(mqodl::mqoLoadFrame(base, 0, c.name.c_str(), 1.0, 255), *c.why ? -1 : 0) << c.name;
        EXPECT_STREQ(mqoLastLoadFailure(), c.why) << c.name;
    }
    mqodl::mqoFreeSequence(base, 1);
    // Sequences of this form are numbers, and 0 takes the place that a null pointer has in the
    // other form.
    EXPECT_EQ(mqodl::mqoLoadFrame(0, 0, good.c_str(), 1.0, 255), -1);
    EXPECT_STREQ(mqoLastLoadFailure(), "no sequence to load into");
}

TEST_F(GlTest, FreeFramesThenFreeSequence)
{
    std::string file = writeModel("red.mqo", document(material("red", "1 0 0 1"), quad(-1, -1, 1, 1, 0, 0)));
    MqoSequence seq = mqoAllocSequence(10);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(mqoLoadFrame(seq, i, file.c_str(), 1.0, 255), 0);
    // The arguments are the first frame and a count, so this releases frames 3 to 9.
    mqoFreeFrames(seq, 3, 7);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(drawsSomething(gl, seq, i), i < 3) << i;
    for (int i = 3; i < 10; ++i) {
        EXPECT_EQ(seq[i].objects[0].meshes, nullptr);
        EXPECT_EQ(seq[i].objectCount, 1);  // kept: a released frame just draws nothing
    }
    GLuint buffer = seq[0].objects[0].meshes[0].bufferName;
    EXPECT_NE(buffer, 0u);
    // The sequence holds loaded and already released frames at this point, and freeing it has to
    // cope with both.
    mqoFreeSequence(seq, 10);
    EXPECT_EQ(mqoLoadFrame(nullptr, 0, file.c_str(), 1.0, 255), -1);
    // Both release functions accept a null sequence whatever the count says, while the load above
    // reports it as -1.
    mqoFreeFrames(nullptr, 0, 3);
    mqoFreeSequence(nullptr, 3);
}

TEST_F(GlTest, AllocSequenceStartsTheLibraryOnce)
{
    mqoShutdown();
    // SetUp has already started the library, so the flag is cleared by hand to make the next
    // allocation find it not started.
    mqoState().started = false;
    int before = mqoState().startupCount;
    ::testing::internal::CaptureStdout();
    MqoSequence a = mqoAllocSequence(3);
    MqoSequence b = mqoAllocSequence(2);
    std::fflush(stdout);
    std::string output = ::testing::internal::GetCapturedStdout();
    // Of the two allocations only the first may start the library; the expected output therefore
    // holds the startup line once.
    EXPECT_EQ(mqoState().startupCount, before + 1);
    EXPECT_TRUE(mqoState().started);
    EXPECT_EQ(output, "OpenGL : 頂点バッファをサポートしている→使用する\n");
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i].objectCount, 0);
    // No frames means no sequence: the result is null, and there is nothing to free.
    EXPECT_EQ(mqoAllocSequence(0), nullptr);
    mqoFreeSequence(a, 3);
    mqoFreeSequence(b, 2);
}

// --- The display-list form against the vertex-array form ------------------------------------

struct FormCase {
    // Becomes the last part of the test's name, so gtest allows only letters, digits and
    // underscores in it.
    const char* name;
    bool lit;
    bool cull;
};

// Inherits SetUp and TearDown from GlTest, so each parameter gets its own library restart and
// cleared picture.
class FormsTest : public GlTest, public ::testing::WithParamInterface<FormCase> {};

// The model: two overlapping coloured quads at different heights, a textured quad and a box
// (a cube with flat faces). The display-list form turns it by 90 degrees about X itself.
std::string comparisonModel()
{
    // The box spans 0.2 to 0.6 in x and y and 0.1 to 0.5 in z. Its six faces use material 1, so
    // the material list that goes with it needs at least two entries.
    std::string cube =
        "Object \"box\" {\n\tvisible 15\n\tfacet 0\n\tvertex 8 {\n"
        "\t\t0.2 0.6 0.5\n\t\t0.2 0.2 0.5\n\t\t0.6 0.6 0.5\n\t\t0.6 0.2 0.5\n\t\t0.6 0.6 0.1\n\t\t0.6 0.2 0.1\n\t\t0.2 "
        "0.6 0.1\n"
        "\t\t0.2 0.2 0.1\n\t}\n\tface 6 {\n\t\t4 V(0 2 3 1) M(1)\n\t\t4 V(2 4 5 3) M(1)\n\t\t4 V(4 6 7 5) M(1)\n"
        "\t\t4 V(6 0 1 7) M(1)\n\t\t4 V(6 4 2 0) M(1)\n\t\t4 V(1 3 5 7) M(1)\n\t}\n}\n";
    return document(
        material("a", "1 0.5 0 1") + material("b", "0.2 0.6 1 1") + material("t", "1 1 1 1", " tex(\"tex.bmp\")"),
        quad(-0.9f, -0.6f, 0.1f, 0.2f, 0.3f, 0) + quad(-0.5f, -0.9f, 0.4f, -0.1f, -0.3f, 1) +
            quad(-0.9f, 0.3f, -0.3f, 0.9f, 0, 2, true) + cube);
}

// Draws one model from the same view through both forms and compares the pictures. The array
// picture is drawn once, the display-list picture twice: during loading and from the finished
// list.
TEST_P(FormsTest, SamePictureAllowingForTheStatedDifferences)
{
    const FormCase& c = GetParam();
    dir.write("tex.bmp", makeBmp(patternPicture(2, 2), 24));
    std::string file = writeModel("cmp.mqo", comparisonModel());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(-30, 1, 0, 0);  // look at the box from a slant so three of its faces show
    glRotatef(25, 0, 0, 1);
    float light[4] = {0.3f, 0.5f, 1.0f, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    // Runs before each of the three drawings, because finish() switches lighting, culling and the
    // texture mode back.
    auto setup = [&](bool displayList) {
        clear();
        if (c.lit) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            glEnable(GL_COLOR_MATERIAL);
        }
        if (c.cull) {
            glEnable(GL_CULL_FACE);
            // The two forms hand the GL opposite windings, so the same outer faces survive when
            // one is culled at the back and the other at the front.
            glCullFace(displayList ? GL_FRONT : GL_BACK);
        }
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);  // textured faces unlit in both
    };
    auto finish = [&]() {
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        return gl.readPixels();
    };

    setup(false);
    MqoSequence seq = mqoAllocSequence(1);
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    glPushMatrix();
    // The display-list form makes this turn by itself; here it is added by hand so that both
    // models stand the same way.
    glRotatef(90, 1, 0, 0);
    mqoDrawFrame(seq, 0);
    glPopMatrix();
    auto arrays = finish();
    mqoFreeSequence(seq, 1);

    // The display-list form draws while it compiles; draw it again from its list as well.
    setup(true);
    mqodl::MqoSequence base = mqodl::mqoAllocSequence(1);
    ASSERT_NE(base, 0u);
    // Loading also draws the frame, which is why finish() can read a picture straight afterwards,
    // and why the matrices and state must be set up before the load.
    ASSERT_EQ(mqodl::mqoLoadFrame(base, 0, file.c_str(), 1.0, 255), 0);
    auto compiled = finish();
    setup(true);
    mqodl::mqoDrawFrame(base, 0);
    auto lists = finish();
    mqodl::mqoFreeSequence(base, 1);

    // Compiling and replaying run the same commands with the same state, so not even one byte may
    // differ.
    EXPECT_EQ(compiled, lists);
    int differing = 0, covered = 0;
    for (size_t i = 0; i < arrays.size(); i += 4) {
        int d = 0;
        // Takes the largest difference among red, green and blue; alpha is left out of the
        // comparison.
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(arrays[i + k] - lists[i + k]));
        if (d > 6) ++differing;
        if (arrays[i] || arrays[i + 1] || arrays[i + 2]) ++covered;
    }
    // At least 1025 of the 4096 pixels must be covered, or two nearly empty pictures could agree.
    EXPECT_GT(covered, size * size / 4);
    // Only pixels along polygon edges may differ.
    EXPECT_LT(differing, size * size / 50) << differing << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Forms, FormsTest,
                         ::testing::Values(FormCase{"Unlit", false, false}, FormCase{"LitFlat", true, false},
                                           FormCase{"Culled", true, true}),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// Loads the file into a sequence of one frame of either form, draws it at the current matrix
// as the vertex-array form would (the display-list form's own turn undone) and frees it.
void drawOnce(const std::string& file, bool displayList)
{
    if (displayList) {
        mqodl::MqoSequence base = mqodl::mqoAllocSequence(1);
        glPushMatrix();
        // The display-list form turns the model by 90 degrees about X, and this cancels it, so
        // callers can describe the expected picture in the model's own x and y for both forms.
        glRotatef(-90, 1, 0, 0);
        // No separate draw call follows, since this form draws while it loads.
        ASSERT_EQ(mqodl::mqoLoadFrame(base, 0, file.c_str(), 1.0, 255), 0);
        glPopMatrix();
        mqodl::mqoFreeSequence(base, 1);
    } else {
        MqoSequence seq = mqoAllocSequence(1);
        ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
        mqoDrawFrame(seq, 0);
        mqoFreeSequence(seq, 1);
    }
}

// A face whose material is not in the file is dropped with its line by both forms: neither
// draws it (the display-list form once drew it white).
TEST_F(GlTest, FacesOfMissingMaterialsAreDroppedWithALineInBothForms)
{
    const std::string file = writeModel(
        "missing.mqo", document(material("red", "1 0 0 1"), quad(-1, -1, 0, 1, 0, 0) + quad(0, -1, 1, 1, 0, 3)));
    const std::string line = file + ":30: face dropped: material 3 outside 0..0\n";
    for (bool displayList : {false, true}) {
        SCOPED_TRACE(displayList ? "display lists" : "vertex arrays");
        clear();
        ::testing::internal::CaptureStdout();
        drawOnce(file, displayList);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
        auto pixels = gl.readPixels();
        // The probes are pixels (16, 32) and (48, 32), the centres of the halves: the left quad
        // has a valid material and must be red, the right one must stay black.
        const uint8_t* left = at(pixels, size / 4, size / 2);
        const uint8_t* right = at(pixels, size * 3 / 4, size / 2);
        EXPECT_EQ(left[0], 255);
        EXPECT_EQ(left[1], 0);
        EXPECT_EQ(right[0], 0);
        EXPECT_EQ(right[1], 0);
        EXPECT_EQ(right[2], 0);
    }
}

// Expectations: a caller that breaks the library's rules is stopped at the call, in the builds
// that check them.
TEST_F(GlTest, FreeingFramesOutsideTheSequenceIsAProgrammingError)
{
    // Without the checks the calls below would not stop, so the death tests would have nothing to
    // observe.
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    MqoSequence seq = mqoAllocSequence(2);
    // Frame 1 with a count of 2 reaches index 2, one past the end of a sequence of two.
    EXPECT_DEATH(mqoFreeFrames(seq, 1, 2), "free only frames inside the sequence");
    EXPECT_DEATH(mqoFreeSequence(seq, 3), "at most the frame count mqoAllocSequence was given");
    // EXPECT_DEATH runs its statement in a child process, so the sequence is untouched here and
    // still has to be freed.
    mqoFreeSequence(seq, 2);
    unsigned int notABase = 4242;
    EXPECT_DEATH(mqodl::mqoDrawFrame(notABase, 0), "pass a base that mqoAllocSequence made");
}

// --- Files as the modeller writes them: polygons, mirrors, Windows texture names -----------

struct Point {
    double x, y;
};

// Even-odd test: counts the edges that a ray from (x, y) towards larger x crosses. In the notch of
// notchedPentagon, (0.5, 0.6) meets edges at x = 0.9 and 0.7, two crossings, so it is outside. An
// edge qualifies only if its ends lie on different sides of y, which leaves out horizontal edges
// before the division. j starts at the last corner to close the outline.
bool insidePolygon(const std::vector<Point>& p, double x, double y)
{
    bool inside = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            inside = !inside;
    return inside;
}

double distanceToEdges(const std::vector<Point>& p, double x, double y)
{
    double best = 1e9;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        double dx = p[i].x - p[j].x, dy = p[i].y - p[j].y;
        // t is where the point's projection falls along the edge, 0 at corner j and 1 at corner i.
        // Clamping makes the nearer corner count when the projection lies beyond an end.
        // Neighbouring corners must differ, or the division would be 0 by 0.
        double t = std::clamp(((x - p[j].x) * dx + (y - p[j].y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(x - p[j].x - t * dx, y - p[j].y - t * dy));
    }
    return best;
}

// Writes the outline as a single face with all its corners, which leaves the splitting into
// triangles to the library. extra takes whole lines of the object block, each with its tab and
// newline, such as the mirror settings. The face uses material 0.
std::string polygonObject(const std::vector<Point>& p, const std::string& extra = "")
{
    std::string text =
        "Object \"poly\" {\n\tvisible 15\n\tfacet 59.5\n" + extra + "\tvertex " + std::to_string(p.size()) + " {\n";
    char line[96];
    for (const Point& q : p) {
        std::snprintf(line, sizeof line, "\t\t%.5f %.5f 0\n", q.x, q.y);
        text += line;
    }
    text += "\t}\n\tface 1 {\n\t\t" + std::to_string(p.size()) + " V(";
    for (size_t i = 0; i < p.size(); ++i) text.append(i ? " " : "").append(std::to_string(i));
    return text + ") M(0)\n\t}\n}\n";
}

// A concave pentagon in the upper right quarter, its corners clockwise on the screen (front
// faces of the library's clockwise rule). A fan from its first corner would fill the notch.
const std::vector<Point> notchedPentagon = {{0.9, 0.9}, {0.9, 0.1}, {0.1, 0.1}, {0.1, 0.9}, {0.5, 0.3}};

std::vector<Point> star12(double cx, double cy)
{
    std::vector<Point> p;
    for (int i = 0; i < 12; ++i) {
        // Even corners lie at radius 0.42 and odd ones at 0.15, which makes six points with six
        // notches. The negative angle steps clockwise by 30 degrees: corner 1 is at (cx + 0.130,
        // cy - 0.075).
        double r = i % 2 ? 0.15 : 0.42, a = -i * 3.14159265358979 / 6;
        p.push_back(Point{cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Draws the model in both forms (culling back faces as the viewer does for each form) and
// checks every pixel whose centre is clearly inside or outside the reference polygons.
void expectDrawnLike(GlContext& gl, const std::string& file, const std::vector<std::vector<Point>>& shapes)
{
    for (bool displayList : {false, true}) {
        SCOPED_TRACE(displayList ? "display lists" : "vertex arrays");
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_CULL_FACE);
        glCullFace(displayList ? GL_FRONT : GL_BACK);
        drawOnce(file, displayList);
        glDisable(GL_CULL_FACE);
        auto pixels = gl.readPixels();
        int wrong = 0, covered = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Maps the pixel's centre back to model coordinates: column 48 gives 48.5 / 32 - 1
                // = 0.516. The 0.5 matters because the GL decides coverage at pixel centres.
                double mx = (x + 0.5) / (size / 2) - 1, my = (y + 0.5) / (size / 2) - 1;
                bool inside = false, nearEdge = false;
                for (const auto& shape : shapes) {
                    inside = inside || insidePolygon(shape, mx, my);
                    // 1.5 / 32 is about 0.047 model units, or one and a half pixels. Pixels this
                    // close to an outline are skipped, since rounding may put them on either side.
                    nearEdge = nearEdge || distanceToEdges(shape, mx, my) < 1.5 / (size / 2);
                }
                if (nearEdge) continue;
                // Reads the red byte only, so the model has to use a red material over the black
                // background.
                bool lit = gl.pixel(pixels, x, y)[0] > 128;
                if (lit != inside) ++wrong;
                if (inside) ++covered;
            }
        // Makes sure that enough pixels inside the shapes were really judged; wrong == 0 would
        // mean little otherwise.
        EXPECT_GT(covered, 100);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GlTest, PolygonsAreDrawnWholeWithTheirNotches)
{
    // Centred at (-0.5, -0.5) with radius 0.42, the star stays in the lower left quarter, clear of
    // the pentagon in the upper right.
    const std::vector<Point> star = star12(-0.5, -0.5);
    std::string file = writeModel(
        "ngon.mqo", document(material("red", "1 0 0 1"), polygonObject(notchedPentagon) + polygonObject(star)));
    expectDrawnLike(gl, file, {notchedPentagon, star});
}

TEST_F(GlTest, MirroredObjectsAreDrawnWhole)
{
    struct Case {
        const char* lines;
        // Says on which axes the lines in this case add mirrored copies; the expected shapes are
        // built from these two flags.
        bool flipX, flipY;
    };
    const Case cases[] = {
        {"\tmirror 1\n\tmirror_axis 1\n", true, false},
        {"\tmirror 2\n\tmirror_axis 2\n\tmirror_dis 0.010\n", false, true},
        {"\tmirror 1\n\tmirror_axis 3\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string file =
            writeModel("mirror.mqo", document(material("red", "1 0 0 1"), polygonObject(notchedPentagon, c.lines)));
        std::vector<std::vector<Point>> shapes = {notchedPentagon};
        // The bits of copy choose the flips: 1 is x, 2 is y, 3 is both. Copies needing an axis
        // that the case does not mirror are skipped, so mirror_axis 1 expects two shapes and
        // mirror_axis 3 expects four.
        for (int copy = 1; copy < 4; ++copy) {
            if (((copy & 1) && !c.flipX) || ((copy & 2) && !c.flipY)) continue;
            // Flipping one axis reverses the order of the corners. expectDrawnLike culls back
            // faces, so such a copy shows only if the library also turns its winding round.
            std::vector<Point> mirrored = notchedPentagon;
            for (Point& q : mirrored) {
                if (copy & 1) q.x = -q.x;
                if (copy & 2) q.y = -q.y;
            }
            shapes.push_back(mirrored);
        }
        expectDrawnLike(gl, file, shapes);
    }
}

// Texture names written on Windows find their files; a name that is nowhere gives the same
// line as before, with the name as written.
TEST_F(GlTest, WindowsTextureNamesFindTheirFiles)
{
    const std::string sjis = "\x83\x65\x83\x4E\x83\x58\x83\x60\x83\x83";  // テクスチャ in CP932
    const std::string sjisOnDisk = "\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3";  // its UTF-8 name
    const std::string korean = "\xC5\xD8\xBD\xBA\xC3\xB3";  // 텍스처 in CP949
    const std::string koreanOnDisk = "\xED\x85\x8D\xEC\x8A\xA4\xEC\xB2\x98";
    for (const std::string& name :
         {std::string("pack/textures/K-ATS/panel.bmp"), std::string("pack/textures/door.bmp"),
          std::string("pack/Tie.bmp"), "pack/" + sjisOnDisk + ".bmp", "pack/" + koreanOnDisk + ".bmp"})
        dir.write(name, makeBmp(patternPicture(2, 2), 24));
    // Builds the file by hand because document() has no place for a CodePage line, which belongs
    // between the format line and the materials.
    auto modelWith = [&](const std::string& codePage, const std::string& textureName) {
        return "Metasequoia Document\nFormat Text Ver 1.1\n" + codePage + "Material 1 {\n" +
               material("t", "1 1 1 1", " tex(\"" + textureName + "\")") + "}\n" + quad(-1, -1, 1, 1, 0, 0, true) +
               "Eof\n";
    };
    struct Case {
        const char* what;
        std::string codePage;
        std::string texture;
    };
    // The model lies in pack/, and each name must lead to one of the files written above: the
    // drive path to pack/textures/door.bmp, tie.BMP to Tie.bmp, and the two code page names to
    // files whose names on disk are UTF-8.
    const Case cases[] = {
        {"backslashes", "", "textures\\K-ATS\\panel.bmp"},
        {"drive path", "", "C:\\Users\\someone\\Documents\\pack\\textures\\door.bmp"},
        {"other case", "", "tie.BMP"},
        {"Shift-JIS stored as UTF-8", "CodePage 932\n", sjis + ".bmp"},
        {"CP949 stored as UTF-8", "CodePage 949\n", korean + ".bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = writeModel("pack/model.mqo", modelWith(c.codePage, c.texture));
        ::testing::internal::CaptureStdout();
        MqoSequence seq = mqoAllocSequence(1);
        ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
        // The load returns 0 even when a texture is missing, so the count is what shows that it
        // was found.
        EXPECT_EQ(mqoLastLoadStats().textures, 1);
        mqoFreeSequence(seq, 1);
        mqodl::MqoSequence base = mqodl::mqoAllocSequence(1);
        ASSERT_EQ(mqodl::mqoLoadFrame(base, 0, file.c_str(), 1.0, 255), 0);
        mqodl::mqoFreeSequence(base, 1);
        std::fflush(stdout);
        // The capture spans loading in both forms, so an error line from either would appear here.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // Nowhere to be found: the line names the file as written (the CP949 name shown in UTF-8).
    std::string file = writeModel("pack/missing.mqo", modelWith("CodePage 949\n", "maps\\" + korean + "x.bmp"));
    ::testing::internal::CaptureStdout();
    MqoSequence seq = mqoAllocSequence(1);
    ASSERT_EQ(mqoLoadFrame(seq, 0, file.c_str(), 1.0, 255), 0);
    mqoFreeSequence(seq, 1);
    std::fflush(stdout);
    // The model's directory is joined with a slash while the backslash from the file stays as
    // written; only the Korean part is converted, from CP949 to UTF-8.
    const std::string shown = dir.file("pack/maps\\" + koreanOnDisk + "x.bmp");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mqomodel/mqotexture:テクスチャ読み込みエラー[" + shown +
                                                            "]\nmqomodel/mqotexture:  [" + shown + "]: no such file\n");
}

}  // namespace
