// The viewer's frame for real: camera images rendered with known marker poses, drawn by the
// frame function under Xvfb, pixels read back and compared with the camera projection of the
// models, their flattened shadows and the ground squares.

#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "frame_fixture.h"
#include "scene_fixture.h"
#include "detection_overlay.h"
#include "display/display.h"
#include "display/display_options.h"
#include "frame_update.h"
#include "marker_loading.h"
#include "scene_passes.h"
#include "text_draw.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

namespace {

using namespace scenefix;

// The viewer the tests draw with. Its GL objects and model sequences live as long as the window.
ViewerState& viewer = *new ViewerState();

constexpr double kWidth = 80.0;                 // marker side, mm
// Must match the [LIGHT] values sceneIni writes, since classify works out the expected shadows
// from this constant and not from the loaded settings.
const cv::Vec3d kLight(300.0, 1000.0, 1000.0);  // LIGHT/POSITION_*, eye coordinates
// Both boxes stand on the marker plane z = 0 and are centred on the marker: a red cube of 30 mm
// and a green one of 50 mm.
const cv::Vec3d kRedLo(-15, -15, 0), kRedHi(15, 15, 30);
const cv::Vec3d kGreenLo(-25, -25, 0), kGreenHi(25, 25, 50);

// Marker 1: red box, then the red box fading in over 3 frames (alphas 0, 85, 255).
// Marker 2: green box, then the green box fading in the same way. Marker 3: no actions.
std::string sceneIni(const std::string& dir)
{
    std::string s;
    s += "[MARKER]\nNUM=3\n";
    for (int m = 1; m <= 3; ++m)
        s += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
             std::to_string(m) + "=80.0\n";
    // Both actions of a marker show the same model file, so a test can switch from the opaque to
    // the fading action and keep the same expected outline.
    for (int m = 1; m <= 2; ++m) {
        const std::string model = dir + (m == 1 ? "/red.mqo" : "/green.mqo");
        s += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=2\n";
        s += "[MODEL" + std::to_string(m) + "_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + model +
             "\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
        // One model file with FADE_IN=3 gives an action of three frames, which SetUpTestSuite
        // asserts. At FRAME_FPS=1 each frame lasts 1000 ticks, the step showFadeFrame counts in.
        s += "[MODEL" + std::to_string(m) +
             "_ACTION2]\nFRAME_NUM=1\nFRAME_FPS=1\nFADE_IN=3\nMQO_SEQ_TYPE=0\n"
             "MQO_SEQ_FILE=" +
             model + "\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    }
    s += "[MODEL3]\nACTION_NUM=0\n";
    s += "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=1000.0\nPOSITION_Z=1000.0\n";
    return s;
}

// What one marker puts in the image, in marker coordinates.
struct Expectation {
    // Index from 0 into the viewer's markers, so 0 is marker 1 of the settings. With an empty
    // model neither a model nor a shadow is expected, whatever the shadow flag says.
    int marker = 0;
    std::vector<cv::Vec3d> model;  // corners of the (convex) model after its action transform
    bool shadow = true;
};

// Unchanged has to stay the first value: UnseenMarkersDrawNothing builds its class map from a
// plain 0. Edge marks pixels too near an outline to predict, which check neither counts nor
// compares.
enum class PixelClass { Unchanged, Darkened, Model, Edge };

// One window, one viewer and one set of loaded tables serve the whole suite; SetUp only puts
// actions and settings back. A test changes settings, calls drawFrame, then classify, then check.
// That order matters: classify takes the poses the viewer stored for the last frame, and check
// compares with source_, the camera image of that same frame. Using the viewer's own poses keeps
// detection error out of the pixel comparison.
class SceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tracker gets its camera before the marker tables are loaded through it, and the
        // pattern and model files are written before the settings that name them are read.
        camera_ = makeCamera();
        folder_ = std::make_unique<TempFolder>("kestrel-scene-");
        dir_ = folder_->path();
        ASSERT_FALSE(dir_.empty());
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(writePatternFile(k, dir_ + "/p" + std::to_string(k) + ".patt"));
        ASSERT_TRUE(
            writeMqo(dir_ + "/red.mqo", boxTriangles(kRedLo, kRedHi), (kRedLo + kRedHi) / 2, cv::Vec3d(1, 0, 0), 0.6));
        ASSERT_TRUE(writeMqo(dir_ + "/green.mqo", boxTriangles(kGreenLo, kGreenHi), (kGreenLo + kGreenHi) / 2,
                             cv::Vec3d(0, 1, 0), 0.6));
        ASSERT_EQ(viewer.main.tracker.setCamera(camera_), 0);
        ASSERT_EQ(windowInit(camera_, 1.0), 0);
        // Let the window be mapped, so its front buffer can be read back.
        glutDisplayFunc([] {});
        // Each call handles the events waiting at that moment and returns, so the tests keep
        // control instead of entering GLUT's main loop.
        for (int i = 0; i < 20; ++i) glutMainLoopEvent();
        mqoStartup();
        const std::string ini = sceneIni(dir_);
        RealLoaderServices loader(viewer.main.tracker);
        ASSERT_EQ(loadMarkerTables(viewer, SettingsFile::fromBytes(ini.data(), ini.size()), loader),
                  LoadResult::Loaded);
        // showFadeFrame picks frames 0 to 2 of this action; another count would make its alphas
        // mean something else.
        ASSERT_EQ(viewer.main.markers[0].actions[1].frameCount, 3);
    }

    // Ends only the folder object. The viewer is left alone, as its GL objects belong to a window
    // that is still there.
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override
    {
        // Every test starts from the loaded state: action 0 shown, settings as loaded.
        std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
        // Only the first two markers have actions; marker 3 has none to point at. The activeAction
        // pointer and the currentAction index name the same action and have to be set together, as
        // setSettings finds its settings by the index.
        for (int i = 0; i < 2; ++i) {
            MarkerEntry& m = viewer.main.markers[i];
            m.activeAction = &m.actions[0];
            m.currentAction = 0;
            // Settings of both actions are reset, not just those of the shown one, because a test
            // may have changed the fading action.
            for (ActionSettings& s : viewer.shared.markerControls[i].settings) {
                s.shadowOn = 1;
                s.displayOn = 1;
                s.translate[0] = s.translate[1] = s.translate[2] = 0;
                s.rotateAngle = 0;
                s.rotateAxis[0] = s.rotateAxis[1] = s.rotateAxis[2] = 0;
            }
        }
    }

