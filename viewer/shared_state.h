#pragma once

// What the receiver thread may reach of the viewer: the values fixed at start-up
// (ViewerConfig) and what it shares with the frame loop (SharedState: the lock, the tables it
// guards and the hand-shake flags). Nothing here pulls in OpenGL, so the receiver's files
// cannot call it. The ownership marks ([lock], [flag], [const]) are explained in
// viewer_state.h.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/settings.h"
#include "osc_events.h"

// When a requested action switch happens. An action-change command's timing is kept as it came
// (it is echoed on the console); values other than these three act as None.
enum class SwitchTiming : std::int32_t {
    None = 0,
    NextDraw = 1,  // at the marker's next draw
    ClipEnd = 2,   // when the playing clip reaches its last frame
};

// Per-action settings that commands change. [lock]
struct ActionSettings {
    std::int32_t fps = 0;                   // wanted playback rate, frames per second
    std::int32_t shadowOn = 1;              // 0: no ground square and no shadow
    std::int32_t displayOn = 1;             // 0: the model is drawn neither in colour nor as shadow
    double translate[3] = {1.0, 1.0, 1.0};  // model offset on the marker, millimetres
    double rotateAngle = 0.0;               // degrees
    double rotateAxis[3] = {0.0, 0.0, 0.0};
};

// Pending action request and per-action settings of one marker. [lock]
struct MarkerControl {
    SwitchTiming switchTiming = SwitchTiming::None;
    std::int32_t requestedAction = 0;      // action index to switch to (may be out of range)
    std::int32_t requestedPlayState = 0;   // code of the play state given at the switch: minus the repeat value
    std::vector<ActionSettings> settings;  // actionCount entries; sized at load, never resized
};

// Text shown over one marker. [lock]; the receiver fills it, the text pass uploads and draws it.
struct MarkerText {
    std::int32_t baseIndex = -1;           // message base whose text is shown; -1: nothing
    std::int32_t textureSize = 0;          // side of the text texture, pixels
    double displaySize = 30.0;             // half side of the drawn square, millimetres
    double position[3] = {0.0, 0.0, 0.0};  // offset of the square, millimetres
    std::int32_t textureDirty = 0;         // 1: pixels are newer than the marker's texture
    std::vector<unsigned char> pixels;     // textureSize * textureSize * 4 RGBA bytes; empty: none
};

constexpr int kSettingsPathSize = 260;  // bytes, including the terminating NUL
constexpr int kMaxMarkers = 50;         // the pattern table holds at most 50 patterns

// Values fixed at start-up. [const]: the main thread writes them before startupDone is 1
// (settingsPath before the receiver thread starts); afterwards both threads only read them.
struct ViewerConfig {
    char settingsPath[kSettingsPathSize] = {};  // full path of Kestrel.ini
    std::int32_t markerCount = 0;               // number of markers, MARKER/NUM
    std::vector<std::int32_t> patternIds;       // pattern id of each marker
    std::vector<double> patternWidths;          // marker side, millimetres
    SettingsFile settings;                      // Kestrel.ini, parsed once before the receiver starts
};

// What the receiver thread shares with the frame loop: the lock, the tables it guards and the
// start-up/stop hand-shake. The receiver thread sees nothing else of the viewer.
struct SharedState {
    std::mutex SharedStateLock;  // guards every [lock] field; the only lock of the viewer

    std::vector<MarkerControl> markerControls;      // [lock] contents; sized at load, never resized
    std::vector<MarkerText> markerTexts;            // [lock] contents; sized at load, never resized
    double lightPosition[3] = {0.0, 1000.0, 30.0};  // [lock] light position, eye coordinates

    std::atomic<std::int32_t> receiverReady{0};  // [flag] receiver: 1 bound, -1 bind failed
    std::atomic<std::int32_t> startupDone{0};    // [flag] main: 1 when commands may be applied
    std::atomic<std::int32_t> receiverStop{0};   // [flag] main: 1 asks the receiver to end
    std::atomic<bool> receiverFailed{false};     // [flag] receiver: it ended for want of settings
    Failure receiverFailure;  // why (UTF-8); written by the receiver before receiverFailed, then read-only

    OscEventHub osc;  // frame events for the Open Sound Control listener; its own small lock
};
