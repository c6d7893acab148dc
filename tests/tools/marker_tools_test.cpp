/*
 * Runs the pattern maker and the marker printer as a user would, through runTool, and judges them
 * by exit status, error text and the files they leave behind. The usual path is a generated
 * picture saved as PNG, turned by the tool into a .patt file and read back with loadPatternFile
 * for comparison. A printed marker and two simulated photos go the longer way round and are held
 * against the pattern made directly from the same picture. Each test works in a ScratchDir of its
 * own, so the tests share no files and need no order.
 */
#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace toolstest;

namespace {

// Mean absolute difference of the upright orientations of a and b's orientation turn.
double meanDifference(const Pattern& a, const Pattern& b, int turn = 0)
{
    // The sum runs over 3 channels of 16 x 16 cells, so dividing by 768 gives grey levels per
    // sample: a result of 25 means the two patterns are 25 of 255 levels apart on average. Only b
    // is turned; a is read in orientation 0.
    double sum = 0;
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                sum += std::abs(int(a.brightness[0][ch][r][c]) - int(b.brightness[turn][ch][r][c]));
    return sum / (3 * 256);
}

// The photo tests' inputs: the camera as dir/cam.dat, the picture as dir/p.png and the pattern
// the tool makes of it as dir/p.patt.
void saveCameraAndPattern(const ScratchDir& dir, const CameraParam& cam, const cv::Mat& picture)
{
    // A failing ASSERT here leaves only this helper, not the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them from going on without
    // the files.
    ASSERT_EQ(cameraParamSave(dir.path("cam.dat").c_str(), cam), 0);
    ASSERT_TRUE(cv::imwrite(dir.path("p.png"), picture));
    ASSERT_EQ(runTool("patternmaker", dir.path("p.png") + " -o " + dir.path("p.patt")).status, 0);
}

// The pattern maker's arguments that sample dir/photo.png through the saved camera into dir/q.patt.
std::string photoArguments(const ScratchDir& dir)
{
    // The threshold is left out on purpose of the callers: one runs these arguments as they are
    // and again with " --threshold AUTO" appended. Output goes to q.patt so that the reference
    // p.patt stays intact.
    return "--photo " + dir.path("photo.png") + " --camera " + dir.path("cam.dat") + " -o " + dir.path("q.patt");
}

TEST(PatternMakerTool, PictureBecomesItsSixteenCells)
{
    ScratchDir dir("patternmaker");
    const cv::Mat picture = patternPicture(11, 64);
    ASSERT_TRUE(cv::imwrite(dir.path("p.png"), picture));
    const ToolRun run = runTool("patternmaker", dir.path("p.png") + " -o " + dir.path("p.patt"));
    ASSERT_EQ(run.status, 0) << run.err;
    // brightness is indexed by orientation, channel, row and column. The channels are in OpenCV's
    // order, blue first, which is why ch can index the Vec3b below directly.
    const Pattern p = loadPatternFile(dir.path("p.patt"));
    // With 64 pixels for 16 cells, a cell is 4 pixels wide and r * 4 + 2 lies inside cell r: cell
    // 15 reads pixel 62. One pixel can stand for the whole cell only while patternPicture paints
    // its cells in one colour.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(p.brightness[0][ch][r][c], picture.at<cv::Vec3b>(r * 4 + 2, c * 4 + 2)[ch]) << r << "," << c;
    // Orientation 1 is the upright pattern turned a quarter counter-clockwise.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(p.brightness[1][0][r][c], p.brightness[0][0][c][15 - r]);
}

TEST(PatternMakerTool, GreyLevelsAreAreaAverages)
{
    ScratchDir dir("patternmaker-grey");
    // 24 px wide: a cell is 1.5 px, so cells straddle pixels and must be weighted.
    cv::Mat picture(24, 24, CV_8UC3, cv::Scalar::all(0));
    // colRange excludes its end, so this paints column 0 alone and the next line column 1 alone.
    // Scalars are blue, green, red, which makes (0, 0, 255) red.
    picture.colRange(0, 1).setTo(cv::Scalar(255, 255, 255));
    picture.colRange(1, 2).setTo(cv::Scalar(0, 0, 255));
    ASSERT_TRUE(cv::imwrite(dir.path("g.png"), picture));
    ASSERT_EQ(runTool("patternmaker", dir.path("g.png") + " -o " + dir.path("g.patt")).status, 0);
    const Pattern p = loadPatternFile(dir.path("g.patt"));
    // Cell 0 spans pixel 0 (white) and half of pixel 1 (red): B = 255 / 1.5, R = 255.
    EXPECT_EQ(p.brightness[0][0][5][0], 170);
    // Red is full in both pixels: (1 + 0.5) * 255 / 1.5 = 255. Row 5 is an arbitrary choice, since
    // the picture is the same in every row.
    EXPECT_EQ(p.brightness[0][2][5][0], 255);
    // Cell 1 spans pixels 1.5 to 3, so only half a pixel of red falls in it: 0.5 * 255 / 1.5 = 85.
    EXPECT_EQ(p.brightness[0][2][5][1], 85);  // the other half of pixel 1
    // Cell 2 begins at pixel 3, past both painted columns, and must stay black.
    EXPECT_EQ(p.brightness[0][0][5][2], 0);
}

TEST(MarkerPrinterTool, PrintsBorderMarginAndResolution)
{
    ScratchDir dir("markerprinter");
    const cv::Mat picture = patternPicture(12, 64);
    ASSERT_TRUE(cv::imwrite(dir.path("p.png"), picture));
    // 51.2 mm at 254 dpi is 512 pixels; the default margin is a quarter: 128 pixels.
    const ToolRun run =
        runTool("markerprinter", dir.path("p.png") + " -o " + dir.path("m.png") + " --size 51.2 --dpi 254");
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat m = cv::imread(dir.path("m.png"), cv::IMREAD_COLOR);
    // 512 pixels of marker plus a 128 pixel margin on both sides make 768.
    ASSERT_EQ(m.cols, 768);
    ASSERT_EQ(m.rows, 768);
    // PNG stores its density in whole pixels per metre. 254 dpi is exactly 10000 of them, so the
    // value survives the file without rounding.
    EXPECT_NEAR(readPngDpi(dir.path("m.png")), 254, 0.01);
    // countNonZero takes one channel only, so reshape(1) lays the three channels side by side.
    // Comparing with 255 marks each sample that is not white, and the count must be 0.
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 0, 768, 128)).reshape(1) != 255), 0);  // margin
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 640, 768, 128)).reshape(1) != 255), 0);
    // The border is a quarter of the marker's 512 pixels, so 128 wide, and starts where the margin
    // ends. That leaves the picture the 256 x 256 square at (256, 256).
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(128, 128, 512, 128)).reshape(1)), 0);  // border
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(128, 128, 128, 512)).reshape(1)), 0);
    cv::Mat inner;
    // 64 to 256 pixels is a whole factor of 4, so nearest-neighbour scaling just repeats pixels
    // and the infinity norm can demand an exact match.
    cv::resize(picture, inner, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(cv::norm(m(cv::Rect(256, 256, 256, 256)), inner, cv::NORM_INF), 0);

    // The printed marker read back by the pattern maker gives the picture's own pattern.
    ASSERT_EQ(runTool("patternmaker", dir.path("p.png") + " -o " + dir.path("p.patt")).status, 0);
    const ToolRun back = runTool("patternmaker", "--marker " + dir.path("m.png") + " -o " + dir.path("m.patt"));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(meanDifference(loadPatternFile(dir.path("p.patt")), loadPatternFile(dir.path("m.patt"))), 0);
    // The same with the threshold chosen from the picture, also when its black is lighter than 100.
    cv::Mat dim;
    // Maps black 0 to 110 and white 255 to 212, so even the border is brighter than the default
    // threshold of 100.
    cv::imread(dir.path("m.png")).convertTo(dim, -1, 0.4, 110);
    ASSERT_TRUE(cv::imwrite(dir.path("dim.png"), dim));
    const ToolRun autoBack =
        runTool("patternmaker", "--marker " + dir.path("dim.png") + " --threshold auto -o " + dir.path("d.patt"));
    ASSERT_EQ(autoBack.status, 0) << autoBack.err;
    Pattern expected = loadPatternFile(dir.path("p.patt"));
    // The expected pattern gets the same mapping as the image. Multiples of 0.4 never end in a
    // half, so lround and OpenCV's own rounding agree; the tolerance of 1.0 is left for the
    // averaging of cells.
    for (auto& o : expected.brightness)
        for (auto& ch : o)
            for (auto& r : ch)
                for (auto& v : r) v = static_cast<std::uint8_t>(std::lround(v * 0.4 + 110));
    EXPECT_LE(meanDifference(expected, loadPatternFile(dir.path("d.patt"))), 1.0);
    // The counterpart of the automatic run: at the fixed threshold the border's 110 does not count
    // as black, and the tool must fail instead of writing some pattern.
    EXPECT_EQ(runTool("patternmaker", "--marker " + dir.path("dim.png") + " -o " + dir.path("e.patt")).status, 1);
}

