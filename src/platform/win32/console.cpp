// The command line and the standard streams.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// Each method forwards to the Win32 call of the same name. Out-values land in a local DWORD and
// are then copied to the caller's std::uint32_t, because DWORD is unsigned long, a type distinct
// from std::uint32_t even at equal width.
class Win32Console final : public Console {
  public:
    // Splits the command line by the system's quoting rules. If CommandLineToArgvW fails, the
    // result is an empty vector and no error is reported.
    std::vector<std::u16string> GetCommandLineArgs() override {
        int count = 0;
        LPWSTR* const args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (args == nullptr) {
            return {};
        }
        std::vector<std::u16string> result;
        result.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Each token is copied up to its terminator while the system's array is still alive.
            // The LocalFree below then releases that whole array as one block.
            result.emplace_back(reinterpret_cast<char16_t const*>(args[i]));
        }
        ::LocalFree(args);
        return result;
    }

    Handle GetStdHandle(std::uint32_t stdHandle) override { return ::GetStdHandle(stdHandle); }

    // The mode is stored whether or not the call succeeds, so mode must never be null, and the
    // return value must be checked before the mode is trusted.
    std::int32_t GetConsoleMode(Handle consoleHandle, std::uint32_t* mode) override {
        DWORD value = 0;
        BOOL const ok = ::GetConsoleMode(consoleHandle, &value);
        *mode = value;
        return ok;
    }

    std::int32_t WriteConsoleW(Handle consoleOutput, char16_t const* buffer,
                               std::uint32_t numberOfCharsToWrite, std::uint32_t* numberOfCharsWritten,
                               void* reserved) override {
        DWORD written = 0;
        BOOL const ok = ::WriteConsoleW(consoleOutput, buffer, numberOfCharsToWrite, &written, reserved);
        *numberOfCharsWritten = written;
        return ok;
    }

    // The const_cast only matches the system's non-const parameter type; a null inputControl
    // passes through as null.
    std::int32_t ReadConsoleW(Handle consoleInput, char16_t* buffer, std::uint32_t numberOfCharsToRead,
                              std::uint32_t* numberOfCharsRead, void const* inputControl) override {
        DWORD read = 0;
        BOOL const ok =
            ::ReadConsoleW(consoleInput, buffer, numberOfCharsToRead, &read,
                           static_cast<PCONSOLE_READCONSOLE_CONTROL>(const_cast<void*>(inputControl)));
        *numberOfCharsRead = read;
        return ok;
    }

    // As in the console calls above, the count is copied unconditionally, so the count pointer
    // must not be null here, unlike in the Files facility.
    std::int32_t WriteFile(Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                           std::uint32_t* numberOfBytesWritten, void* overlapped) override {
        DWORD written = 0;
        BOOL const ok =
            ::WriteFile(file, buffer, numberOfBytesToWrite, &written, static_cast<LPOVERLAPPED>(overlapped));
        *numberOfBytesWritten = written;
        return ok;
    }

    std::int32_t ReadFile(Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                          std::uint32_t* numberOfBytesRead, void* overlapped) override {
        DWORD read = 0;
        BOOL const ok =
            ::ReadFile(file, buffer, numberOfBytesToRead, &read, static_cast<LPOVERLAPPED>(overlapped));
        *numberOfBytesRead = read;
        return ok;
    }
};

}  // namespace

Console& console_facility() {
    static Win32Console instance;
    return instance;
}

}  // namespace norv::platform::win32