    // Draws one frame of the given scene; returns the window's pixels.
    cv::Mat drawFrame(const std::vector<Placement>& placements, std::uint32_t now = 1000)
    {
        // source_ is filled with the rendered camera image, which check later uses as the
        // background the window should show.
        cv::Mat out = drawSceneFrame(viewer, camera_, placements, now, source_);
        // When VIEWER_SCENE_DUMP names a folder, the window and its camera image are saved there
        // for looking at. The files carry the test's name, so a test that draws several frames
        // leaves the last one.
        if (const char* dump = std::getenv("VIEWER_SCENE_DUMP")) {
            const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            cv::imwrite(std::string(dump) + "/" + name + ".png", out);
            cv::imwrite(std::string(dump) + "/" + name + "-source.png", source_);
        }
        return out;
    }

    // The pose the viewer used for marker i in the last frame; false when it was not seen.
    static bool poseOf(int marker, double T[3][4])
    {
        for (const MarkerPose& p : viewer.main.markerPoses)
            if (p.detection != -1 && p.markerIndex == marker) {
                // As a parameter T is only a pointer, so the size has to come from the member. T
                // is left untouched when the marker was not seen.
                std::memcpy(T, p.markerTransform, sizeof p.markerTransform);
                return true;
            }
        return false;
    }

    // Classifies every pixel from the expectations; pixels within 1.5 px of an edge are Edge.
    cv::Mat_<unsigned char> classify(const std::vector<Expectation>& expectations) const
    {
        struct Shapes {
            std::vector<cv::Point2d> model, shadow, square;
            bool shadowOn;
        };
        std::vector<Shapes> shapes;
        // The light is given in eye coordinates; its y is negated here for the marker frame,
        // giving (300, -1000, 1000).
        const cv::Vec3d d(kLight[0], -kLight[1], kLight[2]);  // shadow direction, marker frame
        for (const Expectation& e : expectations) {
            double T[3][4];
            EXPECT_TRUE(poseOf(e.marker, T)) << "marker " << e.marker << " not seen";
            Shapes s;
            s.shadowOn = e.shadow && !e.model.empty();
            if (!e.model.empty()) {
                s.model = projectedHull(camera_, T, e.model);
                std::vector<cv::Vec3d> flat;
                // Slides each corner along the light direction down to z = -0.99. Corner (15, 15,
                // 30) moves by 30.99 / 1000 of d and lands at (5.7, 46.0, -0.99). The hull of the
                // moved corners is the shadow of a convex model.
                for (const cv::Vec3d& p : e.model) flat.push_back(p - d * ((p[2] + 0.99) / d[2]));
                s.shadow = projectedHull(camera_, T, flat);
            }
            // The ground square reaches 80 mm each way from the marker's centre, so its side is
            // 160 mm, twice the marker's.
            s.square = projectedHull(
                camera_, T, {{-kWidth, -kWidth, 0}, {kWidth, -kWidth, 0}, {kWidth, kWidth, 0}, {-kWidth, kWidth, 0}});
            shapes.push_back(s);
        }
        cv::Mat_<unsigned char> cls(camera_.ysize, camera_.xsize, static_cast<unsigned char>(PixelClass::Unchanged));
        for (int y = 0; y < cls.rows; ++y)
            for (int x = 0; x < cls.cols; ++x) {
                // The flags gather over all the markers before the class is chosen, so a pixel
                // lying in two shadows is still just Darkened.
                bool edge = false, model = false, shadow = false;
                for (const Shapes& s : shapes) {
                    if (!s.model.empty()) {
                        const double dm = signedDistance(s.model, x, y);
                        if (std::abs(dm) <= 1.5) edge = true;
                        if (dm > 1.5) model = true;
                    }
                    if (s.shadowOn) {
                        // The smaller distance is positive only inside both polygons, which is the
                        // shadow cut by the square. A pixel 5 px inside the shadow but 3 px
                        // outside the square gives -3 and counts as neither shadow nor edge.
                        const double ds = std::min(signedDistance(s.shadow, x, y), signedDistance(s.square, x, y));
                        if (std::abs(ds) <= 1.5) edge = true;
                        if (ds > 1.5) shadow = true;
                    }
                }
                PixelClass c = PixelClass::Unchanged;
                // The order is a priority: a model hides shadows and outlines behind it, and an
                // uncertain outline rules out the exact colour a Darkened pixel is checked for.
                if (model) c = PixelClass::Model;
                else if (edge) c = PixelClass::Edge;
                else if (shadow) c = PixelClass::Darkened;
                cls(y, x) = static_cast<unsigned char>(c);
            }
        return cls;
    }

    struct Tally {
        int darkened = 0, unchanged = 0, model = 0, wrong = 0;
    };

    // Compares the window with the source image: Unchanged pixels equal it, Darkened pixels are
    // it blended once with (0.1, 0.1, 0.1) at alpha 0.5; Model pixels are only counted.
    Tally check(const cv::Mat& out, const cv::Mat_<unsigned char>& cls, std::string* firstWrong = nullptr) const
    {
        Tally t;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                const auto c = static_cast<PixelClass>(cls(y, x));
                const cv::Vec3b o = out.at<cv::Vec3b>(y, x), s = source_.at<cv::Vec3b>(y, x);
                bool ok = true;
                if (c == PixelClass::Unchanged) {
                    ++t.unchanged;
                    // One level of tolerance allows for rounding on the way through GL.
                    for (int k = 0; k < 3; ++k) ok = ok && std::abs(o[k] - s[k]) <= 1;
                } else if (c == PixelClass::Darkened) {
                    ++t.darkened;
                    // A channel of 128 should become 12.75 + 64 = 76.75. Darkening it a second
                    // time would give about 51, far outside the tolerance, so this also catches
                    // shadows blended twice.
                    for (int k = 0; k < 3; ++k) ok = ok && std::abs(o[k] - (0.5 * 0.1 * 255 + 0.5 * s[k])) <= 1.0;
                } else if (c == PixelClass::Model) {
                    ++t.model;
                }
                if (!ok) {
                    // Only the first wrong pixel is described, so a badly wrong frame yields one
                    // readable message; the count tells how many there were.
                    if (t.wrong == 0 && firstWrong != nullptr)
                        *firstWrong = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") class " +
                                      std::to_string(static_cast<int>(c)) + " out " + std::to_string(o[0]) + "," +
                                      std::to_string(o[1]) + "," + std::to_string(o[2]) + " source " +
                                      std::to_string(s[0]) + "," + std::to_string(s[1]) + "," + std::to_string(s[2]);
                    ++t.wrong;
                }
            }
        return t;
    }

    static std::vector<cv::Vec3d> shifted(std::vector<cv::Vec3d> corners, const cv::Vec3d& by)
    {
        for (cv::Vec3d& p : corners) p += by;
        return corners;
    }

    // Takes a plain function pointer, so the lambdas passed in cannot capture. The change goes to
    // the action shown at the time of the call: after showFadeFrame it reaches the fading action,
    // before it the first one.
    static void setSettings(int marker, void (*change)(ActionSettings&))
    {
        std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
        change(viewer.shared.markerControls[marker].settings[viewer.main.markers[marker].currentAction]);
    }

    // Shows frame `frame` of marker i's fading action (alphas 0, 85, 255) at tick `now`.
    static void showFadeFrame(int marker, int frame, std::uint32_t now)
    {
        std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
        MarkerEntry& m = viewer.main.markers[marker];
        m.activeAction = &m.actions[1];
        m.currentAction = 1;
        m.activeAction->playState = PlayState::Once;
        // Backdates the start so that the frame is due at now: for frame 1 at tick 5000 the action
        // started at 4000. The same now has to be given to drawFrame.
        m.activeAction->startTick = now - 1000u * static_cast<std::uint32_t>(frame);
        for (ActionSettings& s : viewer.shared.markerControls[marker].settings)
            s.translate[0] = s.translate[1] = s.translate[2] = 0;
    }

    static CameraParam camera_;
    static inline std::unique_ptr<TempFolder> folder_;
    static std::string dir_;
    cv::Mat source_;
};

