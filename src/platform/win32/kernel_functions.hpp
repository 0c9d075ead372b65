// Calls that only newer systems export, looked up at run time so that the program still starts without them.
// Private to src/platform/win32 and its test aids.
#pragma once

namespace norv::platform::win32 {

// The function `name` as kernel32 or, failing that, KernelBase exports it; null when neither does. Cast it to
// its real type before calling it.
using KernelFunction = void (*)();
KernelFunction find_kernel_function(char const* name);

}  // namespace norv::platform::win32
