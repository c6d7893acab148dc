#pragma once

// The viewer's state: the marker and action tables, the pose scratch, the light, the text
// records and the start-up/stop hand-shake between the main thread and the receiver thread.
//
// Ownership and threads, field by field, is written next to each field of ViewerState:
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
#include <thread>
#include <vector>

#include "mqomodel/mqomodel.h"
#include "tracking/tracking.h"
#include "video/video.h"

// One loaded clip of a marker.
struct ActionEntry {
    std::int32_t fps = 0;         // frames per second; 0: hold frame 0, -1: hold the last frame
    std::int32_t frameCount = 0;  // frames in sequence
    double scale = 1.0;           // vertex scale given to the model loader
    // -2: looping, not started; other negative: playing once, not started; 2: looping;
    // other positive: playing once; 0: finished, the last frame is held.
    std::int32_t playState = -2;
    std::uint32_t startTick = 0;  // tick (ms) at which frame 0 was shown
    MqoSequence sequence = nullptr;  // owned; freed with mqoFreeSequence(sequence, frameCount)
};

// One marker's clips and what is being played. [main], except actionCount which is [const].
struct MarkerEntry {
    std::int32_t actionCount = 0;       // [const] MODELm/ACTION_NUM, never negative
    std::int32_t currentAction = 0;     // index of the action being shown
    std::int32_t currentFrame = 0;      // index of the frame drawn last
    std::vector<ActionEntry> actions;   // actionCount entries
    ActionEntry* activeAction = nullptr;  // element of actions being played, or none
};

// Per-action settings that commands change. [lock]
struct ActionSettings {
    std::int32_t fps = 0;        // wanted playback rate, frames per second
    std::int32_t shadowOn = 1;   // 0: no ground square and no shadow (read without the lock by
                                 // the plane passes: one aligned 32-bit value written whole)
    std::int32_t displayOn = 1;  // 0: the model is drawn neither in colour nor as shadow
    double translate[3] = {1.0, 1.0, 1.0};  // model offset on the marker, millimetres
    double rotateAngle = 0.0;               // degrees
    double rotateAxis[3] = {0.0, 0.0, 0.0};
};

// Pending action request and per-action settings of one marker. [lock]
struct MarkerControl {
    std::int32_t switchTiming = 0;  // 0: none pending; 1: at the next draw; 2: at the clip's end
    std::int32_t requestedAction = 0;     // action index to switch to (may be out of range)
    std::int32_t requestedPlayState = 0;  // playState given at the switch (stored negative)
    std::vector<ActionSettings> settings;  // actionCount entries; sized at load, never resized
};

// Scratch of the per-frame pose computation; records are sorted by distance. [main]
struct MarkerPose {
    double markerTransform[3][4] = {};  // marker-to-camera transform, millimetres
    double modelView[16] = {};          // GL modelview read back after the marker's transform
    std::int32_t markerIndex = 0;       // marker this record describes
    std::int32_t detection = -1;        // index into the frame's detection list; -1: not seen
    double distance = 0.0;              // length of the modelView translation, millimetres
};

// Text shown over one marker. [lock]; the receiver fills it, the text pass uploads and draws it.
struct MarkerText {
    std::int32_t baseIndex = -1;       // message base whose text is shown; -1: nothing
    std::int32_t textureSize = 0;      // side of the text texture, pixels
    double displaySize = 30.0;         // half side of the drawn square, millimetres
    double position[3] = {0.0, 0.0, 0.0};  // offset of the square, millimetres
    std::int32_t textureDirty = 0;     // 1: pixels are newer than the marker's texture
    std::vector<unsigned char> pixels;  // textureSize * textureSize * 4 RGBA bytes; empty: none
};

constexpr int kSettingsPathSize = 260;  // bytes, including the terminating NUL
constexpr int kMaxMarkers = 50;         // the pattern table holds at most 50 patterns

struct ViewerState {
    // ---- Shared by both threads ----
    std::mutex SharedStateLock;  // guards every [lock] field; the only lock of the viewer

    std::vector<MarkerControl> markerControls;  // [lock] contents; the table itself is [const]
    std::vector<MarkerText> markerTexts;        // [lock] contents; the table itself is [const]
    double lightPosition[3] = {0.0, 1000.0, 30.0};  // [lock] light position, eye coordinates

    std::atomic<std::int32_t> receiverReady{0};  // [flag] receiver: 1 bound, -1 bind failed
    std::atomic<std::int32_t> startupDone{0};    // [flag] main: 1 when commands may be applied
    std::atomic<std::int32_t> receiverStop{0};   // [flag] main: 1 asks the receiver to end

    char settingsPath[kSettingsPathSize] = {};  // [const] full path of Kestrel.ini
    std::int32_t markerCount = 0;               // [const] number of markers, MARKER/NUM

    // ---- Main thread only ----
    std::vector<MarkerEntry> markers;         // [main] (actionCount is [const])
    std::vector<MarkerPose> markerPoses;      // [main] sorted scratch, markerCount records
    std::vector<GLuint> markerTextures;       // [main] one GL texture name per marker (text)
    std::vector<std::int32_t> patternIds;     // [const] pattern id of each marker
    std::vector<double> patternWidths;        // [const] marker side, millimetres
    std::thread receiverThread;               // [main] joined at shutdown
    std::int32_t videoFrameCount = 0;         // [main] camera frames processed since the first
    std::int32_t detectThreshold = 100;       // [main] binarisation threshold ([MARKER] THRESHOLD, or kThresholdAuto)
    bool showMarkers = false;                 // [main] draw the detection overlay ([DEBUG] SHOW_MARKERS, key m)
    VideoSource video;                        // [main] the camera (or video file)
    MarkerTracker tracker;                    // [main] camera parameters, patterns, detection, pose
};

// The viewer's one state object. It is created on the heap and never destroyed, so a process
// that ends with exit() while the receiver thread still runs never destroys a locked mutex or a
// joinable thread.
extern ViewerState& viewerState;
