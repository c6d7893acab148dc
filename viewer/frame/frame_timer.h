#pragma once

// Takes the time of the parts of a timed frame (FrameTimings): each part's GL work is finished
// before its time is taken. Does nothing when the frame is not timed.

#include <GL/gl.h>

#include <chrono>

#include "viewer/viewer.h"

class FrameTimer {
public:
    explicit FrameTimer(FrameTimings* timings) : timings_(timings), mark_(Clock::now()) {}

    // Milliseconds since the last mark into *slot of the timings; finishGl waits for the GL first.
    void take(double FrameTimings::*slot, bool finishGl = true)
    {
        if (timings_ == nullptr) return;
        if (finishGl) glFinish();
        const Clock::time_point now = Clock::now();
        timings_->*slot = std::chrono::duration<double, std::milli>(now - mark_).count();
        mark_ = now;
    }

private:
    using Clock = std::chrono::steady_clock;
    FrameTimings* timings_;
    Clock::time_point mark_;
};