TEST(PatternMakerTool, PhotoOfATiltedMarkerGivesItsPatternUpright)
{
    ScratchDir dir("patternmaker-photo");
    const CameraParam cam = testCamera();
    const cv::Mat picture = patternPicture(13, 64);
    ASSERT_NO_FATAL_FAILURE(saveCameraAndPattern(dir, cam, picture));

    RenderEffects fx;
    fx.noise = 2;
    ASSERT_TRUE(cv::imwrite(dir.path("photo.png"), renderMarkerFrame(cam, picture, {25, -20, 8}, {30, -20, 420}, fx)));
    const ToolRun run = runTool("patternmaker", photoArguments(dir));
    ASSERT_EQ(run.status, 0) << run.err;
    const Pattern want = loadPatternFile(dir.path("p.patt")), got = loadPatternFile(dir.path("q.patt"));
    const double same = meanDifference(got, want, 0);
    EXPECT_LT(same, 25) << "sampled pattern differs from the picture's";
    // The bound grows with the error of the right orientation: with same at 10, each wrong turn
    // must differ by more than 60. This shows that the tool found which way is up, not merely that
    // the patterns are alike.
    for (int turn = 1; turn < 4; ++turn) EXPECT_GT(meanDifference(got, want, turn), 3 * same + 30) << turn;
}

