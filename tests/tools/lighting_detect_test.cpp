// The automatic threshold under light that is not even, on frames from the scene renderer:
// every marker found with its id, corners on the truth, nothing wrong reported; and the
// fixed threshold 100 losing markers under the same light, which is why the mode exists.

#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kWidthMm = 80;

struct Scene {
    std::vector<RenderMarker> markers;
    std::vector<RenderPlacement> placements;
};

// n markers (1 or 4) spread over the frame, tilted up to 30 degrees; patterns 0..n-1.
Scene placeMarkers(int n, unsigned seed)
{
    Scene s;
    s.markers.resize(std::size_t(n));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double spots[4][2] = {{-110, -75}, {110, -75}, {-110, 75}, {110, 75}};
    for (int i = 0; i < n; ++i) {
        s.markers[std::size_t(i)].face = markerFaceFromPattern(randomCellPattern(unsigned(i)));
        s.markers[std::size_t(i)].width = kWidthMm;
        RenderPlacement p;
        p.marker = &s.markers[std::size_t(i)];
        p.tag = i;
        const double z = n == 1 ? 450 : 750;
        p.translation = n == 1 ? cv::Vec3d(10, -5, z) : cv::Vec3d(spots[i][0] * z / 600, spots[i][1] * z / 600, z);
        const double tilt = 30 * unit(rng), axis = 2 * CV_PI * unit(rng);
        p.rotation = markerRotation({tilt * std::cos(axis), tilt * std::sin(axis), 360 * unit(rng)});
        s.placements.push_back(p);
    }
    return s;
}

struct LightCase {
    const char* name;
    // Worst corner error allowed on clean frames, ideal pixels. A 5 px smear leaves few clean
    // pixels beside an edge. A clipped highlight hides how much of the edge pixel is paper: the
    // automatic mode solves the paper's level beyond white along an edge slanted to the pixel
    // grid (about 0.1 px), but not along an edge within a few degrees of a pixel row or column,
    // whose rows all cut their edge pixel at the same place (one value, two unknowns: where the
    // edge is and how bright the paper), nor where a row's second edge pixel is clipped though
    // partly dark; there the corner can be off by the clipped share of a pixel (up to 0.9 px
    // measured in these placements).
    double cornerLimitPx;
    // Effects for the frame, given the markers' image centres and sides (pixels).
    std::function<RenderEffects(const std::vector<cv::Point2d>&, double side)> effects;
};

std::vector<LightCase> lightCases()
{
    return {
        {"gradient to 35 %", 0.1,
         [](const std::vector<cv::Point2d>&, double) {
             RenderEffects fx;
             fx.gradient = 0.65;
             fx.gradientAngle = 20;
             return fx;
         }},
        {"gradient to 35 % and a shadow band", 0.1,
         [](const std::vector<cv::Point2d>& c, double side) {
             RenderEffects fx;
             fx.gradient = 0.65;
             fx.gradientAngle = 200;
             fx.shadows.push_back({0.6, c[0].x, c[0].y, 60, 0.4 * side, 0.3 * side});
             return fx;
         }},
        {"soft shadow band", 0.12,
         [](const std::vector<cv::Point2d>& c, double side) {
             RenderEffects fx;
             fx.shadows.push_back({0.6, c[0].x, c[0].y, 35, 0.4 * side, 0.3 * side});
             if (c.size() > 3) fx.shadows.push_back({0.6, c[3].x, c[3].y, 125, 0.4 * side, 0.3 * side});
             return fx;
         }},
        {"hot spot with a clipped highlight", 1.0,
         [](const std::vector<cv::Point2d>& c, double side) {
             RenderEffects fx;
             for (const auto& p : c) fx.hotSpots.push_back({p.x + 0.2 * side, p.y - 0.1 * side, 0.6 * side, 1.5, 110});
             return fx;
         }},
        {"vignetting to 35 %", 0.1,
         [](const std::vector<cv::Point2d>&, double) {
             RenderEffects fx;
             fx.vignette = 0.65;
             return fx;
         }},
        {"motion blur 5 px", 0.25,
         [](const std::vector<cv::Point2d>&, double) {
             RenderEffects fx;
             fx.motionBlur = 5;
             fx.motionAngle = 30;
             return fx;
         }},
    };
}

struct Outcome {
    int expected = 0, found = 0, wrong = 0;
    double worstCornerPx = 0;  // ideal pixels, over the found markers
};

