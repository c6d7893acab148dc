#include "common/ticks.h"

#include <gtest/gtest.h>

TEST(Ticks, SleepAdvancesTheTickCount)
{
    const std::uint32_t before = tickCountMs();
    sleepMs(20);
    const std::uint32_t elapsed = tickCountMs() - before;  // unsigned: correct across a wrap
    EXPECT_GE(elapsed, 20u);
}

TEST(Ticks, NonPositiveSleepReturnsAtOnce)
{
    const std::uint32_t before = tickCountMs();
    sleepMs(0);
    sleepMs(-5);
    EXPECT_LT(tickCountMs() - before, 1000u);
}

TEST(Ticks, StopwatchCountsFromItsLastReset)
{
    Stopwatch watch;
    sleepMs(30);
    EXPECT_GE(watch.seconds(), 0.030);
    watch.reset();
    EXPECT_LT(watch.seconds(), 0.030);
    sleepMs(10);
    EXPECT_GE(watch.seconds(), 0.010);
}
