#include <GL/gl.h>
#include <GL/freeglut.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "common/console_text.h"
#include "common/file_names.h"
#include "common/settings.h"
#include "common/ticks.h"
#include "detection_overlay.h"
#include "display/display.h"
#include "detect_threshold.h"
#include "marker_loading.h"
#include "receiver.h"
#include "scene_passes.h"
#include "viewer/viewer.h"
#include "viewer_exit.h"
#include "viewer_state.h"

namespace {

constexpr int kEscape = 0x1B;

using Clock = std::chrono::steady_clock;

Stopwatch frameRateWatch;  // the frame/sec line counts from the first frame

double millisecondsSince(Clock::time_point& mark, bool finishGl)
{
    if (finishGl) glFinish();
    const Clock::time_point t = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t - mark).count();
    mark = t;
    return ms;
}

void stopVideoAndReceiver();

void printOverlayState(bool on)
{
    if (on)
        std::printf("detection overlay on: green = a marker's pattern, orange = unknown square (key %c: off)\n",
                    kOverlayKey);
    else
        std::printf("detection overlay off (key %c: on)\n", kOverlayKey);
}

// Ends the start-up over a camera setting: what the file is, its name, what went wrong.
[[noreturn]] void failCamera(const std::string& what, const std::string& file, const std::string& problem,
                             const char* key)
{
    viewerFail("cannot start: " + what + " \"" + fileNameToUtf8(file) + "\" " + problem + " (" +
               settingPlace("CAMERA", key, viewerState.settingsPath) + ")");
}

}  // namespace

int viewerMain(int argc, char** argv)
{
    // The console lines are the viewer's log: each goes out when it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    glutInit(&argc, argv);
    viewerStartup();
    viewerState.video.start();
    windowMainLoop(nullptr, viewerKey, viewerFrame);
    // The loop returns only when the window was closed; its GL context went with it, so only
    // the video and the receiver thread are left to end.
    stopVideoAndReceiver();
    return 0;
}

void viewerStartup()
{
    ViewerState& v = viewerState;
    v.receiverStop = 0;
    v.receiverReady = 0;
    v.startupDone = 0;
    {
        std::lock_guard<std::mutex> lock(v.SharedStateLock);
        v.markerTexts.clear();
    }

    // A path that does not fit names the same file relative to the current directory.
    const std::string path = buildSettingsPath();
    if (!path.empty() && path.size() < sizeof v.settingsPath)
        std::memcpy(v.settingsPath, path.c_str(), path.size() + 1);
    else
        std::snprintf(v.settingsPath, sizeof v.settingsPath, "%s", kSettingsFileName);

    const std::string missing = settingsFileProblem(v.settingsPath);
    if (!missing.empty()) consolePrintf("Kestrel: %s\n", missing.c_str());

    startReceiverThread(v);
    setupCamera(v.settingsPath);
    mqoStartup();
    loadMarkers(v.settingsPath);
    v.showMarkers = SettingsFile::fromPath(v.settingsPath).readInt("DEBUG", "SHOW_MARKERS", 0) != 0;
    if (v.showMarkers) printOverlayState(true);
    v.detectThreshold = readDetectThreshold(v.settingsPath);
    for (std::string why; v.receiverReady.load() == 0; sleepMs(500))
        if (receiverStartFailure(&why)) viewerFail("cannot start: " + why);
    v.startupDone = 1;
}

void setupCamera(const char* settingsPath)
{
    ViewerState& v = viewerState;
    const SettingsFile ini = SettingsFile::fromPath(settingsPath);
    const std::string config = ini.readText("CAMERA", "CAM_CON", "Dataa/WDM_camera_flipV.xml");
    if (v.video.open(config.c_str()) < 0)
        failCamera("the video source", config, "cannot be opened: " + trackingLastFailure(), "CAM_CON");
    int width = 0;
    int height = 0;
    if (v.video.size(&width, &height) < 0)
        failCamera("the video source", config, "gives no frame size", "CAM_CON");

    const std::string paramFile = ini.readText("CAMERA", "CAM_PARA", "Dataa/camera_para.dat");
    CameraParam loaded;
    if (cameraParamLoad(resolveFileName(paramFile).c_str(), &loaded) < 0) {
        std::printf("Camera parameter load error !!\n");
        failCamera("the camera parameter file", paramFile, "cannot be loaded: " + trackingLastFailure(), "CAM_PARA");
    }
    CameraParam camera;
    if (cameraParamChangeSize(loaded, width, height, &camera) < 0 || v.tracker.setCamera(camera) < 0) {
        std::printf("Camera parameter load error !!\n");
        failCamera("the camera parameter file", paramFile,
                   "cannot be used for the " + std::to_string(width) + " x " + std::to_string(height) +
                       " video: " + trackingLastFailure(),
                   "CAM_PARA");
    }
    std::printf("*** Camera Parameter ***\n");
    cameraParamDisplay(camera, stdout);
    std::fflush(stdout);
    if (windowInit(camera, 1.0) < 0) viewerFail("cannot start: the window cannot be created: " + trackingLastFailure());
}

