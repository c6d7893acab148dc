// The window under Xvfb: real GL, pixels read back.

#include "display/display.h"
#include "display/display_options.h"
#include "test_camera.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Checks the window by opening it for a 160 x 120 test camera, drawing through the window
// functions and comparing what GL then holds with values worked out here. In the picture tests the
// bytes go from testImage through windowDrawImage into the back buffer, and readBack fetches them.
// That read has to come before windowSwapBuffers, because a swap leaves the back buffer's content
// undefined. GL hands rows over from the bottom, so image row y is looked up as row 119 - y.
CameraParam smallCamera()
{
    return makeTestCamera(160, 120, {{201.0, 0.0, 80.3, 0.0}, {0.0, 199.0, 59.6, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                          {80, 60, 0, 1});
}

// The stride counts bytes and must be at least 3 * w, or the last row would be written past the
// end of the vector. Colours depend on x and y but not on the stride, so pictures with different
// padding show the same pixels.
std::vector<std::uint8_t> testImage(int w, int h, int stride)
{
    // Padding keeps the value 0xEE. With a stride of 485 the second row starts at byte 485; code
    // that took rows as packed would start it at 480 and show five padding bytes.
    std::vector<std::uint8_t> img(static_cast<std::size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.data() + static_cast<std::size_t>(y) * stride + 3 * x;
            // The values wrap at 256: at x = 159, y = 119 the sum is 596, stored as 84. Mixing x
            // and y differently in each channel makes a shifted, flipped or channel-swapped
            // picture show up.
            p[0] = static_cast<std::uint8_t>(x * 3 + y);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>(x ^ (y * 7));
        }
    return img;
}

// Returns packed BGR rows, the bottom row of the window first.
std::vector<std::uint8_t> readBack(int w, int h)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    // GL pads rows to four bytes by default: a width of 161 needs 483 bytes a row but would be
    // written as 484, overrunning the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_BGR, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// The idle callback takes no arguments, so its count lives out here and the test resets it before
// entering the loop.
int g_idleCalls = 0;
void countingIdle()
{
    ++g_idleCalls;
    windowDrawMode2D();
    glClear(GL_COLOR_BUFFER_BIT);
    windowSwapBuffers();
    // Testing for exactly 3 makes the request once. Calls that still arrive before the loop ends
    // only raise the count, which is why the test accepts 3 or more.
    if (g_idleCalls == 3) windowLeaveMainLoop();
}

}  // namespace

TEST(Window, CreatesTheImageSizedWindowWithStencilAndDecal)
{
    ASSERT_EQ(windowInit(smallCamera(), 1.0), 0);
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 160);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 120);
    GLint stencil = 0, depth = 0, red = 0;
    GLboolean doubleBuffer = GL_FALSE;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_RED_BITS, &red);
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    EXPECT_GE(stencil, 1);
    EXPECT_GE(depth, 16);
    // Eight bits a channel let the picture tests demand equal bytes; fewer would round the
    // colours.
    EXPECT_EQ(red, 8);
    EXPECT_TRUE(doubleBuffer);
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    EXPECT_EQ(env, GL_DECAL);
    // The stencil test is switched on again before each of the three calls, so that each must turn
    // it off itself and cannot pass on the work of the one before.
    glEnable(GL_STENCIL_TEST);
    windowDrawMode2D();
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    glEnable(GL_STENCIL_TEST);
    windowDrawMode3D();
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    glEnable(GL_STENCIL_TEST);
    windowDraw3dCamera(0, 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    double mv[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    // In a 4 x 4 matrix stored as 16 numbers the diagonal sits at 0, 5, 10 and 15, the multiples
    // of 5, so this asks for the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], (i % 5 == 0) ? 1.0 : 0.0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    windowCleanup();
}

TEST(Window, BackgroundImageIsUprightWithExactPixels)
{
    ASSERT_EQ(windowInit(smallCamera(), 1.0), 0);
    // The image copied into the window and drawn as a textured quad; whole-pixel strides and a
    // stride that is not a whole number of pixels.
    for (const bool copy : {true, false})
        for (int stride : {160 * 3, 162 * 3, 160 * 3 + 5}) {
            windowSetBackgroundCopy(copy);
            const auto img = testImage(160, 120, stride);
            VideoImage view;
            // The view only points into img, so img has to live until the drawing is done.
            view.pixels = img.data();
            view.width = 160;
            view.height = 120;
            view.stride = stride;
            glClearColor(0.5f, 0.5f, 0.5f, 1);
            // Nothing is swapped between passes and each pass has the same visible pixels, so
            // without this clear a draw that did nothing would match the picture left by the pass
            // before.
            glClear(GL_COLOR_BUFFER_BIT);
            // State the frame loop may have left behind must not change the picture.
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_BLEND);
            glEnable(GL_TEXTURE_2D);
            windowDrawMode2D();
            windowDrawImage(view, 0, 0);
            EXPECT_TRUE(glIsEnabled(GL_BLEND));       // restored
            EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));  // restored
            glDisable(GL_BLEND);
            glDisable(GL_TEXTURE_2D);
            const auto back = readBack(160, 120);
            // Counting gives one message for a bad picture instead of up to 19200.
            int wrong = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    const std::uint8_t* want = img.data() + static_cast<std::size_t>(y) * stride + 3 * x;
                    // GL rows count from the bottom: image row y is window row 119 - y.
                    const std::uint8_t* got = back.data() + (static_cast<std::size_t>(119 - y) * 160 + x) * 3;
                    if (std::memcmp(want, got, 3) != 0) ++wrong;
                }
            EXPECT_EQ(wrong, 0) << "stride " << stride << (copy ? ", copied" : ", drawn");
            // Starting at -1 keeps a query that writes nothing from passing as 0. Another binding
            // left here would make later reads fetch from the wrong framebuffer.
            GLint readFramebuffer = -1;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
            EXPECT_EQ(readFramebuffer, 0);  // the window's again
        }
    windowSetBackgroundCopy(true);
    windowSwapBuffers();
    windowCleanup();
}

