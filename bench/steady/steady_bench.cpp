// Steadiness of the shown pose, side by side in one run: the raw pose of every frame, a
// five-pose average that stays put under a tolerance (Euler angles averaged, as simple
// smoothing does it), and our filter (speed-adaptive, rotation as a rotation, the planar
// solution that continues the previous pose) with hold. Frames come from the scene renderer
// (640 x 480, 30 fps, noise sigma 2) with its ground truth.
//
// Usage: bench_steady [--quick] [--min-cutoff HZ] [--beta B] [--deriv-cutoff HZ] [--scatter MM] [--margin M]
//                     [--turn-margin M] [--depth-ratio R]
//   --quick: 100 frames per still sequence; the others tune our filter (defaults: the viewer's).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "board_bench.h"
#include "temp_folder.h"
#include "test_image_view.h"
#include "toolkit/markers.h"
#include "toolkit/scene.h"
#include "tracking/pose_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWidthMm = 80;
// Must match the "fps 30" that scriptHead writes, since the steadier's clock and the motion keys
// are both worked out from it.
constexpr double kFps = 30;
const double kCentre[2] = {0, 0};
// Set once in main, before the first call of steadied. The cost measurements use a default
// PoseFilterTuning instead, so the options do not alter them.
PoseFilterTuning theTuning;  // ours, as the options give it

// T is the marker -> camera transform, translation in mm in column 3. It has a meaning only while
// `shown` is true; otherwise it may be zero or left over from an earlier frame.
struct Pose {
    bool shown = false;
    double T[3][4] = {};
};
using Track = std::vector<Pose>;

// The three lists run in parallel, one entry per frame. detections[f].id is 0 exactly when
// raw[f].shown is true, which lets steadied use both under a single test.
struct Frames {
    Track truth;
    Track raw;
    std::vector<MarkerDetection> detections;  // id -1 when not seen
};

// Renders a scene script and detects every frame.
Frames renderAndDetect(const std::string& script, const std::string& folder, const CameraParam& camera,
                       MarkerTracker& tracker)
{
    SceneScript parsed;
    std::string error;
    Scene scene;
    // The scene is loaded only if the script parsed. Either failure ends the program with status
    // 1, as there would be nothing to measure.
    if (!parseSceneScript(script.data(), script.size(), "bench", parsed, error) ||
        !scene.load(parsed, folder, camera, 2, error)) {
        std::fprintf(stderr, "bench_steady: %s\n", error.c_str());
        std::exit(1);
    }
    Frames out;
    for (int f = 0; f < scene.frameCount(); ++f) {
        std::vector<MarkerTruth> truth;
        const cv::Mat image = scene.render(f, &truth);
        Pose t;
        // The first entry is enough, because the scripts here place a single marker. An empty list
        // leaves the truth of this frame as not shown.
        if (!truth.empty()) {
            t.shown = true;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) t.T[r][c] = truth[0].pose(r, c);
        }
        out.truth.push_back(t);
        const std::vector<MarkerDetection> list = tracker.detect(videoImageOf(image), 100);
        MarkerDetection best;
        // Keeps the detection of pattern 0 with the highest cf. The test on best.id accepts the
        // first match whatever its cf, so a default-constructed MarkerDetection must have an id
        // other than 0.
        for (const MarkerDetection& d : list)
            if (d.id == 0 && (best.id != 0 || d.cf > best.cf)) best = d;
        Pose raw;
        if (best.id == 0) raw.shown = tracker.pose(best, kCentre, kWidthMm, raw.T) >= 0;
        // A detection whose pose failed is marked as not seen too, which keeps `detections` in
        // step with `raw`.
        if (!raw.shown) best.id = -1;
        out.raw.push_back(raw);
        out.detections.push_back(best);
    }
    return out;
}

// Angles in radians about z, y and x, in that order, for a rotation built as Rz * Ry * Rx;
// fromEulerZYX is the way back.
void eulerZYX(const double T[3][4], double e[3])
{
    e[0] = std::atan2(T[1][0], T[0][0]);
    // Rounding can carry the element just past 1, where asin would return NaN and spoil the whole
    // average.
    e[1] = std::asin(std::clamp(-T[2][0], -1.0, 1.0));
    e[2] = std::atan2(T[2][1], T[2][2]);
}

