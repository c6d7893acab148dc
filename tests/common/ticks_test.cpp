#include "common/ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

// Only lower bounds on time: a loaded machine may stretch any wait, so no check here may depend
// on how quickly something returns.

namespace {

// Seconds since a time point of the steady clock, read apart from the stopwatch under test.
double secondsSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(Ticks, SleepAdvancesTheTickCount)
{
    const std::uint32_t before = tickCountMs();
    sleepMs(20);
    const std::uint32_t elapsed = tickCountMs() - before;  // unsigned: correct across a wrap
    EXPECT_GE(elapsed, 20u);
}

// A non-positive sleep returns: one that took the count's magnitude, or the count as unsigned,
// would not come back within the test's time-out.
TEST(Ticks, NonPositiveSleepReturnsAtOnce)
{
    sleepMs(0);
    sleepMs(-5);
    sleepMs(INT_MIN);
    SUCCEED();
}

TEST(Ticks, StopwatchCountsFromItsLastReset)
{
    const auto beforeStart = std::chrono::steady_clock::now();
    Stopwatch watch;
    sleepMs(30);
    const double sinceStart = watch.seconds();  // read first: the order of a call's arguments is open
    EXPECT_GE(sinceStart, 0.030);
    EXPECT_LE(sinceStart, secondsSince(beforeStart));

    const auto beforeReset = std::chrono::steady_clock::now();
    watch.reset();
    const double sinceReset = watch.seconds();
    // Counted from the reset: no more than has passed since just before it, so less than has
    // passed since the start, at least 30 ms further back.
    EXPECT_LE(sinceReset, secondsSince(beforeReset));
    EXPECT_LT(sinceReset, secondsSince(beforeStart));
    sleepMs(10);
    EXPECT_GE(watch.seconds(), 0.010);
}
