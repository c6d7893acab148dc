// Steadying a pose over time: the filter on sequences of known poses, the choice of the planar
// solution that continues the previous pose, and hold and fade.

#include "synth.h"
#include "pose_internal.h"
#include "tracking/pose_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kFps = 30.0;

// T turned by a small rotation vector (radians) in the camera frame and moved by d (mm).
void perturb(const double T[3][4], const double w[3], const double d[3], double out[3][4])
{
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double q[4] = {0, 0, 0, 1};
    if (angle > 0) {
        const double s = std::sin(angle / 2) / angle;
        q[0] = w[0] * s;
        q[1] = w[1] * s;
        q[2] = w[2] * s;
        q[3] = std::cos(angle / 2);
    }
    double D[3][3];
    quatToRotation(q, D);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = D[i][0] * T[0][j] + D[i][1] * T[1][j] + D[i][2] * T[2][j];
        out[i][3] = T[i][3] + d[i];
    }
}

// The truth as measured with noise: turned by `turn` (radians) about each axis and moved by
// `move` (mm) along each.
void measureWithNoise(const double truth[3][4], std::normal_distribution<double>& turn,
                      std::normal_distribution<double>& move, std::mt19937& random, double measured[3][4])
{
    const double w[3] = {turn(random), turn(random), turn(random)};
    const double d[3] = {move(random), move(random), move(random)};
    perturb(truth, w, d, measured);
}

struct Jitter {
    double rotationDeg = 0;  // RMS of the angle to the mean pose
    double translationMm = 0;
};

// Jitter of a sequence around a fixed truth.
Jitter jitterAround(const std::vector<std::vector<double>>& poses, const double truth[3][4])
{
    Jitter j;
    for (const auto& p : poses) {
        const auto m = reinterpret_cast<const double(*)[4]>(p.data());
        const double a = rotationAngleDeg(m, truth);
        j.rotationDeg += a * a;
        for (int i = 0; i < 3; ++i) j.translationMm += (m[i][3] - truth[i][3]) * (m[i][3] - truth[i][3]);
    }
    j.rotationDeg = std::sqrt(j.rotationDeg / poses.size());
    j.translationMm = std::sqrt(j.translationMm / poses.size());
    return j;
}

std::vector<double> flat(const double m[3][4]) { return std::vector<double>(&m[0][0], &m[0][0] + 12); }

TEST(PoseFilter, AStillNoisyPoseGetsQuieter)
{
    double truth[3][4];
    synth::makeTransform(20, 10, 30, 40, -30, 1000, truth);
    std::mt19937 random(7);
    std::normal_distribution<double> turn(0, 0.4 * M_PI / 180 / std::sqrt(3.0)), move(0, 0.5 / std::sqrt(3.0));
    PoseFilter filter;
    std::vector<std::vector<double>> raw, shown;
    for (int f = 0; f < 300; ++f) {
        double measured[3][4], out[3][4];
        measureWithNoise(truth, turn, move, random, measured);
        filter.update(measured, f / kFps, out);
        if (f < 30) continue;  // settling
        raw.push_back(flat(measured));
        shown.push_back(flat(out));
    }
    const Jitter before = jitterAround(raw, truth), after = jitterAround(shown, truth);
    EXPECT_LT(after.rotationDeg * 4, before.rotationDeg) << before.rotationDeg << " -> " << after.rotationDeg;
    EXPECT_LT(after.translationMm * 4, before.translationMm) << before.translationMm << " -> " << after.translationMm;
}