CameraParam SceneTest::camera_;
std::string SceneTest::dir_;

// Seen straight ahead at 500 mm with a tilt of 40 degrees, the 80 mm marker is about 640 * 80 /
// 500 = 102 px wide.
const Placement kAhead{0, kWidth, markerRotation(40, 0), {0, 0, 500}};

TEST_F(SceneTest, ModelAndShadowWhereTheProjectionPutsThem)
{
    const cv::Mat out = drawFrame({kAhead});
    const auto cls = classify({{0, boxCorners(kRedLo, kRedHi), true}});
    std::string why;
    const Tally t = check(out, cls, &why);
    // A shadow or model out of place shows up here, because its pixels then fall into a class with
    // another expected colour. The lower limits below make sure the classes are not nearly empty.
    EXPECT_EQ(t.wrong, 0) << why;
    EXPECT_GT(t.darkened, 500);
    EXPECT_GT(t.model, 1000);
    int red = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (cls(y, x) == static_cast<unsigned char>(PixelClass::Model)) {
                const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
                // Channels are in BGR order, so p[2] is red. check only counts Model pixels; their
                // colour is tested here, and each one has to be clearly red.
                red += p[2] > p[1] + 60 && p[2] > p[0] + 60;
            }
    EXPECT_EQ(red, t.model);
}

TEST_F(SceneTest, ShadowIsCutAtTheGroundSquare)
{
    // Moved by 50 mm, the box's upper far corner (15, 65, 30) casts its shadow to y = 65 + 30.99 =
    // 96, beyond the square's edge at 80.
    setSettings(0, [](ActionSettings& s) { s.translate[1] = 50; });
    const cv::Mat out = drawFrame({kAhead});
    const std::vector<cv::Vec3d> model = shifted(boxCorners(kRedLo, kRedHi), {0, 50, 0});
    std::string why;
    const Tally t = check(out, classify({{0, model, true}}), &why);
    EXPECT_EQ(t.wrong, 0) << why;
    EXPECT_GT(t.darkened, 300);
    // The flattened box reaches past the square: those pixels must be left alone.
    double T[3][4];
    ASSERT_TRUE(poseOf(0, T));
    const cv::Vec3d d(kLight[0], -kLight[1], kLight[2]);
    std::vector<cv::Vec3d> flat;
    for (const cv::Vec3d& p : model) flat.push_back(p - d * ((p[2] + 0.99) / d[2]));
    const auto shadow = projectedHull(camera_, T, flat);
    const auto square = projectedHull(camera_, T, {{-80, -80, 0}, {80, -80, 0}, {80, 80, 0}, {-80, 80, 0}});
    int outside = 0;
    // classify already expects these pixels to be unchanged. Counting them proves that the scene
    // really has a part of the shadow to cut off.
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            outside += signedDistance(shadow, x, y) > 1.5 && signedDistance(square, x, y) < -1.5;
    EXPECT_GT(outside, 100);
}

TEST_F(SceneTest, OverlappingGroundSquaresDarkenOnce)
{
    // Two markers 110 mm apart: their 160 mm ground squares overlap, and marker 1's model
    // stands so that its shadow falls across the overlap.
    setSettings(0, [](ActionSettings& s) { s.translate[0] = 55; });
    // The left square covers x from -135 to 25 mm and the right one from -25 to 135, an overlap of
    // 50 mm. The red box, moved by 55, stands at x = 0 in the middle of it.
    const Placement left{0, kWidth, markerRotation(40, 0), {-55, 0, 520}};
    const Placement right{1, kWidth, markerRotation(40, 0), {55, 0, 520}};
    const cv::Mat out = drawFrame({left, right});
    const auto cls = classify(
        {{0, shifted(boxCorners(kRedLo, kRedHi), {55, 0, 0}), true}, {1, boxCorners(kGreenLo, kGreenHi), true}});
    std::string why;
    const Tally t = check(out, cls, &why);
    // Pixels in the overlap belong to two ground squares but are expected to be blended once, so a
    // second darkening there counts as wrong.
    EXPECT_EQ(t.wrong, 0) << why;
    EXPECT_GT(t.darkened, 500);
}

TEST_F(SceneTest, ShadowOffRemovesSquareAndShadow)
{
    setSettings(0, [](ActionSettings& s) { s.shadowOn = 0; });
    const cv::Mat out = drawFrame({kAhead});
    std::string why;
    const Tally t = check(out, classify({{0, boxCorners(kRedLo, kRedHi), false}}), &why);
    EXPECT_EQ(t.wrong, 0) << why;
    // The classes come from the expectation, so this only confirms that none was Darkened. It is
    // the zero wrong count above that shows the ground kept the camera's pixels.
    EXPECT_EQ(t.darkened, 0);
    EXPECT_GT(t.model, 1000);
}

TEST_F(SceneTest, MarkerWithoutActionsDrawsNothing)
{
    const cv::Mat out = drawFrame({{2, kWidth, markerRotation(40, 0), {0, 0, 500}}});
    double T[3][4];
    // The marker has to be found, or an empty picture would prove nothing about a marker without
    // actions.
    EXPECT_TRUE(poseOf(2, T));
    std::string why;
    const Tally t = check(out, classify({{2, {}, true}}), &why);
    EXPECT_EQ(t.wrong, 0) << why;
    // With no model and no shadow there are no outlines to leave out, so the whole frame is
    // compared.
    EXPECT_EQ(t.unchanged, out.rows * out.cols);
}