int drawViewerFrame(const VideoImage& image, bool releaseVideo, FrameTimings* timings, const std::uint32_t* fixedNow)
{
    ViewerState& v = viewerState;
    const bool timed = timings != nullptr;
    Clock::time_point mark = Clock::now();

    if (v.videoFrameCount == 0) frameRateWatch.reset();
    ++v.videoFrameCount;

    windowDrawMode2D();
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    windowDrawImage(image, 0, 0);
    if (timed) timings->background = millisecondsSince(mark, true);

    const MarkerDetection* list = nullptr;
    int count = 0;
    const int detected = v.tracker.detect(image, v.detectThreshold, &list, &count);
    if (releaseVideo) v.video.release();
    if (detected < 0) return -1;
    if (timed) timings->detection = millisecondsSince(mark, false);
    const std::uint32_t now = fixedNow != nullptr ? *fixedNow : tickCountMs();

    windowDrawMode3D();
    windowDraw3dCamera(0, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearStencil(0);
    {
        std::lock_guard<std::mutex> lock(v.SharedStateLock);
        setupLight(v.lightPosition[0], v.lightPosition[1], v.lightPosition[2]);
    }

    // 1a: models; stencil 1 where a model is drawn.
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    drawModelPass(now, list, count);
    if (timed) timings->models = millisecondsSince(mark, true);

    // 1b: stencil 1 over each shadowed marker's ground square, no colour.
    glDisable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    drawShadowPlanes(false, list, count);

    // 2: flattened models; stencil 1 becomes 2, once per pixel.
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 1, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    drawShadowModels(now, list, count);

    // 3: darken where stencil is 2; each pixel once, since it becomes 3.
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHT0);
    glStencilFunc(GL_EQUAL, 2, ~0u);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    drawShadowPlanes(true, list, count);
    if (timed) timings->shadows = millisecondsSince(mark, true);

    // 4: texts, depth-tested against the models.
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    drawTextPass(list, count);
    if (timed) timings->text = millisecondsSince(mark, true);

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    if (v.showMarkers) drawDetectionOverlay(list, count, v.tracker.camera(), v.patternIds);
    windowSwapBuffers();
    if (timed) timings->swap = millisecondsSince(mark, true);
    return 0;
}

void viewerFrame()
{
    ViewerState& v = viewerState;
    int result = 0;
    try {
        const VideoImage image = v.video.newestImage();
        if (!image) {
            sleepMs(2);
            return;
        }
        result = drawViewerFrame(image, true);
    } catch (const std::exception& e) {
        // Nothing may leave a GLUT callback: the frame is dropped and the next one drawn.
        std::printf("frame skipped: %s\n", e.what());
        return;
    }
    if (result < 0) {
        const std::string why = trackingLastFailure();
        const int frame = v.videoFrameCount;
        viewerShutdown();
        viewerFail("stopped: marker detection failed on camera frame " + std::to_string(frame) + ": " + why +
                   " ([CAMERA] CAM_CON and CAM_PARA in " + fileNameToUtf8(v.settingsPath) + ")");
    }
}

void viewerKey(unsigned char key, int, int)
{
    std::printf("input key = 0x%.02x\n", key);
    if (key == kOverlayKey || key == std::toupper(kOverlayKey)) {
        viewerState.showMarkers = !viewerState.showMarkers;
        printOverlayState(viewerState.showMarkers);
        return;
    }
    if (key != kEscape) return;
    const double seconds = frameRateWatch.seconds();
    const double rate = seconds > 0.0 ? viewerState.videoFrameCount / seconds : 0.0;
    std::printf("*** %f (frame/sec)\n", rate);
    viewerShutdown();
    std::exit(0);
}

namespace {

void stopVideoAndReceiver()
{
    ViewerState& v = viewerState;
    v.receiverStop = 1;
    v.video.stop();
    v.video.close();
    joinReceiverThread(v);
}

}  // namespace

void viewerShutdown()
{
    ViewerState& v = viewerState;
    stopVideoAndReceiver();
    freeMarkerTables(v, realLoaderServices());
    mqoShutdown();
    freeShadowPlanes();
    deleteMarkerTextures(v, realLoaderServices());
    // Closing the window ends its GL context, so it comes after the last GL object is deleted.
    windowCleanup();
}
