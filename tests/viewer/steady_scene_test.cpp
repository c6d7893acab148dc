// The frame's update step drawn for real: a textured model with an alpha map cut out from the
// first frame, and a covered marker's model held, faded and snapped to its new place.

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "common/settings.h"
#include "display/display.h"
#include "frame_update.h"
#include "marker_loading.h"
#include "frame_fixture.h"
#include "scene_fixture.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

using namespace scenefix;

namespace {

// Drives the viewer's per-frame update against a real GL window and checks the pixels and the
// marker list it leaves behind. The suite setup writes patterns, models and an ini text to a
// temporary folder and loads them once into one viewer shared by every test. Each test then draws
// frames at made-up times and reads colours where the tracked pose projects known model points.
// The times climb from test to test (1000, 10000, 30000 ms), with gaps far beyond the 500 ms of
// hold plus fade, so tests added here should keep climbing too.
ViewerState& viewer = *new ViewerState();
constexpr double kWidth = 80.0;  // mm

// A card standing on the marker (the plane x = 0 ... 40, z = 0 ... 40 mm, y = 0) whose texture
// is opaque magenta on its left half and fully transparent on its right half.
bool writeCard(const std::string& dir)
{
    // Pixels are in BGRA order. The transparent half is green, not black, so a texel drawn despite
    // its zero alpha would stand out against the camera image.
    cv::Mat texture(16, 16, CV_8UC4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texture.at<cv::Vec4b>(y, x) = x < 8 ? cv::Vec4b(255, 0, 255, 255) : cv::Vec4b(0, 255, 0, 0);
    if (!cv::imwrite(dir + "/card.png", texture)) return false;
    // The quad spans x -40 to 40 and z 0 to 60 at y = 0. The second face lists the same corners in
    // reverse with matching UVs, so the card can be seen from both sides and x below 0 is magenta
    // on either one.
    const std::string s =
        "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n"
        "\t\"card\" col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(1.000) spc(0.000) "
        "power(5.00) tex(\"card.png\")\n}\nObject \"card\" {\n\tvisible 15\n\tlocking 0\n\tshading 0\n"
        "\tfacet 59.5\n\tvertex 4 {\n\t\t-40 0 0\n\t\t40 0 0\n\t\t40 0 60\n\t\t-40 0 60\n\t}\n\tface 2 {\n"
        "\t\t4 V(0 1 2 3) M(0) UV(0 1 1 1 1 0 0 0)\n\t\t4 V(3 2 1 0) M(0) UV(0 0 1 0 1 1 0 1)\n\t}\n}\nEof\n";
    return writeText(dir + "/card.mqo", s);
}

std::string sceneIni(const std::string& dir, const std::string& marker)
{
    // The marker text lands inside the [MARKER] section, so it must be plain key lines, each
    // ending in a newline, with no section header.
    std::string s = "[MARKER]\nNUM=2\n" + marker;
    // Ini keys count from 1 but pattern files from 0: m = 1 gives FILE_PAT1 and p0.patt.
    for (int m = 1; m <= 2; ++m)
        s += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
             std::to_string(m) + "=80.0\n";
    s += "[MODEL1]\nACTION_NUM=1\n[MODEL1_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/red.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    s += "[MODEL2]\nACTION_NUM=1\n[MODEL2_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/card.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    s += "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=1000.0\nPOSITION_Z=1000.0\n";
    return s;
}

class SteadyScene : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        camera_ = makeCamera();
        folder_ = std::make_unique<TempFolder>("kestrel-steady-");
        dir_ = folder_->path();
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(writePatternFile(k, dir_ + "/p" + std::to_string(k) + ".patt"));
        ASSERT_TRUE(writeMqo(dir_ + "/red.mqo", boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15}, {1, 0, 0}, 0.6));
        ASSERT_TRUE(writeCard(dir_));
        ASSERT_EQ(viewer.main.tracker.setCamera(camera_), 0);
        ASSERT_EQ(windowInit(camera_, 1.0), 0);
        // freeglut aborts when it has to redraw a window without a display callback, so an empty
        // one is set before events are pumped.
        glutDisplayFunc([] {});
        for (int i = 0; i < 20; ++i) glutMainLoopEvent();
        mqoStartup();
        const std::string ini = sceneIni(dir_, "HOLD_MS=300\nFADE_MS=200\n");
        RealLoaderServices loader(viewer.main.tracker);
        const SettingsFile settings = SettingsFile::fromBytes(ini.data(), ini.size());
        ASSERT_EQ(loadMarkerTables(viewer, settings, loader), LoadResult::Loaded);
        // The count 2 must match NUM in the ini text.
        setupSteadiers(readSteadySettings(settings, 2), viewer.main);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // The caller supplies the time, so hold and fade do not depend on how fast the machine draws.
    // Afterwards source_ serves the tests as the bare camera image to compare with.
    cv::Mat drawFrame(const std::vector<Placement>& placements, std::uint32_t now)
    {
        return drawSceneFrame(viewer, camera_, placements, now, source_);
    }

    static inline CameraParam camera_;
    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::string dir_;
    cv::Mat source_;
};

TEST_F(SteadyScene, AnAlphaMappedTextureIsCutOutFromTheFirstFrame)
{
    // No text has ever been drawn: the card's transparent half shows the camera image.
    const Placement card{1, kWidth, markerRotation(60, 0), {0, 40, 500}};
    const cv::Mat out = drawFrame({card}, 1000);
    double T[3][4];
    ASSERT_EQ(viewer.main.frame.markers.size(), 1u);
    // Regions are projected with the tracked pose, not the requested placement, so small tracking
    // errors do not shift the sampled area off the model.
    std::memcpy(T, viewer.main.frame.markers[0].markerTransform, sizeof T);
    struct Side {
        const char* what;
        double x0, x1;  // mm on the card
        bool magenta;
    };
    // Both ranges stay 5 mm away from the seam at x = 0 and from the card's outer edges, where
    // texture filtering could mix colours.
    for (const Side s : {Side{"opaque half", -35, -5, true}, Side{"transparent half", 5, 35, false}}) {
        SCOPED_TRACE(s.what);
        const auto quad = projectedHull(camera_, T, {{s.x0, 0, 10}, {s.x1, 0, 10}, {s.x1, 0, 50}, {s.x0, 0, 50}});
        int inside = 0, magenta = 0, unchanged = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x)
                if (signedDistance(quad, x, y) > 2) {
                    ++inside;
                    const cv::Vec3b o = out.at<cv::Vec3b>(y, x), src = source_.at<cv::Vec3b>(y, x);
                    magenta += o[0] > 200 && o[1] < 60 && o[2] > 200;
                    unchanged +=
                        std::abs(o[0] - src[0]) <= 1 && std::abs(o[1] - src[1]) <= 1 && std::abs(o[2] - src[2]) <= 1;
                }
        // Without a minimum area, a quad projected off screen would pass as 0 equals 0.
        ASSERT_GT(inside, 100);
        if (s.magenta) EXPECT_EQ(magenta, inside);
        else EXPECT_EQ(unchanged, inside);
    }
}

