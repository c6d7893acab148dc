// Where the picture goes: window size and place, full screen, letterbox and crop, mirror and
// pointer, under the suite's virtual X server with pixels read back.

#include "display/display.h"
#include "display/display_options.h"
#include "test_camera.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

CameraParam camera()
{
    return makeTestCamera(160, 120, {{201.0, 0.0, 80.3, 0.0}, {0.0, 199.0, 59.6, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                          {80, 60, 0, 1});
}

void noDisplay() {}

// Lets the X server and freeglut settle the window's size and place; the driver takes a new
// size at the next swap, as it does in the frame loop.
void settle()
{
    glutDisplayFunc(noDisplay);
    for (int i = 0; i < 20; ++i) {
        glutMainLoopEvent();
        XSync(glXGetCurrentDisplay(), False);
    }
    windowSwapBuffers();
}

// The window's top-left corner on the screen, pixels.
void windowOrigin(int* x, int* y)
{
    Display* d = glXGetCurrentDisplay();
    Window child = 0;
    XTranslateCoordinates(d, glXGetCurrentDrawable(), DefaultRootWindow(d), 0, 0, x, y, &child);
}

// A 160 x 120 image: left half blue-ish with a gradient, right half red-ish.
std::vector<std::uint8_t> sideImage()
{
    std::vector<std::uint8_t> img(160 * 120 * 3);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            std::uint8_t* p = img.data() + (y * 160 + x) * 3;
            p[0] = static_cast<std::uint8_t>(x < 80 ? 200 : 10);
            p[1] = static_cast<std::uint8_t>(x);
            p[2] = static_cast<std::uint8_t>(x < 80 ? 10 : 200);
        }
    return img;
}

VideoImage viewOf(const std::vector<std::uint8_t>& img)
{
    VideoImage v;
    v.pixels = img.data();
    v.width = 160;
    v.height = 120;
    v.stride = 160 * 3;
    return v;
}

// BGR pixel at window (x, y) from the top-left, read from the given buffer.
struct Bgr {
    int b, g, r;
};
Bgr pixelAt(int x, int y, GLenum buffer = GL_BACK)
{
    std::uint8_t p[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(buffer);
    glReadPixels(x, windowHeight() - 1 - y, 1, 1, GL_BGR, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(Placement, ImageFitsTheWindowKeepingItsAspect)
{
    const struct {
        int ww, wh, iw, ih;
        bool crop;
        ImageRect want;
    } cases[] = {
        {640, 480, 640, 480, false, {0, 0, 640, 480}},
        {640, 480, 640, 480, true, {0, 0, 640, 480}},
        {1920, 1080, 640, 480, false, {240, 0, 1440, 1080}},
        {1920, 1080, 640, 480, true, {0, -180, 1920, 1440}},
        {400, 600, 200, 100, false, {0, 200, 400, 200}},
        {400, 600, 200, 100, true, {-400, 0, 1200, 600}},
        {0, 480, 640, 480, false, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const ImageRect r = fitImage(c.ww, c.wh, c.iw, c.ih, c.crop);
        EXPECT_DOUBLE_EQ(r.x, c.want.x) << c.ww << "x" << c.wh << (c.crop ? " crop" : " letterbox");
        EXPECT_DOUBLE_EQ(r.y, c.want.y) << c.ww << "x" << c.wh << (c.crop ? " crop" : " letterbox");
        EXPECT_DOUBLE_EQ(r.width, c.want.width) << c.ww << "x" << c.wh;
        EXPECT_DOUBLE_EQ(r.height, c.want.height) << c.ww << "x" << c.wh;
    }
}

TEST(Placement, GeometryTextsAreReadOrRefused)
{
    const struct {
        const char* text;
        bool ok;
        WindowGeometry want;
    } cases[] = {
        {"800x600+700+100", true, {true, true, 800, 600, 700, 100, false, false}},
        {"=800x600", true, {true, false, 800, 600, 0, 0, false, false}},
        {"+10+20", true, {false, true, 0, 0, 10, 20, false, false}},
        {"300x200-5-6", true, {true, true, 300, 200, 5, 6, true, true}},
        {"800x", false, {}},
        {"x600", false, {}},
        {"0x600", false, {}},
        {"800x600+1", false, {}},
        {"800x600+1+2junk", false, {}},
        {"", false, {}},
        {"99999999x1", false, {}},
    };
    for (const auto& c : cases) {
        WindowGeometry g;
        ASSERT_EQ(parseWindowGeometry(c.text, &g), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(g.hasSize, c.want.hasSize) << c.text;
        EXPECT_EQ(g.hasPosition, c.want.hasPosition) << c.text;
        EXPECT_EQ(g.width, c.want.width) << c.text;
        EXPECT_EQ(g.height, c.want.height) << c.text;
        EXPECT_EQ(g.x, c.want.x) << c.text;
        EXPECT_EQ(g.y, c.want.y) << c.text;
        EXPECT_EQ(g.fromRight, c.want.fromRight) << c.text;
        EXPECT_EQ(g.fromBottom, c.want.fromBottom) << c.text;
    }
}

TEST(Placement, GeometryAndOutputPositionPutTheWindowThere)
{
    const struct {
        const char* geometry;
        const char* output;
        int x, y, w, h;
    } cases[] = {
        {"300x200+700+100", "", 700, 100, 300, 200},
        {"", "640,100", 640, 100, 160, 120},
        {"+33+44", "", 33, 44, 160, 120},
    };
    for (const auto& c : cases) {
        DisplayOptions o;
        o.geometry = c.geometry;
        o.output = c.output;
        ASSERT_EQ(windowOpen(camera(), o), 0);
        settle();
        int x = -1, y = -1;
        windowOrigin(&x, &y);
        EXPECT_EQ(x, c.x) << c.geometry << c.output;
        EXPECT_EQ(y, c.y) << c.geometry << c.output;
        EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), c.w) << c.geometry << c.output;
        EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), c.h) << c.geometry << c.output;
        windowCleanup();
        settle();
    }
}

TEST(Placement, FullScreenFillsTheScreenAndTheKeyGivesTheWindowBack)
{
    DisplayOptions o;
    o.fullScreen = true;
    ASSERT_EQ(windowOpen(camera(), o), 0);
    settle();
    const int sw = glutGet(GLUT_SCREEN_WIDTH), sh = glutGet(GLUT_SCREEN_HEIGHT);
    int x = -1, y = -1;
    windowOrigin(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), sw);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), sh);
    EXPECT_EQ(windowWidth(), sw);
    // The image covers the screen's height, centred between black bars.
    const auto img = sideImage();
    windowDrawMode2D();
    windowDrawImage(viewOf(img), 0, 0);
    const ImageRect r = fitImage(sw, sh, 160, 120, false);
    ASSERT_TRUE(r.x > 2 || r.y > 2) << "the test needs a screen of another aspect than 4:3";
    const int midX = sw / 2, midY = sh / 2;
    EXPECT_EQ(pixelAt(static_cast<int>(r.x / 2), static_cast<int>(r.y / 2)).b, 0);  // a bar, or the corner
    EXPECT_EQ(pixelAt(static_cast<int>(r.x) + 10, midY).b, 200);
    EXPECT_EQ(pixelAt(static_cast<int>(r.x + r.width) - 10, midY).r, 200);
    EXPECT_EQ(pixelAt(midX + midX / 4, static_cast<int>(r.y) + 3).r, 200);
    windowToggleFullScreen();
    settle();
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 160);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 120);
    windowCleanup();
}

