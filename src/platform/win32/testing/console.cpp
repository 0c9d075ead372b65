/*
 * Drives the console from inside a test. ScopedStdHandle swaps one standard handle and puts the
 * saved one back when it is destroyed, and open_own_console attaches a fresh console. The reading
 * and typing functions open the console's screen buffer (CONOUT$) or input (CONIN$) by device name
 * for the length of one call, so they reach the attached console even while the standard handles
 * point elsewhere. A ConsoleDevice records its open error when it is built, and each caller checks
 * that error before using the handle, so a failure comes back as a Win32 error code.
 */
#include "platform/win32/testing/console.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace norv::platform::win32::testing {

namespace {

// The console's screen buffer or input, opened by its device name; closed with the value.
class ConsoleDevice {
  public:
    explicit ConsoleDevice(wchar_t const* name)
        : handle_(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr)),
          error_(handle_ == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS) {}
    ~ConsoleDevice() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    ConsoleDevice(ConsoleDevice const&) = delete;
    ConsoleDevice& operator=(ConsoleDevice const&) = delete;

    HANDLE handle() const { return handle_; }
    // ERROR_SUCCESS when it opened.
    DWORD error() const { return error_; }

  private:
    HANDLE handle_;
    DWORD error_;
};

std::expected<CONSOLE_SCREEN_BUFFER_INFO, std::uint32_t> screen_buffer_info(ConsoleDevice const& screen) {
    // An open failure is reported ahead of the query, so the caller sees why the device could not
    // be opened.
    if (screen.error() != ERROR_SUCCESS) {
        return std::unexpected(screen.error());
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(screen.handle(), &info) == 0) {
        return std::unexpected(::GetLastError());
    }
    return info;
}

}  // namespace

ScopedStdHandle::ScopedStdHandle(std::uint32_t stdHandle, Handle replacement) : std_handle_(stdHandle) {
    // The old handle is read before it is replaced; the destructor restores it only if
    // SetStdHandle succeeded.
    saved_ = ::GetStdHandle(stdHandle);
    active_ = ::SetStdHandle(stdHandle, replacement) != 0;
}

ScopedStdHandle::~ScopedStdHandle() {
    if (active_) {
        ::SetStdHandle(std_handle_, saved_);
    }
}

std::uint32_t open_own_console() {
    // Failing when the process has none is fine.
    ::FreeConsole();
    if (::AllocConsole() == 0) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

std::uint32_t generate_console_ctrl_event(std::uint32_t ctrlEvent, std::uint32_t processGroup) {
    if (::GenerateConsoleCtrlEvent(ctrlEvent, processGroup) == 0) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

std::expected<int, std::uint32_t> console_cursor_row() {
    ConsoleDevice const screen(L"CONOUT$");
    auto const info = screen_buffer_info(screen);
    if (!info) {
        return std::unexpected(info.error());
    }
    return info->dwCursorPosition.Y;
}

std::expected<std::vector<std::u16string>, std::uint32_t> console_rows(int first, int count) {
    ConsoleDevice const screen(L"CONOUT$");
    auto const info = screen_buffer_info(screen);
    if (!info) {
        return std::unexpected(info.error());
    }
    std::vector<std::u16string> rows;
    for (int row = first; row < first + count; ++row) {
        // Each row is read at the buffer's full width, starting at column 0, into a buffer
        // prefilled with blanks.
        std::u16string cells(static_cast<std::size_t>(info->dwSize.X), u' ');
        DWORD read = 0;
        COORD const start{0, static_cast<SHORT>(row)};
        if (::ReadConsoleOutputCharacterW(screen.handle(), reinterpret_cast<wchar_t*>(cells.data()),
                                          static_cast<DWORD>(cells.size()), start, &read) == 0) {
            // A failing row ends the call, and the rows already read are dropped.
            return std::unexpected(::GetLastError());
        }
        // Trims to the characters actually read, then drops trailing blanks: on an 80-wide buffer
        // holding "ok", 80 are read and "ok" is kept; a blank row becomes an empty string.
        cells.resize(read);
        while (!cells.empty() && cells.back() == u' ') {
            cells.pop_back();
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::uint32_t type_at_console(std::u16string_view keys) {
    ConsoleDevice const input(L"CONIN$");
    if (input.error() != ERROR_SUCCESS) {
        return input.error();
    }
    std::vector<INPUT_RECORD> records;
    for (char16_t const key : keys) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = TRUE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = static_cast<wchar_t>(key);
        // Only Enter gets a virtual-key code; every other record carries just its character.
        if (key == u'\r') {
            record.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        }
        records.push_back(record);
    }
    DWORD written = 0;
    if (::WriteConsoleInputW(input.handle(), records.data(), static_cast<DWORD>(records.size()), &written) ==
        0) {
        return ::GetLastError();
    }
    // A partial write has no system error of its own, so it is reported as ERROR_WRITE_FAULT.
    return written == records.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace norv::platform::win32::testing
