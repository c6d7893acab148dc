#include "toolkit/scene.h"
#include "toolkit/scene_render.h"
#include "tools_fixture.h"
#include "video/sequence_name.h"
#include "sequence_name_cases.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

using toolstest::testCamera;

namespace {

cv::Point2d observedOf(const CameraParam& c, cv::Point2d ideal)
{
    cv::Point2d o;
    cameraIdealToObserved(c, ideal.x, ideal.y, &o.x, &o.y);
    return o;
}

RenderMarker blackSquare(double width, double margin)
{
    RenderMarker m;
    m.face = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0));
    m.width = width;
    m.margin = margin;
    return m;
}

TEST(SceneRender, InverseDistortionIsExactOverTheImage)
{
    const CameraParam cam = testCamera();
    const SceneRenderer r(cam, 1);
    double worst = 0;
    for (double y = -0.5; y <= 479.5; y += 7.3)
        for (double x = -0.5; x <= 639.5; x += 5.9) {
            const cv::Point2d back = observedOf(cam, r.observedToIdeal(x, y));
            worst = std::max(worst, std::hypot(back.x - x, back.y - y));
        }
    EXPECT_LT(worst, 1e-6);
}

TEST(SceneRender, TruthMatchesAnIndependentProjection)
{
    const CameraParam cam = testCamera();
    const SceneRenderer r(cam, 2);
    const RenderMarker m = blackSquare(80, 0.25);
    RenderPlacement p;
    p.marker = &m;
    // Tilted 35 degrees about camera x, turned 20 degrees in plane, off centre.
    const double a = 35 * CV_PI / 180, b = 20 * CV_PI / 180;
    const cv::Matx33d tilt(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d turn(std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1);
    p.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1) * tilt * turn;
    p.translation = {60, -30, 520};
    std::vector<MarkerTruth> truth;
    r.render(cv::Mat(), {p}, {}, RenderEffects{}, &truth);
    ASSERT_EQ(truth.size(), 1u);
    const double corners[4][2] = {{-40, 40}, {40, 40}, {40, -40}, {-40, -40}};
    for (int k = 0; k < 4; ++k) {
        const cv::Vec3d q = p.rotation * cv::Vec3d(corners[k][0], corners[k][1], 0) + p.translation;
        const double u = 640 * q[0] / q[2] + 319.5, v = 640 * q[1] / q[2] + 239.5;
        EXPECT_NEAR(truth[0].ideal[k].x, u, 1e-9);
        EXPECT_NEAR(truth[0].ideal[k].y, v, 1e-9);
        const cv::Point2d o = observedOf(cam, {u, v});
        EXPECT_NEAR(truth[0].observed[k].x, o.x, 1e-9);
        EXPECT_NEAR(truth[0].observed[k].y, o.y, 1e-9);
    }
    EXPECT_TRUE(truth[0].inside);
    EXPECT_NEAR(truth[0].pose(2, 3), 520, 1e-12);
}