// Writes the 3 x 3 rotation and leaves column 3 alone; the caller fills in the translation itself.
void fromEulerZYX(const double e[3], double T[3][4])
{
    const double cz = std::cos(e[0]), sz = std::sin(e[0]), cy = std::cos(e[1]), sy = std::sin(e[1]),
                 cx = std::cos(e[2]), sx = std::sin(e[2]);
    const double R[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) T[r][c] = R[r][c];
}

// The five-pose average: translation and Euler angles averaged over the last five poses
// seen; the shown pose moves only when the average leaves it by more than the tolerance.
constexpr double kAverageToleranceMm = 0.8, kAverageToleranceDeg = 0.5;
// The window holds the raw poses, while `shown` holds what was last put out. The two are kept
// apart so that the tolerance is measured from the shown pose.
Track fivePoseAverage(const Frames& frames)
{
    Track out;
    std::deque<Pose> last;
    Pose shown;
    for (const Pose& raw : frames.raw) {
        if (!raw.shown) {
            // A lost marker empties the window, so poses from before the gap do not pull on those
            // after it. The first pose afterwards is an average of one and is shown at once, since
            // shown.shown is false.
            last.clear();
            shown.shown = false;
            out.push_back(shown);
            continue;
        }
        last.push_back(raw);
        if (last.size() > 5) last.pop_front();
        double e[3] = {}, t[3] = {};
        for (const Pose& p : last) {
            double pe[3];
            eulerZYX(p.T, pe);
            for (int i = 0; i < 3; ++i) {
                // Divides by the present window size, as the window holds fewer than five poses at
                // the start and after a gap.
                e[i] += pe[i] / static_cast<double>(last.size());
                t[i] += p.T[i][3] / static_cast<double>(last.size());
            }
        }
        Pose average;
        average.shown = true;
        fromEulerZYX(e, average.T);
        for (int i = 0; i < 3; ++i) average.T[i][3] = t[i];
        // Measured from the shown pose, not from the previous average, so slow creep adds up:
        // averages 0.3 and 0.6 mm away leave the pose where it is, and 0.9 mm moves it, being over
        // 0.8.
        double moved = 0;
        for (int i = 0; i < 3; ++i) moved += (t[i] - shown.T[i][3]) * (t[i] - shown.T[i][3]);
        // The test of shown.shown comes first because shown.T is still all zeros before the first
        // pose, which is no rotation to compare with.
        if (!shown.shown || std::sqrt(moved) > kAverageToleranceMm ||
            rotationAngleDeg(average.T, shown.T) > kAverageToleranceDeg)
            shown = average;
        out.push_back(shown);
    }
    return out;
}

// Ours, as the viewer runs it (frame ticks of a 30 fps video).
Track steadied(const Frames& frames, const MarkerTracker& tracker, bool smooth, std::uint32_t holdMs)
{
    // One steadier for the whole track, fed in frame order, since what it shows depends on the
    // earlier updates.
    PoseSteadier steadier(smooth, theTuning, HoldTiming{holdMs, 0});
    Track out;
    for (std::size_t f = 0; f < frames.raw.size(); ++f) {
        // Worked out from the frame number rather than by adding a rounded step, so rounding does
        // not build up: frames 0 to 3 get 1000, 1033, 1067 and 1100 ms.
        const auto now = static_cast<std::uint32_t>(1000 + std::lround(f * 1000.0 / kFps));
        // A copy, so that choosing the other planar solution leaves the raw track as measured for
        // the comparison. The choice has to be made before update, which then filters the chosen
        // pose.
        Pose measured = frames.raw[f];
        if (measured.shown)
            steadier.continuePlanarSolution(tracker, frames.detections[f], kCentre, kWidthMm, measured.T);
        Pose shown;
        double opacity = 0;
        bool held = false;
        // A null pose tells the steadier that this frame has no measurement. It may still return
        // true with a held pose, and such a frame counts as shown.
        shown.shown = steadier.update(measured.shown ? &measured.T[0][0] : nullptr, now, shown.T, &opacity, &held);
        out.push_back(shown);
    }
    return out;
}

