// The clock: sleeps and monotonic time. Every sleep and every timed wait of the engine goes through it, so
// that a simulated scene can run faster than real time.
#pragma once

#include <chrono>
#include <cstdint>

namespace norv::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds now() = 0;
};

}  // namespace norv::platform
