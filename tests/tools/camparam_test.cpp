/*
 * Runs the camparam command and judges it by its exit status, the text it prints and the camera
 * file it leaves. Files go into a ScratchDir, and a written camera is read back through
 * cameraParamLoad. A camera given by its numbers must come back equal. One converted from an
 * OpenCV calibration or fitted to rendered chessboard pictures is judged mainly by where it places
 * points in the image, because slightly different parameters can describe nearly the same view.
 */
#include "toolkit/camera_fit.h"
#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"
#include "test_camera.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

using namespace toolstest;

namespace {

// Takes ideal pixel coordinates, as the camera matrix alone gives them, and returns the pixel with
// the lens distortion applied.
cv::Point2d observedOf(const CameraParam& c, double x, double y)
{
    cv::Point2d o;
    cameraIdealToObserved(c, x, y, &o.x, &o.y);
    return o;
}

TEST(CamParamTool, MakeWritesAFileThatReadsBackEqual)
{
    ScratchDir dir("camparam-make");
    const std::string file = dir.path("cam.dat");
    const ToolRun run = runTool("camparam",
                                "make --size 640x480 --focal 650 --focal-y 645 --centre 320.25,241 "
                                "--distortion 318.5,263.5,26.2,1.0127 -o " +
                                    file);
    ASSERT_EQ(run.status, 0) << run.err;
    CameraParam c;
    ASSERT_EQ(cameraParamLoad(file.c_str(), &c), 0);
    // The four --distortion numbers land in dist in the order typed: centre x and y, then 26.2 and
    // the scale 1.0127. The two focal lengths differ, so a mix-up of the axes would show.
    expectSameCamera(c, makeTestCamera(640, 480, {{650, 0, 320.25, 0}, {0, 645, 241, 0}, {0, 0, 1, 0}},
                                       {318.5, 263.5, 26.2, 1.0127}));

    const ToolRun show = runTool("camparam", "show " + file);
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("640"), std::string::npos);
    EXPECT_NE(show.out.find("26.2"), std::string::npos);
}

TEST(CamParamTool, BadUseIsRefusedClearly)
{
    ScratchDir dir("camparam-bad");
    // Status 2 stands for a command line that is refused, 1 for an input file that cannot be read;
    // expect is text that must appear on the error stream.
    struct Case {
        std::string args;
        int status;
        const char* expect;
    };
    const Case cases[] = {
        {"make --size 640 --focal 600 -o " + dir.path("a.dat"), 2, "--size"},
        {"make --size 640x480 --focal -1 -o " + dir.path("a.dat"), 2, "--focal"},
        {"make --size 640x480 --focal 600 --distortion 1,2,3 -o " + dir.path("a.dat"), 2, "--distortion"},
        {"make --size 640x480 --focal abc -o " + dir.path("a.dat"), 2, "--focal needs a number"},
        {"show " + dir.path("missing.dat"), 1, "missing.dat"},
        {"opencv " + dir.path("missing.yml") + " -o " + dir.path("a.dat"), 1, "missing.yml"},
        {"chessboard --board 9x6 --square 25 -o " + dir.path("a.dat") + " " + dir.path("nope.png"), 1, "nope.png"},
        {"fly -o " + dir.path("a.dat"), 2, "unknown mode"},
        {"make --size 640x480 --focal 600 --bogus 1 -o " + dir.path("a.dat"), 2, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool("camparam", c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.err.find(c.expect), std::string::npos) << c.args << " -> " << run.err;
    }
    // The failing commands that name an output all name a.dat, so this one check shows that none
    // of them left a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.dat")));
    const ToolRun help = runTool("camparam", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage"), std::string::npos);
}

TEST(CamParamTool, OpenCvCalibrationConvertsWithASmallFitError)
{
    ScratchDir dir("camparam-opencv");
    const std::string yml = dir.path("calib.yml");
    const cv::Matx33d K(610, 0, 322, 0, 612, 236, 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << -0.12, 0, 0, 0, 0);
    {
        // The inner block ends the life of fs, which flushes and closes the file before the tool
        // opens it.
        cv::FileStorage fs(yml, cv::FileStorage::WRITE);
        fs << "image_width" << 640 << "image_height" << 480;
        fs << "camera_matrix" << cv::Mat(K) << "distortion_coefficients" << D;
    }
    const std::string out = dir.path("cam.dat");
    const ToolRun run = runTool("camparam", "opencv " + yml + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("rms"), std::string::npos);
    CameraParam c;
    ASSERT_EQ(cameraParamLoad(out.c_str(), &c), 0);
    // Compared exactly: the matrix entries are carried over as they are, and the fit may only show
    // in the distortion.
    EXPECT_EQ(c.mat[0][0], 610);
    EXPECT_EQ(c.mat[1][2], 236);
    // Points seen through OpenCV's model and through ours land on the same pixel.
    std::vector<cv::Point3d> pts;
    // Depth 1 makes x and y normalised coordinates. With K the grid spans about 17 to 627 across
    // and 22 to 450 down, inside the 640x480 picture. The limits 0.36 and 0.51 keep the last step
    // in despite rounding.
    for (double y = -0.35; y <= 0.36; y += 0.07)
        for (double x = -0.5; x <= 0.51; x += 0.1) pts.emplace_back(x, y, 1.0);
    std::vector<cv::Point2d> cvObserved;
    cv::projectPoints(pts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(K), D, cvObserved);
    double worst = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const cv::Point2d ours = observedOf(c, K(0, 0) * pts[i].x + K(0, 2), K(1, 1) * pts[i].y + K(1, 2));
        worst = std::max(worst, cv::norm(ours - cvObserved[i]));
    }
    EXPECT_LT(worst, 0.1);
}

// A square face holding a chessboard of 10 x 7 squares (9 x 6 inner corners) with a white rim.
cv::Mat chessboardFace(int cell)
{
    // Squares fill columns 1 to 10 and rows 3 to 9 of the 12, leaving one white cell at each side,
    // three above and two below.
    cv::Mat face(12 * cell, 12 * cell, CV_8UC3, cv::Scalar::all(255));
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 10; ++c)
            if ((r + c) % 2 == 0) face(cv::Rect((c + 1) * cell, (r + 3) * cell, cell, cell)).setTo(cv::Scalar::all(0));
    return face;
}

