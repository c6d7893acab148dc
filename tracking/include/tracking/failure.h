#pragma once

// Failure lines of the tracking layer: marker tracking, video sources (video/) and the
// window (display/) all report bad input the same way, so one trackingLastFailure() tells a
// program why the last of them failed.

#include <string>

// Prints "tracking: <subject>: <why>" on stderr, keeps why for trackingLastFailure and
// returns -1.
int trackingFail(const std::string& subject, const std::string& why);
