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
#include "camera_away.h"
#include "detection_overlay.h"
#include "display/display.h"
#include "detect_threshold.h"
#include "frame_update.h"
#include "display_settings.h"
#include "display_check.h"
#include "marker_loading.h"
#include "receiver.h"
#include "recording.h"
#include "scene_passes.h"
#include "viewer/viewer.h"
#include "viewer_exit.h"
#include "viewer_state.h"

namespace {

constexpr int kEscape = 0x1B;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point& mark, bool finishGl)
{
    if (finishGl) glFinish();
    const Clock::time_point t = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t - mark).count();
    mark = t;
    return ms;
}

// The viewer the GLUT callbacks work on. Created on the heap and never destroyed, so a process
// that ends with exit() while the receiver thread still runs never destroys a locked mutex or a
// joinable thread.
ViewerState* const theViewer = new ViewerState();

void stopVideoAndReceiver(ViewerState& state);

void printOverlayState(bool on)
{
    if (on)
        std::printf("detection overlay on: green = a marker's pattern, orange = unknown square (key %c: off)\n",
                    kOverlayKey);
    else std::printf("detection overlay off (key %c: on)\n", kOverlayKey);
}

// Ends the start-up over a camera setting: what the file is, its name, what went wrong.
[[noreturn]] void failCamera(const char* settingsPath, const std::string& what, const std::string& file,
                             const std::string& problem, const char* key)
{
    viewerFail("cannot start: " + what + " \"" + fileNameToUtf8(videoSourceShownName(file)) + "\" " + problem + " (" +
               settingPlace("CAMERA", key, settingsPath) + ")");
}

}  // namespace

int viewerMain(int argc, char** argv)
{
    // The console lines are the viewer's log: each goes out when it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rememberGeometryOption(argc, argv);
    if (const char* problem = missingDisplayProblem(argc, argv); *problem != '\0') viewerFail(problem);
    if (const std::string why = displayProblem(argc, argv); !why.empty())
        viewerFail("cannot start: " + why + "; there is nothing to show the picture on");
    glutInit(&argc, argv);
    viewerStartup(*theViewer);
    theViewer->main.video.start();
    windowMainLoop(nullptr, viewerKey, viewerFrame);
    // The loop returns only when the window was closed; its GL context went with it, so only
    // the video and the receiver thread are left to end, and a recording to be closed.
    stopRecording();
    stopVideoAndReceiver(*theViewer);
    return 0;
}

void viewerStartup(ViewerState& state)
{
    SharedState& shared = state.shared;
    ViewerConfig& config = state.config;
    shared.receiverStop = 0;
    shared.receiverReady = 0;
    shared.startupDone = 0;
    shared.receiverFailed = false;
    {
        std::lock_guard<std::mutex> lock(shared.SharedStateLock);
        shared.markerTexts.clear();
    }

    // A path that does not fit names the same file relative to the current directory.
    const std::string path = buildSettingsPath();
    if (!path.empty() && path.size() < sizeof config.settingsPath)
        std::memcpy(config.settingsPath, path.c_str(), path.size() + 1);
    else std::snprintf(config.settingsPath, sizeof config.settingsPath, "%s", kSettingsFileName);
    config.settings = SettingsFile::fromPath(config.settingsPath);

    const std::string missing = settingsFileProblem(config.settingsPath);
    if (!missing.empty()) consolePrintf("Kestrel: %s\n", missing.c_str());

    startReceiverThread(state.main.receiverThread, config, shared);
    setupCamera(state);
    mqoStartup();
    loadMarkers(state);
    MainThreadState& own = state.main;
    own.showMarkers = readShowMarkers(config.settingsPath);
    if (own.showMarkers) printOverlayState(true);
    own.detectThreshold = readDetectThreshold(config.settingsPath);
    const SettingsFile ini = SettingsFile::fromPath(config.settingsPath);
    const SteadySettings steady = readSteadySettings(ini, config.markerCount);
    setupSteadiers(steady, own);
    setupBoards(readMarkerBoards(ini, config.markerCount), steady, own);
    readRecordSettings(config.settingsPath);
    own.lostModels = readLostModels(config.settingsPath);
    for (Failure failure; shared.receiverReady.load() == 0; sleepMs(500))
        if (receiverStartFailure(shared, failure)) viewerFail("cannot start", failure);
    shared.startupDone = 1;
}

