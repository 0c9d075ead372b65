// The simulated clock's record of sleeps and timed waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/sim/process_parts.hpp"

namespace norv::sim {
namespace {

TEST(SimClockRecord, KeepsTheNewestSleepsAndWaitsAndDropsTheOldest) {
    SimClock clock;
    clock.use_virtual_time(true);
    std::size_t const beyond = 10;
    std::mutex mutex;
    std::condition_variable condition;
    for (std::size_t i = 0; i < SimClock::kept_records + beyond; ++i) {
        clock.Sleep(static_cast<std::uint32_t>(i));
        std::unique_lock lock(mutex);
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

}  // namespace
}  // namespace norv::sim
