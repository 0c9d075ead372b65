// The clock: Sleep and the performance counter.
#include <windows.h>

#include "platform/clock.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

class Win32Clock final : public Clock {
  public:
    Win32Clock() {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        frequency_ = frequency.QuadPart;
    }

    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

    std::chrono::nanoseconds now() override {
        LARGE_INTEGER counter;
        ::QueryPerformanceCounter(&counter);
        // Whole seconds and the remainder apart, so that the product cannot overflow.
        std::int64_t const ticks = counter.QuadPart;
        std::int64_t const seconds = ticks / frequency_;
        std::int64_t const rest = ticks % frequency_;
        return std::chrono::nanoseconds(seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency_);
    }

  private:
    // Counts per second; fixed at boot and never zero on Windows XP and later.
    std::int64_t frequency_ = 1;
};

}  // namespace

Clock& clock_facility() {
    static Win32Clock instance;
    return instance;
}

}  // namespace norv::platform::win32