Outcome detectFrame(MarkerTracker& tracker, const cv::Mat& frame, const std::vector<MarkerTruth>& truth, int threshold)
{
    Outcome o;
    const VideoImage image{frame.data, frame.cols, frame.rows, int(frame.step)};
    const std::vector<MarkerDetection> list = tracker.detect(image, threshold);
    for (const MarkerTruth& t : truth) {
        ++o.expected;
        const MarkerDetection* best = nullptr;
        for (const auto& d : list)
            if (d.id == t.tag && (!best || d.cf > best->cf)) best = &d;
        if (!best) continue;
        ++o.found;
        for (int k = 0; k < 4; ++k) {
            const double* v = best->vertex[(4 - best->dir + k) % 4];
            o.worstCornerPx = std::max(o.worstCornerPx, std::hypot(v[0] - t.ideal[k].x, v[1] - t.ideal[k].y));
        }
    }
    for (const auto& d : list) {
        bool shown = false;
        for (const MarkerTruth& t : truth) shown = shown || d.id == t.tag;
        if (d.id >= 0 && !shown) ++o.wrong;
    }
    return o;
}

class LightingDetection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tracker.setCamera(sceneTestCamera()), 0);
        // Twenty patterns loaded, as a show with many markers has.
        for (unsigned i = 0; i < 20; ++i)
            ASSERT_EQ(tracker.addPattern(patternFromPicture(randomCellPattern(i))), int(i));
    }
    const SceneRenderer renderer{sceneTestCamera(), 4};
    MarkerTracker tracker;
    // Paper on a mid-grey desk: under the light of these cases the fixed threshold loses it.
    const cv::Mat desk = makeBackground(640, 480, 150, 0);

    cv::Mat render(const Scene& scene, const LightCase& light, double noise, unsigned seed,
                   std::vector<MarkerTruth>& truth)
    {
        std::vector<cv::Point2d> centres;
        double side = 0;
        for (const auto& p : scene.placements) {
            centres.push_back(renderer.projectObserved(p.translation));
            side = renderer.camera().mat[0][0] * kWidthMm / p.translation[2];
        }
        RenderEffects fx = light.effects(centres, side);
        fx.noise = noise;
        fx.seed = seed;
        return renderer.render(desk, scene.placements, {}, fx, &truth);
    }
};

}  // namespace

TEST_F(LightingDetection, AutoFindsEveryMarkerOnCleanFramesWithCornersOnTheTruth)
{
    for (const LightCase& light : lightCases())
        for (int n : {1, 4}) {
            for (unsigned seed = 1; seed <= 3; ++seed) {
                const Scene scene = placeMarkers(n, seed * 31 + unsigned(n));
                std::vector<MarkerTruth> truth;
                const cv::Mat frame = render(scene, light, 0, seed, truth);
                const Outcome o = detectFrame(tracker, frame, truth, kThresholdAuto);
                if (std::getenv("LIGHTING_TEST_DUMP") && o.found < o.expected)
                    cv::imwrite("/tmp/lighting_miss_" + std::to_string(n) + "_" + std::to_string(seed) + ".png", frame);
                EXPECT_EQ(o.found, o.expected) << light.name << ", " << n << " markers, seed " << seed;
                EXPECT_EQ(o.wrong, 0) << light.name;
                EXPECT_LE(o.worstCornerPx, light.cornerLimitPx) << light.name << ", " << n << " markers, seed " << seed;
                std::printf("[figures] %-36s %d markers seed %u: found %d of %d, worst corner %.3f px\n", light.name, n,
                            seed, o.found, o.expected, o.worstCornerPx);
            }
        }
}

// Blur rounds a marker's corner off, and the automatic threshold, nearer the dark level, cuts
// it deeper: the outline gets a short fifth side there. Here the corner is cut off cleanly on
// the print (legs of a tenth of the side): the automatic mode takes the short side back into
// its corner, and the corner, from the two full edges, stays on the truth. The fixed threshold
// keeps its outline rule unchanged and still refuses the five-sided outline.
TEST_F(LightingDetection, AutoTakesACutOffCornerBackIntoTheSquare)
{
    RenderMarker marker;
    marker.face = markerFaceFromPattern(randomCellPattern(3));
    marker.width = kWidthMm;
    for (int corner = 0; corner < 4; ++corner) {
        RenderPlacement p;
        p.marker = &marker;
        p.tag = 3;
        p.translation = {10, -8, 800};
        p.rotation = markerRotation({12.0, -9.0, 17.0 + 90 * corner});
        std::vector<MarkerTruth> truth;
        cv::Mat frame = renderer.render(desk, {p}, {}, {}, &truth);
        ASSERT_EQ(truth.size(), 1u);
        const cv::Point2d* q = truth[0].observed;
        // The turn brings each of the square's corners in the frame in turn to the marker's first.
        const cv::Point2d c = q[0], toNext = q[1] - c, toPrev = q[3] - c;
        const cv::Point cut[3] = {c * 1.0 - 0.6 * (toNext + toPrev) / cv::norm(toNext + toPrev), c + 0.1 * toNext,
                                  c + 0.1 * toPrev};
        cv::fillConvexPoly(frame, cut, 3, cv::Scalar::all(255), cv::LINE_AA);
        const Outcome automatic = detectFrame(tracker, frame, truth, kThresholdAuto);
        EXPECT_EQ(automatic.found, 1) << "corner " << corner;
        EXPECT_EQ(automatic.wrong, 0);
        EXPECT_LE(automatic.worstCornerPx, 0.1) << "corner " << corner;
        const Outcome fixed = detectFrame(tracker, frame, truth, 100);
        EXPECT_EQ(fixed.found, 0) << "corner " << corner;
        std::printf("[figures] corner %d cut off: auto found %d, worst corner %.3f px\n", corner, automatic.found,
                    automatic.worstCornerPx);
    }
}

