#pragma once

// What the window shows while a live camera is away: its last picture, dimmed and framed in
// red, with no models, redrawn now and then so the window stays painted.

#include "viewer_state.h"

// Draws the away picture when the camera is lost and one is due; true when the camera is lost.
bool drawCameraAway(MainThreadState& state);
