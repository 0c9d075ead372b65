// The clock: sleeps and monotonic time. Every sleep and every timed wait of the engine goes through it, so
// that a simulated scene can run faster than real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace norv::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds now() = 0;
    // Waits on `condition`, with `lock` held, until `ready()` holds or this clock reaches `deadline`; a
    // wake-up that finds `ready()` false waits again for the time left. Returns `ready()`. The default waits
    // in real time.
    virtual bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                            std::chrono::nanoseconds deadline, std::function<bool()> const& ready);
};

}  // namespace norv::platform