TEST(Window, EachNewImageReplacesTheLastOneWhateverItsSize)
{
    ASSERT_EQ(windowInit(smallCamera(), 1.0), 0);
    // The background is kept between frames: a new picture, a smaller one and the first one
    // again must each come out exactly, with nothing of the one before left in their place.
    const struct {
        int width, height, seed;
    } frames[] = {{160, 120, 0}, {160, 120, 1}, {100, 80, 2}, {160, 120, 0}};
    for (const auto& f : frames) {
        auto img = testImage(f.width, f.height, f.width * 3);
        // Seed 1 adds 61 and seed 2 adds 122, modulo 256, so every byte differs from the unseeded
        // picture and a stale pixel cannot match. The last frame equals the first again.
        for (std::uint8_t& b : img) b = static_cast<std::uint8_t>(b + 61 * f.seed);
        VideoImage view;
        view.pixels = img.data();
        view.width = f.width;
        view.height = f.height;
        view.stride = f.width * 3;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        windowDrawMode2D();
        windowDrawImage(view, 0, 0);
        const auto back = readBack(160, 120);
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const std::uint8_t* got = back.data() + (static_cast<std::size_t>(119 - y) * 160 + x) * 3;
                const std::uint8_t black[3] = {0, 0, 0};
                // The picture sits unscaled in the top-left corner. For the 100 x 80 frame, window
                // pixel (99, 79) is its last pixel and (100, 79) must show the black of the clear.
                const std::uint8_t* want =
                    x < f.width && y < f.height ? img.data() + (static_cast<std::size_t>(y) * f.width + x) * 3 : black;
                if (std::memcmp(want, got, 3) != 0) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << f.width << " x " << f.height << " picture " << f.seed;
        windowSwapBuffers();
    }
    windowCleanup();
}