// The first two are RMS deviations from the mean pose, not from the truth; a steady pose in the
// wrong place scores well here, and offsetMm brings that out.
struct Still {
    double translationMm = 0, rotationDeg = 0, flipsPer1000 = 0;
    double mean[3] = {};  // mm: the mean shown translation
};

// Spread of the shown pose of a still marker around its own mean (after `skip` frames), and
// flips: frames whose rotation jumps by more than 5 degrees from the previous frame's.
Still stillFigures(const Track& shown, int skip)
{
    // Works in two passes: the first finds the mean translation and rotation, the second measures
    // the deviations from them and counts the flips.
    Still s;
    double mean[3] = {}, meanQ[4] = {};
    int n = 0;
    for (std::size_t f = static_cast<std::size_t>(skip); f < shown.size(); ++f) {
        if (!shown[f].shown) continue;
        double R[3][3], q[4];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R[r][c] = shown[f].T[r][c];
        rotationToQuat(R, q);
        // q and -q are the same rotation, but added up they would cancel: (1, 0, 0, 0) and (-1, 0,
        // 0, 0) sum to zero. Each quaternion is therefore turned to the side of the sum so far.
        if (n > 0 && q[0] * meanQ[0] + q[1] * meanQ[1] + q[2] * meanQ[2] + q[3] * meanQ[3] < 0)
            for (double& v : q) v = -v;
        for (int i = 0; i < 4; ++i) meanQ[i] += q[i];
        for (int i = 0; i < 3; ++i) mean[i] += shown[f].T[i][3];
        ++n;
    }
    if (n == 0) return s;
    for (double& v : mean) v /= n;
    std::copy(mean, mean + 3, s.mean);
    // Scaling the sum to unit length gives the mean rotation directly, so there is no division by
    // n as for the translation.
    const double norm =
        std::sqrt(meanQ[0] * meanQ[0] + meanQ[1] * meanQ[1] + meanQ[2] * meanQ[2] + meanQ[3] * meanQ[3]);
    for (double& v : meanQ) v /= norm;
    double meanT[3][4] = {};
    double meanR[3][3];
    quatToRotation(meanQ, meanR);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) meanT[r][c] = meanR[r][c];
    int flips = 0;
    // The last frame that showed a pose, which need not be the one just before; a jump across a
    // gap counts as a flip as well.
    const Pose* previous = nullptr;
    for (std::size_t f = static_cast<std::size_t>(skip); f < shown.size(); ++f) {
        if (!shown[f].shown) continue;
        for (int i = 0; i < 3; ++i) s.translationMm += (shown[f].T[i][3] - mean[i]) * (shown[f].T[i][3] - mean[i]);
        const double a = rotationAngleDeg(shown[f].T, meanT);
        s.rotationDeg += a * a;
        // Going over to the other solution and coming back counts as two flips. Two flips in 270
        // shown frames give 7.4 per 1000.
        if (previous != nullptr && rotationAngleDeg(shown[f].T, previous->T) > 5.0) ++flips;
        previous = &shown[f];
    }
    s.translationMm = std::sqrt(s.translationMm / n);
    s.rotationDeg = std::sqrt(s.rotationDeg / n);
    s.flipsPer1000 = flips * 1000.0 / n;
    return s;
}

// A positive lag means that the shown pose trails the truth. The RMS errors include that lag,
// since they compare equal frame numbers.
struct Moving {
    double lagFrames = 0, rmsMm = 0, rmsDeg = 0;
};

