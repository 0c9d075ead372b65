// The Win32 clock's sleeps and the backend's timed waits last what they say, to the millisecond.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/precise_timing.hpp"

namespace norv::win32_tests {
namespace {

using std::chrono::duration;
using std::chrono::steady_clock;
using Milliseconds = duration<double, std::milli>;

// How long `body` took, each time of `count`, sorted.
template <class Body>
std::vector<double> sorted_times(int count, Body body) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto const start = steady_clock::now();
        body();
        times.push_back(Milliseconds(steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

double percentile(std::vector<double> const& sorted, double fraction) {
    auto const index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

char const* precision_name() {
    return platform::win32::timer_precision() == platform::win32::TimerPrecision::high_resolution_timer
               ? "high-resolution waitable timer"
               : "raised timer resolution";
}

// Prints and records the figures of one measurement.
void report(char const* what, std::vector<double> const& times) {
    double const p50 = percentile(times, 0.50);
    double const p99 = percentile(times, 0.99);
    std::printf("%s over %zu runs (%s): min %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", what,
                times.size(), precision_name(), times.front(), p50, p99, times.back());
    testing::Test::RecordProperty(std::string(what) + "_p50_us",
                                  std::to_string(static_cast<int>(p50 * 1000)));
    testing::Test::RecordProperty(std::string(what) + "_p99_us",
                                  std::to_string(static_cast<int>(p99 * 1000)));
}

// The steady clock and the system's timers may round apart by a few microseconds.
constexpr double rounding_ms = 0.05;

TEST(Win32Clock, OneMillisecondSleepLastsAMillisecondNotATimerTick) {
    auto& clock = platform::clock();
    std::vector<double> const times = sorted_times(500, [&] { clock.Sleep(1); });
    report("sleep_1ms", times);
    // Never shorter than asked. The median stays below a timer tick by far (15.6 ms, what a plain Sleep(1)
    // gives on Windows 10 2004 and later); the 99th percentile, printed and recorded, is aimed at 2 ms and
    // shows what a loaded machine adds.
    EXPECT_GE(times.front(), 1.0 - rounding_ms);
    EXPECT_LE(percentile(times, 0.50), 2.0);
}

TEST(Win32Clock, LongerSleepsLastTheirTime) {
    auto& clock = platform::clock();
    for (std::uint32_t const ms : {4u, 20u}) {
        std::vector<double> const times = sorted_times(20, [&] { clock.Sleep(ms); });
        EXPECT_GE(times.front(), ms - rounding_ms) << ms << " ms";
        // A timer tick more would be 15.6 ms more.
        EXPECT_LE(percentile(times, 0.5), ms + 5.0) << ms << " ms";
    }
}

class Win32TimedWait : public testing::Test {
  protected:
    void SetUp() override {
        event_ = kernel_.CreateEventW(nullptr, 1, 0, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override {
        if (event_ != nullptr) {
            kernel_.CloseHandle(event_);
        }
    }

    platform::KernelObjects& kernel_ = platform::kernel_objects();
    platform::Handle event_ = nullptr;
};

TEST_F(Win32TimedWait, FourMillisecondTimeOutComesAfterFourMilliseconds) {
    std::uint32_t result = 0;
    std::vector<double> const times =
        sorted_times(200, [&] { result = std::max(result, kernel_.WaitForSingleObject(event_, 4)); });
    report("wait_4ms", times);
    EXPECT_EQ(result, platform::wait_timeout);
    EXPECT_GE(times.front(), 4.0 - rounding_ms);
    EXPECT_LE(percentile(times, 0.50), 5.0);
}

TEST_F(Win32TimedWait, SignalledObjectEndsTheWaitBeforeItsTimeOut) {
    ASSERT_NE(kernel_.SetEvent(event_), 0);
    EXPECT_EQ(kernel_.WaitForSingleObject(event_, 4), platform::wait_object_0);

    platform::Handle const later = kernel_.CreateEventW(nullptr, 0, 0, nullptr);
    ASSERT_NE(later, nullptr);
    auto const start = steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kernel_.SetEvent(later);
    });
    EXPECT_EQ(kernel_.WaitForSingleObject(later, 5000), platform::wait_object_0);
    EXPECT_LT(Milliseconds(steady_clock::now() - start).count(), 1000.0);
    setter.join();
    // The timer of the wait that ended early does not end the next wait early.
    auto const next = steady_clock::now();
    EXPECT_EQ(kernel_.WaitForSingleObject(later, 20), platform::wait_timeout);
    EXPECT_GE(Milliseconds(steady_clock::now() - next).count(), 20.0 - rounding_ms);
    kernel_.CloseHandle(later);
}

TEST_F(Win32TimedWait, AbandonedMutexAndBadHandleKeepTheirResults) {
    platform::Handle mutex = nullptr;
    std::thread([&] { mutex = kernel_.CreateMutexW(nullptr, 1, nullptr); }).join();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(kernel_.WaitForSingleObject(mutex, 4), platform::wait_abandoned);
    kernel_.CloseHandle(mutex);

    EXPECT_EQ(kernel_.WaitForSingleObject(reinterpret_cast<platform::Handle>(0x7ffc), 4),
              platform::wait_failed);
    EXPECT_EQ(platform::system_errors().GetLastError(), 6u);  // ERROR_INVALID_HANDLE
}

}  // namespace
}  // namespace norv::win32_tests