// Hard single placements, twelve turns each: small markers seen steeply, blurred or under
// falling light; a shadow over the marker whose soft edge rises from the border across the
// quiet zone (the paper beside the edge is a slope, not a level); and a hot spot clipping the
// paper beside the border at white. There, where an edge is slanted to the pixel grid so its
// rows cut their edge pixel at many different places, the paper's level beyond white follows
// from those edge pixels still below it and the corners come to about 0.1 px. Where a row
// has two edge pixels and the outer one is clipped though partly dark (edges near 45
// degrees, and more so on a tilted marker), its dark share is lost and a few tenths of a
// pixel remain: hence "most placements" for that case.
TEST_F(LightingDetection, AutoHandlesBluntCornersShadowSlopesAndClippedPaper)
{
    struct Hard {
        const char* name;
        double distance, tilt, cornerLimitPx;
        double mostWithinPx;  // at least 7 of the 12 placements have every corner this near
        std::function<RenderEffects(cv::Point2d centre, double side, double turn)> effects;
    };
    const Hard cases[] = {
        {"steep, small, 5 px motion blur", 1000, 42, 0.35, 0.35,
         [](cv::Point2d, double, double turn) {
             RenderEffects fx;
             fx.motionBlur = 5;
             fx.motionAngle = 3 * turn;
             return fx;
         }},
        {"steep, small, falling light", 1000, 42, 0.1, 0.1,
         [](cv::Point2d, double, double turn) {
             RenderEffects fx;
             fx.gradient = 0.65;
             fx.gradientAngle = turn;
             return fx;
         }},
        {"shadow on the marker, its soft edge rising from the border", 600, 10, 0.15, 0.15,
         [](cv::Point2d c, double side, double turn) {
             RenderEffects fx;
             fx.gradient = 0.5;
             fx.gradientAngle = turn + 40;
             fx.shadows.push_back({0.6, c.x, c.y, turn, 1.0 * side, 0.12 * side});
             return fx;
         }},
        {"clipped hot spot, edges slanted to the pixels", 450, 15, 0.6, 0.12,
         [](cv::Point2d c, double side, double) {
             RenderEffects fx;
             fx.hotSpots.push_back({c.x + 0.2 * side, c.y - 0.1 * side, 0.6 * side, 1.5, 110});
             return fx;
         }},
    };
    RenderMarker marker;
    marker.face = markerFaceFromPattern(randomCellPattern(5));
    marker.width = kWidthMm;
    for (const Hard& hard : cases) {
        Outcome all;
        double worst = 0;
        int near = 0;
        for (int i = 0; i < 12; ++i) {
            // Every quarter turn, 12 to 22 degrees off the pixel grid.
            const double turn = 90.0 * (i % 4) + 12 + 5 * (i / 4);
            const double axis = 47.0 * i;
            RenderPlacement p;
            p.marker = &marker;
            p.tag = 5;
            p.translation = {25.0 * std::cos(i), 18.0 * std::sin(i), hard.distance};
            p.rotation = markerRotation(
                {hard.tilt * std::cos(axis * CV_PI / 180), hard.tilt * std::sin(axis * CV_PI / 180), turn});
            const double side = renderer.camera().mat[0][0] * kWidthMm / hard.distance;
            RenderEffects fx = hard.effects(renderer.projectObserved(p.translation), side, turn);
            std::vector<MarkerTruth> truth;
            const cv::Mat frame = renderer.render(desk, {p}, {}, fx, &truth);
            const Outcome o = detectFrame(tracker, frame, truth, kThresholdAuto);
            EXPECT_EQ(o.found, 1) << hard.name << ", turn " << turn;
            all.found += o.found;
            all.wrong += o.wrong;
            worst = std::max(worst, o.worstCornerPx);
            near += o.worstCornerPx <= hard.mostWithinPx;
        }
        EXPECT_EQ(all.wrong, 0) << hard.name;
        EXPECT_LE(worst, hard.cornerLimitPx) << hard.name;
        EXPECT_GE(near, 7) << hard.name;
        std::printf("[figures] %-58s found %d of 12, worst corner %.3f px, %d of 12 within %.2f px\n", hard.name,
                    all.found, worst, near, hard.mostWithinPx);
    }
}

