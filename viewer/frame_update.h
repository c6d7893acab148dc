#pragma once

// The frame's update step: between detection and drawing, everything a frame changes or reads
// from the shared tables happens here, so the passes draw from a plain per-frame list
// (MainThreadState::frameMarkers) without the lock and without advancing anything.

#include <cstdint>
#include <vector>

#include "common/settings.h"

#include "tracking/tracking.h"
#include "viewer_state.h"

// Steadying settings of the markers, from [MARKER] in Kestrel.ini: the pose filter (SMOOTH,
// SMOOTHm, SMOOTH_MIN_CUTOFF, SMOOTH_BETA) and hold (HOLD_MS, FADE_MS). Bad values are refused
// with a line and the default is used. With none of the keys every marker shows its raw pose,
// as before.
struct SteadySettings {
    std::vector<bool> smooth;  // per marker
    PoseFilterTuning tuning;
    HoldTiming hold;
};
SteadySettings readSteadySettings(const SettingsFile& ini, int markerCount);
// One steadier per marker from the settings.
void setupSteadiers(const SteadySettings& settings, MainThreadState& state);
// The boards' state: each board is steadied as one unit, smoothed when any member is.
void setupBoards(const std::vector<MarkerBoard>& boards, const SteadySettings& settings, MainThreadState& state);

// Builds state.frameMarkers for the frame at tick `now` (ms) from state.markerPoses (the seen
// markers and their raw poses, computeMarkerPoses) and the detections they came from: each
// marker's shown pose (raw, filtered or held; a board's members from the board's pose), then, under SharedStateLock once, the light,
// each shown marker's action settings and text, and both playback steps of the frame (the
// model's, then the shadow's, which finds the state the first left).
void updateFrame(std::uint32_t now, const MarkerDetection* list, int count, const ViewerConfig& config,
                 MainThreadState& state, SharedState& shared);