// The corners pin a far marker's direction down far better than its distance: the measured
// translation trembles mostly along the ray from the camera. Table: still, and crossing the
// view at a steady depth; the depth's noise is smoothed away in both, and a marker crossing the
// view is followed closer than raw.
TEST(PoseFilter, NoiseAlongTheRayIsSmoothedAlsoWhileTheMarkerCrossesTheView)
{
    struct Case {
        const char* what;
        double speed;  // mm/s across the view
    };
    for (const Case c : {Case{"still", 0}, Case{"crossing at 0.3 m/s", 300}, Case{"crossing at 1 m/s", 1000}}) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(5);
        std::normal_distribution<double> along(0, 0.3), across(0, 0.01);  // mm
        PoseFilter filter;
        double rawError = 0, shownError = 0;
        for (int f = 0; f < 150; ++f) {
            const double t = f / kFps;
            double truth[3][4], measured[3][4], out[3][4];
            synth::makeTransform(10, 20, 0, -250 + c.speed * t, 40, 1500, truth);
            std::memcpy(measured, truth, sizeof measured);
            const double range =
                std::sqrt(truth[0][3] * truth[0][3] + truth[1][3] * truth[1][3] + truth[2][3] * truth[2][3]);
            const double e = along(random);
            for (int i = 0; i < 3; ++i) measured[i][3] += truth[i][3] / range * e + across(random);
            filter.update(measured, t, out);
            if (f < 30) continue;
            for (int i = 0; i < 3; ++i) {
                rawError += (measured[i][3] - truth[i][3]) * (measured[i][3] - truth[i][3]);
                shownError += (out[i][3] - truth[i][3]) * (out[i][3] - truth[i][3]);
            }
        }
        EXPECT_LT(std::sqrt(shownError) * 3, std::sqrt(rawError))
            << "RMS error against the truth: raw " << std::sqrt(rawError / 120) << " mm, shown "
            << std::sqrt(shownError / 120) << " mm";
    }
}

// A still marker settles on the mean of the poses seen since it appeared, not near its first
// noisy pose for seconds: over many starts, the shown pose's error a third to a whole second
// after the start is well below one pose's.
TEST(PoseFilter, AStillMarkerSettlesOnTheMeanOfWhatWasSeen)
{
    double truth[3][4];
    synth::makeTransform(20, 10, 30, 40, -30, 1000, truth);
    double raw = 0, shown = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::normal_distribution<double> turn(0, 0.3 * M_PI / 180 / std::sqrt(3.0)), move(0, 0.3);
        PoseFilter filter;
        for (int f = 0; f < 30; ++f) {
            double measured[3][4], out[3][4];
            measureWithNoise(truth, turn, move, random, measured);
            filter.update(measured, f / kFps, out);
            if (f < 10) continue;
            for (int i = 0; i < 3; ++i) {
                raw += (measured[i][3] - truth[i][3]) * (measured[i][3] - truth[i][3]);
                shown += (out[i][3] - truth[i][3]) * (out[i][3] - truth[i][3]);
            }
            raw += std::pow(rotationAngleDeg(measured, truth), 2);
            shown += std::pow(rotationAngleDeg(out, truth), 2);
        }
    }
    EXPECT_LT(std::sqrt(shown) * 3, std::sqrt(raw)) << "error of the shown pose against one raw pose's";
}

