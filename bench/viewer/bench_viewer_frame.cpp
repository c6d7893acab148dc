// Frame cost of Kestrel's frame function, part by part.
//
//   xvfb-run -a bench_viewer_frame [frames] [WxH]    (llvmpipe with its own render threads)
//   LP_NUM_THREADS=0 xvfb-run -a bench_viewer_frame  (all rendering on the calling thread)
//   xvfb-run -a bench_viewer_frame [frames] [WxH] record   (also: the show recorded, or not)
//
// A synthetic camera image (640 x 480 unless WxH is given; the screen of the X server must be
// at least that large) with 0, 1, 2 or 4 markers, each carrying a 5000-face model with its
// shadow, the 2-marker scene also a text square on each, is drawn again and again through
// drawViewerFrame; the GL work of each part is finished before its time is taken. Prints
// milliseconds per frame for every part, the frames per second that gives, and the cost
// relative to a frame with the background only; then the wall time and frame rate of the
// same frames drawn with no finish between the parts ("free"), as the viewer draws them, and
// the age of each image when its frame reached the screen (image handed over to swap).
// Then the 2-marker scene again, its frames taken through the viewer's own video source from a
// file the bench writes (MJPEG, as a camera or a recorded show gives) and from a JPEG image
// sequence, unpaced, each image released after detection as the viewer does: the same columns,
// the background and wall including nothing of the source, and the milliseconds spent in
// newestImage (decoding, conversion) per frame in the last column; "free" includes them.
// With "record", the 2-marker scene is then drawn with the finished frames going to a 30 fps
// recording (the viewer's key r: read back at each swap, encoded on the recorder's thread) and
// without, alternately, 3 times each: the frame rate the show keeps while it is recorded.

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/settings.h"
#include "display/display.h"
#include "display/display_options.h"
#include "scene_fixture.h"
#include "test_camera.h"
#include "marker_loading.h"
#include "viewer/viewer.h"
#include "viewer_state.h"
#include "video/recorder.h"
#include "video/video.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {

using namespace scenefix;

