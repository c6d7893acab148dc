#pragma once

// The detection overlay ([DEBUG] SHOW_MARKERS=1, or key m in the window): every square the
// detector found this frame, outlined over the camera picture, with its pattern id and
// confidence. It tells a marker that is not found from a model that is not drawn.

#include <string>
#include <vector>

#include "tracking/tracking.h"
#include "viewer_state.h"

// The key that turns the overlay on and off (either case).
constexpr unsigned char kOverlayKey = 'm';

// Outline colours, RGB 0..1: a square whose pattern is one of the markers', and any other.
constexpr float kKnownMarkerColour[3] = {0.0f, 1.0f, 0.0f};
constexpr float kUnknownSquareColour[3] = {1.0f, 0.5f, 0.0f};

// [DEBUG] SHOW_MARKERS as the integer reader gives it (any value but 0 is on); a value that
// is not 0 or 1 is named in a line (SHOW_MARKERS=yes stays off, as it always was).
bool readShowMarkers(const SettingsFile& ini);

// The label of one detection: "marker 2 id 1 cf 0.93" for a known marker (its number in
// Kestrel.ini), "unknown cf 0.41" for a square that matches no pattern.
std::string detectionLabel(const MarkerDetection& detection, const std::vector<int>& patternIds);

// Draws the overlay for the detections of one frame: each outline (2 px lines), a dot on the
// corner that is the pattern's upper left, and the label by its top corner. Coordinates are
// the camera's (observed pixels, lens distortion applied) in the current viewport. Saves every
// GL state it changes and restores it before returning. When the picture is mirrored the
// labels are left to drawMirroredDetectionLabels.
void drawDetectionOverlay(const MarkerDetection* list, int count, const CameraParam& camera,
                          const std::vector<int>& patternIds);
// When the picture is mirrored: flips the frame drawn so far (windowMirrorNow), then writes
// the labels where the mirror puts them, reading left to right. Called last before the swap,
// with what drawDetectionOverlay was given. Nothing when not mirrored.
void drawMirroredDetectionLabels(const MarkerDetection* list, int count, const CameraParam& camera,
                                 const std::vector<int>& patternIds);

// For each shown marker whose pose is steadied (filter or hold on), two axis crosses in the
// current camera projection: thin for the pose measured this frame, thick for the pose shown
// (x red, y green, z blue, each half the marker's side long); a held marker has the thick one
// only. Markers shown as measured get none. Saves every GL state it changes and restores it.
void drawPoseCrosses(const std::vector<FrameMarker>& shown, const std::vector<PoseSteadier>& steadiers,
                     const std::vector<double>& patternWidths);