TEST(PoseFilter, MovingPosesAreFollowedWithinAFrameAndAStepIsReached)
{
    // Table: speed across the view (mm/s) and turn (degrees/s); the shown pose trails the truth
    // by at most the distance and angle of one frame once the filter has caught up.
    struct Case {
        double speed, turn;
    };
    for (const Case c : {Case{300, 0}, Case{1000, 0}, Case{300, 90}, Case{0, 90}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " mm/s, " << c.turn << " deg/s");
        PoseFilter filter;
        for (int f = 0; f < 45; ++f) {
            const double t = f / kFps;
            double truth[3][4], out[3][4];
            synth::makeTransform(c.turn * t, 20, 0, -300 + c.speed * t, 0, 900, truth);
            filter.update(truth, t, out);
            if (f < 10) continue;
            EXPECT_LE(std::fabs(out[0][3] - truth[0][3]), c.speed / kFps + 1e-6) << "frame " << f;
            EXPECT_LE(rotationAngleDeg(out, truth), c.turn / kFps + 1e-6) << "frame " << f;
        }
    }

    // Moving steadily, the filter's own velocity carries the shown pose along: once it has
    // caught up it trails by a fiftieth of a frame at most, not a fixed share of every step.
    for (const Case c : {Case{300, 0}, Case{1000, 0}, Case{0, 90}}) {
        SCOPED_TRACE(testing::Message() << "steady " << c.speed << " mm/s, " << c.turn << " deg/s");
        PoseFilter filter;
        for (int f = 0; f < 60; ++f) {
            const double t = f / kFps;
            double truth[3][4], out[3][4];
            synth::makeTransform(c.turn * t, 20, 0, -300 + c.speed * t, 0, 900, truth);
            filter.update(truth, t, out);
            if (f < 30) continue;
            EXPECT_LE(std::fabs(out[0][3] - truth[0][3]), 0.02 * c.speed / kFps + 1e-3) << "frame " << f;
            EXPECT_LE(rotationAngleDeg(out, truth), 0.02 * c.turn / kFps + 1e-3) << "frame " << f;
        }
    }

    // A jump of 100 mm: within 5 frames the shown pose is there to a millimetre.
    PoseFilter filter;
    double before[3][4], after[3][4], out[3][4];
    synth::makeTransform(0, 0, 0, 0, 0, 800, before);
    synth::makeTransform(0, 0, 0, 100, 0, 800, after);
    for (int f = 0; f < 30; ++f) filter.update(before, f / kFps, out);
    for (int f = 30; f < 35; ++f) filter.update(after, f / kFps, out);
    EXPECT_NEAR(out[0][3], 100, 1.0);
}

TEST(PoseFilter, TimestampsThatJumpOrRepeatDoNotExplode)
{
    double a[3][4], b[3][4], out[3][4];
    synth::makeTransform(10, 5, 0, 0, 0, 700, a);
    synth::makeTransform(40, 5, 0, 50, 20, 750, b);
    struct Case {
        const char* what;
        double second;  // timestamp of the second pose, s (the first is at 10 s)
    };
    for (const Case c : {Case{"the same time", 10.0}, Case{"backwards", 3.0}, Case{"a paused video", 100.0},
                         Case{"a microsecond later", 10.000001}}) {
        SCOPED_TRACE(c.what);
        PoseFilter filter;
        filter.update(a, 10.0, out);
        filter.update(b, c.second, out);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(out[i][j]));
        // The shown pose lies between the two (never beyond either).
        EXPECT_LE(rotationAngleDeg(out, a), rotationAngleDeg(a, b) + 1e-6);
        EXPECT_LE(rotationAngleDeg(out, b), rotationAngleDeg(a, b) + 1e-6);
        EXPECT_GE(out[0][3], -1e-9);
        EXPECT_LE(out[0][3], 50 + 1e-9);
        filter.update(b, c.second + 1 / kFps, out);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(out[i][j]));
        // A jump over no time is no speed: the next frame is not thrown beyond the pose.
        EXPECT_LE(out[0][3], 50 + 1.0);
        EXPECT_LE(rotationAngleDeg(out, b), rotationAngleDeg(a, b) + 1e-6);
    }
    // After a long pause the new pose is taken as it is.
    PoseFilter filter;
    filter.update(a, 10.0, out);
    filter.update(b, 100.0, out);
    EXPECT_LT(rotationAngleDeg(out, b), 1e-4);
}