// The viewer the bench draws with; it lives as long as the window.
ViewerState& viewer = *new ViewerState();

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Result {
    FrameTimings mean;
    double wallMs = 0;
    double cpuMs = 0;
    double freeMs = 0;     // wall time per frame with no finish between the parts
    double ageMs = 0;      // age of the image when its frame was swapped, ms
    double sourceMs = -1;  // time in the video source's newestImage per frame; -1: no source
    double faults = 0;     // minor page faults per frame of the timed frames (memory mapped afresh)
    int seen = 0;
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The row of a result under the column heads printed in main.
void printRow(const char* name, const Result& r, double baseWallMs)
{
    std::printf("%-18s %5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.2f %9.2f %7.1f %6.2f %8.2f %8.1f %7.1f %7.1f", name,
                r.seen, r.mean.background, r.mean.detection, r.mean.models, r.mean.shadows, r.mean.text, r.mean.swap,
                r.wallMs, r.cpuMs, 1000.0 / r.wallMs, r.wallMs / baseWallMs, r.freeMs, 1000.0 / r.freeMs, r.ageMs,
                r.faults);
    if (r.sourceMs >= 0) std::printf(" %9.2f\n", r.sourceMs);
    else std::printf(" %9s\n", "-");
}

// A pinhole camera of the given size with the field of view of the 640 x 480 fixture camera
// measured across the width.
CameraParam cameraOfSize(int width, int height)
{
    const double f = width;  // pixels
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    return makeTestCamera(width, height, {{f, 0, cx, 0}, {0, f, cy, 0}, {0, 0, 1, 0}}, {cx, cy, 0.0, 1.0});
}

// A 64 x 64 RGBA text square shown on the marker (what a message base gives).
void showText(int marker, unsigned char tint)
{
    std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
    MarkerText& t = viewer.shared.markerTexts[marker];
    t.textureSize = 64;
    t.pixels.assign(64 * 64 * 4, 0);
    for (int i = 0; i < 64 * 64; ++i) {
        t.pixels[i * 4 + 0] = static_cast<unsigned char>(i * 7);
        t.pixels[i * 4 + 1] = tint;
        t.pixels[i * 4 + 2] = static_cast<unsigned char>(255 - i % 64 * 4);
        t.pixels[i * 4 + 3] = static_cast<unsigned char>(i % 3 == 0 ? 0 : 220);
    }
    t.textureDirty = 1;
    t.baseIndex = 0;
    t.displaySize = 30;
    t.position[2] = 60;
}

// Adds one frame's parts to `sum`; returns the frame's wall time, ms.
double addTimings(const FrameTimings& t, FrameTimings& sum)
{
    sum.background += t.background;
    sum.detection += t.detection;
    sum.models += t.models;
    sum.shadows += t.shadows;
    sum.text += t.text;
    sum.swap += t.swap;
    return t.background + t.detection + t.models + t.shadows + t.text + t.swap;
}

void divideTimings(FrameTimings& sum, int frames)
{
    for (double* p : {&sum.background, &sum.detection, &sum.models, &sum.shadows, &sum.text, &sum.swap}) *p /= frames;
}

// Each frame changes the top-left pixel of the image, as a camera's next frame would differ: a
// driver may keep a copy of the last picture it drew and skip work when it is drawn again.
Result run(const cv::Mat& original, int frames)
{
    cv::Mat image = original.clone();
    VideoImage v = videoImageOf(image);
    unsigned char stamp = 0;
    const auto nextImage = [&image, &stamp] { image.at<cv::Vec3b>(0, 0)[0] = ++stamp; };
    Result r;
    std::uint32_t now = 1000;
    // Warm-up frames are not counted.
    for (int i = 0; i < 5; ++i) drawViewerFrame(viewer, v, false, nullptr, &now);
    const double cpu0 = cpuSeconds();
    const long faults0 = minorFaults();
    double wall = 0;
    for (int i = 0; i < frames; ++i) {
        FrameTimings t;
        now += 33;
        nextImage();
        drawViewerFrame(viewer, v, false, &t, &now);
        wall += addTimings(t, r.mean);
    }
    r.cpuMs = (cpuSeconds() - cpu0) * 1000.0 / frames;
    r.faults = static_cast<double>(minorFaults() - faults0) / frames;
    divideTimings(r.mean, frames);
    r.wallMs = wall / frames;
    // The same frames again as the viewer draws them, with no finish between the parts: what
    // a show gets. The GL work of the last frame is finished before the clock stops. Each image
    // counts as taken by the camera the moment it is handed to the frame, so its age at the
    // swap is what the frame adds; a camera adds up to one of its frame periods of waiting.
    const auto start = std::chrono::steady_clock::now();
    double age = 0;
    for (int i = 0; i < frames; ++i) {
        now += 33;
        nextImage();
        v.captureMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
        drawViewerFrame(viewer, v, false, nullptr, &now);
        age += windowShownImageAgeMs();
    }
    r.ageMs = age / frames;
    glFinish();
    r.freeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    r.seen = static_cast<int>(viewer.main.markerPoses.size());
    return r;
}

// The frames of a video source (opened unpaced), drawn as the viewer draws them: newestImage,
// then the frame, which releases the image after detection. Its time is taken apart from the
// frame's parts; the free frames include it, as a show does.
Result runSource(const std::string& config, int frames)
{
    VideoSource& video = viewer.main.video;
    Result r;
    if (video.open(config.c_str()) < 0 || video.start() < 0) {
        std::printf("%s cannot be opened\n", config.c_str());
        return r;
    }
    std::uint32_t now = 1000;
    const auto next = [&video]() {
        const VideoImage image = video.newestImage();
        if (!image) {
            std::printf("the source gave no image\n");
            std::exit(1);
        }
        return image;
    };
    for (int i = 0; i < 5; ++i) drawViewerFrame(viewer, next(), true, nullptr, &now);
    const double cpu0 = cpuSeconds();
    const long faults0 = minorFaults();
    double wall = 0, source = 0;
    for (int i = 0; i < frames; ++i) {
        FrameTimings t;
        now += 33;
        const auto start = std::chrono::steady_clock::now();
        const VideoImage image = next();
        source += msSince(start);
        drawViewerFrame(viewer, image, true, &t, &now);
        wall += addTimings(t, r.mean);
    }
    r.cpuMs = (cpuSeconds() - cpu0) * 1000.0 / frames;
    r.faults = static_cast<double>(minorFaults() - faults0) / frames;
    divideTimings(r.mean, frames);
    r.wallMs = wall / frames;
    r.sourceMs = source / frames;
    // The image is stamped by the source when it is handed out (unpaced): its age at the swap.
    const auto start = std::chrono::steady_clock::now();
    double age = 0;
    for (int i = 0; i < frames; ++i) {
        now += 33;
        drawViewerFrame(viewer, next(), true, nullptr, &now);
        age += windowShownImageAgeMs();
    }
    r.ageMs = age / frames;
    glFinish();
    r.freeMs = msSince(start) / frames;
    r.seen = static_cast<int>(viewer.main.markerPoses.size());
    video.close();
    return r;
}

// The scene written as a video file (MJPEG) and as a JPEG image sequence of `count` frames,
// each with a small corner block of its own grey so no two frames are alike.
bool writeSourceFiles(const cv::Mat& scene, int count, const std::string& dir)
{
    std::filesystem::create_directories(dir + "/seq");
    cv::VideoWriter writer(dir + "/scene.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, scene.size());
    if (!writer.isOpened()) return false;
    cv::Mat frame = scene.clone();
    for (int k = 0; k < count; ++k) {
        frame(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar::all(k * 255 / count));
        writer.write(frame);
        char name[32];
        std::snprintf(name, sizeof name, "/seq/%04d.jpg", k);
        if (!cv::imwrite(dir + name, frame, {cv::IMWRITE_JPEG_QUALITY, 90})) return false;
    }
    return true;
}

// The configuration strings of the same two sources, unpaced. The files are written by a child
// process: the encoder's large blocks, freed here, would change how
// this process's allocator hands out picture-sized memory afterwards, which the viewer, which
// writes no video, never sees.
std::vector<std::pair<std::string, std::string>> writeSources(const cv::Mat& scene, int count, const std::string& dir)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) _exit(writeSourceFiles(scene, count, dir) ? 0 : 1);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("the video file and the sequence cannot be written\n");
        return {};
    }
    return {{"file (MJPEG)", dir + "/scene.avi?paced=0"}, {"sequence (JPEG)", dir + "/seq/%04d.jpg?paced=0"}};
}

