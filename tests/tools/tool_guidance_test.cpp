// The tools guide a new user: a printed marker given to the pattern maker, designs that
// look alike when turned, stretched pictures, tools run without arguments, and the model
// preview asked for help without a display.

#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace toolstest;

namespace {

// Mean absolute difference of two patterns' cells, grey levels.
double meanDifference(const Pattern& a, const Pattern& b)
{
    const auto* x = &a.brightness[0][0][0][0];
    const auto* y = &b.brightness[0][0][0][0];
    double sum = 0;
    for (std::size_t i = 0; i < sizeof a.brightness; ++i) sum += std::abs(int(x[i]) - int(y[i]));
    return sum / double(sizeof a.brightness);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

double rotationErrorDeg(const double a[3][4], const cv::Matx34d& b)
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b(k, i);
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / CV_PI;
}

// A printed marker (what the marker printer writes) handed to the pattern maker as if it were
// the design: the pattern maker uses the inside, and the detector then reports the marker's
// pose upright. With --keep-border it takes the whole picture, which gives a different pattern.
TEST(PatternMakerGuidance, PrintedMarkerGivesItsDesignAndTheRightPose)
{
    ScratchDir dir("guide-printed");
    const cv::Mat design = patternPicture(31, 64);
    ASSERT_TRUE(cv::imwrite(dir.path("design.png"), design));
    ASSERT_EQ(
        runTool("markerprinter", dir.path("design.png") + " -o " + dir.path("printed.png") + " --size 60 --dpi 150")
            .status,
        0);
    ASSERT_EQ(runTool("patternmaker", dir.path("design.png") + " -o " + dir.path("design.patt")).status, 0);

    const ToolRun run = runTool("patternmaker", dir.path("printed.png") + " -o " + dir.path("printed.patt"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "still has the black border")) << run.out;
    EXPECT_TRUE(contains(run.out, "--keep-border")) << run.out;
    // The printer scales the design by a non-integer factor: cell edges move a little.
    EXPECT_LT(meanDifference(loadPatternFile(dir.path("printed.patt")), loadPatternFile(dir.path("design.patt"))), 8);

    // The same with the border at the picture's edge (no white margin around it).
    ASSERT_EQ(runTool("markerprinter",
                      dir.path("design.png") + " -o " + dir.path("edge.png") + " --size 60 --dpi 150 --margin 0")
                  .status,
              0);
    const ToolRun edge = runTool("patternmaker", dir.path("edge.png") + " -o " + dir.path("edge.patt"));
    ASSERT_EQ(edge.status, 0) << edge.err;
    EXPECT_TRUE(contains(edge.out, "still has the black border")) << edge.out;
    EXPECT_LT(meanDifference(loadPatternFile(dir.path("edge.patt")), loadPatternFile(dir.path("design.patt"))), 8);

    const ToolRun kept =
        runTool("patternmaker", "--keep-border " + dir.path("printed.png") + " -o " + dir.path("kept.patt"));
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_FALSE(contains(kept.out, "black border")) << kept.out;
    EXPECT_GT(meanDifference(loadPatternFile(dir.path("kept.patt")), loadPatternFile(dir.path("design.patt"))), 40);

    // A camera frame of the marker turned 30 degrees on the desk and tilted.
    const CameraParam cam = testCamera();
    ASSERT_EQ(cameraParamSave(dir.path("cam.dat").c_str(), cam), 0);
    RenderEffects fx;
    fx.noise = 1.5;
    std::vector<MarkerTruth> truth;
    ASSERT_TRUE(
        cv::imwrite(dir.path("frame.png"), renderMarkerFrame(cam, design, {20, -15, 30}, {20, -10, 450}, fx, &truth)));
    ASSERT_EQ(truth.size(), 1u);

    const ToolRun detect = runTool("markerdetect", "--frames 1 --camera " + dir.path("cam.dat") + " --pattern " +
                                                       dir.path("printed.patt") + " " + dir.path("frame.png"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    const std::vector<DetectLine> found = parseDetections(detect.out);
    ASSERT_EQ(found.size(), 1u) << detect.out;
    EXPECT_EQ(found[0].id, 0);
    EXPECT_GT(found[0].cf, 0.9);
    EXPECT_LT(rotationErrorDeg(found[0].pose, truth[0].pose), 1.5) << detect.out;
}

// Designs that look alike after a quarter or half turn, a plain one and a stretched one are
// made all the same, with a warning that gives what was measured.
TEST(PatternMakerGuidance, WarnsAboutTurnsPlainAndStretchedPictures)
{
    ScratchDir dir("guide-warn");
    cv::Mat plus(64, 64, CV_8UC3, cv::Scalar::all(255));  // the same after every quarter turn
    plus(cv::Rect(24, 4, 16, 56)).setTo(cv::Scalar::all(0));
    plus(cv::Rect(4, 24, 56, 16)).setTo(cv::Scalar::all(0));
    cv::Mat bars(64, 64, CV_8UC3, cv::Scalar::all(255));  // the same after a half turn only
    bars(cv::Rect(4, 4, 40, 12)).setTo(cv::Scalar::all(0));
    bars(cv::Rect(20, 48, 40, 12)).setTo(cv::Scalar::all(0));
    const cv::Mat grey(64, 64, CV_8UC3, cv::Scalar::all(128));
    cv::Mat wide;
    cv::resize(patternPicture(5, 64), wide, cv::Size(96, 64), 0, 0, cv::INTER_NEAREST);
    struct Case {
        const char* name;
        cv::Mat picture;
        std::vector<std::string> expect;  // parts of the warnings
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"plus", plus, {"quarter turn (similarity 1.00 of 1)", "half turn (similarity 1.00 of 1)"}, {"not square"}},
        {"bars", bars, {"half turn (similarity 1.00 of 1)"}, {"quarter turn", "not square"}},
        {"grey", grey, {"the design is plain"}, {"turn"}},
        {"wide", wide, {"is 96x64, not square: it is stretched to a square"}, {"turn"}},
        {"asymmetric", patternPicture(6, 64), {}, {"warning"}},
    };
    for (const Case& c : cases) {
        const std::string picture = dir.path(std::string(c.name) + ".png");
        ASSERT_TRUE(cv::imwrite(picture, c.picture));
        const ToolRun run = runTool("patternmaker", picture + " -o " + dir.path(std::string(c.name) + ".patt"));
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(std::filesystem::exists(dir.path(std::string(c.name) + ".patt"))) << c.name;
        for (const std::string& e : c.expect) EXPECT_TRUE(contains(run.err, e)) << c.name << ": " << run.err;
        for (const std::string& a : c.absent) EXPECT_FALSE(contains(run.err, a)) << c.name << ": " << run.err;
        EXPECT_FALSE(contains(run.out, "black border")) << c.name << ": " << run.out;
    }
}

// The similarity is the detector's measure: 1 for a turn that looks the same, low otherwise.
TEST(PatternMakerGuidance, TurnSimilarityOfKnownDesigns)
{
    const Pattern asymmetric = patternFromPicture(patternPicture(7, 64));
    EXPECT_DOUBLE_EQ(turnSimilarity(asymmetric, 0), 1.0);
    for (int turn = 1; turn < 4; ++turn) EXPECT_LT(turnSimilarity(asymmetric, turn), 0.5) << turn;
    const Pattern plain = patternFromPicture(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(200)));
    EXPECT_TRUE(std::isnan(turnSimilarity(plain, 1)));
}

// The demo's own designs are taken as designs: no border found, nothing to warn about.
TEST(PatternMakerGuidance, DemoDesignsPassWithoutRemarks)
{
    ScratchDir dir("guide-demo");
    ASSERT_EQ(runTool("demoassets", dir.root().string()).status, 0);
    for (const char* design : {"kestrel", "plover", "arrow"}) {
        const ToolRun run = runTool("patternmaker", dir.path(std::string("designs/") + design + ".png") + " -o " +
                                                        dir.path(std::string(design) + ".patt"));
        EXPECT_EQ(run.status, 0) << design << ": " << run.err;
        EXPECT_EQ(run.err, "") << design;
        EXPECT_FALSE(contains(run.out, "black border")) << design << ": " << run.out;
    }
}

// Run without arguments, every tool says what is missing on its first line, then its usage.
TEST(ToolGuidance, NoArgumentsSayWhatIsMissingThenUsage)
{
    struct Case {
        const char* tool;
        const char* missing;  // part of the first line
    };
    const Case cases[] = {
        {"patternmaker", "no PICTURE"},   {"markerprinter", "PATTERN_PICTURE"}, {"camparam", "no mode given"},
        {"scenerender", "--camera"},      {"markerdetect", "--camera"},         {"demoassets", "no OUTDIR"},
        {"mqopreview", "no model given"}, {"boardlearn", "--camera"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.tool, "");
        EXPECT_EQ(run.status, 2) << c.tool;
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_EQ(first.rfind(std::string(c.tool) + ": ", 0), 0u) << c.tool << ": " << run.err;
        EXPECT_TRUE(contains(first, c.missing)) << c.tool << ": " << run.err;
        const std::string rest = run.err.substr(first.size());
        EXPECT_TRUE(contains(rest, "sage:")) << c.tool << ": usage missing after the first line: " << run.err;
    }
}

// The preview answers --help and argument errors without a display.
TEST(ToolGuidance, PreviewHelpAndErrorsNeedNoDisplay)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    ::unsetenv("DISPLAY");
    const ToolRun help = runTool("mqopreview", "--help");
    const ToolRun bad = runTool("mqopreview", "--frames");
    const ToolRun unknown = runTool("mqopreview", "--colour red model.mqo");
    const ToolRun missing = runTool("mqopreview", "/nonexistent/clip");
    ScratchDir dir("guide-preview");
    std::ofstream(dir.path("one.mqo")) << "Metasequoia Document\nEof\n";
    const ToolRun noDisplay = runTool("mqopreview", dir.path("one.mqo"));
    if (saved) ::setenv("DISPLAY", display.c_str(), 1);

    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: mqopreview", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "mqopreview: --frames needs a value")) << bad.err;
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(contains(unknown.err, "mqopreview: unknown option --colour")) << unknown.err;
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(
        contains(missing.err, "no such file, and no numbered clip /nonexistent/clip0000.mqo or /nonexistent/clip0.mqo"))
        << missing.err;
    EXPECT_EQ(noDisplay.status, 1);
    EXPECT_TRUE(contains(noDisplay.err, "no display (DISPLAY is not set)")) << noDisplay.err;
}

}  // namespace
