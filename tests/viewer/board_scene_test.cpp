// Marker boards drawn for real: a covered member keeps its model where the card puts it, and a
// member turned on the card is refused with a line rather than drawn from a wrong board pose.

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <memory>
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

ViewerState& viewer = *new ViewerState();
constexpr double kWidth = 80.0;     // mm
constexpr double kSpacing = 130.0;  // mm: marker 2 sits this far along the card's x from marker 1

std::string boardIni(const std::string& dir)
{
    std::string s = "[MARKER]\nNUM=2\n";
    for (int m = 1; m <= 2; ++m)
        s += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
             std::to_string(m) + "=80.0\n";
    for (int m = 1; m <= 2; ++m)
        s += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=1\n[MODEL" + std::to_string(m) +
             "_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
             "/red.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    s += "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=1000.0\nPOSITION_Z=1000.0\n";
    s += "[BOARD1]\nMARKERS=1,2\nPOSE1=0,0,0,0,0,0\nPOSE2=" + std::to_string(kSpacing) + ",0,0,0,0,0\n";
    return s;
}

class BoardScene : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        camera_ = makeCamera();
        folder_ = std::make_unique<TempFolder>("kestrel-board-");
        dir_ = folder_->path();
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(writePatternFile(k, dir_ + "/p" + std::to_string(k) + ".patt"));
        ASSERT_TRUE(writeMqo(dir_ + "/red.mqo", boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15}, {1, 0, 0}, 0.6));
        ASSERT_EQ(viewer.main.tracker.setCamera(camera_), 0);
        ASSERT_EQ(windowInit(camera_, 1.0), 0);
        glutDisplayFunc([] {});
        for (int i = 0; i < 20; ++i) glutMainLoopEvent();
        mqoStartup();
        const std::string ini = boardIni(dir_);
        RealLoaderServices loader(viewer.main.tracker);
        const SettingsFile settings = SettingsFile::fromBytes(ini.data(), ini.size());
        ASSERT_EQ(loadMarkerTables(viewer, settings, loader), LoadResult::Loaded);
        const SteadySettings steady = readSteadySettings(settings, 2);
        setupSteadiers(steady, viewer.main);
        setupBoards(readMarkerBoards(settings, 2), steady, viewer.main);
        ASSERT_EQ(viewer.main.boards.size(), 1u);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    cv::Mat drawFrame(const std::vector<Placement>& placements, std::uint32_t now)
    {
        return drawSceneFrame(viewer, camera_, placements, now, source_);
    }

    static void transformOf(const Placement& p, double T[3][4])
    {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) T[i][j] = p.rotation(i, j);
            T[i][3] = p.translation[i];
        }
    }

    static inline CameraParam camera_;
    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::string dir_;
    cv::Mat source_;
};

// The card's two markers at board pose (R, t): marker 1 at the card's origin, marker 2 turned
// by turnDeg about its own z axis (0: as declared).
std::vector<Placement> card(const cv::Matx33d& R, const cv::Vec3d& t, double turnDeg)
{
    const Placement first{0, kWidth, R, t};
    const double c = std::cos(turnDeg * CV_PI / 180), s = std::sin(turnDeg * CV_PI / 180);
    const Placement second{1, kWidth, R * cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1), t + R * cv::Vec3d(kSpacing, 0, 0)};
    return {first, second};
}