TEST(CamParamTool, ChessboardPicturesFromTheRendererRecoverTheCamera)
{
    ScratchDir dir("camparam-chess");
    // OpenCV's model centres the distortion on the principal point; so does this camera.
    CameraParam truthCam = testCamera();
    truthCam.dist[0] = truthCam.mat[0][2];
    truthCam.dist[1] = truthCam.mat[1][2];
    const SceneRenderer renderer(truthCam, 3);
    RenderMarker board;
    board.face = chessboardFace(20);
    // The width covers the whole face, rim included: 12 cells of 25 mm make 300 mm, which agrees
    // with --square 25 below.
    board.width = 12 * 25;  // 25 mm squares
    board.margin = 0;
    // Entry i goes with places[i]. The tilts matter: boards all facing the camera squarely would
    // leave focal length and distance impossible to tell apart.
    const cv::Vec3d angles[] = {{0, 0, 0},    {40, 0, 0},    {-40, 0, 5},  {0, 45, 0},   {0, -45, -5},
                                {30, 30, 10}, {-30, -30, 0}, {30, -30, 0}, {-30, 30, 5}, {10, 10, 45}};
    const cv::Vec3d places[] = {{0, 0, 650},   {40, 20, 700},   {-30, -20, 700}, {30, 10, 640},  {-20, 0, 660},
                                {60, 40, 760}, {-60, -40, 760}, {60, -40, 760},  {-60, 40, 760}, {0, 0, 800}};
    std::string list;
    for (int i = 0; i < 10; ++i) {
        RenderPlacement p;
        p.marker = &board;
        p.rotation = markerRotation(angles[i]);
        p.translation = places[i];
        const cv::Mat img = renderer.render(cv::Mat(), {p}, {}, RenderEffects{}, nullptr);
        const std::string path = dir.path("board" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite(path, img));
        list += " " + path;
    }
    const std::string out = dir.path("cam.dat");
    const ToolRun run = runTool("camparam", "chessboard --board 9x6 --square 25 -o " + out + list);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    CameraParam c;
    ASSERT_EQ(cameraParamLoad(out.c_str(), &c), 0);
    // The scale factor s of the distortion multiplies the focal length as the pictures see it.
    EXPECT_NEAR(c.mat[0][0] * c.dist[3], 640 * truthCam.dist[3], 640 * 0.007);
    // The tolerance is 0.7 % of 640, about 4.5 pixels.
    EXPECT_NEAR(c.mat[1][1] * c.dist[3], 640 * truthCam.dist[3], 640 * 0.007);
    // A handful of views pins the principal point to a few pixels (OpenCV's own uncertainty);
    // within that, points across the image are seen where the true camera sees them.
    EXPECT_NEAR(c.mat[0][2], 319.5, 3);
    EXPECT_NEAR(c.mat[1][2], 239.5, 3);
    const SceneRenderer truthView(truthCam, 1), calibratedView(c, 1);
    double worst = 0;
    for (double y = -230; y <= 230; y += 46)
        for (double x = -320; x <= 320; x += 64) {
            // At depth 700 and focal length 640, this point lies x pixels from the principal point
            // before distortion: x = 320 gives 350 mm, and 350 * 640 / 700 is 320 again. The grid
            // so reaches nearly to the sides of the frame, where lens errors tend to be largest.
            const cv::Vec3d p(x * 700 / 640, y * 700 / 640, 700);
            worst = std::max(worst, cv::norm(truthView.projectObserved(p) - calibratedView.projectObserved(p)));
        }
    EXPECT_LT(worst, 4.0);
}

}  // namespace
