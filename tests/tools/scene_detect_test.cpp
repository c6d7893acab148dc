// The tools in a chain, as a user runs them: camera file, pattern files from pictures, a
// rendered scene with its truth, and the detection tool's lines checked against that truth.

#include "toolkit/scene.h"
#include "tracking/board.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

using namespace toolstest;

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before a tool
// is started on the file.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

double rotationErrorDeg(const double a[3][4], const double b[3][4])
{
    // Angle of a^T b.
    double trace = 0;
    // The trace of a^T b equals the sum of the products of matching elements, so no matrix product
    // is needed. Column 3, the translation, is left out.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    // For a rotation by t the trace is 1 + 2 cos t: 3 gives 0 degrees, 1 gives 90. Rounding can
    // push the cosine slightly past 1, where acos would return NaN and spoil the comparison, hence
    // the clamp.
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / CV_PI;
}

// Holds the files that the tests of the suite share: the camera, two pictures with their patterns
// and one scene script. They are made once, so a test must add files under new names and leave
// these as they are; each test renders into its own folder or file for the same reason.
class ToolChain : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The order matters: the pattern files need the
    // pictures, and the script refers to the pictures by bare file name, so it has to lie in the
    // same folder.
    static void SetUpTestSuite()
    {
        dir = new ScratchDir("chain");
        ASSERT_EQ(runTool("camparam", "make --size 640x480 --focal 640 --distortion 322,236.5,26.2,1.0127 -o " +
                                          dir->path("cam.dat"))
                      .status,
                  0);
        // Each marker gets its own picture number, 40 and 41, so that the two patterns differ. p0
        // belongs to alpha and p1 to beta throughout the suite.
        for (int i = 0; i < 2; ++i) {
            // Appended, not "p" + ...: GCC 12 in Release takes that for a -Wrestrict.
            const std::string stem = std::string(1, 'p').append(std::to_string(i));
            const std::string pic = dir->path(stem + ".png");
            ASSERT_TRUE(cv::imwrite(pic, patternPicture(40 + unsigned(i), 64)));
            ASSERT_EQ(runTool("patternmaker", pic + " -o " + dir->path(stem + ".patt")).status, 0);
        }
        // Two markers moving, tilting and turning all the way round; one leaves the image.
        writeFile(dir->path("scene.txt"),
                  "frames 12\n"
                  "background checker 32\n"
                  "noise 1.5\n"
                  "marker alpha pattern p0.png 80\n"
                  "marker beta pattern p1.png 60\n"
                  "pose 0 alpha -110 -20 420  0 0 0\n"
                  "pose 11 alpha -90 30 800  40 -20 330\n"
                  "pose 0 beta 120 20 600  -30 20 180\n"
                  "pose 8 beta 150 0 500  10 45 -60\n"
                  "pose 11 beta 330 0 500  10 45 -60\n");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and valid in
    // every test body between the two.
    static ScratchDir* dir;
};

ScratchDir* ToolChain::dir = nullptr;

// The six numbers of a board member's "POSEn=x,y,z,roll,pitch,yaw" line in a tool's output; how
// many of them were read.
int readMemberPose(const std::string& out, int marker, double xyzRpy[6])
{
    // The equals sign is part of the key so that marker 1 does not match a line such as "POSE12=".
    const std::string key = "POSE" + std::to_string(marker) + "=";
    const std::size_t at = out.find(key);
    // Returning 0 lets a missing line fail the callers' check for 6 numbers, just as a cut-off
    // line does.
    if (at == std::string::npos) return 0;
    // Reading stops at the first number that does not parse, and the later elements keep their old
    // values. The callers start from zeros and use the array only after a count of 6.
    return std::sscanf(out.c_str() + at + key.size(), "%lf,%lf,%lf,%lf,%lf,%lf", &xyzRpy[0], &xyzRpy[1], &xyzRpy[2],
                       &xyzRpy[3], &xyzRpy[4], &xyzRpy[5]);
}