// BGR pixel at window (x, y) from the top-left as the X server shows it.
Bgr shownAt(int x, int y)
{
    Display* d = glXGetCurrentDisplay();
    XImage* image = XGetImage(d, glXGetCurrentDrawable(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>(p & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>((p >> 16) & 0xff)};
}

// The frames of the size-change test, drawn from the main loop's idle callback.
struct ResizeRun {
    std::vector<std::uint8_t> img;
    int frame = 0;
    int resizedAt = -1;   // first frame drawn after the new size was known
    Bgr left{}, right{};  // what that frame shows at the image's sides
} g_resize;

void resizeFrame()
{
    ResizeRun& run = g_resize;
    windowDrawMode2D();
    windowDrawImage(viewOf(run.img), 0, 0);
    windowSwapBuffers();
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
    if (run.frame == 1) {
        // The driver looks at its buffers (any drawing does) ...
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        // ... and then someone (a user, a window manager) gives the window another size.
        XResizeWindow(glXGetCurrentDisplay(), glXGetCurrentDrawable(), 400, 150);
        XSync(glXGetCurrentDisplay(), False);
    } else if (run.resizedAt < 0 && windowWidth() == 400) {
        run.resizedAt = run.frame;
        const ImageRect r = fitImage(400, 150, 160, 120, false);
        run.left = shownAt(static_cast<int>(r.x) + 10, 75);
        run.right = shownAt(static_cast<int>(r.x + r.width) - 10, 75);
    }
    if (++run.frame > 50 || run.resizedAt >= 0) windowLeaveMainLoop();
}

TEST(Placement, TheFirstFrameAfterASizeChangeIsDrawnAtTheNewSize)
{
    DisplayOptions o;
    o.windowWidth = 160;  // the picture follows the window's size
    o.windowHeight = 120;
    ASSERT_EQ(windowOpen(camera(), o), 0);
    settle();
    g_resize.img = sideImage();
    windowMainLoop(
        nullptr, [](unsigned char, int, int) {}, resizeFrame);
    ASSERT_GE(g_resize.resizedAt, 0);
    // The letterboxed image as the screen shows it: its left (blue) and right (red) sides.
    EXPECT_EQ(g_resize.left.b, 200);
    EXPECT_EQ(g_resize.right.r, 200);
    windowCleanup();
}

TEST(Placement, MonitorByNameOrAMissingNameWithItsLine)
{
    ASSERT_EQ(windowInit(camera(), 1.0), 0);
    Display* d = glXGetCurrentDisplay();
    const int sw = glutGet(GLUT_SCREEN_WIDTH), sh = glutGet(GLUT_SCREEN_HEIGHT);
    windowCleanup();
    // Two monitors side by side, named as RandR would name real outputs.
    const char* names[] = {"KTEST-LEFT", "KTEST-RIGHT"};
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo m{};
        m.name = XInternAtom(d, names[i], False);
        m.x = i * sw / 2;
        m.width = sw / 2;
        m.height = sh;
        m.mwidth = 300;
        m.mheight = 300;
        XRRSetMonitor(d, DefaultRootWindow(d), &m);
    }
    XSync(d, False);

    DisplayOptions o;
    // By name, or by a point on the monitor: full screen covers that monitor alone.
    int x = -1, y = -1;
    for (const std::string& output : {std::string("KTEST-RIGHT"), std::to_string(sw / 2 + 10) + ",50"}) {
        o.output = output;
        o.fullScreen = true;
        ASSERT_EQ(windowOpen(camera(), o), 0);
        settle();
        windowOrigin(&x, &y);
        EXPECT_EQ(x, sw / 2) << output;
        EXPECT_EQ(y, 0) << output;
        EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), sw / 2) << output;
        EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), sh) << output;
        windowCleanup();
        settle();
    }

    o.output = "NO-SUCH-7";
    o.fullScreen = false;
    testing::internal::CaptureStdout();
    ASSERT_EQ(windowOpen(camera(), o), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("OUTPUT=\"NO-SUCH-7\": no monitor of that name"), std::string::npos) << out;
    EXPECT_NE(out.find("KTEST-RIGHT"), std::string::npos) << out;
    EXPECT_NE(out.find("opens at 0,0"), std::string::npos) << out;
    settle();
    windowOrigin(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    for (const char* name : names)
        XRRDeleteMonitor(glXGetCurrentDisplay(), DefaultRootWindow(glXGetCurrentDisplay()),
                         XInternAtom(glXGetCurrentDisplay(), name, False));
    windowCleanup();
}

