// The Win32 backend: thin pass-throughs to the system. This header stays free of <windows.h>, so that tests
// and program entries can install the backend without seeing the system headers.
#pragma once

#include "platform/platform.hpp"

namespace norv::platform::win32 {

// The process-wide instances of every facility of the Win32 backend.
Backend backend();

}  // namespace norv::platform::win32