TEST_F(ToolChain, DetectionToolAgreesWithTheRenderersTruth)
{
    // The frames are numbered into seq/, and the renderer writes truth.txt beside them.
    const ToolRun render = runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " +
                                                      dir->path("scene.txt") + " -o " + dir->path("seq/%04d.png"));
    ASSERT_EQ(render.status, 0) << render.err;
    std::vector<TruthRecord> truth;
    std::string error;
    ASSERT_TRUE(loadTruth(dir->path("seq/truth.txt"), truth, error)) << error;
    // 12 frames times 2 markers. A marker outside the image still has its record, with inside set
    // to false.
    ASSERT_EQ(truth.size(), 24u);

    // The order of the --pattern options sets the ids: p0 becomes 0 and p1 becomes 1. The mapping
    // from names to ids below depends on it.
    const ToolRun detect = runTool(
        "markerdetect", "--camera " + dir->path("cam.dat") + " --pattern " + dir->path("p0.patt") + " --pattern " +
                            dir->path("p1.patt") + " --draw " + dir->path("drawn") + " " + dir->path("seq/%04d.png"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    EXPECT_NE(detect.err.find("12 frame(s)"), std::string::npos) << detect.err;
    const std::vector<DetectLine> found = parseDetections(detect.out);

    int expected = 0, matched = 0;
    for (const TruthRecord& t : truth) {
        // A marker that has left the image cannot be asked for, so it counts neither as expected
        // nor as matched.
        if (!t.inside) continue;
        ++expected;
        const int id = t.name == "alpha" ? 0 : 1;
        const double width = id == 0 ? 80 : 60;
        for (const DetectLine& d : found) {
            // There is no break after a match: a second detection of the same marker in a frame
            // raises matched above expected and is caught by the equality below.
            if (d.frame != t.frame || d.id != id) continue;
            ++matched;
            EXPECT_GT(d.cf, 0.8);
            // vertex[(4 - dir) % 4] is the upright upper-left corner; the rest follow clockwise.
            for (int k = 0; k < 4; ++k) {
                // With dir 1, k = 0 reads vertex 3 and k = 1 wraps round to vertex 0. The truth
                // lists its corners from the upright upper-left one, so both sides advance
                // together.
                const double* v = d.vertex[(4 - d.dir + k) % 4];
                EXPECT_LT(std::hypot(v[0] - t.ideal[k][0], v[1] - t.ideal[k][1]), 0.5)
                    << t.name << " frame " << t.frame << " corner " << k;
            }
            // The tool computes the pose for the default width of 80 mm: scale for beta.
            const double scale = width / 80;
            const double distance = std::hypot(t.pose[0][3], t.pose[1][3], t.pose[2][3]);
            const double dt = std::hypot(d.pose[0][3] * scale - t.pose[0][3], d.pose[1][3] * scale - t.pose[1][3],
                                         d.pose[2][3] * scale - t.pose[2][3]);
            // The tolerance is 1 percent of the distance, 6 mm at 600 mm, because the depth error
            // of a single marker grows as it moves away.
            EXPECT_LT(dt, 0.01 * distance) << t.name << " frame " << t.frame;
            EXPECT_LT(rotationErrorDeg(d.pose, t.pose), 1.5) << t.name << " frame " << t.frame;
        }
    }
    // Guards against an empty success: if the truth called most markers outside, the loop would
    // compare little and still pass.
    EXPECT_GE(expected, 20);
    EXPECT_EQ(matched, expected);
    // A negative id marks a square that fitted no given pattern, for instance one seen in the
    // checkered background.
    for (const DetectLine& d : found) EXPECT_GE(d.id, 0) << "frame " << d.frame << ": a marker with no pattern";

    // Drawn frames: one per frame, showing something over the rendered picture.
    for (int f = 0; f < 12; ++f) {
        // The buffer is used twice in a round: first for the drawn frame, with five digits, then
        // for the rendered one, with four.
        char name[64];
        std::snprintf(name, sizeof name, "drawn/frame_%05d.png", f);
        const cv::Mat drawn = cv::imread(dir->path(name));
        std::snprintf(name, sizeof name, "seq/%04d.png", f);
        const cv::Mat frame = cv::imread(dir->path(name));
        ASSERT_FALSE(drawn.empty()) << name;
        // The L1 norm adds up the differences of all pixels and channels, so it is zero if the
        // tool only copied the frame.
        EXPECT_GT(cv::norm(drawn, frame, cv::NORM_L1), 1000) << name;
    }
}

TEST_F(ToolChain, RenderedFilesEqualTheInProcessRender)
{
    // --first selects scene frames but the files are numbered from 0, so one/00.png holds frame 5
    // and one/01.png frame 6.
    const ToolRun render =
        runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " + dir->path("scene.txt") + " -o " +
                                   dir->path("one/%02d.png") + " --first 5 --count 2");
    ASSERT_EQ(render.status, 0) << render.err;
    CameraParam cam;
    ASSERT_EQ(cameraParamLoad(dir->path("cam.dat").c_str(), &cam), 0);
    SceneScript script;
    std::string error;
    ASSERT_TRUE(loadSceneScript(dir->path("scene.txt"), script, error)) << error;
    Scene scene;
    // The folder is passed along because the script names its pictures without a path.
    ASSERT_TRUE(scene.load(script, dir->root().string(), cam, 4, error)) << error;
    for (int i = 0; i < 2; ++i) {
        const cv::Mat file = cv::imread(dir->path("one/0" + std::to_string(i) + ".png"));
        ASSERT_FALSE(file.empty());
        // PNG is lossless, so a norm of 0 is possible, but only if the noise is the same on each
        // rendering of a frame. Noise that depended on anything beyond the scene and the frame
        // number would break this.
        EXPECT_EQ(cv::norm(file, scene.render(5 + i, nullptr), cv::NORM_INF), 0) << i;
    }
    // --count 2 must end after files 00 and 01; a third file would mean one frame too many.
    EXPECT_FALSE(std::filesystem::exists(dir->path("one/02.png")));
}

