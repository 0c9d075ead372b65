// Sleeps and timed waits that last what they say. A process that asks for nothing gets the system's default
// timer tick (about 15.6 ms on Windows 10 2004 and later) from Sleep(1) and from a 1 ms wait; these use a
// high-resolution waitable timer of the calling thread (Windows 10 1803 and later) and, where the system
// refuses that timer, raise the process's timer resolution to 1 ms until the process ends. Private to
// src/platform/win32 and its tests.
#pragma once

#include <windows.h>

namespace norv::platform::win32 {

// Sleep(milliseconds) at millisecond precision. 0 yields, INFINITE sleeps for ever, as Sleep does.
void precise_sleep(DWORD milliseconds);

// WaitForSingleObject(handle, milliseconds) whose time-out comes at millisecond precision; the same results
// (WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED with the thread's last error).
DWORD precise_wait(HANDLE handle, DWORD milliseconds);

// How the calling thread's sleeps and timed waits reach millisecond precision.
enum class TimerPrecision { high_resolution_timer, raised_timer_resolution };
TimerPrecision timer_precision();

}  // namespace norv::platform::win32
