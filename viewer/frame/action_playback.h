#pragma once

// Action playback: which frame of a marker's active clip belongs to a tick, switches between
// actions on request, rate changes while a clip plays.

#include <cstdint>

#include "viewer_state.h"

// What one playback step decided: the frame of `sequence` to draw, or frame -1 for nothing.
struct PlaybackStep {
    MqoModel* sequence = nullptr;
    std::int32_t frame = -1;
};

// Advances marker m (with its control c) to tick `now` (ms, wrapping 32-bit) and returns the
// frame to draw. Pure logic: touches only m and c, calls no GL. The caller holds SharedStateLock.
PlaybackStep advanceAction(MarkerEntry& m, MarkerControl& c, std::uint32_t now);

// The rate used for timing: FRAME_FPS may hold any integer, timing needs 1 ... 1000.
// Rates above 1000 play at 1000 frames per second.
std::int32_t timingRate(std::int32_t fps);

// Milliseconds from the start of a clip played at `fps` (> 0) to the start of frame f.
std::uint32_t frameStartOffset(std::int32_t fps, std::int32_t frame);
