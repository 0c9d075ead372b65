// Pixel loops of the simulated system: the display driver filling its frame buffers, and GDI stretching a
// frame into a window. On Windows the one runs in the driver's process and the other inside the system's
// drawing code; neither is the program's. Under ThreadSanitizer, which is there to check the program's own
// threads, they are left out: instrumented, the pixels of one running session alone keep more than a core
// busy, and the sessions of the tests that run beside it miss their real-time limits. Functions marked so
// call no other function for their pixels (the compiler does not inline an instrumented function into them).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define NORV_SIM_SYSTEM_PIXELS __attribute__((no_sanitize("thread")))
#else
#define NORV_SIM_SYSTEM_PIXELS
#endif