TEST(Placement, LetterboxAndCropKeepTheProjectedPointOnItsImagePixel)
{
    const CameraParam cam = camera();
    // A point in camera millimetres and the image pixel it projects to (pixel centres at integers).
    const double c[3] = {-21.0, 13.0, 400.0};
    const double u = cam.mat[0][0] * c[0] / c[2] + cam.mat[0][1] * c[1] / c[2] + cam.mat[0][2];
    const double v = cam.mat[1][1] * c[1] / c[2] + cam.mat[1][2];
    const struct {
        int w, h;
        bool crop;
    } cases[] = {{400, 150, false}, {400, 150, true}, {200, 400, false}, {200, 400, true}, {320, 240, false}};
    for (const auto& k : cases) {
        DisplayOptions o;
        o.windowWidth = k.w;
        o.windowHeight = k.h;
        o.crop = k.crop;
        ASSERT_EQ(windowOpen(cam, o), 0);
        settle();
        ASSERT_EQ(windowWidth(), k.w);
        const ImageRect r = fitImage(k.w, k.h, 160, 120, k.crop);
        const double scale = r.width / 160;
        // Where the image pixel's centre lands in the window, pixel centres at integers.
        const double wantX = r.x + (u + 0.5) * scale - 0.5, wantY = r.y + (v + 0.5) * scale - 0.5;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        windowDrawMode3D();
        windowDraw3dCamera(0, 0);
        glDisable(GL_DEPTH_TEST);
        glPointSize(1);
        glColor3ub(255, 0, 0);
        glBegin(GL_POINTS);
        // The camera projection looks down +z with y down, as the tracker's transforms give.
        glVertex3d(c[0], c[1], c[2]);
        glEnd();
        int found = 0, fx = -1, fy = -1;
        std::vector<std::uint8_t> back(static_cast<std::size_t>(k.w) * k.h * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, k.w, k.h, GL_BGR, GL_UNSIGNED_BYTE, back.data());
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                if (back[(static_cast<std::size_t>(y) * k.w + x) * 3 + 2] > 128) {
                    ++found;
                    fx = x;
                    fy = k.h - 1 - y;
                }
        ASSERT_EQ(found, 1) << k.w << "x" << k.h << (k.crop ? " crop" : " letterbox");
        EXPECT_LE(std::fabs(fx - wantX), 0.5 + 1e-6) << k.w << "x" << k.h << (k.crop ? " crop" : "");
        EXPECT_LE(std::fabs(fy - wantY), 0.5 + 1e-6) << k.w << "x" << k.h << (k.crop ? " crop" : "");
        windowCleanup();
        settle();
    }
}

