#pragma once

// The viewer's state in three parts: the values fixed at start-up (ViewerConfig), what the
// receiver thread shares with the frame loop (SharedState: the lock, the tables it guards and
// the hand-shake flags) and what only the main thread owns (MainThreadState). The receiver
// thread is handed the first two only, so it cannot reach main-thread state; they are declared
// in shared_state.h, which the receiver's files include instead of this header.
//
// Ownership and threads, field by field:
//   [lock]   shared by both threads; read or written only while SharedStateLock is held.
//   [flag]   std::atomic, written by one thread and polled by the other; no lock.
//   [const]  written once by the main thread during start-up (before startupDone is 1),
//            read-only afterwards by both threads; no lock needed.
//   [main]   main thread only (window, GL, camera, detection, drawing, model library).
//
// Indices are 0-based here; marker m and action a of Kestrel.ini are entries m-1 and a-1.
// Every table is sized once by loadMarkers and never resized, so references and pointers into
// the tables stay valid until shutdown.

#include <GL/gl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ticks.h"
#include "mqomodel/mqomodel.h"
#include "tracking/board_tracking.h"
#include "tracking/pose_filter.h"
#include "tracking/tracking.h"
#include "video/video.h"
#include "frame_draw_data.h"
#include "shared_state.h"

// Where a clip stands. A clip that has not started begins at its next draw (its start tick is
// taken then); a looping clip wraps at its end, a clip played once stops on its last frame.
enum class PlayState : std::int8_t {
    LoopNotStarted,  // code -2
    OnceNotStarted,  // any other negative code
    Looping,         // code 2
    Once,            // any other positive code
    Finished,        // code 0: the last frame is held
};

// The play state a number stands for: loading gives -1 or -2, an action-change command gives
// minus its repeat value (so 0 holds the last frame, -2 loops, others play once).
constexpr PlayState playStateFromCode(std::int32_t code)
{
    if (code == -2) return PlayState::LoopNotStarted;
    if (code < 0) return PlayState::OnceNotStarted;
    if (code == 0) return PlayState::Finished;
    return code == 2 ? PlayState::Looping : PlayState::Once;
}

// The number that stands for a play state (the first code of each kind).
constexpr std::int32_t playStateCode(PlayState state)
{
    switch (state) {
        case PlayState::LoopNotStarted: return -2;
        case PlayState::OnceNotStarted: return -1;
        case PlayState::Looping: return 2;
        case PlayState::Once: return 1;
        case PlayState::Finished: return 0;
    }
    return 0;
}

// One loaded clip of a marker.
struct ActionEntry {
    std::int32_t fps = 0;         // frames per second; 0: hold frame 0, -1: hold the last frame
    std::int32_t frameCount = 0;  // frames in sequence
    double scale = 1.0;           // vertex scale given to the model loader
    PlayState playState = PlayState::LoopNotStarted;
    std::uint32_t startTick = 0;     // tick (ms) at which frame 0 was shown
    MqoSequence sequence = nullptr;  // owned; freed with mqoFreeSequence(sequence, frameCount)
};

// One marker's clips and what is being played. [main], except actionCount which is [const].
struct MarkerEntry {
    std::int32_t actionCount = 0;         // [const] MODELm/ACTION_NUM, never negative
    std::int32_t currentAction = 0;       // index of the action being shown
    std::int32_t currentFrame = 0;        // index of the frame drawn last
    std::vector<ActionEntry> actions;     // actionCount entries
    ActionEntry* activeAction = nullptr;  // element of actions being played, or none
    // Play-once clips that reached their end and were replaced by a switch timed for that end
    // in the same step, so no frame ever saw them finished: how many, and the last one's index.
    std::uint32_t onceEndsReplaced = 0;
    std::int32_t lastReplacedOnceAction = -1;
};

// One seen marker of a frame: the detection chosen for it and its pose as measured, computed
// once per frame; the update step turns these into the shown list (FrameMarker). [main]
struct MarkerPose {
    std::int32_t markerIndex = 0;       // marker this record describes
    std::int32_t detection = -1;        // index into the frame's detection list
    double markerTransform[3][4] = {};  // marker-to-camera transform, millimetres
};

// What only the main thread touches: window, GL objects, camera, detection, drawing, the model
// library. [main], except MarkerEntry::actionCount which is [const].
struct MainThreadState {
    std::vector<MarkerEntry> markers;
    std::vector<MarkerPose> markerPoses;  // this frame's seen markers, in marker order
    FrameDrawData frame;                  // what this frame draws, built by its update step
    std::vector<PoseSteadier> steadiers;  // per marker: filter and hold; missing entries show raw poses
    std::vector<BoardTracking> boards;    // marker boards ([BOARDb]); each shows its members as one unit
    std::vector<GLuint> markerTextures;   // one GL texture name per marker (text)
    std::thread receiverThread;           // joined at shutdown
    std::int32_t videoFrameCount = 0;     // camera frames processed since the first
    Stopwatch frameRateWatch;             // reset at the first frame; the frame/sec line divides by it
    std::int32_t detectThreshold = 100;   // binarisation threshold ([MARKER] THRESHOLD, or kThresholdAuto)
    bool showMarkers = false;             // draw the detection overlay ([DEBUG] SHOW_MARKERS, key m)
    VideoSource video;                    // the camera (or video file)
    bool cameraAwayDrawn = false;         // the away picture was drawn since the camera was lost
    std::uint32_t cameraAwayDrawnMs = 0;  // tick count (ms) of that drawing
    bool lostModels = false;              // models stay while the camera is away ([CAMERA] LOST_MODELS)
    MarkerTracker tracker;                // camera parameters, patterns, detection, pose
};

// The whole viewer. The receiver thread is given only `shared` and `config`.
struct ViewerState {
    ViewerConfig config;
    SharedState shared;
    MainThreadState main;
};
