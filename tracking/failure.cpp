#include "tracking/failure.h"
#include "tracking/tracking.h"

#include <cstdio>

namespace {

// Each thread reads the reason of its own last failure.
thread_local std::string lastFailure;

}  // namespace

int trackingFail(const std::string& subject, const std::string& why)
{
    std::fprintf(stderr, "tracking: %s: %s\n", subject.c_str(), why.c_str());
    lastFailure = why;
    return -1;
}

std::string trackingLastFailure() { return lastFailure; }
