// Detection benchmark. Renders 640x480 frames with 1, 4 and 20 markers at random poses and
// times, per frame, our detection (+ pose) against AprilTag 3 (tag36h11, default settings)
// and OpenCV's ArUco (DICT_4X4_50, default parameters). Every detector gets frames with its
// own markers at the same poses, the same size of black square and the same white quiet zone
// (a quarter of the side). Everything runs on one thread; times are that thread's CPU time.
//
//   bench_detection [--frames N] [--repeat N] [--seed N] [--light NAME] [--markers N] [--patterns N]
//                   [--ours-only] [--per-frame] [--dump-misses] [--print-detections PATH] [--grid]
//
// Every placement is run under each lighting case: even light, a gradient falling to 35 %,
// soft shadow bands, hot spots with clipped highlights, vignetting and 5 px motion blur. Ours
// runs twice, with the fixed threshold 100 and with the automatic one. --light NAME runs only
// the cases whose name contains NAME. A table of all cases ends the output.
//
// --markers N runs only the placements of N markers (1, 4 or 20).
// --patterns N loads N patterns into our tracker (at least the 20 that are shown), to measure
// what many loaded patterns cost. --ours-only skips AprilTag and ArUco (for profiling ours).
//
// --per-frame prints every frame's times (detection + pose, CPU ms) for the four runs.
// --print-detections PATH writes every detection of ours (both thresholds: id, dir, cf,
// corners, pose) to PATH, one line each, to compare two builds frame by frame.
// --dump-misses writes the frames where the automatic threshold misses a marker to /tmp.
//
// --grid also runs our detector over the pose grid (distance, tilt, in-plane turn) clean and
// with noise and blur, and prints detection rates and pose errors against the truth.

#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"
#include "tracking/tracking.h"

#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include "apriltag.h"
#include "apriltag_pose.h"
#include "tag36h11.h"
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxMarkers = 20;
constexpr double kWidthMm = 80;  // side of every black square

