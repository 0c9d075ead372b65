// Simulated DPI awareness and clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/dpi.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

class SimDpi final : public platform::Dpi {
  public:
    explicit SimDpi(Faults& faults) : faults_(faults) {}

    std::int32_t SetProcessDpiAwarenessContext(platform::DpiAwarenessContext value) override;
    // The awareness the process was given, if any.
    std::optional<platform::DpiAwarenessContext> awareness() const;

  private:
    Faults& faults_;
    mutable std::mutex mutex_;
    std::optional<platform::DpiAwarenessContext> awareness_;
};

// One timed wait on a condition (Clock::wait_until), as it ended.
struct ClockWait {
    enum class End {
        at_once,   // ready when the wait began: it did not sleep
        woken,     // a wake-up found it ready before the deadline
        deadline,  // the deadline came (it may then have found itself ready, as after a missed wake-up)
    };
    std::chrono::nanoseconds deadline{0};  // on this clock, as the waiter gave it
    std::chrono::nanoseconds begun{0};     // this clock's time when the wait began
    End end = End::at_once;
    bool ready = false;  // what the wait returned
};

// Real time by default. In virtual time a sleep returns at once and moves the clock on, and a timed wait
// that is not satisfied moves the clock to its deadline once the scene has no work in flight (a completion
// on its way is always delivered before time jumps).
class SimClock final : public platform::Clock {
  public:
    void use_virtual_time(bool on) { virtual_time_ = on; }
    // With real time left out (in virtual time), the clock moves only by sleeps and by timed waits that
    // reach their deadline, so a scene whose threads are all the test's own runs the same way every time.
    void leave_out_real_time(bool on);
    // Set once by the scene, before any wait: whether the scene's own threads still have work to deliver.
    void set_work_in_flight(std::function<bool()> in_flight) { work_in_flight_ = std::move(in_flight); }

    // Runs `hook` on the calling thread at the start of every later Sleep, with its length: a test can act
    // while a thread sleeps. An empty hook removes it.
    void set_sleep_hook(std::function<void(std::uint32_t)> hook);

    void Sleep(std::uint32_t milliseconds) override;
    std::chrono::nanoseconds now() override;
    // In virtual time a wait that is not ready at once moves the clock to its deadline.
    bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                    std::chrono::nanoseconds deadline, std::function<bool()> const& ready) override;

    // The record of sleeps and of timed waits keeps the last `kept_records` of each: a loop that sleeps a
    // millisecond at a time (a message pump) would otherwise fill the memory of a long-running program.
    static constexpr std::size_t kept_records = 65536;
    // The sleeps so far, oldest first.
    std::vector<std::uint32_t> sleeps() const;
    // The timed waits that have ended, oldest first.
    std::vector<ClockWait> waits() const;
    // Waits (in real time) until `count` timed waits in all have begun; false when `timeout` passes first.
    bool wait_for_waits_begun(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    // The real time that the clock adds, with mutex_ held.
    std::chrono::nanoseconds real_time() const;
    bool wait_in_real_time(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           std::chrono::nanoseconds deadline, std::function<bool()> const& ready,
                           ClockWait& record);
    bool wait_in_virtual_time(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                              std::chrono::nanoseconds deadline, std::function<bool()> const& ready,
                              ClockWait& record);

    std::atomic<bool> virtual_time_{false};
    std::function<bool()> work_in_flight_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wait_begun_;
    std::deque<std::uint32_t> sleeps_;
    std::deque<ClockWait> waits_;
    std::size_t waits_begun_ = 0;
    std::chrono::nanoseconds virtual_offset_{0};
    std::optional<std::chrono::nanoseconds> frozen_real_time_;  // the real time left out from
    std::shared_ptr<std::function<void(std::uint32_t)> const> sleep_hook_;
};

}  // namespace norv::sim