TEST_F(ToolChain, VideoFileRoundTrip)
{
    const ToolRun render = runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " +
                                                      dir->path("scene.txt") + " -o " + dir->path("clip.avi"));
    ASSERT_EQ(render.status, 0) << render.err;
    // For a video the truth takes the name of the clip, where a numbered sequence has truth.txt in
    // its folder.
    EXPECT_TRUE(std::filesystem::exists(dir->path("clip.truth.txt")));
    const ToolRun detect =
        runTool("markerdetect", "--known --camera " + dir->path("cam.dat") + " --pattern " + dir->path("p0.patt") +
                                    " --pattern " + dir->path("p1.patt") + " " + dir->path("clip.avi"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    EXPECT_NE(detect.err.find("12 frame(s)"), std::string::npos) << detect.err;
    std::map<int, int> perFrame;
    // Lines are counted by frame, so the size of the map is the number of frames with at least one
    // detection, however many markers each shows.
    for (const DetectLine& d : parseDetections(detect.out)) ++perFrame[d.frame];
    EXPECT_EQ(perFrame.size(), 12u);  // alpha is in every frame, also after JPEG compression
}

TEST_F(ToolChain, DetectionToolPrintsThePoseTheViewerWouldShow)
{
    // Marker alpha is hidden for frames 8..11 (a hand over it), then seen again elsewhere.
    writeFile(dir->path("held.txt"),
              "frames 16\nnoise 2\nmarker alpha pattern p0.png 80\n"
              "pose 0 alpha -40 10 600  10 0 20\nhide 8 alpha\n"
              "pose 12 alpha 90 -30 650  10 0 20\n");
    const ToolRun render = runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " +
                                                      dir->path("held.txt") + " -o " + dir->path("held/%04d.png"));
    ASSERT_EQ(render.status, 0) << render.err;
    // The test relies on the four covered frames fitting into the 500 ms hold: the state must be
    // "held" and the opacity still 1, with the fade not yet begun.
    const ToolRun detect =
        runTool("markerdetect", "--camera " + dir->path("cam.dat") + " --pattern " + dir->path("p0.patt") +
                                    " --smooth --hold-ms 500 --fade-ms 100 " + dir->path("held/%04d.png"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    std::map<int, std::pair<std::string, std::vector<double>>> shown;  // frame -> state, pose
    for (const ShownLine& line : parseShownLines(detect.out)) {
        EXPECT_EQ(line.id, 0);
        EXPECT_DOUBLE_EQ(line.opacity, 1.0) << line.frame;
        shown[line.frame] = {line.state, line.pose};
    }
    // One entry for each of the 16 frames, the covered ones included. Checking this first matters
    // because operator[] below would quietly add empty entries for missing frames.
    ASSERT_EQ(shown.size(), 16u) << detect.out;
    for (int f = 0; f < 16; ++f) {
        const bool covered = f >= 8 && f <= 11;
        EXPECT_EQ(shown[f].first, covered ? "held" : "seen") << "frame " << f;
        // Exact equality of the numbers is intended: a held pose is the one shown in frame 7,
        // repeated and not smoothed or predicted further.
        if (covered) { EXPECT_EQ(shown[f].second, shown[7].second) << "frame " << f << " keeps the last pose"; }
    }
    // Seen again 130 mm away: shown there at once.
    EXPECT_NEAR(shown[12].second[3], 90, 3);
    EXPECT_NEAR(shown[12].second[11], 650, 10);
    // Without the options the output is as before: no shown lines.
    const ToolRun plain = runTool("markerdetect", "--camera " + dir->path("cam.dat") + " --pattern " +
                                                      dir->path("p0.patt") + " " + dir->path("held/%04d.png"));
    EXPECT_EQ(plain.out.find("shown"), std::string::npos);
}

TEST_F(ToolChain, BoardLayoutLearnedFromAVideoThenShownWhileAMemberIsHidden)
{
    // Both markers on one card, 120 mm apart along the card's x; alpha is hidden from frame 8.
    writeFile(dir->path("card.txt"),
              "frames 14\nnoise 2\nmarker alpha pattern p0.png 80\nmarker beta pattern p1.png 80\n"
              "pose 0 alpha -60 10 600  25 0 0\npose 0 beta 60 10 600  25 0 0\nhide 8 alpha\n");
    const ToolRun render = runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " +
                                                      dir->path("card.txt") + " -o " + dir->path("card/%04d.png"));
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string patterns = " --pattern " + dir->path("p0.patt") + " --pattern " + dir->path("p1.patt");
    // --markers gives the two patterns the numbers 3 and 4, and --board names the section. Values
    // other than 1 and 2 show that the options really reach the output.
    const ToolRun learn =
        runTool("boardlearn", "--camera " + dir->path("cam.dat") + patterns + " --width 80 --markers 3,4 --board 2 " +
                                  dir->path("card/%04d.png"));
    ASSERT_EQ(learn.status, 0) << learn.err;
    // Alpha is hidden from frame 8, so only frames 0 to 7 show both markers together and can tell
    // their relation.
    EXPECT_NE(learn.err.find("marker 4 seen with marker 3 in 8"), std::string::npos) << learn.err;
    // The first marker is the card's origin, so its pose is exactly zero and can be compared as
    // text. The text stops after "POSE4=" because the numbers that follow are measured.
    ASSERT_EQ(learn.out.rfind("[BOARD2]\nMARKERS=3,4\nPOSE3=0.00,0.00,0.00,0.000,0.000,0.000\nPOSE4=", 0), 0u)
        << learn.out;
    double pose[6] = {};
    ASSERT_EQ(readMemberPose(learn.out, 4, pose), 6);
    // Beta at x 60 less alpha at x -60 gives 120. Both have the same tilt, about the x axis, so no
    // other offset or turn remains.
    const double want[6] = {120, 0, 0, 0, 0, 0};
    // One still view only: looser than a layout learned from several sides.
    EXPECT_NE(learn.err.find("seen from one side only"), std::string::npos) << learn.err;
    // One tolerance serves for both units: 1 mm for the first three values, 1 degree for the
    // angles.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(pose[i], want[i], 1.0) << learn.out;

    // markerdetect with the card (its markers numbered as the patterns): alpha keeps a shown
    // pose from the card while it is hidden.
    std::string card = learn.out;
    // Each pair replaces the first occurrence of its text. The prefix check above has proved that
    // all four are present; with one missing, find would return npos and replace would throw.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"[BOARD2]", "[BOARD1]"},
                                   {"MARKERS=3,4", "MARKERS=1,2"},
                                   {"POSE3=", "POSE1="},
                                   {"POSE4=", "POSE2="}})
        card.replace(card.find(from), from.size(), to);
    writeFile(dir->path("card.ini"), card);
    // No --width is given: the tool's default of 80 mm fits both markers of this card, unlike beta
    // in the shared scene.
    const ToolRun detect = runTool("markerdetect", "--camera " + dir->path("cam.dat") + patterns + " --board " +
                                                       dir->path("card.ini") + " " + dir->path("card/%04d.png"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    std::map<int, std::vector<double>> alpha;
    for (const ShownLine& line : parseShownLines(detect.out)) {
        // A hidden alpha is expected as "seen", not "held", because beta is still visible and the
        // card's layout yields alpha's pose from it.
        EXPECT_EQ(line.state, "seen") << line.frame;
        if (line.id == 0) alpha[line.frame] = line.pose;
    }
    ASSERT_EQ(alpha.size(), 14u) << detect.out;
    // In frames 8 to 13 alpha is invisible, so these values can come only from beta and the
    // learned offset. They must still land on alpha's place in the script, x -60 and z 600.
    for (int f = 8; f < 14; ++f) {
        EXPECT_NEAR(alpha[f][3], -60, 2) << "frame " << f;
        EXPECT_NEAR(alpha[f][11], 600, 5) << "frame " << f;
    }
    // A file without boards is refused.
    writeFile(dir->path("noboard.ini"), "[MARKER]\nNUM=2\n");
    const ToolRun none = runTool("markerdetect", "--camera " + dir->path("cam.dat") + patterns + " --board " +
                                                     dir->path("noboard.ini") + " " + dir->path("card/%04d.png"));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no [BOARDb] section"), std::string::npos) << none.err;
    // Without any --pattern there is no pair to relate. This is an error of the command line,
    // hence status 2, whereas the file without boards above gives 1.
    const ToolRun usage = runTool("boardlearn", "--camera " + dir->path("cam.dat") + " " + dir->path("card/%04d.png"));
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("two --pattern files"), std::string::npos) << usage.err;
}

