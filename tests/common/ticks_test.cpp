#include "common/ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <thread>

// Only lower bounds on time: a loaded machine may stretch any wait, so no check here may depend
// on how quickly something returns, beyond a bound thousands of times above it.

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

// A non-positive sleep returns at once. The fault it guards against is a negative count taken
// as unsigned (INT_MIN would sleep 24 days) or by its magnitude (-1000000: 16 minutes). Each
// sleep runs on a thread of its own, so such a fault fails here after a wait thousands of times
// longer than any return at once takes, instead of holding the suite until its time-out.
TEST(Ticks, NonPositiveSleepReturnsAtOnce)
{
    for (int ms : {0, -5, -1000000, INT_MIN}) {
        auto returned = std::make_shared<std::promise<void>>();
        std::future<void> done = returned->get_future();
        std::thread([ms, returned] {
            sleepMs(ms);
            returned->set_value();
        }).detach();  // a sleep that does not return is left behind when the test ends
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "sleepMs(" << ms << ")";
    }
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
