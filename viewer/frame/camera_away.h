#pragma once

// What the window shows while a live camera is away: its last picture, dimmed and framed in
// red, redrawn now and then so the window stays painted; the models hidden, or, with
// [CAMERA] LOST_MODELS=1, still drawn where the last picture shows their markers.

#include <cstdint>

#include "viewer_state.h"

// [CAMERA] LOST_MODELS of the settings: true keeps the models while the camera is away.
bool readLostModels(const SettingsFile& ini);

// The away picture due at tick `now` (ms): none while the camera is not lost or until the next
// redraw is due; withModels: the whole frame is drawn over it, else the picture alone.
struct AwayPicture {
    VideoImage image;
    bool withModels = false;
};
AwayPicture cameraAwayPicture(MainThreadState& v, std::uint32_t now);