TEST_F(LightingDetection, AutoKeepsFindingThemWithSensorNoiseAndNeverNamesAnAbsentPattern)
{
    for (const LightCase& light : lightCases()) {
        Outcome all;
        for (unsigned seed = 1; seed <= 6; ++seed) {
            const Scene scene = placeMarkers(4, seed * 7);
            std::vector<MarkerTruth> truth;
            const cv::Mat frame = render(scene, light, 2, seed, truth);
            const Outcome o = detectFrame(tracker, frame, truth, kThresholdAuto);
            all.expected += o.expected;
            all.found += o.found;
            all.wrong += o.wrong;
        }
        EXPECT_EQ(all.found, all.expected) << light.name;
        EXPECT_EQ(all.wrong, 0) << light.name;
    }
}

TEST_F(LightingDetection, UnevenLightDefeatsTheFixedThresholdButNotAuto)
{
    // The dim side of a lamp's falloff plus a shadow: the paper there is darker than 100.
    const LightCase uneven = lightCases()[1];
    Outcome fixed, automatic;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Scene scene = placeMarkers(4, seed * 13);
        std::vector<MarkerTruth> truth;
        const cv::Mat frame = render(scene, uneven, 2, seed, truth);
        const Outcome f = detectFrame(tracker, frame, truth, 100);
        const Outcome a = detectFrame(tracker, frame, truth, kThresholdAuto);
        fixed.found += f.found;
        automatic.found += a.found;
        automatic.expected += a.expected;
        EXPECT_EQ(f.wrong + a.wrong, 0);
    }
    EXPECT_EQ(automatic.found, automatic.expected);
    EXPECT_LT(fixed.found, automatic.found);
}

TEST_F(LightingDetection, AutoGivesNoIdOnClutterAndUnknownPatterns)
{
    // A busy scene without any loaded pattern, under the harshest light of the cases.
    cv::Mat busy = makeBackground(640, 480, 0, 19);
    cv::rectangle(busy, cv::Rect(40, 40, 120, 120), cv::Scalar::all(20), cv::FILLED);
    cv::rectangle(busy, cv::Rect(400, 260, 150, 110), cv::Scalar::all(10), 12);
    cv::putText(busy, "KESTREL 7", cv::Point(180, 300), cv::FONT_HERSHEY_SIMPLEX, 2.2, cv::Scalar::all(15), 7);
    std::vector<RenderMarker> unknown(3);
    std::vector<RenderPlacement> placements;
    for (int i = 0; i < 3; ++i) {
        unknown[std::size_t(i)].face = markerFaceFromPattern(randomCellPattern(unsigned(100 + i)));
        RenderPlacement p;
        p.marker = &unknown[std::size_t(i)];
        p.translation = {-150.0 + 150 * i, 60, 700};
        p.rotation = markerRotation({10.0 * i, 15, 30.0 * i});
        placements.push_back(p);
    }
    for (const LightCase& light : lightCases()) {
        std::vector<cv::Point2d> centres;
        for (const auto& p : placements) centres.push_back(renderer.projectObserved(p.translation));
        RenderEffects fx = light.effects(centres, 70);
        fx.noise = 2;
        const cv::Mat frame = renderer.render(busy, placements, {}, fx, nullptr);
        const VideoImage image{frame.data, frame.cols, frame.rows, int(frame.step)};
        for (const auto& d : tracker.detect(image, kThresholdAuto)) EXPECT_EQ(d.id, -1) << light.name << " cf " << d.cf;
    }
}

TEST_F(LightingDetection, ThresholdTextReadsNumbersAndAuto)
{
    const struct {
        const char* text;
        int result;  // -2: refused
    } cases[] = {{"0", 0},
                 {"100", 100},
                 {"255", 255},
                 {" 42 ", 42},
                 {"AUTO", kThresholdAuto},
                 {"auto", kThresholdAuto},
                 {"Auto", kThresholdAuto},
                 {"256", -2},
                 {"-1", -2},
                 {"1e2", -2},
                 {"100.0", -2},
                 {"", -2},
                 {"autox", -2},
                 {"12a", -2},
                 {"0255", -2}};
    for (const auto& c : cases) {
        int value = 77;
        const int r = parseThresholdText(c.text, &value);
        if (c.result == -2) {
            EXPECT_EQ(r, -1) << "\"" << c.text << "\"";
            EXPECT_EQ(value, 77) << "\"" << c.text << "\"";
        } else {
            EXPECT_EQ(r, 0) << "\"" << c.text << "\"";
            EXPECT_EQ(value, c.result) << "\"" << c.text << "\"";
        }
    }
    EXPECT_EQ(parseThresholdText(nullptr, nullptr), -1);
}