void setupCamera(ViewerState& state)
{
    MainThreadState& v = state.main;
    const char* settingsPath = state.config.settingsPath;
    const SettingsFile ini = SettingsFile::fromPath(settingsPath);
    const std::string config = ini.readText("CAMERA", "CAM_CON", "Dataa/WDM_camera_flipV.xml");
    if (v.video.open(config.c_str()) < 0)
        failCamera(settingsPath, "the video source", config, "cannot be opened: " + trackingLastFailure().reason,
                   "CAM_CON");
    int width = 0;
    int height = 0;
    if (v.video.size(&width, &height) < 0)
        failCamera(settingsPath, "the video source", config, "gives no frame size", "CAM_CON");

    const std::string paramFile = ini.readText("CAMERA", "CAM_PARA", "Dataa/camera_para.dat");
    CameraParam loaded;
    if (cameraParamLoad(resolveFileName(paramFile).c_str(), &loaded) < 0) {
        std::printf("Camera parameter load error !!\n");
        failCamera(settingsPath, "the camera parameter file", paramFile,
                   "cannot be loaded: " + trackingLastFailure().reason, "CAM_PARA");
    }
    CameraParam camera;
    if (cameraParamChangeSize(loaded, width, height, &camera) < 0 || v.tracker.setCamera(camera) < 0) {
        std::printf("Camera parameter load error !!\n");
        failCamera(settingsPath, "the camera parameter file", paramFile,
                   "cannot be used for the " + std::to_string(width) + " x " + std::to_string(height) +
                       " video: " + trackingLastFailure().reason,
                   "CAM_PARA");
    }
    std::printf("*** Camera Parameter ***\n");
    cameraParamDisplay(camera, stdout);
    std::fflush(stdout);
    if (windowOpen(camera, readDisplayOptions(settingsPath)) < 0)
        viewerFail("cannot start: the window cannot be created", trackingLastFailure());
}

int drawViewerFrame(ViewerState& state, const VideoImage& image, bool releaseVideo, FrameTimings* timings,
                    const std::uint32_t* fixedNow)
{
    MainThreadState& v = state.main;
    SharedState& shared = state.shared;
    const bool timed = timings != nullptr;
    Clock::time_point mark = Clock::now();

    if (v.videoFrameCount == 0) v.frameRateWatch.reset();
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
    computeMarkerPoses(v.tracker, state.config, list, count, v.markerPoses);
    updateFrame(now, list, count, state.config, v, shared);

    windowDrawMode3D();
    windowDraw3dCamera(0, 0);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearStencil(0);
    setupLight(v.frameLight[0], v.frameLight[1], v.frameLight[2]);

    drawModelPass(v);
    if (timed) timings->models = millisecondsSince(mark, true);
    drawShadowPlanes(false, v, state.config);
    drawShadowModels(v);
    drawShadowPlanes(true, v, state.config);
    if (timed) timings->shadows = millisecondsSince(mark, true);
    drawTextPass(v);
    if (timed) timings->text = millisecondsSince(mark, true);

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    if (v.showMarkers) {
        drawDetectionOverlay(list, count, v.tracker.camera(), state.config.patternIds);
        drawPoseCrosses(v.frameMarkers, v.steadiers, state.config.patternWidths);
        drawMirroredDetectionLabels(list, count, v.tracker.camera(), state.config.patternIds);
    }
    publishOscFrameEvents(state);
    windowSwapBuffers();
    if (timed) timings->swap = millisecondsSince(mark, true);
    return 0;
}

void viewerFrame()
{
    ViewerState& state = *theViewer;
    int result = 0;
    try {
        const VideoImage image = state.main.video.newestImage();
        if (!image) {
            drawCameraAway(state);
            sleepMs(2);
            return;
        }
        result = drawViewerFrame(state, image, true);
    } catch (const std::exception& e) {
        // Nothing may leave a GLUT callback: the frame is dropped and the next one drawn.
        std::printf("frame skipped: %s\n", e.what());
        return;
    }
    if (result < 0) {
        const std::string why = trackingLastFailure().reason;
        const int frame = state.main.videoFrameCount;
        viewerShutdown(state);
        viewerFail("stopped: marker detection failed on camera frame " + std::to_string(frame) + ": " + why +
                   " ([CAMERA] CAM_CON and CAM_PARA in " + fileNameToUtf8(state.config.settingsPath) + ")");
    }
}

void viewerKey(unsigned char key, int, int) { handleViewerKey(*theViewer, key); }

void handleViewerKey(ViewerState& state, unsigned char key)
{
    std::printf("input key = 0x%.02x\n", key);
    if (handleDisplayKey(key) || handleRecordKey(key)) return;
    if (key == kOverlayKey || key == std::toupper(kOverlayKey)) {
        state.main.showMarkers = !state.main.showMarkers;
        printOverlayState(state.main.showMarkers);
        return;
    }
    if (key != kEscape) return;
    const double seconds = state.main.frameRateWatch.seconds();
    const double rate = seconds > 0.0 ? state.main.videoFrameCount / seconds : 0.0;
    std::printf("*** %f (frame/sec)\n", rate);
    viewerShutdown(state);
    std::exit(0);
}

namespace {

void stopVideoAndReceiver(ViewerState& state)
{
    state.shared.receiverStop = 1;
    state.main.video.stop();
    state.main.video.close();
    joinReceiverThread(state.main.receiverThread);
}

}  // namespace

void viewerShutdown(ViewerState& state)
{
    RealLoaderServices services(state.main.tracker);
    stopRecording();
    stopVideoAndReceiver(state);
    freeMarkerTables(state, services);
    mqoShutdown();
    freeShadowPlanes(state.main.shadowPlaneVertices);
    deleteMarkerTextures(state.main, services);
    // Closing the window ends its GL context, so it comes after the last GL object is deleted.
    windowCleanup();
}