// A pose whose centre is not in front of the camera (no tracker gives one, but the filter must
// not divide by its depth) is passed through, and the next pose starts the filter afresh.
TEST(PoseFilter, APoseNotInFrontOfTheCameraPassesThrough)
{
    double before[3][4], after[3][4], out[3][4];
    synth::makeTransform(10, 5, 0, 20, 10, 700, before);
    synth::makeTransform(40, 5, 0, -60, 30, 900, after);
    for (const double depth : {0.0, -500.0, std::nan("")}) {
        SCOPED_TRACE(depth);
        PoseFilter filter;
        for (int f = 0; f < 10; ++f) filter.update(before, f / kFps, out);
        double odd[3][4];
        std::memcpy(odd, before, sizeof odd);
        odd[2][3] = depth;
        filter.update(odd, 10 / kFps, out);
        EXPECT_EQ(std::memcmp(out, odd, sizeof out), 0);
        filter.update(after, 11 / kFps, out);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(out[i][j], after[i][j], 1e-9) << i << "," << j;
    }
}

TEST(PoseFilter, RotationTakesTheShortArcAcrossTheHalfTurn)
{
    // Turning through 180 degrees in-plane, one Euler angle wraps from +180 to -180: the filter
    // must go the short way, never swing back through zero.
    PoseFilter filter;
    for (int f = 0; f < 60; ++f) {
        const double turn = 170 + f * 0.5;  // 170 ... 199.5 degrees
        double truth[3][4], out[3][4];
        synth::makeTransform(turn, 0, 0, 0, 0, 800, truth);
        filter.update(truth, f / kFps, out);
        EXPECT_LT(rotationAngleDeg(out, truth), 2.0) << "frame " << f;
    }
}

TEST(PoseFilter, AFlippedSolutionIsReplacedByTheOneThatContinuesThePreviousPose)
{
    // A small marker far away, tilted a little: both planar solutions fit its corners to a
    // twentieth of a pixel, so noise can make either the better one from frame to frame.
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    const double centre[2] = {0, 0};
    struct Case {
        const char* what;
        double tilt, distance;  // degrees, mm
    };
    for (const Case c :
         {Case{"3 m away, tilted 11 degrees", 11, 3000}, Case{"4 m away, tilted 12 degrees", 12, 4000}}) {
        SCOPED_TRACE(c.what);
        double truth[3][4];
        synth::makeTransform(25, c.tilt, 30, 30, -20, c.distance, truth);
        double ray[4][2];
        const double h = 40;
        const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
        MarkerDetection d;
        d.id = 0;
        for (int k = 0; k < 4; ++k) {
            double p[3];
            for (int i = 0; i < 3; ++i) p[i] = truth[i][0] * corners[k][0] + truth[i][1] * corners[k][1] + truth[i][3];
            ray[k][0] = p[0] / p[2];
            ray[k][1] = p[1] / p[2];
            d.vertex[k][0] = K[0][0] * ray[k][0] + K[0][1] * ray[k][1] + K[0][2];
            d.vertex[k][1] = K[1][1] * ray[k][1] + K[1][2];
        }
        RigidPose poses[2];
        ASSERT_EQ(squarePoses(ray, h, poses), 2);
        // The mirror solution, as a previous frame showed it.
        const RigidPose& mirror =
            poses[0].R[2][2] * truth[2][2] + poses[0].R[0][2] * truth[0][2] + poses[0].R[1][2] * truth[1][2] <
                    poses[1].R[2][2] * truth[2][2] + poses[1].R[0][2] * truth[0][2] + poses[1].R[1][2] * truth[1][2]
                ? poses[0]
                : poses[1];
        double previous[3][4];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) previous[i][j] = mirror.R[i][j];
            previous[i][3] = mirror.t[i];
        }
        ASSERT_GT(rotationAngleDeg(previous, truth), kPoseFlipAngleDeg);

        double got[3][4];
        bool flipped = false;
        ASSERT_GE(poseContinuingPrevious(tracker, d, previous, centre, 80, got, &flipped), 0);
        EXPECT_TRUE(flipped);

        EXPECT_LT(rotationAngleDeg(got, previous), 3.0) << "the pose continues the previous one";

        // Without a previous pose, or continuing the truth, the fresh pose stands.
        ASSERT_GE(poseContinuingPrevious(tracker, d, nullptr, centre, 80, got, &flipped), 0);
        EXPECT_FALSE(flipped);
        EXPECT_LT(rotationAngleDeg(got, truth), 0.01);
    }
}