TEST_F(SceneTest, FadingFrameOfAlphaZeroCastsItsFullShadow)
{
    showFadeFrame(0, 0, 1000);
    const cv::Mat out = drawFrame({kAhead}, 1000);
    EXPECT_EQ(viewer.main.markers[0].currentFrame, 0);
    const auto cls = classify({{0, boxCorners(kRedLo, kRedHi), true}});
    std::string why;
    const Tally t = check(out, cls, &why);
    EXPECT_EQ(t.wrong, 0) << why;
    EXPECT_GT(t.darkened, 500);
    // The invisible model leaves the camera image as it was.
    int changed = 0;
    // check does not compare Model pixels, so the silhouette is compared here. It has to match the
    // camera image even where the shadow of the box's own base lies behind the box.
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (cls(y, x) == static_cast<unsigned char>(PixelClass::Model)) {
                const cv::Vec3b o = out.at<cv::Vec3b>(y, x), s = source_.at<cv::Vec3b>(y, x);
                changed += std::abs(o[0] - s[0]) > 1 || std::abs(o[1] - s[1]) > 1 || std::abs(o[2] - s[2]) > 1;
            }
    EXPECT_EQ(changed, 0);
}

TEST_F(SceneTest, TranslateThenRotateAboutZ)
{
    // translate (10, 0, 0) in the frame turned by 90 degrees about z: the model stands at (0, 10, 0).
    setSettings(0, [](ActionSettings& s) {
        // Turning (10, 0, 0) by 90 degrees about z gives (0, 10, 0); with the steps in the other
        // order the box would stand at (10, 0, 0). The box is square about z, so the turn itself
        // does not alter its outline.
        s.translate[0] = 10;
        s.rotateAngle = 90;
        s.rotateAxis[2] = 1;
    });
    const cv::Mat out = drawFrame({kAhead});
    std::string why;
    const Tally t = check(out, classify({{0, shifted(boxCorners(kRedLo, kRedHi), {0, 10, 0}), true}}), &why);
    EXPECT_EQ(t.wrong, 0) << why;
    EXPECT_GT(t.model, 1000);
}

TEST_F(SceneTest, FarMarkerIsDrawnBeforeTheNearOne)
{
    // The near marker shows a translucent frame (alpha 85) in front of the far marker's opaque
    // red box: drawn far to near, the red box shows through the green one.
    showFadeFrame(1, 1, 5000);
    // These calls come after showFadeFrame on purpose: it clears the translations and makes the
    // fading action current, and setSettings changes the current action.
    for (int m = 0; m < 2; ++m) setSettings(m, [](ActionSettings& s) { s.shadowOn = 0; });
    // Moves the green box to camera x = -70 + 95 = 25 at a depth of about 420, some 38 px right of
    // the centre. The red one at 60 of 700 lies about 55 px right, so the wider green box covers
    // it.
    setSettings(1, [](ActionSettings& s) { s.translate[0] = 95; });
    const Placement farMarker{0, kWidth, markerRotation(40, 0), {60, 0, 700}};
    const Placement nearMarker{1, kWidth, markerRotation(40, 0), {-70, 0, 420}};
    const cv::Mat out = drawFrame({farMarker, nearMarker}, 5000);
    EXPECT_EQ(viewer.main.markers[1].currentFrame, 1);
    double farT[3][4], nearT[3][4];
    ASSERT_TRUE(poseOf(0, farT));
    ASSERT_TRUE(poseOf(1, nearT));
    ASSERT_EQ(viewer.main.frame.modelOrder.size(), 2u);
    // The list holds the nearest model first, and each entry's pose is an index into the frame's
    // marker list, not a marker number.
    EXPECT_GT(viewer.main.frame.modelOrder[1].distance, viewer.main.frame.modelOrder[0].distance);
    EXPECT_EQ(viewer.main.frame.markers[viewer.main.frame.modelOrder[0].pose].markerIndex, 1) << "the near marker";
    const auto red = projectedHull(camera_, farT, boxCorners(kRedLo, kRedHi));
    const auto green = projectedHull(camera_, nearT, shifted(boxCorners(kGreenLo, kGreenHi), {95, 0, 0}));
    int both = 0, redShowsThrough = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (signedDistance(red, x, y) > 2 && signedDistance(green, x, y) > 2) {
                ++both;
                const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
                // At alpha 85 of 255 the green box adds only a third of its colour, so the red
                // behind it has to stay clearly stronger than green.
                redShowsThrough += p[2] > p[1] + 20;
            }
    EXPECT_GT(both, 200);
    EXPECT_EQ(redShowsThrough, both);
}

