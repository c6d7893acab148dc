#pragma once

// Failure lines of the tracking layer: marker tracking and the video sources (video/) report
// bad input the same way and keep the record of the last one, so one trackingLastFailure()
// (tracking/tracking.h) tells a program why the last of them failed. The window (display/)
// keeps its own record (windowLastFailure()).

#include <string>

// Prints "tracking: <what>: <why>" on stderr, keeps {what, "", why} as the calling thread's
// last failure and returns -1.
int trackingFail(const std::string& what, const std::string& why);
// The same for something with a name as the user wrote it (a file, a video source):
// prints "tracking: <what> "<name>": <why>" and keeps {what, name, why}.
int trackingFail(const std::string& what, const std::string& name, const std::string& why);