TEST(PoseFilter, ARealFastTurnKeepsTheFreshPose)
{
    // Near and clearly tilted, the corners leave one solution: a previous pose 30 degrees away
    // (a fast turn) does not pull the pose back.
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    const double centre[2] = {0, 0};
    double truth[3][4], turned[3][4], got[3][4];
    synth::makeTransform(25, 30, 30, 30, -20, 800, truth);
    synth::makeTransform(55, 30, 30, 30, -20, 800, turned);
    MarkerDetection d;
    const double h = 40;
    const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int k = 0; k < 4; ++k) {
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = truth[i][0] * corners[k][0] + truth[i][1] * corners[k][1] + truth[i][3];
        d.vertex[k][0] = K[0][0] * p[0] / p[2] + K[0][1] * p[1] / p[2] + K[0][2];
        d.vertex[k][1] = K[1][1] * p[1] / p[2] + K[1][2];
    }
    bool flipped = true;
    ASSERT_GE(poseContinuingPrevious(tracker, d, turned, centre, 80, got, &flipped), 0);
    EXPECT_FALSE(flipped);
    EXPECT_LT(rotationAngleDeg(got, truth), 0.01);
}

TEST(PoseSteadier, ACoveredMarkerIsHeldThenFadesAndSnapsToItsNewPlace)
{
    double here[3][4], there[3][4], shown[3][4];
    synth::makeTransform(0, 10, 0, 0, 0, 800, here);
    synth::makeTransform(40, 10, 0, 200, 50, 900, there);
    PoseFilterTuning tuning;
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smoothed" : "raw");
        PoseSteadier steadier(smooth, tuning, HoldTiming{500, 200});
        double opacity = 0;
        bool held = true;
        std::uint32_t now = 0xFFFFFF00u;  // the tick wraps during the hold
        for (int f = 0; f < 30; ++f, now += 33) ASSERT_TRUE(steadier.update(&here[0][0], now, shown, &opacity, &held));
        EXPECT_FALSE(held);
        const std::uint32_t lost = now - 33;
        // Table: ms since last seen -> shown?, opacity.
        struct Step {
            std::uint32_t ms;
            bool shown;
            double opacity;
        };
        for (const Step s : {Step{33, true, 1.0}, Step{499, true, 1.0}, Step{600, true, 0.5}, Step{690, true, 0.05},
                             Step{700, false, 0}, Step{900, false, 0}}) {
            SCOPED_TRACE(s.ms);
            PoseSteadier copy = steadier;
            const bool got = copy.update(nullptr, lost + s.ms, shown, &opacity, &held);
            ASSERT_EQ(got, s.shown);
            if (!got) continue;
            EXPECT_TRUE(held);
            EXPECT_NEAR(opacity, s.opacity, 1e-9);
            EXPECT_LT(rotationAngleDeg(shown, here), 1.0);
            EXPECT_NEAR(shown[0][3], 0, 1.0);
        }
        // Seen again far away after 300 ms: shown there at once, not sliding in.
        ASSERT_TRUE(steadier.update(nullptr, lost + 300, shown, &opacity, &held));
        ASSERT_TRUE(steadier.update(&there[0][0], lost + 333, shown, &opacity, &held));
        EXPECT_FALSE(held);
        EXPECT_DOUBLE_EQ(opacity, 1.0);
        EXPECT_LT(rotationAngleDeg(shown, there), 1e-4);
        EXPECT_NEAR(shown[0][3], 200, 1e-6);
    }
    // Without hold a lost marker shows nothing at once.
    PoseSteadier plain;
    double opacity = 0;
    bool held = false;
    ASSERT_TRUE(plain.update(&here[0][0], 100, shown, &opacity, &held));
    EXPECT_FALSE(plain.update(nullptr, 133, shown, &opacity, &held));
}

}  // namespace