TEST_F(BoardScene, ACoveredMemberKeepsItsModelWhereTheCardPutsIt)
{
    struct Case {
        const char* what;
        bool showFirst, showSecond;
    };
    const cv::Matx33d R = markerRotation(35, 10);
    const cv::Vec3d t(-80, 10, 600);
    const std::vector<Placement> both = card(R, t, 0);
    double first[3][4], second[3][4];
    transformOf(both[0], first);
    transformOf(both[1], second);
    std::uint32_t now = 1000;
    for (const Case c : {Case{"both seen", true, true}, Case{"first covered", false, true},
                         Case{"second covered", true, false}, Case{"both covered", false, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<Placement> shown;
        if (c.showFirst) shown.push_back(both[0]);
        if (c.showSecond) shown.push_back(both[1]);
        const cv::Mat out = drawFrame(shown, now += 33);
        const bool any = c.showFirst || c.showSecond;
        EXPECT_EQ(viewer.main.frame.markers.size(), any ? 2u : 0u);
        EXPECT_GT(redInside(camera_, out, first), any ? 95 : -1);
        EXPECT_GT(redInside(camera_, out, second), any ? 95 : -1);
        if (!any) {
            EXPECT_EQ(redInside(camera_, out, first), 0);
            EXPECT_EQ(redInside(camera_, out, second), 0);
        }
    }
}

TEST_F(BoardScene, AMemberTurnedOnTheCardIsRefusedWithALine)
{
    const cv::Matx33d R = markerRotation(35, 10);
    const std::vector<Placement> turned = card(R, cv::Vec3d(-80, 10, 600), 180);
    double first[3][4], second[3][4];
    transformOf(turned[0], first);
    transformOf(turned[1], second);
    ::testing::internal::CaptureStdout();
    drawFrame(turned, 50000);
    const cv::Mat out = drawFrame(turned, 50033);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("board 1 refused: marker "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("board 1 refused", printed.find("refused") + 1), std::string::npos) << "one line, once";
    // Each seen member falls back to its own pose: both models stand where their markers are.
    EXPECT_GT(redInside(camera_, out, first), 95);
    EXPECT_GT(redInside(camera_, out, second), 95);
    // Back as declared: the board is used again.
    const std::vector<Placement> right = card(R, cv::Vec3d(-80, 10, 600), 0);
    drawFrame(right, 50066);
    const cv::Mat again = drawFrame({right[1]}, 50100);
    transformOf(right[0], first);
    EXPECT_GT(redInside(camera_, again, first), 95);
}

TEST_F(BoardScene, ASmoothedMemberRefusedAfterTheBoardMovedShowsWhereItIsNow)
{
    // Smoothing on: the members' own filters must follow them while the board shows them, or
    // a refusal within the filter's memory (half a second) starts them from where they were
    // before the board took over, and the model slides over.
    const std::string ini = boardIni(dir_);
    const SettingsFile settings = SettingsFile::fromBytes(ini.data(), ini.size());
    auto steadyWith = [&](const SteadySettings& steady) {
        setupSteadiers(steady, viewer.main);
        setupBoards(readMarkerBoards(settings, 2), steady, viewer.main);
    };
    // The suite's other tests run without smoothing, also when this one stops early.
    struct Restore {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } plainAfterwards{[&] { steadyWith(readSteadySettings(SettingsFile::fromBytes("", 0), 2)); }};
    SteadySettings smooth;
    smooth.smooth = {true, true};
    steadyWith(smooth);
    const cv::Matx33d R = markerRotation(35, 10);
    const cv::Vec3d here(-80, 10, 600), there(-76, 10, 600);  // mm: the card moved by 4 mm
    std::uint32_t now = 90000;
    ::testing::internal::CaptureStdout();
    for (int f = 0; f < 5; ++f) drawFrame(card(R, here, 180), now += 33);  // refused: own poses
    for (int f = 0; f < 8; ++f) drawFrame(card(R, there, 0), now += 33);   // the board is used
    drawFrame(card(R, there, 180), now += 33);                             // refused again
    ::testing::internal::GetCapturedStdout();
    const FrameMarker* first = nullptr;
    for (const FrameMarker& m : viewer.main.frame.markers)
        if (m.markerIndex == 0) first = &m;
    ASSERT_NE(first, nullptr);
    ASSERT_GE(first->detection, 0) << "shown from its own pose";
    double moved = 0;
    for (int i = 0; i < 3; ++i) moved += std::pow(first->markerTransform[i][3] - first->rawTransform[i][3], 2);
    EXPECT_LT(std::sqrt(moved), 0.2) << "mm between the shown pose and the measured one";
}

}  // namespace
