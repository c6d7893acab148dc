// Marker boards on rendered frames: the layout learned from a few views against the layout
// the frames were rendered with, the one fit over every corner seen against single markers,
// and a member turned on the card refused with the marker it names.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolkit/board_learn.h"
#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "tracking/board.h"
#include "tracking/board_tracking.h"
#include "tracking/pose_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWidth = 60;  // mm

// The card: marker m at x, y, z (mm), turned rx, ry, rz (degrees).
const double kLayout[4][6] = {
    {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 90}, {0, -100, 0, 0, 0, -30}, {100, -100, 0, 0, 0, 180}};

cv::Matx33d rotX(double deg)
{
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
cv::Matx33d rotY(double deg)
{
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

// One simulated card and a tracker that knows its four markers. The constructor makes each
// marker's picture once and uses it both as the rendered face and as the tracker's pattern, added
// in the order 0 to 3 so that the detection ids can be compared with the rows of kLayout. The
// renderer is built from camera, so camera must stay declared before it. Placements point into
// faces, which is filled only in the constructor and must not grow while a frame is being
// rendered.
struct BoardScene {
    CameraParam camera = sceneTestCamera();
    SceneRenderer renderer{camera, 2};
    std::vector<RenderMarker> faces;
    MarkerTracker tracker;
    std::vector<double> widths = std::vector<double>(4, kWidth);

    BoardScene()
    {
        tracker.setCamera(camera);
        for (unsigned m = 0; m < 4; ++m) {
            const cv::Mat picture = randomCellPattern(11 + m);
            faces.push_back(RenderMarker{markerFaceFromPattern(picture), kWidth, 0.25});
            tracker.addPattern(patternFromPicture(picture));
        }
    }

    // The card seen from a view: the card's centre `distance` mm ahead, the card turned by
    // tiltX, tiltY degrees from head-on. `hidden` markers are left out. Fills the board ->
    // camera transform.
    cv::Mat render(double tiltX, double tiltY, double distance, const std::vector<int>& hidden, unsigned seed,
                   double boardToCamera[3][4]) const
    {
        // Read from the right: the constant matrix is a half turn about x, which takes the card
        // from y up, z towards the viewer to the camera's y down, z ahead; the tilts about the
        // camera's x and then y axis follow.
        const cv::Matx33d R = rotY(tiltY) * rotX(tiltX) * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
        // (50, -50, 0) is the mean of the four marker centres, and t is chosen so that this point
        // lands at (0, 0, distance). Head-on at 550 mm, R takes it to (50, 50, 0), so t = (-50,
        // -50, 550) and marker 0 appears up and to the left of the image centre.
        const cv::Vec3d t = cv::Vec3d(0, 0, distance) - R * cv::Vec3d(50, -50, 0);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) boardToCamera[i][j] = R(i, j);
            boardToCamera[i][3] = t[i];
        }
        std::vector<RenderPlacement> placements;
        for (int m = 0; m < 4; ++m) {
            if (std::find(hidden.begin(), hidden.end(), m) != hidden.end()) continue;
            double onBoard[3][4];
            boardPoseFromXyzRpy(kLayout[m], onBoard);
            RenderPlacement p;
            p.marker = &faces[static_cast<std::size_t>(m)];
            cv::Matx33d Rm;
            cv::Vec3d tm;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) Rm(i, j) = onBoard[i][j];
                tm[i] = onBoard[i][3];
            }
            // A marker point x goes to the card as Rm x + tm, then to the camera as R (Rm x + tm)
            // + t; multiplied out, that is the rotation R Rm and the translation R tm + t.
            p.rotation = R * Rm;
            p.translation = R * tm + t;
            p.tag = m;
            placements.push_back(p);
        }
        RenderEffects effects;
        effects.noise = 2;
        effects.seed = seed;
        return renderer.render(cv::Mat(), placements, {}, effects, nullptr);
    }
};

// The pixels are not cloned here, so the frame has to outlive the detect call that uses this view.
// The step is the row length in bytes, which may exceed the pixels of one row.
VideoImage imageOf(const cv::Mat& m) { return VideoImage{m.data, m.cols, m.rows, static_cast<int>(m.step)}; }