// A model's material never lights the next one: a plain model (no material of its own) looks
// the same whether or not a glowing model was drawn before it in the same frame.
TEST_F(SceneTest, AModelsMaterialDoesNotLightTheNextModel)
{
    // Its own viewer over the same window: marker 1 glows, marker 2 has no material.
    static ViewerState& own = *new ViewerState();
    const std::string glow = dir_ + "/glow.mqo", plain = dir_ + "/plain.mqo";
    ASSERT_TRUE(writeMqo(glow, boxTriangles(kRedLo, kRedHi), (kRedLo + kRedHi) / 2, cv::Vec3d(1, 0, 0), 1.0));
    ASSERT_TRUE(writeMqo(plain, boxTriangles(kRedLo, kRedHi), (kRedLo + kRedHi) / 2, cv::Vec3d(1, 1, 1), 0.0));
    {
        std::ifstream in(plain);
        // The whole text is read before the file is opened again for writing, which empties it.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.erase(text.find("Material 1 {"), text.find("Object") - text.find("Material 1 {"));
        // The faces must lose their material reference as well, since the material block they
        // point to is gone. Each pass removes one " M(0)" of 5 characters until none is left.
        for (std::size_t at; (at = text.find(" M(0)")) != std::string::npos;) text.erase(at, 5);
        // The unnamed stream writes and closes at the end of this statement, so the file is
        // complete when the loader opens it.
        std::ofstream(plain, std::ios::trunc) << text;
    }
    std::string ini = "[MARKER]\nNUM=2\n";
    for (int m = 1; m <= 2; ++m)
        ini += "FILE_PAT" + std::to_string(m) + "=" + dir_ + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
               std::to_string(m) + "=80.0\n";
    for (int m = 1; m <= 2; ++m)
        ini += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=1\n[MODEL" + std::to_string(m) +
               "_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + (m == 1 ? glow : plain) +
               "\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    ASSERT_EQ(own.main.tracker.setCamera(camera_), 0);
    RealLoaderServices loader(own.main.tracker);
    ASSERT_EQ(loadMarkerTables(own, SettingsFile::fromBytes(ini.data(), ini.size()), loader), LoadResult::Loaded);
    // Without shadows the two pictures can differ at the plain box only through how it is lit.
    for (MarkerControl& control : own.shared.markerControls)
        for (ActionSettings& s : control.settings) s.shadowOn = 0;

    // The markers appear on opposite sides, about 107 px left and 82 px right of the centre, so
    // the glowing box does not cover the plain one.
    const Placement plainMarker{1, kWidth, markerRotation(40, 0), {-70, 0, 420}};
    const Placement glowMarker{0, kWidth, markerRotation(40, 0), {90, 0, 700}};  // farther: drawn first
    // The picture is handed back through source because the image given to the viewer points at
    // its pixels, and because the comparison needs it afterwards.
    auto draw = [&](const std::vector<Placement>& placements, cv::Mat& source) {
        source = renderImage(camera_, placements);
        const std::uint32_t now = 1000;
        EXPECT_EQ(drawViewerFrame(own, videoImageOf(source), false, nullptr, &now), 0);
        return readFrontBuffer(camera_.xsize, camera_.ysize);
    };
    cv::Mat aloneSource, bothSource;
    const cv::Mat alone = draw({plainMarker}, aloneSource);
    double T[3][4] = {};
    bool seen = false;
    // The pose is taken from the frame with the plain marker alone; that marker stands in the same
    // place in both frames, so one outline serves both.
    for (const MarkerPose& p : own.main.markerPoses)
        if (p.markerIndex == 1) {
            std::memcpy(T, p.markerTransform, sizeof T);
            seen = true;
        }
    ASSERT_TRUE(seen);
    const cv::Mat both = draw({glowMarker, plainMarker}, bothSource);
    ASSERT_EQ(own.main.frame.modelOrder.size(), 2u);
    // Entry 1 is the farther model. If the glowing box were not the one drawn first, the frame
    // could not show its material leaking into the plain box.
    ASSERT_EQ(own.main.frame.markers[own.main.frame.modelOrder[1].pose].markerIndex, 0) << "the glowing box is far";

    const auto hull = projectedHull(camera_, T, boxCorners(kRedLo, kRedHi));
    int inside = 0, drawn = 0, different = 0;
    std::string first;
    for (int y = 0; y < alone.rows; ++y)
        for (int x = 0; x < alone.cols; ++x) {
            if (signedDistance(hull, x, y) <= 2) continue;
            ++inside;
            const cv::Vec3b a = alone.at<cv::Vec3b>(y, x), b = both.at<cv::Vec3b>(y, x);
            // Counts pixels that differ from the camera image, so that two frames without any
            // plain box cannot pass as equal.
            drawn += a != aloneSource.at<cv::Vec3b>(y, x);
            // The increment runs only for differing pixels, and the text is built for the first of
            // them. Equality is exact: the same box has to be lit the same way in both frames.
            if (a != b && different++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") alone " + std::to_string(a[2]) + "," +
                        std::to_string(a[1]) + "," + std::to_string(a[0]) + " after the glowing box " +
                        std::to_string(b[2]) + "," + std::to_string(b[1]) + "," + std::to_string(b[0]);
        }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(drawn, inside / 2) << "the plain box is drawn";
    EXPECT_EQ(different, 0) << first;
}

TEST_F(SceneTest, UnseenMarkersDrawNothing)
{
    const cv::Mat out = drawFrame({});
    std::string why;
    // A map full of zeros classes each pixel as Unchanged, so the window has to show just the
    // camera image.
    const Tally t = check(out, cv::Mat_<unsigned char>(out.rows, out.cols, static_cast<unsigned char>(0)), &why);
    EXPECT_EQ(t.wrong, 0) << why;
}

}  // namespace

namespace {

// The detection overlay: a known marker (design 0, marker 1) on the left and a square whose
// design no marker has on the right.
const Placement kOverlayKnown{0, kWidth, markerRotation(20, 10), {-90, 0, 600}};
// The suite loads designs 0 to 2 only, so this square is detected but matches no pattern and gets
// id -1.
const Placement kOverlayUnknown{7, kWidth, markerRotation(20, -10), {90, 0, 600}};

// Whether a pixel within 1 px of (x, y) has the colour (BGR, 3 levels of tolerance).
bool colourNear(const cv::Mat& image, cv::Point2d at, cv::Vec3b bgr)
{
    // The nine pixels around the rounded position are tried, as line drawing may round
    // differently; those outside the image are skipped.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = static_cast<int>(std::lround(at.x)) + dx, y = static_cast<int>(std::lround(at.y)) + dy;
            if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) continue;
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            if (std::abs(p[0] - bgr[0]) <= 3 && std::abs(p[1] - bgr[1]) <= 3 && std::abs(p[2] - bgr[2]) <= 3)
                return true;
        }
    return false;
}

}  // namespace

TEST_F(SceneTest, DetectionOverlayOutlinesEveryDetectionInTheColourOfItsKind)
{
    // Switches the overlay off again after drawing, because the viewer is shared with the other
    // tests and SetUp does not reset this flag.
    auto frameWithOverlay = [&](bool show) {
        viewer.main.showMarkers = show;
        const cv::Mat out = drawFrame({kOverlayKnown, kOverlayUnknown});
        viewer.main.showMarkers = false;
        return out;
    };
    const cv::Mat off = frameWithOverlay(false);
    const cv::Mat on = frameWithOverlay(true);
    const cv::Mat offAgain = frameWithOverlay(false);
    // The scene is the same in all three frames, so the first and the last can differ only through
    // something the overlay changed and did not undo.
    EXPECT_EQ(cv::norm(off, offAgain, cv::NORM_INF), 0.0) << "the overlay left state behind";

    // Detects once more in the last camera image to get the corners the overlay should have
    // traced.
    const std::vector<MarkerDetection> found = viewer.main.tracker.detect(videoImageOf(source_), 100);
    ASSERT_EQ(found.size(), 2u);
    int knownSeen = 0, unknownSeen = 0;
    cv::Rect allowed;
    for (const MarkerDetection& d : found) {
        const bool known = d.id == viewer.config.patternIds[0];
        knownSeen += known;
        unknownSeen += d.id == -1;
        // Colours are in BGR order: green for a known marker, orange for an unknown square.
        const cv::Vec3b colour = known ? cv::Vec3b(0, 255, 0) : cv::Vec3b(0, 128, 255);
        for (int k = 0; k < 4; ++k) {
            const double* a = d.vertex[k];
            const double* b = d.vertex[(k + 1) % 4];
            // Samples at a quarter, half and three quarters of each side stay clear of the
            // corners. The same points must lack the colour with the overlay off, or the scene
            // itself could satisfy the check.
            for (const double t : {0.25, 0.5, 0.75}) {
                const cv::Point2d p(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]));
                EXPECT_TRUE(colourNear(on, p, colour)) << "edge " << k << " at " << p;
                EXPECT_FALSE(colourNear(off, p, colour)) << "edge " << k << " at " << p;
            }
            // Outline and label stay near the square.
            const cv::Rect near(cv::Point(static_cast<int>(a[0]) - 100, static_cast<int>(a[1]) - 30),
                                cv::Size(200, 60));
            // The first box replaces the empty start value and later ones widen it, so allowed
            // ends up as one rectangle round both squares.
            allowed = allowed.area() == 0 ? near : (allowed | near);
        }
    }
    EXPECT_EQ(knownSeen, 1);
    EXPECT_EQ(unknownSeen, 1);

    cv::Mat changed;
    cv::compare(on, off, changed, cv::CMP_NE);
    cv::Mat anyChannel;
    // compare marks each differing channel with 255. Adding the three channels, limited to 255,
    // leaves a single channel that is non-zero where at least one of them differed.
    cv::transform(changed, anyChannel, cv::Matx13f(1, 1, 1));
    int inside = 0, outside = 0;
    for (int y = 0; y < anyChannel.rows; ++y)
        for (int x = 0; x < anyChannel.cols; ++x)
            if (anyChannel.at<uchar>(y, x) != 0) (allowed.contains({x, y}) ? inside : outside)++;
    EXPECT_GT(inside, 400);  // two outlines of 2 px lines and their labels
    EXPECT_EQ(outside, 0);
}

