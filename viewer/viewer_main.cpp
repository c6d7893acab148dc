#include <GL/gl.h>
#include <GL/freeglut.h>

#include <cctype>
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
#include "frame_timer.h"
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
    if (Failure failure; !displayIsNamed(argc, argv, failure)) viewerFail("cannot start", failure);
    if (Failure failure; !displayOpens(argc, argv, failure))
        viewerFail("cannot start: " + failure.reason + "; there is nothing to show the picture on");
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
    Failure unread;
    config.settings = SettingsFile::fromPath(config.settingsPath, unread);
    if (unread.failed()) consolePrintf("Kestrel: %s\n", unread.reason.c_str());

    startReceiverThread(state.main.receiverThread, config, shared);
    setupCamera(state);
    mqoStartup();
    loadMarkers(state);
    MainThreadState& own = state.main;
    const SettingsFile& ini = config.settings;
    own.showMarkers = readShowMarkers(ini);
    if (own.showMarkers) printOverlayState(true);
    own.detectThreshold = readDetectThreshold(ini);
    const SteadySettings steady = readSteadySettings(ini, config.markerCount);
    setupSteadiers(steady, own);
    setupBoards(readMarkerBoards(ini, config.markerCount), steady, own);
    readRecordSettings(ini, config.settingsPath);
    own.lostModels = readLostModels(ini);
    for (Failure failure; shared.receiverReady.load() == 0; sleepMs(500))
        if (receiverStartFailure(shared, failure)) viewerFail("cannot start", failure);
    shared.startupDone = 1;
}

void setupCamera(ViewerState& state)
{
    MainThreadState& v = state.main;
    const char* settingsPath = state.config.settingsPath;
    const SettingsFile& ini = state.config.settings;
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
    if (windowOpen(camera, readDisplayOptions(ini)) < 0)
        viewerFail("cannot start: the window cannot be created", windowLastFailure());
}

namespace {

// The camera's picture as the window's background, in 2D mode.
void drawBackground(const VideoImage& image)
{
    windowDrawMode2D();
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    windowDrawImage(image, 0, 0);
}

// A frame of the picture alone: the background, then the swap.
void drawPictureOnly(const VideoImage& image)
{
    drawBackground(image);
    windowSwapBuffers();
}

}  // namespace

int drawViewerFrame(ViewerState& state, const VideoImage& image, bool releaseVideo, FrameTimings* timings,
                    const std::uint32_t* fixedNow)
{
    MainThreadState& v = state.main;
    FrameTimer timer(timings);
    if (v.videoFrameCount == 0) v.frameRateWatch.reset();
    ++v.videoFrameCount;

    drawBackground(image);
    timer.take(&FrameTimings::background);

    const MarkerDetection* list = nullptr;
    int count = 0;
    const int detected = v.tracker.detect(image, v.detectThreshold, &list, &count);
    if (releaseVideo) v.video.release();
    if (detected < 0) return -1;
    timer.take(&FrameTimings::detection, false);

    const std::uint32_t now = fixedNow != nullptr ? *fixedNow : tickCountMs();
    computeMarkerPoses(v.tracker, state.config, list, count, v.markerPoses);
    updateFrame(now, list, count, state.config, v, state.shared);

    windowDrawMode3D();
    windowDraw3dCamera(0, 0);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The stencil is not cleared: every pixel the darkening can reach is first stamped 1 by a
    // ground square this frame, so values left from earlier frames never show.
    glClearStencil(0);
    drawScene(v.frame, v.markerTextures, timer);

    if (v.showMarkers) {
        drawDetectionOverlay(list, count, v.tracker.camera(), state.config.patternIds);
        drawPoseCrosses(v.frame.markers, v.steadiers, state.config.patternWidths);
        drawMirroredDetectionLabels(list, count, v.tracker.camera(), state.config.patternIds);
    }
    publishOscFrameEvents(state);
    windowSwapBuffers();
    timer.take(&FrameTimings::swap);
    return 0;
}

void viewerFrame()
{
    ViewerState& state = *theViewer;
    int result = 0;
    try {
        MainThreadState& v = state.main;
        if (const VideoImage image = v.video.newestImage()) {
            result = drawViewerFrame(state, image, true);
        } else {
            // While a live camera is away its last picture is shown now and then, with the
            // models or alone.
            const AwayPicture away = cameraAwayPicture(v, tickCountMs());
            if (away.image && away.withModels) drawViewerFrame(state, away.image, false);
            else if (away.image) drawPictureOnly(away.image);
            sleepMs(2);
            return;
        }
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
    deleteMarkerTextures(state.main, services);
    // Closing the window ends its GL context, so it comes after the last GL object is deleted.
    windowCleanup();
}
