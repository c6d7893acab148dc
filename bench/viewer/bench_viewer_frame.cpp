// Frame cost of Kestrel's frame function, part by part.
//
//   xvfb-run -a bench_viewer_frame [frames]          (llvmpipe with its own render threads)
//   LP_NUM_THREADS=0 xvfb-run -a bench_viewer_frame  (all rendering on the calling thread)
//
// A synthetic 640 x 480 camera image with 0, 1 or 4 markers, each carrying a 5000-face model
// with its shadow, is drawn again and again through drawViewerFrame; the GL work of each part
// is finished before its time is taken. Prints milliseconds per frame for every part, the
// frames per second that gives, and the cost relative to a frame with the background only.

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "display/display.h"
#include "scene_fixture.h"
#include "marker_loading.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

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
    int seen = 0;
};

Result run(const cv::Mat& image, int frames)
{
    const VideoImage v = videoImageOf(image);
    Result r;
    std::uint32_t now = 1000;
    // Warm-up frames are not counted.
    for (int i = 0; i < 5; ++i) drawViewerFrame(viewer, v, false, nullptr, &now);
    const double cpu0 = cpuSeconds();
    double wall = 0;
    for (int i = 0; i < frames; ++i) {
        FrameTimings t;
        now += 33;
        drawViewerFrame(viewer, v, false, &t, &now);
        r.mean.background += t.background;
        r.mean.detection += t.detection;
        r.mean.models += t.models;
        r.mean.shadows += t.shadows;
        r.mean.text += t.text;
        r.mean.swap += t.swap;
        wall += t.background + t.detection + t.models + t.shadows + t.text + t.swap;
    }
    r.cpuMs = (cpuSeconds() - cpu0) * 1000.0 / frames;
    for (double* p :
         {&r.mean.background, &r.mean.detection, &r.mean.models, &r.mean.shadows, &r.mean.text, &r.mean.swap})
        *p /= frames;
    r.wallMs = wall / frames;
    r.seen = static_cast<int>(viewer.main.markerPoses.size());
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const CameraParam camera = makeCamera();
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

    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("viewer frame cost: 640 x 480, %d frames each, model %zu faces, llvmpipe threads %s\n", frames,
                sphere.size(), threads ? threads : "(default)");
    std::printf("%-18s %5s %8s %8s %8s %8s %8s %8s %9s %9s %7s %6s\n", "scene", "seen", "backgr", "detect", "models",
                "shadows", "text", "swap", "wall ms", "cpu ms", "fps", "ratio");
    const Result base = run(empty, frames);
    const struct {
        const char* name;
        const cv::Mat* image;
    } scenes[] = {{"background only", &empty}, {"1 marker", &one}, {"4 markers", &fourImage}};
    for (const auto& s : scenes) {
        const Result r = s.image == &empty ? base : run(*s.image, frames);
        std::printf("%-18s %5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.2f %9.2f %7.1f %6.2f\n", s.name, r.seen,
                    r.mean.background, r.mean.detection, r.mean.models, r.mean.shadows, r.mean.text, r.mean.swap,
                    r.wallMs, r.cpuMs, 1000.0 / r.wallMs, r.wallMs / base.wallMs);
    }
    std::printf("source rate 30 fps: a frame may take at most 33.3 ms\n");
    return 0;
}
