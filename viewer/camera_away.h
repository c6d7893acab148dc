#pragma once

// What the window shows while a live camera is away: its last picture, dimmed and framed in
// red, redrawn now and then so the window stays painted; the models hidden, or, with
// [CAMERA] LOST_MODELS=1, still drawn where the last picture shows their markers.

#include "viewer_state.h"

// [CAMERA] LOST_MODELS of the settings: true keeps the models while the camera is away.
bool readLostModels(const SettingsFile& ini);

// Draws the away picture when the camera is lost and one is due; true when the camera is lost.
bool drawCameraAway(ViewerState& state);
