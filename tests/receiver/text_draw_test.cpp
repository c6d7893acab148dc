// The text square drawn for real under Xvfb, pixels read back: it faces the camera, sits where
// 11PR puts it, is hidden behind nearer surfaces and is uploaded once per change. The text
// transform is the viewer's own (computeMarkerPoses, then the billboard of drawTextPass), fed
// with a detection whose corners are the projection of a known marker pose.

#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <fcntl.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "pixel_box.h"
#include "receiver_support.h"
#include "action_playback.h"
#include "command_application.h"
#include "common/failure.h"
#include "frame_update.h"
#include "message_settings.h"
#include "scene_passes.h"
#include "text_draw.h"
#include "text_render.h"
#include "viewer_state.h"

using namespace receiver_test;

namespace {

// The viewer the tests draw with; its text texture lives as long as the window.
ViewerState& viewer = *new ViewerState();

constexpr int kWidth = 320;  // window and camera image, pixels
constexpr int kHeight = 240;
constexpr double kFocal = 500.0;       // pixels
constexpr double kMarkerWidth = 80.0;  // mm

CameraParam camera()
{
    CameraParam p;
    p.xsize = kWidth;
    p.ysize = kHeight;
    const double mat[3][4] = {{kFocal, 0, kWidth / 2.0, 0}, {0, kFocal, kHeight / 2.0, 0}, {0, 0, 1, 0}};
    std::memcpy(p.mat, mat, sizeof mat);
    p.dist[0] = kWidth / 2.0;
    p.dist[1] = kHeight / 2.0;
    p.dist[2] = 0.0;
    p.dist[3] = 1.0;
    return p;
}

void ensureWindow()
{
    static bool made = false;
    if (made) return;
    // Mesa's llvmpipe renders on worker threads of its own, which ThreadSanitizer cannot see
    // into; drawing on the calling thread keeps its reports to our two threads.
    ::setenv("LP_NUM_THREADS", "0", 0);
    int argc = 1;
    char name[] = "receiver_gl_tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_STENCIL);
    glutInitWindowSize(kWidth, kHeight);
    glutCreateWindow("receiver tests");
    made = true;
}

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 rotX(double deg)
{
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rotY(double deg)
{
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rotZ(double deg)
{
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
Mat3 mul(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// The detection of a marker at rotation R and translation t (camera frame, mm): corners
// upper-left, upper-right, lower-right, lower-left of the upright pattern.
MarkerDetection detectionFor(const Mat3& R, const double t[3], int id = 0)
{
    MarkerDetection d;
    d.id = id;
    d.cf = 1.0;
    d.dir = 0;
    const double h = kMarkerWidth / 2;
    const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int k = 0; k < 4; ++k) {
        double c[3];
        for (int r = 0; r < 3; ++r) c[r] = R[r][0] * corners[k][0] + R[r][1] * corners[k][1] + t[r];
        d.vertex[k][0] = kFocal * c[0] / c[2] + kWidth / 2.0;
        d.vertex[k][1] = kFocal * c[1] / c[2] + kHeight / 2.0;
    }
    for (int k = 0; k < 4; ++k) {
        const double* a = d.vertex[k];
        const double* b = d.vertex[(k + 1) % 4];
        double nx = b[1] - a[1], ny = a[0] - b[0];
        const double n = std::hypot(nx, ny);
        nx /= n;
        ny /= n;
        d.line[k][0] = nx;
        d.line[k][1] = ny;
        d.line[k][2] = -(nx * a[0] + ny * a[1]);
    }
    d.pos[0] = (d.vertex[0][0] + d.vertex[2][0]) / 2;
    d.pos[1] = (d.vertex[0][1] + d.vertex[2][1]) / 2;
    d.area = 1000;
    return d;
}

// Facing the camera: the pattern's up is the camera's up (−y), its face toward the camera.
const Mat3 kFacing = rotX(180);

struct Frame {
    std::vector<unsigned char> rgb;  // row 0 = top of the window
    const unsigned char* at(int u, int v) const { return rgb.data() + (static_cast<std::size_t>(v) * kWidth + u) * 3; }
};

PixelBox boxOf(const Frame& f, const std::function<bool(const unsigned char*)>& pick)
{
    PixelBox b;
    for (int v = 0; v < kHeight; ++v)
        for (int u = 0; u < kWidth; ++u)
            if (pick(f.at(u, v))) b.add(u, v);
    return b;
}

bool isRed(const unsigned char* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool isGreen(const unsigned char* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }

class TextDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWindow();
        ViewerState& v = viewer;
        ASSERT_EQ(v.main.tracker.setCamera(camera()), 0);
        v.config.markerCount = 1;
        v.main.markers.assign(1, MarkerEntry{});
        v.shared.markerControls.assign(1, MarkerControl{});
        v.shared.markerTexts.assign(1, MarkerText{});
        v.main.markerPoses.assign(1, MarkerPose{});
        v.config.patternIds = {0};
        v.config.patternWidths = {kMarkerWidth};
        if (v.main.markerTextures.empty()) {
            v.main.markerTextures.assign(1, 0);
            glGenTextures(1, v.main.markerTextures.data());
        }
        double gl[16];
        cameraProjectionGL(camera(), 50, 5000, gl);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(gl);
        glViewport(0, 0, kWidth, kHeight);
    }

    // A square texture of one colour as the marker's text.
    void showSolid(unsigned char r, unsigned char g, unsigned char b, double displaySize, double x = 0, double y = 0,
                   double z = 0)
    {
        MarkerText& t = viewer.shared.markerTexts[0];
        t.textureSize = 32;
        t.pixels.assign(32 * 32 * 4, 255);
        for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
            t.pixels[i] = r;
            t.pixels[i + 1] = g;
            t.pixels[i + 2] = b;
        }
        t.textureDirty = 1;
        t.baseIndex = 0;
        t.displaySize = displaySize;
        t.position[0] = x;
        t.position[1] = y;
        t.position[2] = z;
    }

    // Background blue; the text pass with the frame function's state for it.
    Frame draw(const MarkerDetection& d, const std::function<void()>& before = {})
    {
        glClearColor(0, 0, 1, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        if (before) before();
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        computeMarkerPoses(viewer.main.tracker, viewer.config, &d, 1, viewer.main.markerPoses);
        updateFrame(1000, &d, 1, viewer.config, viewer.main, viewer.shared);
        uploadNewTexts(viewer.main.frame, viewer.main.markerTextures);
        drawTextPass(viewer.main.frame, viewer.main.markerTextures);
        glFinish();
        Frame f;
        std::vector<unsigned char> up(static_cast<std::size_t>(kWidth) * kHeight * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, up.data());
        f.rgb.resize(up.size());
        for (int v = 0; v < kHeight; ++v)
            std::memcpy(f.rgb.data() + static_cast<std::size_t>(v) * kWidth * 3,
                        up.data() + static_cast<std::size_t>(kHeight - 1 - v) * kWidth * 3, kWidth * 3);
        return f;
    }
};

TEST_F(TextDraw, SquareFacesTheCameraAndSitsWhereItsPositionSays)
{
    const double t[3] = {0, 0, 500};
    struct Case {
        const char* name;
        Mat3 rotation;
        double x, y, z;  // text position, mm
        double cu, cv;   // expected centre, pixels
        double side;     // expected side, pixels
    } cases[] = {
        {"upright", kFacing, 0, 0, 0, 160, 120, 40},
        {"tilted back 50 degrees", mul(kFacing, rotX(-50)), 0, 0, 0, 160, 120, 40},
        {"tilted and turned", mul(kFacing, mul(rotY(30), mul(rotX(-40), rotZ(35)))), 0, 0, 0, 160, 120, 40},
        {"x moves it right", mul(kFacing, rotX(-50)), 30, 0, 0, 190, 120, 40},
        {"z moves it up", mul(kFacing, rotX(-50)), 0, 0, 30, 160, 90, 40},
        {"y moves it away", mul(kFacing, rotX(-50)), 0, 100, 0, 160, 120, 40 * 500.0 / 600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showSolid(255, 0, 0, 20, c.x, c.y, c.z);
        const Frame f = draw(detectionFor(c.rotation, t));
        const PixelBox red = boxOf(f, isRed);
        ASSERT_GT(red.count, 0);
        EXPECT_NEAR(red.centreX(), c.cu, 1.5);
        EXPECT_NEAR(red.centreY(), c.cv, 1.5);
        EXPECT_NEAR(red.width(), c.side, 2.0);
        EXPECT_NEAR(red.height(), c.side, 2.0);
        // Square on the screen, not a slanted quadrilateral: it fills its bounding box.
        EXPECT_GT(red.count, 0.95 * red.width() * red.height());
    }
}

TEST_F(TextDraw, PictureIsNeitherFlippedNorMirrored)
{
    // Red top-left quarter on green: the red must show at the square's top left on the screen,
    // under a tilt and a turn too.
    const double t[3] = {0, 0, 500};
    for (const Mat3& rotation : {kFacing, mul(kFacing, mul(rotY(30), mul(rotX(-40), rotZ(35))))}) {
        showSolid(0, 255, 0, 20);
        MarkerText& text = viewer.shared.markerTexts[0];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                unsigned char* p = &text.pixels[(static_cast<std::size_t>(y) * 32 + x) * 4];
                p[0] = 255;
                p[1] = 0;
            }
        const Frame f = draw(detectionFor(rotation, t));
        const PixelBox red = boxOf(f, isRed);
        const PixelBox green = boxOf(f, isGreen);
        ASSERT_GT(red.count, 50);
        ASSERT_GT(green.count, 3 * red.count - red.count / 2);
        EXPECT_NEAR(red.left, green.left, 1.5);
        EXPECT_NEAR(red.top, green.top, 1.5);
        EXPECT_NEAR(red.width(), green.width() / 2.0, 2.0);
        EXPECT_NEAR(red.height(), green.height() / 2.0, 2.0);
    }
}

TEST_F(TextDraw, DisplaySizeSetsTheSideWithoutANewUpload)
{
    const double t[3] = {0, 0, 500};
    showSolid(255, 0, 0, 20);
    draw(detectionFor(kFacing, t));
    EXPECT_EQ(viewer.shared.markerTexts[0].textureDirty, 0);
    viewer.shared.markerTexts[0].displaySize = 5.0;  // as 12DS 5.0 leaves it
    const PixelBox red = boxOf(draw(detectionFor(kFacing, t)), isRed);
    EXPECT_NEAR(red.width(), 10.0, 1.5);  // 10 mm at 500 mm with a 500-pixel focal length
    EXPECT_NEAR(red.height(), 10.0, 1.5);
}

TEST_F(TextDraw, TextureIsUploadedOnlyWhenItChanged)
{
    const double t[3] = {0, 0, 500};
    showSolid(255, 0, 0, 20);
    EXPECT_GT(boxOf(draw(detectionFor(kFacing, t)), isRed).count, 1000);
    EXPECT_EQ(viewer.shared.markerTexts[0].textureDirty, 0);
    // New pixels without the dirty flag are not uploaded: the frame still shows the old ones.
    for (std::size_t i = 0; i < viewer.shared.markerTexts[0].pixels.size(); i += 4) {
        viewer.shared.markerTexts[0].pixels[i] = 0;
        viewer.shared.markerTexts[0].pixels[i + 1] = 255;
    }
    Frame f = draw(detectionFor(kFacing, t));
    EXPECT_GT(boxOf(f, isRed).count, 1000);
    EXPECT_EQ(boxOf(f, isGreen).count, 0);
    viewer.shared.markerTexts[0].textureDirty = 1;
    f = draw(detectionFor(kFacing, t));
    EXPECT_EQ(boxOf(f, isRed).count, 0);
    EXPECT_GT(boxOf(f, isGreen).count, 1000);
    EXPECT_EQ(viewer.shared.markerTexts[0].textureDirty, 0);
}

TEST_F(TextDraw, NearerSurfaceHidesTheText)
{
    const double t[3] = {0, 0, 500};
    showSolid(255, 0, 0, 20);
    // An opaque green wall 100 mm nearer than the text, over the left half of the view.
    const Frame f = draw(detectionFor(kFacing, t), [] {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(0, 1, 0);
        glBegin(GL_QUADS);
        glVertex3d(-400, -300, 400);
        glVertex3d(0, -300, 400);
        glVertex3d(0, 300, 400);
        glVertex3d(-400, 300, 400);
        glEnd();
    });
    const PixelBox red = boxOf(f, isRed);
    EXPECT_GE(red.left, 159);  // only the right half of the square is seen
    EXPECT_NEAR(red.right, 179, 1.5);
    EXPECT_TRUE(isGreen(f.at(150, 120)));
}

TEST_F(TextDraw, UnseenMarkerOrHiddenTextDrawsNothing)
{
    const double t[3] = {0, 0, 500};
    showSolid(255, 0, 0, 20);
    EXPECT_EQ(boxOf(draw(detectionFor(kFacing, t, 7)), isRed).count, 0);  // another pattern
    viewer.shared.markerTexts[0].baseIndex = -1;
    EXPECT_EQ(boxOf(draw(detectionFor(kFacing, t)), isRed).count, 0);
    EXPECT_EQ(viewer.shared.markerTexts[0].textureDirty, 1);  // nothing uploaded meanwhile
}

TEST_F(TextDraw, RenderedJapaneseTextShowsItsLettersOverTheScene)
{
    ScratchDir dir;
    MessageSettings ms;
    const std::string path = dir.write("Kestrel.ini", "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=48\n");
    Failure failure;
    ASSERT_TRUE(loadMessageSettings(SettingsFile::fromPath(path), path, ms, failure));
    ms.styles[0].colour[0] = 255;  // red letters
    CommandApplication application(viewer.shared, ms);
    ASSERT_TRUE(application.showMessageText(0, 0, cp932("こんにちは")));
    viewer.shared.markerTexts[0].displaySize = 60;
    viewer.shared.markerTexts[0].position[0] = viewer.shared.markerTexts[0].position[1] =
        viewer.shared.markerTexts[0].position[2] = 0;
    const double t[3] = {0, 0, 500};
    const Frame f = draw(detectionFor(kFacing, t));
    if (const char* dump = std::getenv("RECEIVER_TEST_DUMP")) {  // a picture to look at
        std::FILE* out = std::fopen(dump, "wb");
        std::fprintf(out, "P6 %d %d 255\n", kWidth, kHeight);
        std::fwrite(f.rgb.data(), 1, f.rgb.size(), out);
        std::fclose(out);
    }
    const PixelBox red = boxOf(f, [](const unsigned char* p) { return p[0] > 128 && p[2] < 128; });
    EXPECT_GT(red.count, 100);
    // The letters of a 48-pixel cell on a 256-pixel square drawn 120 pixels wide.
    EXPECT_NEAR(red.centreX(), 160, 6);
    EXPECT_NEAR(red.centreY(), 120, 6);
    EXPECT_LT(red.height(), 120 * 48 / 256 + 4);
    // Between the letters the scene shows through the transparent square.
    EXPECT_TRUE(f.at(160, 65)[2] > 200 && f.at(160, 65)[0] < 50);
}

// Receiver and frame loop together on the viewer's own state: commands flow over UDP while
// frames are drawn. Under ThreadSanitizer this is the check of the thread design.
TEST_F(TextDraw, CommandsFlowWhileFramesAreDrawn)
{
    ScratchDir dir;
    ViewerState& v = viewer;
    std::snprintf(
        v.config.settingsPath, sizeof v.config.settingsPath, "%s",
        dir.write("Kestrel.ini", "[MARKER]\nNUM=1\n[NETWORK]\nPORT=0\n[MESSAGE]\nNUM=2\nFONT_SIZE=30\n").c_str());
    v.config.settings = SettingsFile::fromPath(v.config.settingsPath);
    v.main.markers.assign(1, MarkerEntry{});
    v.main.markers[0].actionCount = 2;
    v.main.markers[0].actions.resize(2);
    static char fakeFrames[2];
    for (int a = 0; a < 2; ++a) {
        v.main.markers[0].actions[a].frameCount = 5;
        v.main.markers[0].actions[a].fps = 10;
        v.main.markers[0].actions[a].sequence = reinterpret_cast<MqoModel*>(&fakeFrames[a]);
    }
    v.main.markers[0].activeAction = &v.main.markers[0].actions[0];
    v.shared.markerControls[0].settings.assign(2, ActionSettings{});
    v.shared.receiverReady = 0;
    v.shared.receiverStop = 0;
    v.shared.startupDone = 1;
    RunningReceiver receiver(v);
    ASSERT_TRUE(receiver.waitReady());

    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        UdpClient client(receiver.port());
        const std::vector<std::string> commands = {
            "0BPT/01/1-BS/01/10SG/005 hello/",
            "0BPT/01/1-BS/01/12DS/+015.0/",
            "0BPT/01/1-BS/02/11PR/+001.0 +000.0 +005.0/",
            "0BPT/01/20CT/02 2 1/",
            "0BPT/01/20CT/01 1 2/",
            "0BPT/01/21FS/01 20/",
            "0BPT/01/24SW/02 0/",
            "0BPT/01/23DP/01 1/",
            "30PR/+001.0 +002.0 +003.0/",
            "0BPT/01/1-BS/02/10SG/" + std::string("010 ") + cp932("こんにちは") + "/",
            "0BPT/01/16CL/255 000 000/",
            "0BPT/01/1-BS/09/10SG/000 /",
            "0BPT/01/14SZ/20/"};
        std::size_t k = 0;
        while (sending.load()) {
            client.send(commands[k++ % commands.size()]);
            sent.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    const double t[3] = {0, 0, 500};
    const MarkerDetection d = detectionFor(kFacing, t);
    int framesWithText = 0;
    for (std::uint32_t frame = 0; frame < 300; ++frame) {
        {
            std::lock_guard<std::mutex> lock(v.shared.SharedStateLock);
            advanceAction(v.main.markers[0], v.shared.markerControls[0], frame * 33);
        }
        const Frame f = draw(d);
        framesWithText += boxOf(f, [](const unsigned char* p) { return p[2] < 200; }).count > 0;
    }
    sending.store(false);
    sender.join();
    receiver.stop();
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(devNull);
    EXPECT_GT(sent.load(), 100);
    EXPECT_GT(framesWithText, 0);
}

}  // namespace