// The recording the frame sink feeds, or null.
FrameRecorder* g_recorder = nullptr;

void recordFrame(const unsigned char* top, int rowBytes, int /*width*/, int /*height*/)
{
    if (g_recorder != nullptr)
        g_recorder->push(
            top, rowBytes,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The demo scene drawn with and without a recording of it, alternately; prints one line each.
void compareRecording(const cv::Mat& image, int frames, int width, int height, const std::string& dir)
{
    std::printf("\nrecording %d x %d at 30 fps, codec mp4v (the viewer's default), 2 markers + texts:\n", width,
                height);
    std::printf("%-18s %9s %8s %8s %9s %9s\n", "run", "cpu ms", "free ms", "free fps", "written", "dropped");
    for (int round = 0; round < 6; ++round) {
        const bool on = round % 2 == 1;
        FrameRecorder recorder;
        if (on) {
            Failure failure;
            if (!recorder.start(dir + "/bench-" + std::to_string(round) + ".mkv", width, height, 30.0, "mp4v",
                                failure)) {
                std::printf("recording cannot start: %s\n", failure.reason.c_str());
                return;
            }
            g_recorder = &recorder;
            windowSetFrameSink(recordFrame);
        }
        showText(0, 40);
        showText(1, 220);
        const Result r = run(image, frames);
        windowSetFrameSink(nullptr);
        g_recorder = nullptr;
        recorder.stop();
        std::printf("%-18s %9.2f %8.2f %8.1f %9lld %9lld\n", on ? "recorded" : "not recorded", r.cpuMs, r.freeMs,
                    1000.0 / r.freeMs, recorder.framesWritten(), recorder.framesDropped());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const bool record = argc > 3 && std::string(argv[3]) == "record";
    int width = 640, height = 480;  // pixels
    if (argc > 2 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 64 || height < 48 || width > 4096 ||
                     height > 4096)) {
        std::fprintf(stderr, "usage: %s [frames] [WxH], 64x48 to 4096x4096\n", argv[0]);
        return 2;
    }
    const CameraParam camera = cameraOfSize(width, height);
    const TempFolder folder("kestrel-bench-");
    const std::string dir = folder.path();
    for (int k = 0; k < 4; ++k) writePatternFile(k, dir + "/p" + std::to_string(k) + ".patt");
    const std::vector<Triangle> sphere = sphereTriangles({0, 0, 25}, 25, 5000);
    writeMqo(dir + "/ball.mqo", sphere, {0, 0, 25}, {0.9, 0.6, 0.2}, 0.2);

    std::string ini = "[MARKER]\nNUM=4\n";
    for (int m = 1; m <= 4; ++m)
        ini += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
               std::to_string(m) + "=80.0\n";
    for (int m = 1; m <= 4; ++m)
        ini += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=1\n[MODEL" + std::to_string(m) +
               "_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
               "/ball.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";

    glutInit(&argc, argv);
    viewer.main.tracker.setCamera(camera);
    if (windowInit(camera, 1.0) < 0) return 1;
    mqoStartup();
    RealLoaderServices loader(viewer.main.tracker);
    if (loadMarkerTables(viewer, SettingsFile::fromBytes(ini.data(), ini.size()), loader) != LoadResult::Loaded)
        return 1;

    const cv::Mat empty = renderImage(camera, {});
    const cv::Mat one = renderImage(camera, {{0, 80, markerRotation(40, 0), {0, 0, 500}}});
    std::vector<Placement> four;
    for (int k = 0; k < 4; ++k)
        four.push_back({k, 80, markerRotation(40, 0), {k % 2 ? 95.0 : -95.0, k / 2 ? 75.0 : -75.0, 750}});
    const cv::Mat fourImage = renderImage(camera, four);
    const cv::Mat twoImage = renderImage(
        camera, {{0, 80, markerRotation(40, 0), {-90, 0, 600}}, {1, 80, markerRotation(35, -20), {90, 20, 650}}});

    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("viewer frame cost: %d x %d, %d frames each, model %zu faces, llvmpipe threads %s\n", width, height,
                frames, sphere.size(), threads ? threads : "(default)");
    std::printf("%-18s %5s %8s %8s %8s %8s %8s %8s %9s %9s %7s %6s %8s %8s %7s %7s %9s\n", "scene", "seen", "backgr",
                "detect", "models", "shadows", "text", "swap", "wall ms", "cpu ms", "fps", "ratio", "free ms",
                "free fps", "age ms", "faults", "source ms");
    const Result base = run(empty, frames);
    const struct {
        const char* name;
        const cv::Mat* image;
    } scenes[] = {
        {"background only", &empty}, {"1 marker", &one}, {"2 markers + texts", &twoImage}, {"4 markers", &fourImage}};
    for (const auto& s : scenes) {
        if (s.image == &twoImage) {
            showText(0, 40);
            showText(1, 220);
        }
        const Result r = s.image == &empty ? base : run(*s.image, frames);
        if (s.image == &twoImage) {
            std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
            for (int m : {0, 1}) viewer.shared.markerTexts[m].baseIndex = -1;
        }
        printRow(s.name, r, base.wallMs);
    }
    // The 2-marker scene through the video source.
    constexpr int kSourceFrames = 60;  // frames in the file and the sequence, looped
    for (const auto& [name, config] : writeSources(twoImage, kSourceFrames, dir)) {
        showText(0, 40);
        showText(1, 220);
        const Result r = runSource(config, frames);
        {
            std::lock_guard<std::mutex> lock(viewer.shared.SharedStateLock);
            for (int m : {0, 1}) viewer.shared.markerTexts[m].baseIndex = -1;
        }
        printRow(name.c_str(), r, base.wallMs);
    }
    std::printf("source rate 30 fps: a frame may take at most 33.3 ms\n");
    if (record) compareRecording(twoImage, frames, width, height, dir);
    return 0;
}