TEST(PatternMakerTool, PhotoUnderUnevenLightNeedsTheAutomaticThreshold)
{
    ScratchDir dir("patternmaker-uneven");
    const CameraParam cam = testCamera();
    const cv::Mat picture = patternPicture(13, 64);
    ASSERT_NO_FATAL_FAILURE(saveCameraAndPattern(dir, cam, picture));
    // A dim room with a lamp's falloff across the frame: the paper around the marker is
    // darker than 100 everywhere.
    RenderEffects fx;
    fx.gradient = 0.65;
    fx.gradientAngle = 0;
    fx.noise = 2;
    cv::Mat dim;
    // Scaling by 0.55 brings even a full white of 255 down to 140, before the gradient's darkening
    // is counted.
    renderMarkerFrame(cam, picture, {15, -10, 0}, {0, 0, 420}, fx).convertTo(dim, -1, 0.55, 0);
    ASSERT_TRUE(cv::imwrite(dir.path("photo.png"), dim));
    const std::string common = photoArguments(dir);
    const ToolRun fixed = runTool("patternmaker", common);
    EXPECT_EQ(fixed.status, 1);
    EXPECT_NE(fixed.err.find("darker than threshold 100"), std::string::npos) << fixed.err;
    // Upper case here and lower case in the printer test together pin down that the word is
    // accepted in either form.
    const ToolRun automatic = runTool("patternmaker", common + " --threshold AUTO");
    ASSERT_EQ(automatic.status, 0) << automatic.err;
    const Pattern want = loadPatternFile(dir.path("p.patt")), got = loadPatternFile(dir.path("q.patt"));
    // Brightness differs (the photo is dim) but the pattern is the same and upright.
    double worstTurn = 1e9;
    // Keeps the smallest difference of the three wrong turns, the one most easily confused with
    // upright. Only the ranking is tested, because the dim photo adds a brightness offset to each
    // of the differences.
    for (int turn = 1; turn < 4; ++turn) worstTurn = std::min(worstTurn, meanDifference(got, want, turn));
    EXPECT_LT(meanDifference(got, want, 0), worstTurn);
}

TEST(MarkerTools, BadUseIsRefusedClearly)
{
    ScratchDir dir("marker-bad");
    ASSERT_TRUE(cv::imwrite(dir.path("p.png"), patternPicture(1, 32)));
    // A readable picture without any black, so the failure must come from the search for a marker
    // and not from loading.
    ASSERT_TRUE(cv::imwrite(dir.path("white.png"), cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(255))));
    struct Case {
        const char* tool;
        std::string args;
        // 2 stands for a command line that is wrong in itself, 1 for a valid one whose input or
        // output fails.
        int status;
        const char* expect;
    };
    // The size case asks for 2000 / 25.4 * 4800, about 378000 pixels, and must be refused as an
    // option error.
    const Case cases[] = {
        {"patternmaker", dir.path("p.png"), 2, "-o"},
        {"patternmaker", dir.path("none.png") + " -o " + dir.path("x.patt"), 1, "none.png: cannot read"},
        {"patternmaker", "--marker --photo " + dir.path("p.png") + " -o " + dir.path("x.patt"), 2, "--marker/--photo"},
        {"patternmaker", "--marker " + dir.path("white.png") + " -o " + dir.path("x.patt"), 1, "no black border"},
        {"patternmaker", "--photo " + dir.path("white.png") + " -o " + dir.path("x.patt"), 1, "no marker found"},
        {"patternmaker", dir.path("p.png") + " -o /nonexistent-folder/x.patt", 1, "cannot write"},
        {"markerprinter", dir.path("p.png") + " -o " + dir.path("x.png") + " --dpi 0", 2, "--dpi"},
        {"markerprinter", dir.path("p.png") + " -o " + dir.path("x.png") + " --size 2000 --dpi 4800", 2, "pixels wide"},
        {"markerprinter", dir.path("none.png") + " -o " + dir.path("x.png"), 1, "none.png"},
        {"markerprinter", dir.path("p.png") + " -o /nonexistent-folder/x.png", 1, "cannot create"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.tool, c.args);
        EXPECT_EQ(run.status, c.status) << c.tool << " " << c.args;
        // Only a fragment of the message is required, so wording can change around it; the full
        // text is printed when the fragment is missing.
        EXPECT_NE(run.err.find(c.expect), std::string::npos) << c.tool << " " << c.args << " -> " << run.err;
    }
    for (const char* tool : {"patternmaker", "markerprinter", "scenerender", "markerdetect"}) {
        const ToolRun help = runTool(tool, "--help");
        EXPECT_EQ(help.status, 0) << tool;
        // rfind with position 0 can match only at the start, so this is a starts-with test. Help
        // goes to standard output, unlike the refusals above, which are looked for in err.
        EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << tool;
    }
}

}  // namespace