// Lag: the shift (frames, to a tenth by a parabola through the best whole shift) that best
// aligns the shown pose with the truth's (translation, and the turn as the movement of a point
// kLeverMm from the centre); RMS errors against the truth unshifted.
constexpr double kLeverMm = 200;
Moving movingFigures(const Track& shown, const Track& truth, int skip)
{
    // Mean squared distance, mm^2, between the pose shown at frame f and the truth at f - shift.
    // Dividing by the pairs actually compared keeps shifts comparable although larger ones lose
    // frames at the ends.
    auto error = [&](int shift, bool withTurn = true) {
        double sum = 0;
        int n = 0;
        for (std::size_t f = static_cast<std::size_t>(skip); f < shown.size(); ++f) {
            // Signed, so that a shift reaching before the first frame gives a negative number that
            // the range test can catch.
            const long g = static_cast<long>(f) - shift;
            if (!shown[f].shown || g < 0 || g >= static_cast<long>(truth.size()) || !truth[g].shown) continue;
            for (int i = 0; i < 3; ++i) sum += std::pow(shown[f].T[i][3] - truth[g].T[i][3], 2);
            // Turns the angle into an arc at kLeverMm so that it can be added to the translation:
            // 1 degree counts as about 3.5 mm.
            if (withTurn) sum += std::pow(rotationAngleDeg(shown[f].T, truth[g].T) * kPi / 180 * kLeverMm, 2);
            ++n;
        }
        // Without a single pair the error is huge, so such a shift does not win over one that has
        // data.
        return n > 0 ? sum / n : 1e300;
    };
    int best = 0;
    for (int s = -2; s <= 8; ++s)
        if (error(s) < error(best)) best = s;
    // The lowest point of the parabola through the three errors lies 0.5 * (a - c) / (a - 2b + c)
    // from the best shift: errors 5, 1 and 3 give 0.5 * 2 / 6, or 0.17 frames more. A denominator
    // of zero or less has no lowest point, and the whole shift stands.
    const double a = error(best - 1), b = error(best), c = error(best + 1);
    const double denominator = a - 2 * b + c;
    Moving m;
    m.lagFrames = best + (denominator > 0 ? 0.5 * (a - c) / denominator : 0.0);
    // Leaves the turn out, as it would otherwise enter the figure as millimetres; rotation gets
    // its own RMS below.
    m.rmsMm = std::sqrt(error(0, false));
    double deg = 0;
    int n = 0;
    for (std::size_t f = static_cast<std::size_t>(skip); f < shown.size(); ++f) {
        if (!shown[f].shown || !truth[f].shown) continue;
        deg += std::pow(rotationAngleDeg(shown[f].T, truth[f].T), 2);
        ++n;
    }
    m.rmsDeg = n > 0 ? std::sqrt(deg / n) : 0;
    return m;
}

// How far a still pose sits from where the raw poses average out, mm: a pose that never moves
// has no spread, but sits where the noise of its first poses put it.
double offsetMm(const Still& shown, const Still& raw)
{
    return std::sqrt(std::pow(shown.mean[0] - raw.mean[0], 2) + std::pow(shown.mean[1] - raw.mean[1], 2) +
                     std::pow(shown.mean[2] - raw.mean[2], 2));
}

// Counts from `from` up to but not including `to`, and stops at the end of the track if that comes
// first.
int framesWithout(const Track& shown, int from, int to)
{
    int n = 0;
    for (int f = from; f < to && f < static_cast<int>(shown.size()); ++f)
        n += shown[static_cast<std::size_t>(f)].shown ? 0 : 1;
    return n;
}

// The lines that the scripts share. They name the marker "m", which the pose and occlusion lines
// refer to, and pattern.png, which main must have written to the scene's folder before a script is
// loaded.
std::string scriptHead(int frames, unsigned seed)
{
    return "frames " + std::to_string(frames) + "\nfps 30\nnoise 2\nseed " + std::to_string(seed) +
           "\nmarker m pattern pattern.png 80\n";
}