TEST_F(SteadyScene, ACoveredMarkerKeepsItsModelThenFadesAndSnapsToItsNewPlace)
{
    const Placement here{0, kWidth, markerRotation(30, 0), {-60, 20, 550}};
    const Placement there{0, kWidth, markerRotation(30, 0), {90, -10, 600}};
    const Placement other{1, kWidth, markerRotation(30, 0), {150, 100, 700}};  // keeps frames non-empty
    double T[3][4];
    drawFrame({here, other}, 10000);
    ASSERT_FALSE(viewer.main.frame.markers.empty());
    std::memcpy(T, viewer.main.frame.markers[0].markerTransform, sizeof T);
    EXPECT_GT(redInside(camera_, readFrontBuffer(camera_.xsize, camera_.ysize), T), 95);

    // Table: ms after the last sight -> percent of the box's top still fully red.
    struct Step {
        std::uint32_t ms;
        bool shown;
        int minRed, maxRed;
    };
    // The hold lasts 300 ms and the fade 200 ms. So 290 is still solid, 450 is 150 ms into the
    // fade, and 520 lies past the end at 500. The percentages count pixels that still pass as red,
    // not opacity.
    for (const Step s :
         {Step{33, true, 95, 100}, Step{290, true, 95, 100}, Step{450, true, 0, 20}, Step{520, false, 0, 0}}) {
        SCOPED_TRACE(s.ms);
        const cv::Mat out = drawFrame({other}, 10000 + s.ms);
        bool held = false;
        // Marker 1 is in the frame as well, so the list is searched by index instead of trusting a
        // position.
        for (const FrameMarker& f : viewer.main.frame.markers) held = held || (f.markerIndex == 0 && f.held);
        EXPECT_EQ(held, s.shown);
        const int red = redInside(camera_, out, T);
        EXPECT_GE(red, s.minRed);
        EXPECT_LE(red, s.maxRed);
        if (s.ms == 450) {
            // Half faded: the top face is between the model's red and the background.
            const auto top = projectedHull(camera_, T, {{-5, -5, 30}, {5, -5, 30}, {5, 5, 30}, {-5, 5, 30}});
            // Opposite corners of the projected quad average to a point well inside the top face,
            // whichever corner comes first.
            const cv::Point2d c = (top[0] + top[2]) * 0.5;
            const cv::Vec3b p = out.at<cv::Vec3b>(static_cast<int>(c.y), static_cast<int>(c.x));
            const cv::Vec3b bg = source_.at<cv::Vec3b>(static_cast<int>(c.y), static_cast<int>(c.x));
            EXPECT_GT(p[2], bg[2] + 20) << "still reddish";
            EXPECT_LT(p[1], bg[1] - 20) << "not yet gone";
        }
    }
    // Seen again elsewhere while held: drawn there at once.
    drawFrame({here, other}, 20000);
    // Marker 0 is missing for only 100 ms here, inside the 300 ms hold, so the next frame finds it
    // while its old pose is still being held.
    drawFrame({other}, 20100);
    const cv::Mat out = drawFrame({there, other}, 20133);
    ASSERT_FALSE(viewer.main.frame.markers.empty());
    EXPECT_FALSE(viewer.main.frame.markers[0].held);
    double U[3][4];
    std::memcpy(U, viewer.main.frame.markers[0].markerTransform, sizeof U);
    // Column 3 holds the translation in mm. A pose blended with the old x of -60 would fall well
    // short of 90.
    EXPECT_NEAR(U[0][3], 90, 3);
    EXPECT_GT(redInside(camera_, out, U), 95);
    EXPECT_EQ(redInside(camera_, out, T), 0) << "nothing left at the old place";
}