TEST_F(ToolChain, BoardLayoutLearnedFromSeveralSidesIsWithinHalfAMillimetreAndAFifthOfADegree)
{
    // A card of three markers: beta 120 mm along the card's x from alpha, gamma 110 mm down it
    // and turned a quarter. Filmed as a user would: head on, tilted left, right, up and down,
    // and farther off, five frames of each with a little drift, sensor noise 2.
    ASSERT_TRUE(cv::imwrite(dir->path("p2.png"), patternPicture(42, 64)));
    // The suite's setup makes only two patterns, so the third marker's files are added here, from
    // another picture number.
    ASSERT_EQ(runTool("patternmaker", dir->path("p2.png") + " -o " + dir->path("p2.patt")).status, 0);
    struct Member {
        const char* name;
        double x, y, turn;  // on the card: mm, mm, degrees about its z
    };
    // Alpha comes first and sits at the origin, because the learned layout is expressed relative
    // to the first marker. The others' entries can then serve directly as the wanted result.
    const Member members[] = {{"alpha", 0, 0, 0}, {"beta", 120, 0, 0}, {"gamma", 0, -110, 90}};
    struct View {
        double rx, ry, rz, distanceMm;
    };
    // Six views of five frames each give the 30 frames announced in the script's header; changing
    // either number means changing the header and the "30 view(s)" texts below.
    const View views[] = {{0, 0, 0, 520},   {30, 0, 10, 560},   {-30, 0, -10, 560},
                          {0, 30, 20, 560}, {0, -30, -20, 560}, {20, 20, 0, 750}};
    std::ostringstream script;
    // Fixed notation with four decimals keeps tiny values out of exponent form and the script's
    // rounding far below the tolerances tested.
    script << std::fixed << std::setprecision(4) << "frames 30\nnoise 2\n";
    for (int m = 0; m < 3; ++m) script << "marker " << members[m].name << " pattern p" << m << ".png 80\n";
    int frame = 0;
    for (const View& v : views) {
        // frame advances with k but is not reset for the next view, so the poses are numbered 0 to
        // 29 without a gap.
        for (int k = 0; k < 5; ++k, ++frame) {
            // The drift within a view: by k = 4 the angles have moved by 4, -2.8 and 2 degrees.
            const cv::Vec3d angles(v.rx + k, v.ry - 0.7 * k, v.rz + 0.5 * k);
            const cv::Matx33d R = markerRotation(angles);
            // The card's middle near the optical axis.
            const cv::Vec3d origin = cv::Vec3d(3.0 * k, -2.0 * k, v.distanceMm) - R * cv::Vec3d(60, -55, 0);
            for (const Member& m : members) {
                const cv::Vec3d p = origin + R * cv::Vec3d(m.x, m.y, 0);
                // Adding turn to the third angle is right only if markerRotation applies that
                // angle first, about the marker's own z. The sum then equals the card's rotation
                // followed by the member's turn on the card.
                script << "pose " << frame << " " << m.name << " " << p[0] << " " << p[1] << " " << p[2] << " "
                       << angles[0] << " " << angles[1] << " " << angles[2] + m.turn << "\n";
            }
        }
    }
    writeFile(dir->path("sides.txt"), script.str());
    const ToolRun render = runTool("scenerender", "--camera " + dir->path("cam.dat") + " --script " +
                                                      dir->path("sides.txt") + " -o " + dir->path("sides/%04d.png"));
    ASSERT_EQ(render.status, 0) << render.err;
    // Neither --markers nor --board is given, so the markers are numbered from 1 in the order of
    // the patterns: beta is 2 and gamma is 3.
    const ToolRun learn =
        runTool("boardlearn", "--camera " + dir->path("cam.dat") + " --pattern " + dir->path("p0.patt") +
                                  " --pattern " + dir->path("p1.patt") + " --pattern " + dir->path("p2.patt") + " " +
                                  dir->path("sides/%04d.png"));
    ASSERT_EQ(learn.status, 0) << learn.err;
    for (const char* said :
         {"marker 2: 30 view(s) used, spread ", "marker 3: 30 view(s) used, spread ", "seen from directions up to "})
        EXPECT_NE(learn.err.find(said), std::string::npos) << said << "\n" << learn.err;
    // The warning that the single still view earned in the previous test must be absent once the
    // card has been tilted in several directions.
    EXPECT_EQ(learn.err.find("one side only"), std::string::npos) << learn.err;
    // Starts at 1 because alpha is the origin and has nothing to measure.
    for (int m = 1; m < 3; ++m) {
        const std::string key = "POSE" + std::to_string(m + 1) + "=";
        ASSERT_NE(learn.out.find(key), std::string::npos) << learn.out;
        double xyzRpy[6] = {};
        ASSERT_EQ(readMemberPose(learn.out, m + 1, xyzRpy), 6);
        const double want[6] = {members[m].x, members[m].y, 0, 0, 0, members[m].turn};
        double learned[3][4], truth[3][4];
        // Both poses pass through the same conversion, so the comparison is of one overall angle.
        // Comparing roll, pitch and yaw one by one would let small errors in each add up
        // unnoticed.
        boardPoseFromXyzRpy(xyzRpy, learned);
        boardPoseFromXyzRpy(want, truth);
        EXPECT_LT(std::hypot(xyzRpy[0] - want[0], xyzRpy[1] - want[1], xyzRpy[2] - want[2]), 0.5) << learn.out;
        EXPECT_LT(rotationErrorDeg(learned, truth), 0.2) << learn.out;
    }
}