// A hand sweeping a marker across the view and back: at `speed` (mm/s) over kSweepSpanMm, turning
// round in kTurnaroundSeconds at a steady deceleration and acceleration, as a hand does (an
// instant reversal would ask for an infinite force). Position (mm) at `t` seconds.
constexpr double kSweepSpanMm = 350, kTurnaroundSeconds = 0.25;
double handSweepMm(double speed, double t)
{
    // Half a period is a speed-up of T/2, a straight run and a slow-down of T/2. Each end covers
    // speed * T / 4, so the parts add up to the span. At 300 mm/s the run takes 1.04 s and the
    // period is 2.58 s. The speed must be above 0, and at most 2800 mm/s or the run would be
    // negative.
    const double T = kTurnaroundSeconds, straight = kSweepSpanMm / speed - T / 2;  // s
    const double period = 2 * (straight + T), accel = 2 * speed / T;
    // Phase from the left end (at rest), starting where the straight run begins.
    double u = std::fmod(t + T / 2, period);
    double sign = 1;
    // The way back mirrors the way out: the same x is worked out from the start of the half
    // period, and the sign turns the position round the middle of the span.
    if (u >= period / 2) {
        u -= period / 2;
        sign = -1;
    }
    double x;
    if (u < T / 2) x = accel / 2 * u * u;
    else if (u < T / 2 + straight) x = speed * T / 4 + speed * (u - T / 2);
    else {
        // Time since the slow-down began. At w = T/2 the speed has reached zero and x equals the
        // span.
        const double w = u - T / 2 - straight;
        x = speed * T / 4 + speed * straight + speed * w - accel / 2 * w * w;
    }
    return sign * (x - kSweepSpanMm / 2);
}

// Cost of steadying four markers for one frame, microseconds (median of 9 runs).
double steadyingCostUs()
{
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<std::vector<double>> poses;
    for (int f = 0; f < 2000; ++f) {
        // A 3 x 4 pose by rows, so the translation is at indices 3, 7 and 11: (10, 5, 800) mm. The
        // fixed seed above gives the nine runs the same poses to work on.
        std::vector<double> T = {1, 0, 0, 10, 0, -1, 0, 5, 0, 0, -1, 800};
        for (double& v : T) v += noise(random) * 0.01;
        T[3] += noise(random);
        T[11] += noise(random);
        poses.push_back(T);
    }
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        std::vector<PoseSteadier> steadiers(4, PoseSteadier(true, PoseFilterTuning{}, HoldTiming{500, 200}));
        double shown[3][4], opacity = 0, sink = 0;
        bool held = false;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t f = 0; f < poses.size(); ++f)
            for (PoseSteadier& s : steadiers) {
                // One frame in 50 has no measurement, 40 out of 2000, so that the timing includes
                // the path for a missing marker.
                s.update(f % 50 == 7 ? nullptr : poses[f].data(), static_cast<std::uint32_t>(f * 33), shown, &opacity,
                         &held);
                sink += shown[0][3];
            }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // Divided by frames, not by updates, so the figure is the cost of four markers together.
        // Adding sink * 0 keeps the results in use without changing the time.
        runs.push_back(us / static_cast<double>(poses.size()) + sink * 0);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