TEST(Placement, MirrorFlipsTheFinishedPicture)
{
    DisplayOptions o;
    o.mirror = true;
    ASSERT_EQ(windowOpen(camera(), o), 0);
    EXPECT_TRUE(windowMirrored());
    settle();
    const auto img = sideImage();
    windowDrawMode2D();
    windowDrawImage(viewOf(img), 0, 0);
    windowSwapBuffers();
    glFinish();
    // Image column x is now window column 159 - x, every pixel exact. The back buffer still
    // holds the frame just shown (this driver keeps it; the front buffer is the X window).
    std::vector<std::uint8_t> front(160 * 120 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 160, 120, GL_BGR, GL_UNSIGNED_BYTE, front.data());
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            if (std::memcmp(img.data() + (y * 160 + x) * 3, front.data() + ((119 - y) * 160 + 159 - x) * 3, 3) != 0)
                ++wrong;
    EXPECT_EQ(wrong, 0);
    windowCleanup();
}

TEST(Placement, CursorSettingHidesThePointerOverTheWindow)
{
    for (const bool cursor : {true, false}) {
        DisplayOptions o;
        o.cursor = cursor;
        o.geometry = "+100+100";
        ASSERT_EQ(windowOpen(camera(), o), 0);
        settle();
        Display* d = glXGetCurrentDisplay();
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 180, 160);
        settle();
        XFixesCursorImage* image = XFixesGetCursorImage(d);
        ASSERT_NE(image, nullptr);
        int opaque = 0;
        for (int i = 0; i < image->width * image->height; ++i)
            if ((image->pixels[i] >> 24 & 0xFF) != 0) ++opaque;
        XFree(image);
        if (cursor) EXPECT_GT(opaque, 0);
        else EXPECT_EQ(opaque, 0);
        windowCleanup();
        settle();
    }
}

TEST(Placement, TheSwapKnowsHowOldItsCameraImageIs)
{
    ASSERT_EQ(windowOpen(camera(), DisplayOptions{}), 0);
    auto img = sideImage();
    VideoImage view = viewOf(img);
    const double now =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const struct {
        double captureMs;  // 0: not known
        double least;      // smallest age it may show, ms
    } cases[] = {{0, -1}, {now - 1000, 1000}, {now - 40, 40}, {0, -1}};
    for (const auto& c : cases) {
        view.captureMs = c.captureMs;
        windowDrawMode2D();
        windowDrawImage(view, 0, 0);
        windowSwapBuffers();
        const double age = windowShownImageAgeMs();
        if (c.captureMs == 0) {
            EXPECT_LT(age, 0);
        } else {
            EXPECT_GE(age, c.least);
            EXPECT_LT(age, c.least + 60000);  // the same clock, not some other epoch
        }
    }
    windowCleanup();
}

TEST(Placement, AMissingXDisplayIsNamed)
{
    Failure failure;
    EXPECT_TRUE(xDisplayOpens(nullptr, failure));  // the suite's own server
    EXPECT_FALSE(failure.failed());
    EXPECT_FALSE(xDisplayOpens(":987", failure));
    const std::string why = failure.reason;
    EXPECT_NE(why.find("the X display \":987\" cannot be opened"), std::string::npos) << why;
    EXPECT_EQ(failure.name, ":987");
}