// Pixels of the colour bgr (each channel within 3) inside r of image, as a 0/1 mask (r's size).
cv::Mat colourMask(const cv::Mat& image, const cv::Rect& r, const cv::Vec3b& bgr)
{
    cv::Mat mask;
    const cv::Scalar c(bgr[0], bgr[1], bgr[2]);
    // inRange marks matches with 255; the division below turns that into 1. The rectangle has to
    // lie inside the image.
    cv::inRange(image(r), c - cv::Scalar::all(3), c + cv::Scalar::all(3), mask);
    return mask / 255;
}

TEST_F(SceneTest, MirroredPictureKeepsItsOverlayLabelsReadable)
{
    // Mirror and overlay are window and viewer settings that outlast the test, so both are
    // switched off before returning.
    auto frame = [&](bool mirror) {
        viewer.main.showMarkers = true;
        windowSetMirror(mirror);
        // Far enough apart that the two labels do not overlap.
        const Placement known{0, kWidth, markerRotation(20, 10), {-130, 0, 600}};
        // At 130 mm of 600 the squares are centred about 139 px either side of the middle, level
        // with each other, so the mirror swaps their places.
        const Placement unknown{7, kWidth, markerRotation(20, -10), {130, 0, 600}};
        const cv::Mat out = drawFrame({known, unknown});
        windowSetMirror(false);
        viewer.main.showMarkers = false;
        return out;
    };
    const cv::Mat plain = frame(false);
    const cv::Mat mirrored = frame(true);
    cv::Mat back;
    cv::flip(mirrored, back, 1);
    // Flipped back, the mirrored picture is the plain one but for the labels, which read left to
    // right in the mirror and so differ from the plain ones read backwards.
    cv::Mat differs;
    cv::compare(plain, back, differs, cv::CMP_NE);
    cv::transform(differs, differs, cv::Matx13f(1, 1, 1));
    differs = differs > 0;
    cv::Mat blobs;
    // The kernel spreads each differing pixel by 16 px sideways and 2 px up and down, joining the
    // letters of one label into one region.
    cv::dilate(differs, blobs, cv::Mat::ones(5, 33, CV_8U));  // a label whole, with its symmetric glyphs
    cv::Mat labels, stats, centres;
    // Component 0 is the background, hence the subtraction here and the loop that starts at 1.
    const int found = cv::connectedComponentsWithStats(blobs, labels, stats, centres) - 1;
    ASSERT_EQ(found, 2) << "one region of difference for each label";
    const cv::Rect frameRect(0, 0, plain.cols, plain.rows);
    for (int i = 1; i <= found; ++i) {
        const cv::Rect box = cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                                      stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) &
                             frameRect;
        // The label's own colour: the known marker's green or the unknown square's orange.
        const cv::Vec3b colour =
            cv::countNonZero(colourMask(plain, box, {0, 255, 0})) > 0 ? cv::Vec3b(0, 255, 0) : cv::Vec3b(0, 128, 255);
        // The box was found in the picture flipped back, so its coordinates fit the plain picture
        // directly.
        const cv::Mat seen = colourMask(plain, box, colour);
        const int glyphPixels = cv::countNonZero(seen);
        ASSERT_GT(glyphPixels, 60);
        // The same glyphs, unflipped, where the mirror puts the label (to a pixel).
        int best = glyphPixels, bestFlipped = glyphPixels;
        for (int dx = -1; dx <= 1; ++dx) {
            // Mirrored, a box at x of width w starts at cols - x - w: in a 640 px picture a box at
            // 100 of width 80 moves to 460. Trying one pixel either side allows for rounding.
            const cv::Rect at = cv::Rect(plain.cols - box.x - box.width + dx, box.y, box.width, box.height);
            if ((at & frameRect) != at) continue;
            const cv::Mat shown = colourMask(mirrored, at, colour);
            cv::Mat flipped;
            cv::flip(shown, flipped, 1);
            // Both minimums start at the glyph count, which is above 60, so skipping all three
            // positions would fail the test rather than pass it.
            best = std::min(best, cv::countNonZero(shown != seen));
            bestFlipped = std::min(bestFlipped, cv::countNonZero(flipped != seen));
        }
        EXPECT_EQ(best, 0) << "label " << i << " reads as in the plain picture";
        // A label flipped along with the picture would match here instead. Asking for a clear
        // mismatch shows that the text is lopsided enough for the check above to tell the two
        // cases apart.
        EXPECT_GT(bestFlipped, glyphPixels / 4) << "label " << i;
    }
}

TEST_F(SceneTest, DetectionOverlayRestoresTheGlStateItChanges)
{
    drawFrame({kOverlayKnown, kOverlayUnknown});
    const std::vector<MarkerDetection> found = viewer.main.tracker.detect(videoImageOf(source_), 100);
    ASSERT_FALSE(found.empty());

    // Sets values far from what drawing flat lines and text usually wants, so that an overlay that
    // sets its own state and does not put it back is noticed.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glEnable(GL_CULL_FACE);
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    glLineWidth(3.0f);
    glPointSize(2.0f);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(1, 2, 3);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Leaves the projection matrix selected, which tests that the matrix mode comes back as well
    // as the contents of both matrices.
    glScaled(2, 3, 4);

    auto snapshot = [] {
        std::vector<double> s;
        for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_BLEND, GL_STENCIL_TEST, GL_CULL_FACE, GL_TEXTURE_2D})
            s.push_back(glIsEnabled(cap));
        for (GLenum what : {GL_CURRENT_COLOR, GL_LINE_WIDTH, GL_POINT_SIZE, GL_MATRIX_MODE, GL_MODELVIEW_MATRIX,
                            GL_PROJECTION_MATRIX, GL_COLOR_WRITEMASK, GL_VIEWPORT}) {
            // The queries return 1, 4 or 16 numbers; the unused places stay zero, so two snapshots
            // can be compared as whole vectors.
            double values[16] = {};
            glGetDoublev(what, values);
            s.insert(s.end(), values, values + 16);
        }
        return s;
    };
    const std::vector<double> before = snapshot();
    drawDetectionOverlay(found.data(), static_cast<int>(found.size()), camera_, viewer.config.patternIds);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A partial colour mask would also hold for clears and draws in later frames, so it is lifted
    // here.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glMatrixMode(GL_MODELVIEW);
}

