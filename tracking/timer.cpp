/*
 * Reports seconds elapsed on a monotonic clock since one shared start point, and pauses the
 * calling thread.
 */
#include "tracking/tracking.h"

#include <chrono>
#include <thread>

namespace {

std::chrono::steady_clock::time_point& timerStart()
{
    // Initialised on first use, so without an earlier timerReset() the first timerSeconds() reads
    // about zero.
    static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

}  // namespace

void timerReset() { timerStart() = std::chrono::steady_clock::now(); }

double timerSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timerStart()).count();
}

void timerSleepMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