TEST_F(ToolChain, BadInputIsRefusedClearly)
{
    writeFile(dir->path("bad.txt"), "marker a pattern p0.png 80\npose 0 a 0 0 500 0 0\n");
    // The script itself is well formed; only the picture it names does not exist.
    writeFile(dir->path("missing.txt"), "marker a pattern nothing.png 80\npose 0 a 0 0 500 0 0 0\n");
    writeFile(dir->path("short.dat"), "abc");
    // Begins with a space, so the failure messages can print tool and arguments one after the
    // other.
    const std::string cam = " --camera " + dir->path("cam.dat");
    struct Case {
        const char* tool;
        std::string args;
        // 2 for a missing option or an option value out of range, 1 for files and output names
        // that cannot be used.
        int status;
        std::string expect;
    };
    // The cases that name seq/ do not test those frames: the text they expect is about the pattern
    // file, the camera file or the option, so that problem has to be reported first.
    const Case cases[] = {
        {"scenerender", cam + " --script " + dir->path("bad.txt") + " -o " + dir->path("x/%d.png"), 1, "bad.txt:2:"},
        {"scenerender", cam + " --script " + dir->path("missing.txt") + " -o " + dir->path("x/%d.png"), 1,
         "nothing.png"},
        {"scenerender", cam + " --script " + dir->path("scene.txt") + " -o " + dir->path("x.png"), 1,
         "one image holds one frame"},
        {"scenerender", cam + " --script " + dir->path("scene.txt") + " -o " + dir->path("x/%d%d.png"), 1,
         "one integer field"},
        {"scenerender", cam + " --script " + dir->path("scene.txt") + " -o " + dir->path("x.gif"), 1,
         "unknown output kind"},
        {"scenerender",
         " --camera " + dir->path("short.dat") + " --script " + dir->path("scene.txt") + " -o " + dir->path("x.avi"), 1,
         "short.dat"},
        {"scenerender", cam + " -o " + dir->path("x.avi"), 2, "--script"},
        {"markerdetect", cam + " --pattern " + dir->path("nothing.patt") + " " + dir->path("seq/%04d.png"), 1,
         "nothing.patt"},
        {"markerdetect", cam + " --pattern " + dir->path("p0.patt") + " " + dir->path("nothing.avi"), 1, "nothing.avi"},
        {"markerdetect", " --camera " + dir->path("short.dat") + " " + dir->path("seq/%04d.png"), 1, "short.dat"},
        {"markerdetect", cam + " --threshold 300 " + dir->path("seq/%04d.png"), 2, "--threshold"},
        {"markerdetect", cam + " --threshold autox " + dir->path("seq/%04d.png"), 2, "0..255 or auto"},
        {"markerdetect", cam + " --hold-ms -1 " + dir->path("seq/%04d.png"), 2, "--hold-ms"},
        {"markerdetect", cam + " --fade-ms 2.5 " + dir->path("seq/%04d.png"), 2, "--fade-ms"},
        {"markerdetect", cam + " --min-cutoff 0 " + dir->path("seq/%04d.png"), 2, "--min-cutoff"},
        {"markerdetect", cam + " --beta x " + dir->path("seq/%04d.png"), 2, "beta"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.tool, c.args);
        EXPECT_EQ(run.status, c.status) << c.tool << c.args;
        // The status alone would not tell one refusal from another, so the message must also name
        // the culprit: a file, an option or a rule.
        EXPECT_NE(run.err.find(c.expect), std::string::npos) << c.tool << c.args << " -> " << run.err;
    }
}

}  // namespace
