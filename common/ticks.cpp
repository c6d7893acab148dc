/*
 * Measures time on the steady clock, so changes to the wall clock do not disturb it, and offers a
 * sleep that ignores zero and negative durations.
 */
#include "common/ticks.h"

#include <chrono>
#include <thread>

std::uint32_t tickCountMs()
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits, so the count wraps about every 49.7 days.
    return static_cast<std::uint32_t>(now);
}

void sleepMs(int milliseconds)
{
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Stopwatch::reset() { start = std::chrono::steady_clock::now(); }

double Stopwatch::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