cv::Mat toBgr(const cv::Mat& grey)
{
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// tag36h11: the 8x8 black-bordered part of the 10x10 tag picture (its white ring is the
// quiet zone, which the renderer adds for every detector alike).
cv::Mat aprilFace(apriltag_family_t* family, int id)
{
    image_u8_t* im = apriltag_to_image(family, id);
    const int border = (im->width - int(family->width_at_border)) / 2;
    cv::Mat face(int(family->width_at_border), int(family->width_at_border), CV_8UC1);
    for (int y = 0; y < face.rows; ++y)
        for (int x = 0; x < face.cols; ++x) face.at<uchar>(y, x) = im->buf[(y + border) * im->stride + x + border];
    image_u8_destroy(im);
    cv::Mat big;
    cv::resize(face, big, cv::Size(80, 80), 0, 0, cv::INTER_NEAREST);
    return toBgr(big);
}

cv::Mat arucoFace(const cv::Ptr<cv::aruco::Dictionary>& dict, int id)
{
    cv::Mat img;
    cv::aruco::drawMarker(dict, id, 60, img, 1);
    return toBgr(img);
}

struct Placement {
    cv::Matx33d rotation;
    cv::Vec3d translation;
};

// N markers on a grid of cells over the image, each at a random distance, tilt and turn,
// small enough (with its quiet zone) to stay in its cell.
std::vector<Placement> randomPoses(int n, std::mt19937& rng, const CameraParam& cam)
{
    const int cols = n == 1 ? 1 : n == 4 ? 2 : 5;
    const int rows = n == 1 ? 1 : n == 4 ? 2 : 4;
    const double cellW = cam.xsize / double(cols), cellH = cam.ysize / double(rows);
    // Black square about 45% of the cell's smaller side (the quiet zone adds half again).
    const double sidePx = 0.45 * std::min(cellW, cellH);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Placement> out;
    for (int i = 0; i < n; ++i) {
        const double u = (i % cols + 0.5) * cellW + (unit(rng) - 0.5) * 0.1 * cellW;
        const double v = (i / cols + 0.5) * cellH + (unit(rng) - 0.5) * 0.1 * cellH;
        const double z = cam.mat[0][0] * kWidthMm / (sidePx * (0.85 + 0.3 * unit(rng)));
        Placement p;
        p.translation = {(u - cam.mat[0][2]) * z / cam.mat[0][0], (v - cam.mat[1][2]) * z / cam.mat[1][1], z};
        const double tilt = 40 * unit(rng), axis = 360 * unit(rng) * CV_PI / 180;
        p.rotation = markerRotation({tilt * std::cos(axis), tilt * std::sin(axis), 360 * unit(rng)});
        out.push_back(p);
    }
    return out;
}

// Per frame, medians over the repeats, milliseconds. CPU time of the calling thread is the
// main figure (every detector runs on this one thread), so other load on the machine does
// not inflate it; wall time is kept beside it.
struct Tally {
    std::vector<double> detectMs;  // CPU, detection
    std::vector<double> totalMs;   // CPU, detection + pose
    std::vector<double> wallMs;    // wall, detection + pose
    long expected = 0, found = 0, wrong = 0;
    long lastFound = 0;  // found before the current frame
};

double found(const Tally& t) { return 100.0 * double(t.found) / double(std::max(1L, t.expected)); }

struct SummaryRow {
    std::string light;
    int markers;
    Tally fixed, automatic, april, aruco;
};

// Centre and side (pixels) of a placed marker's black square in the image.
void imageExtent(const SceneRenderer& renderer, const RenderPlacement& p, cv::Point2d& centre, double& side)
{
    const double h = p.marker->width / 2;
    const cv::Vec3d ex(p.rotation(0, 0), p.rotation(1, 0), p.rotation(2, 0));
    const cv::Vec3d ey(p.rotation(0, 1), p.rotation(1, 1), p.rotation(2, 1));
    centre = renderer.projectObserved(p.translation);
    const cv::Point2d a = renderer.projectObserved(p.translation + ex * h),
                      b = renderer.projectObserved(p.translation - ex * h);
    const cv::Point2d c = renderer.projectObserved(p.translation + ey * h),
                      d = renderer.projectObserved(p.translation - ey * h);
    side = 0.5 * (cv::norm(a - b) + cv::norm(c - d));
}

// A lighting case: what falls on the scene in a frame, given where the markers are.
struct LightCase {
    std::string name;
    std::string description;
    std::function<RenderEffects(const SceneRenderer&, const std::vector<RenderPlacement>&, std::mt19937&, unsigned)>
        effects;
};

std::vector<LightCase> lightCases()
{
    std::vector<LightCase> cases;
    auto base = [](unsigned seed, double noise) {
        RenderEffects fx;
        fx.noise = noise;
        fx.seed = seed;
        return fx;
    };
    // A soft band taking 60 % of the light away, across the marker of placement p.
    auto shadowAcross = [](const SceneRenderer& r, const RenderPlacement& p, std::mt19937& rng) {
        cv::Point2d c;
        double side;
        imageExtent(r, p, c, side);
        RenderShadow s;
        s.amount = 0.6;
        s.x = c.x;
        s.y = c.y;
        s.angle = std::uniform_real_distribution<double>(0, 180)(rng);
        s.width = 0.4 * side;
        s.soft = 0.3 * side;
        return s;
    };
    cases.push_back({"even", "even light, noise 1.5",
                     [=](const SceneRenderer&, const std::vector<RenderPlacement>&, std::mt19937&, unsigned seed) {
                         return base(seed, 1.5);
                     }});
    cases.push_back({"gradient", "brightness falling from 100 % to 35 % across the frame (any direction), noise 2",
                     [=](const SceneRenderer&, const std::vector<RenderPlacement>&, std::mt19937& rng, unsigned seed) {
                         RenderEffects fx = base(seed, 2);
                         fx.gradient = 0.65;
                         fx.gradientAngle = std::uniform_real_distribution<double>(0, 360)(rng);
                         return fx;
                     }});
    cases.push_back(
        {"uneven",
         "brightness falling to 35 % across the frame plus a soft shadow band (light down to 40 %) across a marker, "
         "noise 2",
         [=](const SceneRenderer& r, const std::vector<RenderPlacement>& ps, std::mt19937& rng, unsigned seed) {
             RenderEffects fx = base(seed, 2);
             fx.gradient = 0.65;
             fx.gradientAngle = std::uniform_real_distribution<double>(0, 360)(rng);
             fx.shadows.push_back(shadowAcross(r, ps[0], rng));
             return fx;
         }});
    cases.push_back(
        {"shadow", "soft shadow bands (light down to 40 %) across markers, noise 2",
         [=](const SceneRenderer& r, const std::vector<RenderPlacement>& ps, std::mt19937& rng, unsigned seed) {
             RenderEffects fx = base(seed, 2);
             for (std::size_t i = 0; i < ps.size(); i += 10) fx.shadows.push_back(shadowAcross(r, ps[i], rng));
             return fx;
         }});
    cases.push_back(
        {"hotspot", "bright hot spots with a clipped highlight over markers, noise 2",
         [=](const SceneRenderer& r, const std::vector<RenderPlacement>& ps, std::mt19937& rng, unsigned seed) {
             RenderEffects fx = base(seed, 2);
             std::uniform_real_distribution<double> off(-0.3, 0.3);
             for (std::size_t i = 0; i < ps.size(); i += 5) {
                 cv::Point2d c;
                 double side;
                 imageExtent(r, ps[i], c, side);
                 RenderHotSpot h;
                 h.x = c.x + off(rng) * side;
                 h.y = c.y + off(rng) * side;
                 h.radius = 0.6 * side;
                 h.gain = 1.5;
                 h.add = 110;
                 fx.hotSpots.push_back(h);
             }
             return fx;
         }});
    cases.push_back({"vignette", "vignetting: the corners at 35 % of the centre's light, noise 2",
                     [=](const SceneRenderer&, const std::vector<RenderPlacement>&, std::mt19937&, unsigned seed) {
                         RenderEffects fx = base(seed, 2);
                         fx.vignette = 0.65;
                         return fx;
                     }});
    cases.push_back({"motion", "motion blur of 5 px (any direction), noise 2",
                     [=](const SceneRenderer&, const std::vector<RenderPlacement>&, std::mt19937& rng, unsigned seed) {
                         RenderEffects fx = base(seed, 2);
                         fx.motionBlur = 5;
                         fx.motionAngle = std::uniform_real_distribution<double>(0, 180)(rng);
                         return fx;
                     }});
    return cases;
}

double mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Runs one detector `repeat` times on a frame and keeps the median times; the last run's ids
// are scored against the ids present.
template <typename Detect, typename Pose>
void timeFrame(Tally& tally, int repeat, const std::vector<int>& present, Detect detect, Pose pose)
{
    std::vector<double> d, t, w;
    std::vector<int> ids;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        ids = detect();
        d.push_back(threadCpuMs() - c0);
        pose();
        t.push_back(threadCpuMs() - c0);
        w.push_back(msSince(t0));
    }
    tally.detectMs.push_back(median(d));
    tally.totalMs.push_back(median(t));
    tally.wallMs.push_back(median(w));
    tally.expected += long(present.size());
    std::vector<bool> seen(present.size(), false);
    for (int id : ids) {
        if (id < 0) continue;
        const auto it = std::find(present.begin(), present.end(), id);
        if (it == present.end()) {
            ++tally.wrong;
            continue;
        }
        seen[std::size_t(it - present.begin())] = true;
    }
    tally.found += long(std::count(seen.begin(), seen.end(), true));
}