TEST(DetectionLabel, NamesTheMarkerOrSaysUnknown)
{
    MarkerDetection d;
    d.id = 0;
    d.cf = 0.934;
    // The list gives the pattern id of each marker in order: marker 1 has id 5 and marker 2 has id
    // 0, so id 0 is named marker 2. The confidence is shown with two decimals, 0.934 as 0.93.
    EXPECT_EQ(detectionLabel(d, {5, 0}), "marker 2 id 0 cf 0.93");
    d.id = -1;
    d.cf = 0.41;
    EXPECT_EQ(detectionLabel(d, {5, 0}), "unknown cf 0.41");
    // A pattern id that no marker in the list uses is labelled just like a square without any
    // match.
    d.id = 7;
    EXPECT_EQ(detectionLabel(d, {5, 0}), "unknown cf 0.41");
}

// The frame's list of seen markers: one record per marker seen, in marker order, carrying the
// detection findBestDetection picks and the tracker's pose of it.
TEST_F(SceneTest, FrameListHasOnePoseForEachSeenMarker)
{
    const Placement left{0, kWidth, markerRotation(30, 0), {-90, 0, 520}};
    const Placement right{1, kWidth, markerRotation(30, 0), {90, 0, 600}};
    source_ = renderImage(camera_, {left, right});
    std::vector<MarkerDetection> list = viewer.main.tracker.detect(videoImageOf(source_), 100);
    const int id0 = viewer.config.patternIds[0];
    const auto first = std::find_if(list.begin(), list.end(), [&](const MarkerDetection& d) { return d.id == id0; });
    ASSERT_NE(first, list.end());
    const int firstIndex = static_cast<int>(first - list.begin());
    // A later copy of marker 1's square, shifted 6 px: chosen when its confidence is higher.
    MarkerDetection copy = list[firstIndex];
    // The shift gives the copy a pose of its own, so the comparison of poses below also shows
    // which of the two squares was used.
    for (auto& v : copy.vertex) v[0] += 6.0;
    copy.cf = list[firstIndex].cf + 0.01;
    list.push_back(copy);
    // A square of marker 3's pattern whose corners coincide: it has no pose.
    MarkerDetection flat = list[firstIndex];
    flat.id = viewer.config.patternIds[2];
    for (auto& v : flat.vertex) v[0] = v[1] = 100.0;
    double unused[3][4];
    // A negative result means that no pose was found. It is checked first, since the missing third
    // record below depends on it.
    ASSERT_LT(viewer.main.tracker.pose(flat, nullptr, kWidth, unused), 0.0);
    list.push_back(flat);

    std::vector<MarkerPose> poses;
    computeMarkerPoses(viewer.main.tracker, viewer.config, list.data(), static_cast<int>(list.size()), poses);
    ASSERT_EQ(poses.size(), 2u) << "marker 3 (no pose) is absent";
    EXPECT_EQ(poses[0].markerIndex, 0);
    EXPECT_EQ(poses[1].markerIndex, 1);
    // Two entries were added, the copy and then the flat square, so the copy is the last but one.
    EXPECT_EQ(poses[0].detection, static_cast<int>(list.size()) - 2) << "the later copy of higher confidence";
    EXPECT_EQ(poses[1].detection,
              findBestDetection(1, viewer.config.patternIds, list.data(), static_cast<int>(list.size())));
    const double centre[2] = {0, 0};
    for (const MarkerPose& p : poses) {
        double expected[3][4];
        // The same square, centre and width go into the same tracker call, so the numbers are
        // expected to be equal to the last bit.
        ASSERT_GE(viewer.main.tracker.pose(list[p.detection], centre, kWidth, expected), 0.0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(p.markerTransform[r][c], expected[r][c]);
    }
    // Column 3 of the transform is the translation in millimetres. The depth gets the wider
    // tolerance, 15 mm against 5 mm sideways.
    EXPECT_NEAR(poses[1].markerTransform[0][3], right.translation[0], 5.0);
    EXPECT_NEAR(poses[1].markerTransform[2][3], right.translation[2], 15.0);

    // Without the copies marker 1's own square is used; with no detections the list is empty.
    list.resize(list.size() - 2);
    // poses still holds the records of the call before, so a count of 2 also shows that the list
    // is replaced and not added to.
    computeMarkerPoses(viewer.main.tracker, viewer.config, list.data(), static_cast<int>(list.size()), poses);
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[0].detection, firstIndex);
    computeMarkerPoses(viewer.main.tracker, viewer.config, nullptr, 0, poses);
    EXPECT_TRUE(poses.empty());
}

