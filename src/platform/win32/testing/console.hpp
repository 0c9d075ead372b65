// Test aids for the standard streams of the Windows-target tests: standard handles replaced for a while, and
// a console of the process's own whose screen a test reads and at which it types. Built into the library that
// only the Windows-target tests link.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace norv::platform::win32::testing {

// Replaces one standard handle of the process (SetStdHandle) for the lifetime of the value. The handle is
// not closed.
class ScopedStdHandle {
  public:
    ScopedStdHandle(std::uint32_t stdHandle, Handle replacement);
    ~ScopedStdHandle();
    ScopedStdHandle(ScopedStdHandle const&) = delete;
    ScopedStdHandle& operator=(ScopedStdHandle const&) = delete;

    bool active() const { return active_; }

  private:
    std::uint32_t std_handle_;
    Handle saved_ = nullptr;
    bool active_ = false;
};

// Gives the process a new console of its own in place of the one it had (FreeConsole, AllocConsole); its
// standard handles then refer to it. ERROR_SUCCESS or the Win32 error code of the call that failed.
std::uint32_t open_own_console();

// GenerateConsoleCtrlEvent: the control event for the processes of `processGroup` on the calling process's
// console (0: every process on it). ERROR_SUCCESS or the Win32 error code.
std::uint32_t generate_console_ctrl_event(std::uint32_t ctrlEvent, std::uint32_t processGroup);

// The row of the console's screen buffer that its cursor is on.
std::expected<int, std::uint32_t> console_cursor_row();

// `count` rows of the console's screen buffer from row `first` on, each without its trailing blanks.
std::expected<std::vector<std::u16string>, std::uint32_t> console_rows(int first, int count);

// Types the keys at the console: a key-down event for each (WriteConsoleInputW); u'\r' is Enter.
// ERROR_SUCCESS or the Win32 error code.
std::uint32_t type_at_console(std::u16string_view keys);

}  // namespace norv::platform::win32::testing
