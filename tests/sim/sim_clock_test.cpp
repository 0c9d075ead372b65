// The simulated clock: its record of sleeps and timed waits, and virtual time without real time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sim/process_parts.hpp"

namespace norv::sim {
namespace {

TEST(SimClockRecord, KeepsTheNewestSleepsAndWaitsAndDropsTheOldest) {
    SimClock clock;
    clock.use_virtual_time(true);
    std::size_t const beyond = 10;
    std::mutex mutex;
    std::condition_variable condition;
    // kept_records + 10 sleeps and waits, each with value i, so the 10 oldest of each are dropped
    // and the record runs from 10 to kept_records + 9.
    for (std::size_t i = 0; i < SimClock::kept_records + beyond; ++i) {
        clock.Sleep(static_cast<std::uint32_t>(i));
        std::unique_lock lock(mutex);
        // The predicate already holds, so the wait returns at once, yet it is still recorded with
        // its deadline of i nanoseconds.
        clock.wait_until(condition, lock, std::chrono::nanoseconds(i), [] { return true; });
    }
    auto const sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), SimClock::kept_records);
    EXPECT_EQ(sleeps.front(), beyond);
    EXPECT_EQ(sleeps.back(), SimClock::kept_records + beyond - 1);
    auto const waits = clock.waits();
    ASSERT_EQ(waits.size(), SimClock::kept_records);
    EXPECT_EQ(waits.front().deadline, std::chrono::nanoseconds(beyond));
    EXPECT_EQ(waits.back().deadline, std::chrono::nanoseconds(SimClock::kept_records + beyond - 1));
}

TEST(SimClockRecord, KeepsEverySleepUpToItsBound) {
    SimClock clock;
    clock.use_virtual_time(true);
    for (std::uint32_t const ms : {250u, 1u, 750u}) {
        clock.Sleep(ms);
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{250, 1, 750}));
}

TEST(SimClockVirtualTime, WithoutRealTimeMovesOnlyBySleepsAndWaitsThatReachTheirDeadline) {
    using namespace std::chrono_literals;
    SimClock clock;
    clock.use_virtual_time(true);
    // With real time left out, the clock moves only by what the calls below add to it.
    clock.leave_out_real_time(true);
    auto const start = clock.now();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.now(), start);
    clock.Sleep(20);
    EXPECT_EQ(clock.now() - start, 20ms);
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait runs to its deadline, returns false and moves the
    // clock to 270 ms.
    EXPECT_FALSE(clock.wait_until(condition, lock, start + 270ms, [] { return false; }));
    EXPECT_EQ(clock.now() - start, 270ms);
    // A predicate that holds returns true at once and leaves the clock at 270 ms, short of the 900
    // ms deadline.
    EXPECT_TRUE(clock.wait_until(condition, lock, start + 900ms, [] { return true; }));
    EXPECT_EQ(clock.now() - start, 270ms);

    // Real time counts again from where the clock stands.
    clock.leave_out_real_time(false);
    std::this_thread::sleep_for(5ms);
    // 270 ms plus at least the 5 ms slept in real time.
    EXPECT_GE(clock.now() - start, 275ms);
}

}  // namespace
}  // namespace norv::sim