TEST(BoardScene, LayoutLearnedFromAFewViewsIsWithinHalfAMillimetreAndAFifthOfADegree)
{
    BoardScene scene;
    BoardLayoutLearner learner(4);
    unsigned seed = 1;
    // Four tilts by three give 12 views, each with its own noise seed. Every view must contribute
    // all four markers, hence the expected 4 from addBoardFrame.
    for (const double tx : {-30.0, -15.0, 15.0, 30.0})
        for (const double ty : {-30.0, 0.0, 30.0}) {
            double truth[3][4];
            const cv::Mat frame = scene.render(tx, ty, 550, {}, seed++, truth);
            EXPECT_EQ(addBoardFrame(scene.tracker, scene.tracker.detect(imageOf(frame), 100), scene.widths, learner), 4)
                << tx << " " << ty;
        }
    for (int m = 0; m < 4; ++m) {
        double learned[3][4], truth[3][4];
        // ASSERT, because learned holds no numbers to compare when the marker has no layout.
        ASSERT_TRUE(learner.layout(m, learned)) << m;
        boardPoseFromXyzRpy(kLayout[m], truth);
        const double mm =
            std::hypot(learned[0][3] - truth[0][3], learned[1][3] - truth[1][3], learned[2][3] - truth[2][3]);
        EXPECT_LT(mm, 0.5) << "marker " << m;
        EXPECT_LT(rotationAngleDeg(learned, truth), 0.2) << "marker " << m;
    }
    std::string lines, missing;
    ASSERT_TRUE(boardIniLines(2, {5, 6, 7, 8}, learner, lines, missing));
    // rfind at position 0 is a prefix test. It pins the section number 2, the given marker numbers
    // 5 to 8 in member order, and the first pose key, but not the learned digits after it.
    EXPECT_EQ(lines.rfind("[BOARD2]\nMARKERS=5,6,7,8\nPOSE5=", 0), 0u) << lines;
}

TEST(BoardScene, OneFitOverEveryCornerKeepsThePoseWithMembersCoveredAndRefusesATurnedMember)
{
    BoardScene scene;
    double K[3][3];
    cameraIntrinsics(scene.camera, K);
    struct Case {
        std::vector<int> hidden;
        int turned;  // member declared a half turn off its true pose; -1: none
    };
    // The first five cases leave 16, 12, 8, 4 and 4 corners to fit, so a single visible marker
    // must carry the card's pose too. The last two declare one visible member wrongly, once with
    // all markers in view and once with one covered.
    const Case cases[] = {{{}, -1}, {{0}, -1}, {{0, 1}, -1}, {{0, 1, 2}, -1}, {{1, 2, 3}, -1}, {{}, 2}, {{1}, 3}};
    for (const Case& c : cases) {
        double truth[3][4];
        const cv::Mat frame = scene.render(20, -25, 600, c.hidden, 7, truth);
        const std::vector<MarkerDetection> found = scene.tracker.detect(imageOf(frame), 100);
        std::vector<BoardSighting> seen;
        // Going member by member puts the sightings in marker order, whatever order the detector
        // found them in. Each sighting points into found, which must therefore stay unchanged
        // until the fit is done.
        for (int m = 0; m < 4; ++m) {
            for (const MarkerDetection& d : found) {
                if (d.id != m) continue;
                BoardSighting s;
                s.detection = &d;
                double layout[6];
                std::copy(kLayout[m], kLayout[m] + 6, layout);
                // Only the declared layout changes, not the picture. A half turn maps the square
                // onto itself but swaps opposite corners, so each corner of the 60 mm marker is
                // declared about 85 mm from where it was rendered.
                if (m == c.turned) layout[5] += 180;
                boardPoseFromXyzRpy(layout, s.onBoard);
                s.widthMm = kWidth;
                const double centre[2] = {0, 0};
                s.hasPose = scene.tracker.pose(d, centre, kWidth, s.pose) >= 0;
                seen.push_back(s);
            }
        }
        // A marker missed, or found twice, would change what the fit is being tested on, so the
        // count has to match exactly.
        ASSERT_EQ(seen.size(), 4 - c.hidden.size());
        double pose[3][4];
        BoardFitResult fit;
        ASSERT_TRUE(fitBoardPose(K, seen, nullptr, pose, &fit));
        if (c.turned >= 0) {
            // The fit itself still succeeds with a wrong member; it is the error, above a board's
            // default limit, that gives the mistake away.
            EXPECT_GT(fit.rmsPx, MarkerBoard{}.maxErrorPx) << "turned " << c.turned;
            // worst is an index into seen, not a marker id. With marker 1 hidden and 3 turned,
            // seen holds markers 0, 2, 3, so worst has to be 2 to name marker 3.
            EXPECT_EQ(seen[static_cast<std::size_t>(fit.worst)].detection->id, c.turned);
            continue;
        }
        EXPECT_LT(fit.rmsPx, 0.5) << c.hidden.size() << " hidden";
        // A point on the far corner of the card, where a model would stand.
        const double far[3] = {150, -150, 100};
        // This point is about 235 mm from the card's origin, so half a degree of rotation error
        // alone can move it some 2 mm. That makes the 3 mm limit a check on the rotation as well
        // as the position.
        double err = 0;
        for (int i = 0; i < 3; ++i) {
            double a = pose[i][3], b = truth[i][3];
            for (int j = 0; j < 3; ++j) {
                a += pose[i][j] * far[j];
                b += truth[i][j] * far[j];
            }
            err += (a - b) * (a - b);
        }
        EXPECT_LT(std::sqrt(err), 3.0) << c.hidden.size() << " hidden";
    }
}