struct Rates {
    long total = 0, found = 0, wrong = 0;
    double maxT = 0, maxR = 0, sumT = 0, sumR = 0, sumReproj = 0;
    long posed = 0;
};

double rotationErrorDeg(const double a[3][4], const cv::Matx34d& b)
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b(k, i);
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / CV_PI;
}

// Our detector over a grid of poses of one 80 mm marker.
void runGrid(const CameraParam& cam, const cv::Mat& pattern, double noise, double blur, double maxDist, double maxTilt,
             double minDist, double minTilt, const char* label)
{
    const SceneRenderer renderer(cam, 3);
    RenderMarker m;
    m.face = markerFaceFromPattern(pattern);
    m.width = kWidthMm;
    MarkerTracker tracker;
    tracker.setCamera(cam);
    tracker.addPattern(patternFromPicture(pattern));
    Rates rates;
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0, 1);
    const cv::Mat bg = makeBackground(cam.xsize, cam.ysize, 150, 0);
    for (double dist = minDist; dist <= maxDist + 1e-9; dist += 100) {
        for (double tilt = minTilt; tilt <= maxTilt + 1e-9; tilt += 10) {
            for (double turn = 0; turn < 360; turn += 45) {
                const double axis = unit(rng) * 2 * CV_PI;
                RenderPlacement p;
                p.marker = &m;
                p.rotation = markerRotation({tilt * std::cos(axis), tilt * std::sin(axis), turn + 7});
                const double off = 0.15 * dist;
                p.translation = {(unit(rng) - 0.5) * off, (unit(rng) - 0.5) * off, dist};
                RenderEffects fx;
                fx.noise = noise;
                fx.blur = blur;
                fx.seed = unsigned(rates.total + 1);
                std::vector<MarkerTruth> truth;
                const cv::Mat img = renderer.render(bg, {p}, {}, fx, &truth);
                if (truth.empty() || !truth[0].inside) continue;
                ++rates.total;
                const VideoImage vi{img.data, img.cols, img.rows, int(img.step)};
                const std::vector<MarkerDetection> found = tracker.detect(vi, 100);
                bool ok = false;
                for (const auto& d : found) {
                    if (d.id != 0) {
                        if (d.id > 0) ++rates.wrong;
                        continue;
                    }
                    ok = true;
                    double pose[3][4];
                    const double centre[2] = {0, 0};
                    const double err = tracker.pose(d, centre, kWidthMm, pose);
                    if (err < 0) continue;
                    const double dt = std::hypot(pose[0][3] - truth[0].pose(0, 3), pose[1][3] - truth[0].pose(1, 3),
                                                 pose[2][3] - truth[0].pose(2, 3)) /
                                      std::hypot(truth[0].pose(0, 3), truth[0].pose(1, 3), truth[0].pose(2, 3)) * 100;
                    const double dr = rotationErrorDeg(pose, truth[0].pose);
                    double reproj = 0;
                    for (int k = 0; k < 4; ++k) {
                        const double* v = d.vertex[(4 - d.dir + k) % 4];
                        reproj += std::hypot(v[0] - truth[0].ideal[k].x, v[1] - truth[0].ideal[k].y) / 4;
                    }
                    ++rates.posed;
                    rates.sumT += dt;
                    rates.sumR += dr;
                    rates.sumReproj += reproj;
                    rates.maxT = std::max(rates.maxT, dt);
                    rates.maxR = std::max(rates.maxR, dr);
                    break;
                }
                rates.found += ok;
            }
        }
    }
    std::printf(
        "%-34s %5ld frames  found %6.2f%%  wrong ids %ld  translation err mean %.3f%% max %.3f%%"
        "  rotation err mean %.3f max %.3f deg  corner err mean %.3f px\n",
        label, rates.total, 100.0 * double(rates.found) / double(std::max(1L, rates.total)), rates.wrong,
        rates.sumT / double(std::max(1L, rates.posed)), rates.maxT, rates.sumR / double(std::max(1L, rates.posed)),
        rates.maxR, rates.sumReproj / double(std::max(1L, rates.posed)));
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 30, repeat = 7;
    unsigned seed = 1;
    bool grid = false, perFrame = false, dumpMisses = false, oursOnly = false;
    int patternCount = kMaxMarkers;
    std::string caseFilter;
    int onlyMarkers = 0;
    std::FILE* detectionLog = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = unsigned(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--grid")) grid = true;
        else if (!std::strcmp(argv[i], "--per-frame")) perFrame = true;
        else if (!std::strcmp(argv[i], "--dump-misses")) dumpMisses = true;
        else if (!std::strcmp(argv[i], "--light") && i + 1 < argc) caseFilter = argv[++i];
        else if (!std::strcmp(argv[i], "--patterns") && i + 1 < argc)
            patternCount = std::clamp(std::atoi(argv[++i]), kMaxMarkers, 1000);
        else if (!std::strcmp(argv[i], "--ours-only")) oursOnly = true;
        else if (!std::strcmp(argv[i], "--markers") && i + 1 < argc) onlyMarkers = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--print-detections") && i + 1 < argc) {
            detectionLog = std::fopen(argv[++i], "w");
            if (!detectionLog) {
                std::fprintf(stderr, "bench_detection: cannot write %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: bench_detection [--frames N] [--repeat N] [--seed N] [--light NAME] [--markers N] "
                         "[--patterns N]"
                         " [--ours-only] [--per-frame] [--dump-misses] [--print-detections PATH] [--grid]\n");
            return 2;
        }
    }
    cv::setNumThreads(1);
    const CameraParam cam = sceneTestCamera();
    const SceneRenderer renderer(cam, 3);

    // Faces of every detector's markers 0..19 and our tracker with the 20 patterns.
    MarkerTracker tracker;
    tracker.setCamera(cam);
    std::vector<RenderMarker> ours(kMaxMarkers), april(kMaxMarkers), aruco(kMaxMarkers);
    apriltag_family_t* family = tag36h11_create();
    const cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    for (int i = 0; i < kMaxMarkers; ++i) {
        const cv::Mat pattern = randomCellPattern(unsigned(i));
        tracker.addPattern(patternFromPicture(pattern));
        ours[std::size_t(i)].face = markerFaceFromPattern(pattern);
        april[std::size_t(i)].face = aprilFace(family, i);
        aruco[std::size_t(i)].face = arucoFace(dict, i);
        for (auto* m : {&ours[std::size_t(i)], &april[std::size_t(i)], &aruco[std::size_t(i)]}) {
            m->width = kWidthMm;
            m->margin = 0.25;
        }
    }
    for (int i = kMaxMarkers; i < patternCount; ++i)
        tracker.addPattern(patternFromPicture(randomCellPattern(unsigned(i))));
    apriltag_detector_t* td = apriltag_detector_create();  // defaults: 1 thread, decimate 2
    apriltag_detector_add_family(td, family);
    const cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
    const cv::Matx33d K(cam.mat[0][0], 0, cam.mat[0][2], 0, cam.mat[1][1], cam.mat[1][2], 0, 0, 1);

    std::printf("detection benchmark: 640x480, %d frames per case, median of %d runs per frame, one thread\n", frames,
                repeat);
    std::printf("markers: black square %g mm, quiet zone a quarter of the side, tilt 0..40 deg, any turn\n", kWidthMm);
    std::printf(
        "times per frame in ms: CPU time of the one thread (wall time beside it); worst is the slowest frame\n");
    std::printf("ours: fixed threshold %d, and auto (threshold chosen region by region); %d patterns loaded\n", 100,
                patternCount);
    std::mt19937 rng(seed);
    const cv::Mat bg = makeBackground(cam.xsize, cam.ysize, 0, 24);
    std::vector<SummaryRow> summary;
    for (const LightCase& light : lightCases()) {
        if (!caseFilter.empty() && light.name.find(caseFilter) == std::string::npos) continue;
        std::printf("\n%s: %s\n", light.name.c_str(), light.description.c_str());
        std::printf("%-8s %-10s %10s %10s %10s %10s %9s %6s\n", "markers", "detector", "detect", "+pose", "worst",
                    "wall+pose", "found", "wrong");
        for (int n : {1, 4, 20}) {
            if (onlyMarkers > 0 && n != onlyMarkers) continue;
            Tally tOurs, tAuto, tApril, tAruco;
            for (int f = 0; f < frames; ++f) {
                const std::vector<Placement> poses = randomPoses(n, rng, cam);
                std::vector<int> present;
                std::vector<RenderPlacement> pOurs, pApril, pAruco;
                for (int i = 0; i < n; ++i) {
                    present.push_back(i);
                    RenderPlacement p;
                    p.rotation = poses[std::size_t(i)].rotation;
                    p.translation = poses[std::size_t(i)].translation;
                    p.marker = &ours[std::size_t(i)];
                    pOurs.push_back(p);
                    p.marker = &april[std::size_t(i)];
                    pApril.push_back(p);
                    p.marker = &aruco[std::size_t(i)];
                    pAruco.push_back(p);
                }
                const RenderEffects fx = light.effects(renderer, pOurs, rng, unsigned(f + 1));
                const cv::Mat imgOurs = renderer.render(bg, pOurs, {}, fx, nullptr);
                const cv::Mat imgApril = oursOnly ? cv::Mat() : renderer.render(bg, pApril, {}, fx, nullptr);
                const cv::Mat imgAruco = oursOnly ? cv::Mat() : renderer.render(bg, pAruco, {}, fx, nullptr);

                // Ours: detection on the BGR frame, then the pose of every known marker.
                const VideoImage vi{imgOurs.data, imgOurs.cols, imgOurs.rows, int(imgOurs.step)};
                for (const auto& [tally, runThreshold] :
                     {std::pair<Tally*, int>{&tOurs, 100}, {&tAuto, kThresholdAuto}}) {
                    const int threshold = runThreshold;  // a plain variable the timed lambda can capture
                    std::vector<MarkerDetection> found;
                    timeFrame(
                        *tally, repeat, present,
                        [&] {
                            found = tracker.detect(vi, threshold);
                            std::vector<int> ids;
                            for (const auto& d : found) ids.push_back(d.id);
                            return ids;
                        },
                        [&] {
                            double pose[3][4];
                            const double centre[2] = {0, 0};
                            for (const auto& d : found)
                                if (d.id >= 0) tracker.pose(d, centre, kWidthMm, pose);
                        });
                    if (detectionLog)
                        for (const auto& d : found) {
                            std::fprintf(detectionLog, "%s %d %d %d id %d dir %d cf %.9f corners", light.name.c_str(),
                                         n, f, threshold, d.id, d.dir, d.cf);
                            for (const auto& v : d.vertex) std::fprintf(detectionLog, " %.9f %.9f", v[0], v[1]);
                            if (d.id >= 0) {
                                double pose[3][4];
                                const double centre[2] = {0, 0};
                                tracker.pose(d, centre, kWidthMm, pose);
                                std::fprintf(detectionLog, " pose");
                                for (const auto& row : pose)
                                    for (double x : row) std::fprintf(detectionLog, " %.9f", x);
                            }
                            std::fprintf(detectionLog, "\n");
                        }
                    if (dumpMisses && threshold == kThresholdAuto && tally->found - tally->lastFound < long(n)) {
                        const std::string path = "/tmp/bench_miss_" + light.name + "_" + std::to_string(n) + "_" +
                                                 std::to_string(f) + ".png";
                        cv::imwrite(path, imgOurs);
                    }
                    tally->lastFound = tally->found;
                }

                if (oursOnly) {
                    if (perFrame)
                        std::printf("  frame %2d of %2d markers: ours %.3f  auto %.3f ms\n", f, n, tOurs.totalMs.back(),
                                    tAuto.totalMs.back());
                    continue;
                }
                // AprilTag: grey conversion (it takes 8-bit grey) + detection, then its pose.
                zarray_t* dets = nullptr;
                cv::Mat grey;
                timeFrame(
                    tApril, repeat, present,
                    [&] {
                        if (dets) apriltag_detections_destroy(dets);
                        cv::cvtColor(imgApril, grey, cv::COLOR_BGR2GRAY);
                        image_u8_t im{grey.cols, grey.rows, int(grey.step), grey.data};
                        dets = apriltag_detector_detect(td, &im);
                        std::vector<int> ids;
                        for (int i = 0; i < zarray_size(dets); ++i) {
                            apriltag_detection_t* det = nullptr;
                            zarray_get(dets, i, &det);
                            ids.push_back(det->id);
                        }
                        return ids;
                    },
                    [&] {
                        for (int i = 0; i < zarray_size(dets); ++i) {
                            apriltag_detection_t* det = nullptr;
                            zarray_get(dets, i, &det);
                            apriltag_detection_info_t info{det, kWidthMm, K(0, 0), K(1, 1), K(0, 2), K(1, 2)};
                            apriltag_pose_t pose;
                            estimate_tag_pose(&info, &pose);
                            // matd_destroy is not exported by the Debian library; a matd_t is one calloc block.
                            std::free(pose.R);
                            std::free(pose.t);
                        }
                    });
                if (dets) apriltag_detections_destroy(dets);

                // ArUco: detection on the BGR frame, then its pose of every marker.
                std::vector<std::vector<cv::Point2f>> corners, rejected;
                std::vector<int> ids;
                timeFrame(
                    tAruco, repeat, present,
                    [&] {
                        cv::aruco::detectMarkers(imgAruco, dict, corners, ids, params, rejected);
                        return ids;
                    },
                    [&] {
                        std::vector<cv::Vec3d> rv, tv;
                        if (!corners.empty())
                            cv::aruco::estimatePoseSingleMarkers(corners, float(kWidthMm), K, cv::noArray(), rv, tv);
                    });
                if (perFrame)
                    std::printf("  frame %2d of %2d markers: ours %.3f  auto %.3f  apriltag %.3f  aruco %.3f ms\n", f,
                                n, tOurs.totalMs.back(), tAuto.totalMs.back(), tApril.totalMs.back(),
                                tAruco.totalMs.back());
            }
            for (auto [name, t] : {std::pair<const char*, Tally*>{"ours-100", &tOurs},
                                   {"ours-auto", &tAuto},
                                   {"apriltag", &tApril},
                                   {"aruco", &tAruco}}) {
                if (t->totalMs.empty()) continue;
                std::printf("%-8d %-10s %10.3f %10.3f %10.3f %10.3f %8.2f%% %6ld\n", n, name, mean(t->detectMs),
                            mean(t->totalMs), *std::max_element(t->totalMs.begin(), t->totalMs.end()), mean(t->wallMs),
                            found(*t), t->wrong);
            }
            if (!oursOnly)
                std::printf(
                    "%-8d ratio      apriltag/auto %.1fx   aruco/auto %.1fx   auto/fixed %.2fx (detect + pose)\n", n,
                    mean(tApril.totalMs) / mean(tAuto.totalMs), mean(tAruco.totalMs) / mean(tAuto.totalMs),
                    mean(tAuto.totalMs) / mean(tOurs.totalMs));
            std::fflush(stdout);
            summary.push_back({light.name, n, tOurs, tAuto, tApril, tAruco});
        }
    }

    // One table of everything, in a form that pastes into notes.
    std::printf(
        "\n| light | markers | found 100 / auto / AprilTag / ArUco | wrong ids 100 / auto / AprilTag / ArUco | ms 100 "
        "/ auto / AprilTag / ArUco | AprilTag/auto | ArUco/auto |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const SummaryRow& r : summary) {
        std::printf(
            "| %s | %d | %.1f / %.1f / %.1f / %.1f %% | %ld / %ld / %ld / %ld | %.3f / %.3f / %.2f / %.2f | %.1fx | "
            "%.1fx |\n",
            r.light.c_str(), r.markers, found(r.fixed), found(r.automatic), found(r.april), found(r.aruco),
            r.fixed.wrong, r.automatic.wrong, r.april.wrong, r.aruco.wrong, mean(r.fixed.totalMs),
            mean(r.automatic.totalMs), mean(r.april.totalMs), mean(r.aruco.totalMs),
            mean(r.april.totalMs) / mean(r.automatic.totalMs), mean(r.aruco.totalMs) / mean(r.automatic.totalMs));
    }
    apriltag_detector_destroy(td);
    tag36h11_destroy(family);
    if (detectionLog) std::fclose(detectionLog);

    if (grid) {
        std::printf(
            "\nour detector over a pose grid (80 mm marker, 640 px focal, distorted camera, 8 turns per cell)\n");
        const cv::Mat pattern = randomCellPattern(3);
        runGrid(cam, pattern, 0, 0, 1000, 50, 300, 0, "300-1000 mm, tilt 0-50, clean");
        runGrid(cam, pattern, 3, 0.8, 1000, 50, 300, 0, "300-1000 mm, tilt 0-50, noise 3 blur 0.8");
        runGrid(cam, pattern, 0, 0, 1500, 50, 1100, 0, "1100-1500 mm, tilt 0-50, clean");
        runGrid(cam, pattern, 0, 0, 1500, 70, 300, 60, "300-1500 mm, tilt 60-70, clean");
        runGrid(cam, pattern, 3, 0.8, 1500, 70, 300, 60, "300-1500 mm, tilt 60-70, noise+blur");
    }
    return 0;
}
