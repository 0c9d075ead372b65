// A window's placement read and set by the window's own process: the test's side sends the request to the
// window (WM_COPYDATA, which the system carries between processes), and the window's procedure in the helper
// process reads or applies its own placement; a read placement comes back through a small named file
// mapping that the request names. Built into the library that only the Windows-target tests link.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/window_classes.hpp"
#include "platform/windows.hpp"

namespace norv::platform::win32::testing {

// Sends `placement` to `window` and waits up to five seconds for the answer. SetWindowPlacement's result: 0
// with the last error of the window's process when it failed there, and 0 with ERROR_NOT_SUPPORTED when
// the window does not answer the request.
std::int32_t relay_window_placement(Hwnd window, WindowPlacement const* placement);
// The same for GetWindowPlacement.
std::int32_t relay_get_window_placement(Hwnd window, WindowPlacement* placement);

// For a window procedure: the answer to a relayed request, which it carries out on `window`; nullopt for any
// other message.
std::optional<Lresult> answer_relayed_placement(Hwnd window, std::uint32_t message, Lparam lParam);

}  // namespace norv::platform::win32::testing