TEST(BoardSettings, EachKeyIsReadAndABadBoardIsRefusedWithALine)
{
    struct Case {
        const char* lines;
        std::size_t boards;
        const char* console;
    };
    // Markers are numbered from 1 here and three exist, so 4 is out of range while 1,3 may skip 2.
    // Console text is compared whole, so a good board must print nothing. A marker claimed twice
    // costs only the later board, and a bad MAX_ERROR costs no board at all.
    const Case cases[] = {
        {"", 0, ""},
        {"[BOARD1]\nMARKERS=1,3\nPOSE1=0,0,0,0,0,0\nPOSE3=100,0,0,0,0,90\n", 1, ""},
        {"[BOARD2]\nMARKERS=2\nPOSE2=0,0,0,0,0,0\nMAX_ERROR=4.5\n", 1, ""},
        {"[BOARD1]\nMARKERS=1,x\n", 0,
         "Kestrel.ini [BOARD1] MARKERS=\"1,x\" is not a list of marker numbers 1..3: the board is not used\n"},
        {"[BOARD1]\nMARKERS=1,4\n", 0,
         "Kestrel.ini [BOARD1] MARKERS=\"1,4\" is not a list of marker numbers 1..3: the board is not used\n"},
        {"[BOARD1]\nMARKERS=1,2\nPOSE1=0,0,0,0,0,0\nPOSE2=1,2,3\n", 0,
         "Kestrel.ini [BOARD1] POSE2=\"1,2,3\" is not x,y,z,rx,ry,rz (mm, degrees): the board is not used\n"},
        {"[BOARD1]\nMARKERS=1\nPOSE1=0,0,0,0,0,0\n[BOARD2]\nMARKERS=1,2\nPOSE1=0,0,0,0,0,0\nPOSE2=0,0,0,0,0,0\n", 1,
         "Kestrel.ini [BOARD2] MARKERS names marker 1 twice or on two boards: the board is not used\n"},
        {"[BOARD1]\nPOSE1=0,0,0,0,0,0\n", 0, "Kestrel.ini [BOARD1] has no MARKERS=m,m,...: the board is not used\n"},
        {"[BOARD1]\nMARKERS=1\nPOSE1=0,0,0,0,0,0\nMAX_ERROR=big\n", 1,
         "Kestrel.ini [BOARD1] MAX_ERROR=\"big\" is not a number 0.1..1000: the default 2 is used\n"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[MARKER]\nNUM=3\n") + c.lines;
        ::testing::internal::CaptureStdout();
        const std::vector<MarkerBoard> boards = readMarkerBoards(SettingsFile::fromBytes(text.data(), text.size()), 3);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console) << c.lines;
        EXPECT_EQ(boards.size(), c.boards) << c.lines;
    }
    const std::string text = "[BOARD3]\nMARKERS=2,1\nPOSE1=0,0,0,0,0,0\nPOSE2=100,-20,5,0,0,90\nMAX_ERROR=4.5\n";
    const std::vector<MarkerBoard> boards = readMarkerBoards(SettingsFile::fromBytes(text.data(), text.size()), 2);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].number, 3);
    // Members are zero-based and keep the order of the MARKERS line: 2,1 becomes {1, 0}, and
    // onBoard follows that order rather than the order of the POSE lines.
    EXPECT_EQ(boards[0].members, std::vector<int>({1, 0}));
    EXPECT_DOUBLE_EQ(boards[0].maxErrorPx, 4.5);
    // The twelve numbers are a 3x4 matrix row by row, so p[4] is row 1, column 0, the sine of 90
    // degrees, and p[3], p[7], p[11] are the translation.
    const std::array<double, 12>& p = boards[0].onBoard[0];  // marker 2: a quarter turn about z
    EXPECT_NEAR(p[0], 0, 1e-12);
    EXPECT_NEAR(p[4], 1, 1e-12);
    EXPECT_DOUBLE_EQ(p[3], 100);
    EXPECT_DOUBLE_EQ(p[7], -20);
    EXPECT_DOUBLE_EQ(p[11], 5);
}

TEST(BoardGeometry, TurnsRoundTripThroughTheSettingsForm)
{
    const double cases[][6] = {
        {0, 0, 0, 0, 0, 0}, {10, -20, 3, 5, -10, 170}, {0, 0, 0, 0, 0, -90}, {1, 2, 3, 30, 60, -120}};
    for (const auto& c : cases) {
        double T[3][4], back[6], T2[3][4];
        boardPoseFromXyzRpy(c, T);
        boardPoseToXyzRpy(T, back);
        // Matrices are compared instead of the six numbers, since different angles can mean the
        // same turn, as 180 and -180 degrees do.
        boardPoseFromXyzRpy(back, T2);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(T[i][j], T2[i][j], 1e-9);
    }
}

}  // namespace