TEST(SceneRender, DarkAreaEqualsTheProjectedSquare)
{
    // Undistorted camera, marker face-on: the black square is exactly w x w pixels, so the
    // summed darkness of the frame is its area (area sampling, up to the 16x16 subsampling).
    const CameraParam cam = testCamera(false);
    const SceneRenderer r(cam, 16);
    const RenderMarker m = blackSquare(100, 0.25);
    RenderPlacement p;
    p.marker = &m;
    p.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    p.translation = {3.3, -7.1, 800};  // not aligned to the pixel grid
    const cv::Mat white(480, 640, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat img = r.render(white, {p}, {}, RenderEffects{}, nullptr);
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    const double darkness = (640.0 * 480 * 255 - cv::sum(grey)[0]) / 255;
    const double side = 100.0 * 640 / 800;
    EXPECT_NEAR(darkness, side * side, side * side * 0.002);
}

TEST(SceneRender, EdgesFollowTheDistortion)
{
    // With a strongly distorted camera, the 50% crossing of the marker's left edge lies where the
    // distortion puts the edge, not where the undistorted projection would.
    CameraParam cam = testCamera();
    cam.dist[2] = 120;  // strong barrel distortion: a few pixels near the edges
    const SceneRenderer r(cam, 8);
    const RenderMarker m = blackSquare(200, 0.1);
    RenderPlacement p;
    p.marker = &m;
    p.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    p.translation = {-160, 40, 600};
    const cv::Mat white(480, 640, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat img = r.render(white, {p}, {}, RenderEffects{}, nullptr);
    const cv::Vec3d edgePoint = p.rotation * cv::Vec3d(-100, 0, 0) + p.translation;
    const cv::Point2d ideal = r.projectIdeal(edgePoint);
    const cv::Point2d observed = observedOf(cam, ideal);
    ASSERT_GT(std::abs(ideal.x - observed.x), 2.0) << "the test needs a visible distortion";
    const int row = int(std::lround(observed.y));
    // The edge is nearly vertical there; find where the row crosses mid-grey.
    double crossing = -1;
    for (int x = 1; x < 639; ++x) {
        const double a = img.at<cv::Vec3b>(row, x)[1], b = img.at<cv::Vec3b>(row, x + 1)[1];
        if (a >= 127.5 && b < 127.5) {
            crossing = x + (a - 127.5) / (a - b);
            break;
        }
    }
    // Small vertical slope of the edge at this row shifts the crossing slightly.
    EXPECT_NEAR(crossing, observed.x, 0.15);
}

TEST(SceneRender, NearestMarkerWinsAndOccludersCover)
{
    const CameraParam cam = testCamera(false);
    const SceneRenderer r(cam, 4);
    RenderMarker black = blackSquare(100, 0);
    RenderMarker grey;
    grey.face = cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 90));
    grey.width = 100;
    grey.margin = 0;
    RenderPlacement far, near;
    far.marker = &black;
    far.rotation = near.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    far.translation = {0, 0, 900};
    near.marker = &grey;
    near.translation = {0, 0, 600};
    RenderOccluder oc;
    oc.polygon = {{10.0, 10.0}, {30.0, 10.0}, {30.0, 20.0}, {10.0, 20.0}};
    oc.grey = 77;
    const cv::Mat img = r.render(cv::Mat(), {far, near}, {oc}, RenderEffects{}, nullptr);
    EXPECT_EQ(img.at<cv::Vec3b>(240, 320), cv::Vec3b(10, 200, 90));  // the nearer one, listed last
    EXPECT_EQ(img.at<cv::Vec3b>(15, 20), cv::Vec3b(77, 77, 77));
    EXPECT_EQ(img.at<cv::Vec3b>(5, 5), cv::Vec3b(128, 128, 128));  // default background
    // Pixel 10 spans 9.5..10.5: the occluder's edge at x = 10 covers half of it.
    EXPECT_NEAR(img.at<cv::Vec3b>(15, 10)[0], (128 + 77) / 2.0, 1.0);
}

TEST(SceneRender, EffectsAreSeededAndShaped)
{
    const CameraParam cam = testCamera(false);
    const SceneRenderer r(cam, 1);
    const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar::all(200));
    RenderEffects fx;
    fx.noise = 5;
    fx.seed = 3;
    const cv::Mat a = r.render(flat, {}, {}, fx, nullptr), b = r.render(flat, {}, {}, fx, nullptr);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    cv::Scalar mean, sd;
    cv::meanStdDev(a.reshape(1), mean, sd);
    EXPECT_NEAR(sd[0], 5, 0.3);
    fx.seed = 4;
    EXPECT_GT(cv::norm(a, r.render(flat, {}, {}, fx, nullptr), cv::NORM_INF), 0);

    RenderEffects grad;
    grad.gradient = 0.5;
    grad.gradientAngle = 0;  // darker to the right
    const cv::Mat g = r.render(flat, {}, {}, grad, nullptr);
    EXPECT_NEAR(g.at<cv::Vec3b>(240, 0)[0], 200, 1);
    EXPECT_NEAR(g.at<cv::Vec3b>(240, 639)[0], 100, 1);
    EXPECT_NEAR(g.at<cv::Vec3b>(0, 320)[0], g.at<cv::Vec3b>(479, 320)[0], 1);

    const RenderMarker m = blackSquare(80, 0.25);
    RenderPlacement p;
    p.marker = &m;
    p.rotation = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    p.translation = {0, 0, 500};
    RenderEffects blur;
    blur.blur = 2;
    const cv::Mat sharp = r.render(flat, {p}, {}, RenderEffects{}, nullptr);
    const cv::Mat soft = r.render(flat, {p}, {}, blur, nullptr);
    cv::Mat gs, gb;
    cv::Sobel(sharp, gs, CV_32F, 1, 0);
    cv::Sobel(soft, gb, CV_32F, 1, 0);
    EXPECT_LT(cv::norm(gb, cv::NORM_INF), 0.6 * cv::norm(gs, cv::NORM_INF));
}