namespace {

// Every piece of GL state a pass may touch, with names for the failure message.
std::vector<std::pair<std::string, std::vector<double>>> passGlState()
{
    std::vector<std::pair<std::string, std::vector<double>>> s;
    const std::pair<const char*, GLenum> caps[] = {{"GL_DEPTH_TEST", GL_DEPTH_TEST},
                                                   {"GL_STENCIL_TEST", GL_STENCIL_TEST},
                                                   {"GL_BLEND", GL_BLEND},
                                                   {"GL_CULL_FACE", GL_CULL_FACE},
                                                   {"GL_LIGHTING", GL_LIGHTING},
                                                   {"GL_LIGHT0", GL_LIGHT0},
                                                   {"GL_COLOR_MATERIAL", GL_COLOR_MATERIAL},
                                                   {"GL_TEXTURE_2D", GL_TEXTURE_2D},
                                                   {"GL_VERTEX_ARRAY", GL_VERTEX_ARRAY}};
    for (const auto& [name, cap] : caps) s.push_back({name, {static_cast<double>(glIsEnabled(cap))}});
    // The two stack depths reveal a push without its pop, which can leave the other values looking
    // right.
    const std::pair<const char*, GLenum> values[] = {{"GL_COLOR_WRITEMASK", GL_COLOR_WRITEMASK},
                                                     {"GL_DEPTH_WRITEMASK", GL_DEPTH_WRITEMASK},
                                                     {"GL_DEPTH_FUNC", GL_DEPTH_FUNC},
                                                     {"GL_STENCIL_FUNC", GL_STENCIL_FUNC},
                                                     {"GL_STENCIL_REF", GL_STENCIL_REF},
                                                     {"GL_STENCIL_VALUE_MASK", GL_STENCIL_VALUE_MASK},
                                                     {"GL_STENCIL_WRITEMASK", GL_STENCIL_WRITEMASK},
                                                     {"GL_STENCIL_FAIL", GL_STENCIL_FAIL},
                                                     {"GL_STENCIL_PASS_DEPTH_FAIL", GL_STENCIL_PASS_DEPTH_FAIL},
                                                     {"GL_STENCIL_PASS_DEPTH_PASS", GL_STENCIL_PASS_DEPTH_PASS},
                                                     {"GL_BLEND_SRC", GL_BLEND_SRC},
                                                     {"GL_BLEND_DST", GL_BLEND_DST},
                                                     {"GL_CULL_FACE_MODE", GL_CULL_FACE_MODE},
                                                     {"GL_FRONT_FACE", GL_FRONT_FACE},
                                                     {"GL_MATRIX_MODE", GL_MATRIX_MODE},
                                                     {"GL_MODELVIEW_MATRIX", GL_MODELVIEW_MATRIX},
                                                     {"GL_PROJECTION_MATRIX", GL_PROJECTION_MATRIX},
                                                     {"GL_MODELVIEW_STACK_DEPTH", GL_MODELVIEW_STACK_DEPTH},
                                                     {"GL_CURRENT_COLOR", GL_CURRENT_COLOR},
                                                     {"GL_TEXTURE_BINDING_2D", GL_TEXTURE_BINDING_2D},
                                                     {"GL_UNPACK_ALIGNMENT", GL_UNPACK_ALIGNMENT},
                                                     {"GL_ATTRIB_STACK_DEPTH", GL_ATTRIB_STACK_DEPTH}};
    for (const auto& [name, what] : values) {
        // Single values fill one place and matrices all 16; the rest stays zero, which keeps the
        // comparison of two snapshots exact.
        double v[16] = {};
        glGetDoublev(what, v);
        s.push_back({name, std::vector<double>(v, v + 16)});
    }
    // Light 0 and the front material: a pass that lights must take its light and material back.
    const struct {
        const char* name;
        bool light;
        GLenum what;
    } lighting[] = {{"GL_LIGHT0 GL_POSITION", true, GL_POSITION}, {"GL_LIGHT0 GL_DIFFUSE", true, GL_DIFFUSE},
                    {"GL_LIGHT0 GL_SPECULAR", true, GL_SPECULAR}, {"GL_FRONT GL_EMISSION", false, GL_EMISSION},
                    {"GL_FRONT GL_SPECULAR", false, GL_SPECULAR}, {"GL_FRONT GL_SHININESS", false, GL_SHININESS}};
    for (const auto& l : lighting) {
        float v[4] = {};
        // Lights and materials have query calls of their own. Shininess returns one number, so its
        // other three places stay zero.
        if (l.light) glGetLightfv(GL_LIGHT0, l.what, v);
        else glGetMaterialfv(GL_FRONT, l.what, v);
        s.push_back({l.name, std::vector<double>(v, v + 4)});
    }
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    s.push_back({"GL_TEXTURE_ENV_MODE", {static_cast<double>(env)}});
    return s;
}

}  // namespace

// Each pass, drawing for real (models, shadows and a text are seen), leaves every piece of GL
// state as it found it, starting from a state unlike the one any pass needs.
TEST_F(SceneTest, EveryPassLeavesTheGlStateAsItFoundIt)
{
    source_ = renderImage(camera_, {kAhead});
    const std::vector<MarkerDetection> list = viewer.main.tracker.detect(videoImageOf(source_), 100);
    // Fills the viewer's pose list without drawing a frame; updateFrame below has to find the
    // marker there for the passes to have something to draw.
    computeMarkerPoses(viewer.main.tracker, viewer.config, list.data(), static_cast<int>(list.size()),
                       viewer.main.markerPoses);
    ASSERT_EQ(viewer.main.markerPoses.size(), 1u);
    {
        std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
        MarkerText& text = viewer.shared.markerTexts[0];
        // A text of 8 x 8 pixels at 4 bytes each, marked dirty so that the upload pass has real
        // work to do.
        text.textureSize = 8;
        text.pixels.assign(8 * 8 * 4, 200);
        text.textureDirty = 1;
        text.baseIndex = 0;
    }
    // The 3D view is set up before the state is disturbed, so the passes draw with a usable
    // projection.
    windowDrawMode3D();
    windowDraw3dCamera(0, 0);

    GLuint other = 0;
    glGenTextures(1, &other);
    // A texture that belongs to none of the passes: if one leaves its own texture bound, the
    // binding in the snapshot changes.
    glBindTexture(GL_TEXTURE_2D, other);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glStencilFunc(GL_NEVER, 5, 0x0Fu);
    glStencilOp(GL_ZERO, GL_INVERT, GL_DECR);
    glCullFace(GL_FRONT);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    glMatrixMode(GL_PROJECTION);

    const std::uint32_t now = 1000;
    const FrameDrawData& frame = viewer.main.frame;
    // The order matters: the upload comes before the text pass that shows the texture, and the
    // ground squares and shadow models before the darkening. The lambdas hold a reference to the
    // frame, so they see what updateFrame fills in afterwards.
    const std::pair<const char*, std::function<void()>> passes[] = {
        {"text upload", [&] { uploadNewTexts(frame, viewer.main.markerTextures); }},
        {"model pass", [&] { drawModelPass(frame); }},
        {"ground squares", [&] { drawShadowPlanes(false, frame); }},
        {"shadow models", [&] { drawShadowModels(frame); }},
        {"darkening", [&] { drawShadowPlanes(true, frame); }},
        {"text pass", [&] { drawTextPass(frame, viewer.main.markerTextures); }},
    };
    updateFrame(now, list.data(), static_cast<int>(list.size()), viewer.config, viewer.main, viewer.shared);
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        // A new snapshot before each pass blames a change on the pass that made it and not on
        // those that follow.
        const auto before = passGlState();
        pass();
        const auto after = passGlState();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(after[k].second, before[k].second) << before[k].first;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_EQ(viewer.shared.markerTexts[0].textureDirty, 0) << "the text was taken by the frame";
    GLint uploadedSide = 0;
    glBindTexture(GL_TEXTURE_2D, viewer.main.markerTextures[0]);
    // The width of level 0 is 8 only if the pixels reached GL, which proves that the upload pass
    // did not leave the state alone by doing nothing.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &uploadedSide);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(uploadedSide, 8) << "the text was really uploaded";

    {
        std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
        // An empty text replaces the test's own, so that later frames do not show it on marker 1.
        viewer.shared.markerTexts[0] = MarkerText{};
    }
    glDeleteTextures(1, &other);
    // The suite shares one GL context. A closed depth mask or a stencil test that never passes
    // would carry over into the frames of other tests.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_COLOR_MATERIAL);
    glDepthMask(GL_TRUE);
    glStencilFunc(GL_ALWAYS, 0, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glMatrixMode(GL_MODELVIEW);
}
