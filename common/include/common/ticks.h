#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds of a monotonic clock; wraps past 2^32 - 1 like the 32-bit tick count it stands for.
std::uint32_t tickCountMs();

// Sleeps the calling thread for the given number of milliseconds (0 or less: returns at once).
void sleepMs(int milliseconds);

// Seconds elapsed since it was made or last reset, on a monotonic clock.
struct Stopwatch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void reset();
    double seconds() const;
};
