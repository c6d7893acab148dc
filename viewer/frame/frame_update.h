#pragma once

// The frame's update step: between detection and drawing, everything a frame changes or reads
// from the shared tables happens here, from each marker's detection to the frame's record
// (FrameDrawData, MainThreadState::frame), so the passes draw from it without the lock, without
// advancing anything and without asking GL for anything.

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

// Index in `list` of the detection that carries marker i: the first one with the marker's
// pattern id, replaced only by a later one of strictly higher confidence; -1 when none.
int findBestDetection(int markerIndex, const std::vector<std::int32_t>& patternIds, const MarkerDetection* list,
                      int count);

// Pose of `detection` for a marker of side widthMm (marker -> camera, mm). False when no pose exists.
bool detectionPose(const MarkerTracker& tracker, double widthMm, const MarkerDetection& detection,
                   double transform[3][4]);

// The frame's list of seen markers, in marker order: for each marker its chosen detection
// (findBestDetection) and its pose, computed once. A marker that is not seen, or whose pose
// cannot be had, has no record. Reuses the storage of `poses`.
void computeMarkerPoses(const MarkerTracker& tracker, const ViewerConfig& config, const MarkerDetection* list,
                        int count, std::vector<MarkerPose>& poses);

// Builds state.frame for the frame at tick `now` (ms) from state.markerPoses (the seen markers
// and their raw poses, computeMarkerPoses) and the detections they came from: each marker's
// shown pose (raw, filtered or held; a board's members from the board's pose), then, under
// SharedStateLock once, the light, each shown marker's action settings and text, and both
// playback steps of the frame (the model's, then the shadow's, which finds the state the first
// left); then every pass's matrices, both draw orders and the mirror.
void updateFrame(std::uint32_t now, const MarkerDetection* list, int count, const ViewerConfig& config,
                 MainThreadState& state, SharedState& shared);

// The projection onto `plane` (a, b, c, d: ax+by+cz+d = 0) along the direction of `light`
// (x, y, z, 0), column-major: the matrix that flattens a model into its shadow.
void shadowMatrix(const float plane[4], const float light[4], float out[16]);
