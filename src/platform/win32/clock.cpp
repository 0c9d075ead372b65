// The clock: Sleep and the performance counter, and the precise sleeps and timed waits behind it.
#include <windows.h>

#include <mmsystem.h>

#include <cstdint>

#include "platform/clock.hpp"
#include "platform/win32/facilities.hpp"
#include "platform/win32/precise_timing.hpp"

namespace norv::platform::win32 {

namespace {

// CreateWaitableTimerExW's flag for a high-resolution timer (Windows 10 1803); MinGW's headers lack it.
constexpr DWORD create_waitable_timer_high_resolution = 0x00000002;

// The process's timer resolution, raised to 1 ms for the rest of its life the first time a thread has no
// high-resolution timer, and lowered again as the process ends.
class RaisedTimerResolution {
  public:
    RaisedTimerResolution() : raised_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~RaisedTimerResolution() {
        if (raised_) {
            ::timeEndPeriod(1);
        }
    }
    RaisedTimerResolution(RaisedTimerResolution const&) = delete;
    RaisedTimerResolution& operator=(RaisedTimerResolution const&) = delete;

  private:
    bool raised_;
};

void raise_timer_resolution() {
    static RaisedTimerResolution const raised;
}

// The calling thread's high-resolution timer, made at its first precise sleep or wait and closed when the
// thread ends; null where the system does not offer one.
class ThreadTimer {
  public:
    ThreadTimer()
        : timer_(::CreateWaitableTimerExW(nullptr, nullptr, create_waitable_timer_high_resolution,
                                          TIMER_ALL_ACCESS)) {
        if (timer_ == nullptr) {
            raise_timer_resolution();
        }
    }
    ~ThreadTimer() {
        if (timer_ != nullptr) {
            ::CloseHandle(timer_);
        }
    }
    ThreadTimer(ThreadTimer const&) = delete;
    ThreadTimer& operator=(ThreadTimer const&) = delete;

    // Sets the timer to fire `milliseconds` from now; false (and the resolution raised) when it cannot be.
    bool arm(DWORD milliseconds) {
        if (timer_ == nullptr) {
            return false;
        }
        // Relative due times are negative, in 100 ns units.
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
        if (::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) == 0) {
            raise_timer_resolution();
            return false;
        }
        return true;
    }

    HANDLE handle() const { return timer_; }

  private:
    HANDLE timer_;
};

ThreadTimer& thread_timer() {
    thread_local ThreadTimer timer;
    return timer;
}

class Win32Clock final : public Clock {
  public:
    Win32Clock() {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        frequency_ = frequency.QuadPart;
    }

    void Sleep(std::uint32_t milliseconds) override { precise_sleep(milliseconds); }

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

void precise_sleep(DWORD milliseconds) {
    if (milliseconds == 0 || milliseconds == INFINITE) {
        ::Sleep(milliseconds);
        return;
    }
    ThreadTimer& timer = thread_timer();
    if (timer.arm(milliseconds)) {
        static_cast<void>(::WaitForSingleObject(timer.handle(), INFINITE));
        return;
    }
    // Without the timer the process's resolution is raised.
    ::Sleep(milliseconds);
}

DWORD precise_wait(HANDLE handle, DWORD milliseconds) {
    if (milliseconds == 0 || milliseconds == INFINITE) {
        return ::WaitForSingleObject(handle, milliseconds);
    }
    ThreadTimer& timer = thread_timer();
    if (!timer.arm(milliseconds)) {
        return ::WaitForSingleObject(handle, milliseconds);
    }
    // The object first: when both are signalled the wait reports the object, as a wait that ends just
    // before its time-out does.
    HANDLE const handles[2] = {handle, timer.handle()};
    DWORD const result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    switch (result) {
        case WAIT_OBJECT_0:
            ::CancelWaitableTimer(timer.handle());
            return WAIT_OBJECT_0;
        case WAIT_OBJECT_0 + 1:
            return WAIT_TIMEOUT;
        case WAIT_ABANDONED_0:
            ::CancelWaitableTimer(timer.handle());
            return WAIT_ABANDONED;
        default:
            ::CancelWaitableTimer(timer.handle());
            return WAIT_FAILED;
    }
}

TimerPrecision timer_precision() {
    return thread_timer().handle() != nullptr ? TimerPrecision::high_resolution_timer
                                              : TimerPrecision::raised_timer_resolution;
}

Clock& clock_facility() {
    static Win32Clock instance;
    return instance;
}

}  // namespace norv::platform::win32