TEST(SceneRender, LightingEffectsHaveTheirShapes)
{
    const CameraParam cam = testCamera(false);
    const SceneRenderer r(cam, 1);
    const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar::all(200));
    auto at = [](const cv::Mat& m, int x, int y) { return double(m.at<cv::Vec3b>(y, x)[0]); };

    RenderEffects band;  // horizontal band through y = 240: core 40 px, soft 20 px each side
    band.shadows.push_back({0.5, 320, 240, 0, 40, 20});
    const cv::Mat b = r.render(flat, {}, {}, band, nullptr);
    EXPECT_NEAR(at(b, 100, 240), 100, 1);
    EXPECT_NEAR(at(b, 100, 259), 100, 1);  // still in the core
    EXPECT_NEAR(at(b, 100, 270), 150, 2);  // half-way up the soft edge
    EXPECT_NEAR(at(b, 100, 281), 200, 1);  // beyond it
    EXPECT_NEAR(at(b, 100, 200), 200, 1);

    RenderEffects hot;
    hot.hotSpots.push_back({320, 240, 50, 0.5, 100});
    const cv::Mat h = r.render(flat, {}, {}, hot, nullptr);
    EXPECT_EQ(at(h, 320, 240), 255);      // 200 * 1.5 + 100, clipped
    const double g = std::exp(-1.0 / 2);  // one radius away
    EXPECT_NEAR(at(h, 370, 240), std::min(255.0, 200 * (1 + 0.5 * g) + 100 * g), 1);
    EXPECT_NEAR(at(h, 0, 0), 200, 1);

    RenderEffects vig;
    vig.vignette = 0.6;
    const cv::Mat v = r.render(flat, {}, {}, vig, nullptr);
    EXPECT_NEAR(at(v, 320, 240), 200, 1);
    EXPECT_NEAR(at(v, 0, 0), 80, 1);
    EXPECT_NEAR(at(v, 639, 479), 80, 1);

    // A 5 px smear along x turns a sharp vertical edge into a ramp 5 px wide, centred on it,
    // and leaves a horizontal edge sharp.
    cv::Mat edge(480, 640, CV_8UC3, cv::Scalar::all(0));
    edge(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar::all(250));
    RenderEffects motion;
    motion.motionBlur = 5;
    motion.motionAngle = 0;
    const cv::Mat s = r.render(edge, {}, {}, motion, nullptr);
    EXPECT_NEAR(at(s, 316, 240), 0, 1);
    EXPECT_NEAR(at(s, 323, 240), 250, 1);
    double ramp = 0;  // the edge's position from the integral of the ramp
    for (int x = 310; x < 330; ++x) ramp += at(s, x, 240) / 250;
    EXPECT_NEAR(329.5 - ramp, 319.5, 0.05);  // pixel x covers x - 0.5 .. x + 0.5
    cv::Mat turned;
    cv::transpose(edge, turned);
    cv::Mat wide(480, 640, CV_8UC3, cv::Scalar::all(0));
    turned(cv::Rect(0, 0, 480, 480)).copyTo(wide(cv::Rect(0, 0, 480, 480)));
    const cv::Mat s2 = r.render(wide, {}, {}, motion, nullptr);
    EXPECT_EQ(at(s2, 100, 319), 0);
    EXPECT_EQ(at(s2, 100, 320), 250);
}

TEST(SceneRender, MarkersBehindTheCameraAreLeftOut)
{
    const SceneRenderer r(testCamera(), 1);
    const RenderMarker m = blackSquare(80, 0.25);
    RenderPlacement p;
    p.marker = &m;
    p.rotation = cv::Matx33d(1, 0, 0, 0, 0, -1, 0, 1, 0);  // edge-on, crossing z = 0
    p.translation = {0, 0, 20};
    std::vector<MarkerTruth> truth;
    const cv::Mat img = r.render(cv::Mat(), {p}, {}, RenderEffects{}, &truth);
    EXPECT_TRUE(truth.empty());
    EXPECT_EQ(cv::norm(img, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)), cv::NORM_INF), 0);
}

TEST(SceneRender, FaceFromPatternHasAQuarterBorder)
{
    const cv::Mat pattern = toolstest::patternPicture(5, 48);
    const cv::Mat face = markerFaceFromPattern(pattern);
    ASSERT_EQ(face.cols, 96);
    EXPECT_EQ(cv::norm(face(cv::Rect(24, 24, 48, 48)), pattern, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(face(cv::Rect(0, 0, 96, 24)).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(face(cv::Rect(72, 0, 24, 96)).reshape(1)), 0);
    // Odd sizes keep the border exact too.
    const cv::Mat odd = markerFaceFromPattern(cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(255)));
    ASSERT_EQ(odd.cols, 20);
    EXPECT_EQ(cv::countNonZero(odd.reshape(1)), 10 * 10 * 3);
}

}  // namespace

// The scene renderer writes image sequences by the rule the video source reads them by: each
// name of the shared table writes frame 1 to the file the table names, or is refused with the
// rule's line.
TEST(SceneRender, SequenceNamesFollowTheVideoSourcesRule)
{
    const TempFolder folder("kestrel-sequence-names-");
    const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    for (const SequenceNameCase& c : kSequenceNameCases) {
        SCOPED_TRACE(c.name);
        const std::string output = folder.file(c.name);
        FrameWriter writer;
        std::string error;
        EXPECT_EQ(writer.open(output, 8, 8, 30, 2, "", error), c.frame1 != nullptr) << error;
        if (!c.frame1) {
            EXPECT_EQ(error, output + ": " + kSequenceNameRule);
            continue;
        }
        ASSERT_TRUE(writer.write(frame, 1, error)) << error;
        writer.close();
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.file(c.frame1)));
        std::filesystem::remove(folder.file(c.frame1));
    }
}