// The order of the set-up matters: the tuning is stored and pattern.png written before the first
// scene is rendered. Each section then renders its own sequences and prints a table.
int main(int argc, char** argv)
{
    bool quick = false;
    PoseFilterTuning tuning;
    // An option that lacks its value fails the i + 1 < argc test and falls through to the usage
    // message, as an unknown one does. atof gives 0 for text that is not a number.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--min-cutoff") == 0 && i + 1 < argc) tuning.minCutoffHz = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--beta") == 0 && i + 1 < argc) tuning.beta = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--deriv-cutoff") == 0 && i + 1 < argc)
            tuning.derivCutoffHz = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--scatter") == 0 && i + 1 < argc) tuning.initialScatterMm = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--margin") == 0 && i + 1 < argc) tuning.scatterMargin = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--turn-margin") == 0 && i + 1 < argc) tuning.turnMargin = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--depth-ratio") == 0 && i + 1 < argc)
            tuning.depthCutoffRatio = std::atof(argv[++i]);
        else {
            std::fprintf(
                stderr,
                "usage: bench_steady [--quick] [--min-cutoff HZ] [--beta B] [--deriv-cutoff HZ] [--scatter MM] "
                "[--margin M] [--turn-margin M] [--depth-ratio R]\n");
            return 2;
        }
    }
    theTuning = tuning;
    // The still figures leave out the first 30 frames, so a quick run measures 70 frames per
    // sequence and a full one 270.
    const int stillFrames = quick ? 100 : 300;
    const CameraParam camera = sceneTestCamera();
    const TempFolder folder("kestrel-bench-steady-");
    std::mt19937 random(11);
    cv::Mat cells(16, 16, CV_8UC3);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            cells.at<cv::Vec3b>(r, c) = (random() >> 5 & 1) != 0 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    cv::Mat picture;
    // Nearest-neighbour scaling keeps the cells sharp: each of the 16 x 16 becomes a block of 4 x
    // 4 pixels, with no grey edges between black and white.
    cv::resize(cells, picture, cv::Size(64, 64), 0, 0, cv::INTER_NEAREST);
    cv::imwrite(folder.file("pattern.png"), picture);
    MarkerTracker tracker;
    tracker.setCamera(camera);
    // The tracker's one pattern; renderAndDetect looks for it under id 0.
    tracker.addPattern(patternFromPicture(picture));

    std::printf("steadiness benchmark: 640x480, 30 fps, noise sigma 2, marker 80 mm, scene renderer (2x2 samples)\n");
    std::printf(
        "five-pose average: translation and Euler angles over the last 5 poses, still under %.1f mm and %.1f deg\n",
        kAverageToleranceMm, kAverageToleranceDeg);
    std::printf(
        "ours: min cut-off %.2f Hz (depth %.3f Hz), beta %.4f Hz per (mm/s)^2, gates at %.1f (translation) and %.1f "
        "(turn) times the scatter, flip check over %.0f deg\n\n",
        tuning.minCutoffHz, tuning.minCutoffHz * tuning.depthCutoffRatio, tuning.beta, tuning.scatterMargin,
        tuning.turnMargin, kPoseFlipAngleDeg);

    std::printf("still marker, %d frames (first 30 left out): spread of the shown pose, flips per 1000 frames\n",
                stillFrames);
    std::printf(
        "(off: how far the mean shown translation sits from the mean raw one, mm; raw/ours: how many times "
        "steadier)\n");
    std::printf("%-22s | %-24s | %-31s | %-31s | %s\n", "sequence", "raw mm / deg / flips",
                "5-average mm / deg / flips / off", "ours mm / deg / flips / off", "raw/ours mm, deg");
    for (const double distance : {500.0, 1000.0, 1500.0})
        for (const double tilt : {0.0, 45.0}) {
            // Distance plus tilt serves as the noise seed, from 500 to 1545, and differs for each
            // of the six sequences.
            const std::string script = scriptHead(stillFrames, static_cast<unsigned>(distance + tilt)) +
                                       "pose 0 m 20 -10 " + std::to_string(distance) + " " + std::to_string(tilt) +
                                       " 0 15\n";
            const Frames frames = renderAndDetect(script, folder.path(), camera, tracker);
            // The three methods work on the same rendered frames, so their differences come from
            // the steadying and not from the noise.
            const Still r = stillFigures(frames.raw, 30), a = stillFigures(fivePoseAverage(frames), 30),
                        o = stillFigures(steadied(frames, tracker, true, 0), 30);
            char name[64];
            std::snprintf(name, sizeof name, "%4.0f mm, tilt %2.0f deg", distance, tilt);
            std::printf(
                "%-22s | %6.3f %6.3f %6.1f     | %6.3f %6.3f %6.1f %6.3f  | %6.3f %6.3f %6.1f %6.3f  | %5.1fx %5.1fx\n",
                name, r.translationMm, r.rotationDeg, r.flipsPer1000, a.translationMm, a.rotationDeg, a.flipsPer1000,
                offsetMm(a, r), o.translationMm, o.rotationDeg, o.flipsPer1000, offsetMm(o, r),
                r.translationMm / o.translationMm, r.rotationDeg / o.rotationDeg);
        }

    std::printf(
        "\nmoving marker at 800 mm, tilted 20 deg, swept by hand across %.0f mm and back (turning round in %.2f s): "
        "lag "
        "(frames; a turn counts as the move of a point %.0f mm out), RMS error against the truth\n",
        kSweepSpanMm, kTurnaroundSeconds, kLeverMm);
    std::printf("%-22s | %-24s | %-24s | %-24s\n", "sequence", "raw lag / mm / deg", "5-average lag / mm / deg",
                "ours lag / mm / deg");
    struct Motion {
        const char* name;
        double speedMmPerS, turnDegPerS;
    };
    for (const Motion m : {Motion{"0.3 m/s", 300, 0}, Motion{"1 m/s", 1000, 0}, Motion{"90 deg/s turn", 0, 90},
                           Motion{"0.3 m/s, 90 deg/s", 300, 90}}) {
        // 150 frames are 5 s: nearly two periods of the 300 mm/s sweep and over five of the 1 m/s
        // one, so the turning round is part of the figures.
        const int frames = 150;
        std::string script = scriptHead(frames, 5);
        // A key every frame: across the span and back at the stated speed, turning on all the while.
        for (int f = 0; f <= frames; ++f) {
            const double t = f / kFps;
            // A pure turn stays at x = 0; handSweepMm divides by the speed and must not be given
            // zero.
            const double x = m.speedMmPerS > 0 ? handSweepMm(m.speedMmPerS, t) : 0;
            // The angle is not wrapped at 360, so neighbouring keys stay 3 degrees apart at 90
            // deg/s and there is no jump back between them.
            script += "pose " + std::to_string(f) + " m " + std::to_string(x) + " 0 800 20 0 " +
                      std::to_string(m.turnDegPerS * t) + "\n";
        }
        const Frames data = renderAndDetect(script, folder.path(), camera, tracker);
        const Moving r = movingFigures(data.raw, data.truth, 10),
                     a = movingFigures(fivePoseAverage(data), data.truth, 10),
                     o = movingFigures(steadied(data, tracker, true, 0), data.truth, 10);
        std::printf("%-22s | %5.1f %6.2f %6.2f       | %5.1f %6.2f %6.2f       | %5.1f %6.2f %6.2f\n", m.name,
                    r.lagFrames, r.rmsMm, r.rmsDeg, a.lagFrames, a.rmsMm, a.rmsDeg, o.lagFrames, o.rmsMm, o.rmsDeg);
    }

    std::printf("\nocclusion: a hand-sized strip (30 x 160 mm) across the marker at 800 mm: frames without a model\n");
    std::printf("%-22s | %-10s | %-10s\n", "covered for", "raw", "HOLD_MS=500");
    // At 30 fps the hold of 500 ms spans about 15 frames, so 3 and 10 covered frames are shorter
    // than the hold and 30 are longer.
    for (const int covered : {3, 10, 30}) {
        const int first = 40, frames = first + covered + 20;
        // The last covered frame is included in the script line, hence the - 1: with 3 covered,
        // frames 40 to 42. The 20 frames after it show whether the model comes back.
        const std::string script = scriptHead(frames, 9) + "pose 0 m 0 0 800 10 0 0\nocclude-marker " +
                                   std::to_string(first) + " " + std::to_string(first + covered - 1) +
                                   " m -15 -80 15 80\n";
        const Frames data = renderAndDetect(script, folder.path(), camera, tracker);
        char name[32];
        std::snprintf(name, sizeof name, "%d frames (%d ms)", covered, covered * 1000 / 30);
        // Smoothing is off here, so the difference between the columns comes from the hold.
        std::printf("%-22s | %10d | %10d\n", name, framesWithout(data.raw, first, frames),
                    framesWithout(steadied(data, tracker, false, 500), first, frames));
    }

    printBoardSection(camera, quick);

    std::printf("\nsteadying cost, 4 markers per frame (filter and hold): %.2f us (median of 9 runs of 2000 frames)\n",
                steadyingCostUs());
    return 0;
}