TEST(Window, CameraPointProjectsToThePixelTheCameraMatrixPredicts)
{
    const CameraParam cam = smallCamera();
    ASSERT_EQ(windowInit(cam, 1.0), 0);
    // A marker pose and a point on the marker, in marker millimetres.
    const double T[3][4] = {{0.8, -0.6, 0.0, 12.0}, {-0.36, -0.48, -0.8, -7.0}, {0.48, 0.64, -0.6, 400.0}};
    const struct {
        double x, y;
    } points[] = {{0, 0}, {30, -20}, {-45, 35}, {60, 55}, {-70, -40}};
    double gl[16];
    transformToGL(T, gl);
    for (const auto& pt : points) {
        double c[3];
        // The point lies on the marker plane, z = 0, so the third column of T drops out. Point (0,
        // 0) gives c = (12, -7, 400), hence u = 201 * 12 / 400 + 80.3 = 86.33 and v = 56.1175.
        for (int i = 0; i < 3; ++i) c[i] = T[i][0] * pt.x + T[i][1] * pt.y + T[i][3];
        const double u = (cam.mat[0][0] * c[0] + cam.mat[0][1] * c[1]) / c[2] + cam.mat[0][2];
        const double v = cam.mat[1][1] * c[1] / c[2] + cam.mat[1][2];
        // Through the GL matrices as GL holds them.
        windowDrawMode3D();
        windowDraw3dCamera(0, 0);
        glMatrixMode(GL_MODELVIEW);
        // Has to follow windowDraw3dCamera, which leaves the identity in the modelview matrix and
        // would wipe the pose.
        glLoadMatrixd(gl);
        double P[16], M[16];
        glGetDoublev(GL_PROJECTION_MATRIX, P);
        glGetDoublev(GL_MODELVIEW_MATRIX, M);
        double eye[4] = {}, clip[4] = {};
        const double obj[4] = {pt.x, pt.y, 0, 1};
        // GL stores matrices by columns: row r, column k is element k * 4 + r.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) eye[r] += M[k * 4 + r] * obj[k];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) clip[r] += P[k * 4 + r] * eye[k];
        // Dividing by the fourth coordinate gives -1 to 1, which is stretched over the window. For
        // point (0, 0) wx is about 86.83 and wy about 63.38, so pixel column 86, row 63 from the
        // bottom, is lit: image row 56.
        const double wx = (clip[0] / clip[3] + 1) / 2 * 160, wy = (clip[1] / clip[3] + 1) / 2 * 120;
        // Window pixel centres are at +0.5; window rows count from the bottom.
        EXPECT_NEAR(wx - 0.5, u, 1e-4);  // GL keeps its matrices in single precision
        EXPECT_NEAR(120 - wy - 0.5, v, 1e-4);
        // Drawn for real: the lit pixel is the one whose centre is nearest (u, v).
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Depth testing could drop the point and lighting could change its colour, and the search
        // below looks for strong red.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glPointSize(1);
        glColor3ub(255, 0, 0);
        glBegin(GL_POINTS);
        glVertex3d(pt.x, pt.y, 0);
        glEnd();
        const auto back = readBack(160, 120);
        int found = 0, fx = -1, fy = -1;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                if (back[(static_cast<std::size_t>(y) * 160 + x) * 3 + 2] > 128) {
                    ++found;
                    fx = x;
                    fy = 119 - y;
                }
        ASSERT_EQ(found, 1) << pt.x << "," << pt.y;
        // The nearest pixel centre is at most half a pixel away; the tiny extra allows for
        // rounding.
        EXPECT_LE(std::fabs(fx - u), 0.5 + 1e-9) << "u " << u;
        EXPECT_LE(std::fabs(fy - v), 0.5 + 1e-9) << "v " << v;
    }
    double proj[16];
    windowProjection(proj);
    double expected[16];
    cameraProjectionGL(cam, 50, 5000, expected);
    // Exact equality needs doubles that have not passed through GL's single-precision matrices.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(proj[i], expected[i]);
    windowCleanup();
}

TEST(Window, MainLoopRunsTheIdleCallbackUntilAskedToLeave)
{
    ASSERT_EQ(windowInit(smallCamera(), 1.0), 0);
    g_idleCalls = 0;
    // Coming back at all is part of the test: the loop returns only once the callback's request to
    // leave is honoured.
    windowMainLoop(nullptr, nullptr, countingIdle);
    EXPECT_GE(g_idleCalls, 3);
}

// A window that cannot be made is named as the window's failure, in its line and its own
// record, and leaves the tracking layer's record alone.
TEST(Window, BadSizeIsRefused)
{
    CameraParam bad = smallCamera();
    bad.xsize = 0;
    // Kept as a copy from before the failures, to be compared with the tracking record after them.
    const Failure trackingBefore = trackingLastFailure();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(windowInit(bad, 1.0), -1);
    const std::string badSize = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(badSize, "window: bad image size 0 x " + std::to_string(bad.ysize) + " or zoom 1\n");
    EXPECT_EQ(windowLastFailure().what, "window");
    // The record holds the bare reason; the printed line adds the "window: " prefix and the
    // newline.
    EXPECT_EQ(windowLastFailure().reason, "bad image size 0 x " + std::to_string(bad.ysize) + " or zoom 1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(windowInit(smallCamera(), 0.0), -1);
    const std::string badZoom = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(badZoom.rfind("window: bad image size ", 0), 0u) << badZoom;
    EXPECT_EQ(badZoom.find("tracking"), std::string::npos) << badZoom;
    EXPECT_EQ(trackingLastFailure().reason, trackingBefore.reason);
}
