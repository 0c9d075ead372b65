// Test aid for thread descriptions: reads the calling thread's description back (GetThreadDescription,
// looked up at run time like SetThreadDescription). Built into the library that only the Windows-target
// tests link.
#pragma once

#include <expected>
#include <string>

#include "platform/types.hpp"

namespace norv::platform::win32::testing {

// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND): the system does not export the call.
inline constexpr Hresult hresult_proc_not_found = static_cast<Hresult>(0x8007007F);

// The calling thread's description, or the HRESULT of the failure (hresult_proc_not_found when the system
// has no GetThreadDescription).
std::expected<std::u16string, Hresult> current_thread_description();

}  // namespace norv::platform::win32::testing