TEST_F(SteadyScene, TheOverlayShowsTheShownPoseAsAnAxisCross)
{
    const Placement here{0, kWidth, markerRotation(30, 0), {-60, 20, 550}};
    viewer.main.showMarkers = true;
    const cv::Mat out = drawFrame({here}, 30000);
    // The flag lives in the shared viewer, so it is cleared before the first assertion that could
    // leave the test early.
    viewer.main.showMarkers = false;
    ASSERT_FALSE(viewer.main.frame.markers.empty());
    double T[3][4];
    std::memcpy(T, viewer.main.frame.markers[0].markerTransform, sizeof T);
    // Along the y axis (green), half the side long: its middle is green, beyond its end is not.
    const cv::Point2d middle = project(camera_, T, {0, 20, 0}), beyond = project(camera_, T, {0, 52, 0});
    const cv::Vec3b on = out.at<cv::Vec3b>(cvRound(middle.y), cvRound(middle.x));
    EXPECT_TRUE(on[1] > 200 && on[0] < 60 && on[2] < 60) << on;
    const cv::Vec3b off = out.at<cv::Vec3b>(cvRound(beyond.y), cvRound(beyond.x));
    EXPECT_FALSE(off[1] > 200 && off[0] < 60 && off[2] < 60) << off;
}

}  // namespace
