// The process's command line and its standard streams (CommandLineToArgvW, GetCommandLineW, GetStdHandle,
// GetConsoleMode, WriteConsoleW, ReadConsoleW, and WriteFile and ReadFile on a standard handle). Failures set
// the thread's last error as the system does.
//
// The program's text is UTF-8. WriteStd and ReadStdInLine carry it over the standard handles the same way on
// every backend: a console gets and gives UTF-16 text (WriteConsoleW, ReadConsoleW), whatever its code page;
// a file or pipe gets and gives the bytes unchanged.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace norv::platform {

enum class StdStream { output, error };

// GetStdHandle's device numbers.
inline constexpr std::uint32_t std_input_handle = static_cast<std::uint32_t>(-10);
inline constexpr std::uint32_t std_output_handle = static_cast<std::uint32_t>(-11);
inline constexpr std::uint32_t std_error_handle = static_cast<std::uint32_t>(-12);

// Win32 error codes of the standard streams.
namespace error_code {
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t handle_eof = 38;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t no_data = 232;
}  // namespace error_code

// The most UTF-16 units that one ReadConsoleW of ReadStdInLine asks for, and that one WriteConsoleW of
// WriteStd passes (fewer when the last unit would split a surrogate pair).
inline constexpr std::uint32_t console_read_units = 4096;
inline constexpr std::uint32_t console_write_units = 8192;

class Console {
  public:
    Console() = default;
    Console(Console const&) = delete;
    Console& operator=(Console const&) = delete;
    virtual ~Console() = default;

    // CommandLineToArgvW(GetCommandLineW()): the program path first, then the arguments.
    virtual std::vector<std::u16string> GetCommandLineArgs() = 0;

    // The process's standard handle for std_input_handle, std_output_handle or std_error_handle: null when
    // the process has none, INVALID_HANDLE_VALUE on failure.
    virtual Handle GetStdHandle(std::uint32_t stdHandle) = 0;
    // Succeeds on a console input or screen buffer handle only; on any other handle it fails with
    // ERROR_INVALID_HANDLE.
    virtual std::int32_t GetConsoleMode(Handle consoleHandle, std::uint32_t* mode) = 0;
    // UTF-16 units to a console screen buffer. `reserved` must be null.
    virtual std::int32_t WriteConsoleW(Handle consoleOutput, char16_t const* buffer,
                                       std::uint32_t numberOfCharsToWrite,
                                       std::uint32_t* numberOfCharsWritten, void* reserved) = 0;
    // UTF-16 units from a console input (a line typed at it, in the console's line-input mode).
    // `inputControl` must be null.
    virtual std::int32_t ReadConsoleW(Handle consoleInput, char16_t* buffer,
                                      std::uint32_t numberOfCharsToRead, std::uint32_t* numberOfCharsRead,
                                      void const* inputControl) = 0;
    // WriteFile and ReadFile on a standard handle. Synchronous only: `overlapped` must be null.
    virtual std::int32_t WriteFile(Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                                   std::uint32_t* numberOfBytesWritten, void* overlapped) = 0;
    virtual std::int32_t ReadFile(Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                                  std::uint32_t* numberOfBytesRead, void* overlapped) = 0;

    // Writes UTF-8 text to standard output or standard error: to a console as UTF-16 (a UTF-8 sequence that
    // the end of `bytes` cuts is kept back and completed by the next write to the stream; ill-formed bytes
    // show as U+FFFD), to a file or pipe as the bytes unchanged. A process without the stream drops the text.
    // Returns ERROR_SUCCESS or the Win32 error code of the failed write.
    std::uint32_t WriteStd(StdStream stream, std::string_view bytes);
    // Reads standard input up to and including the next line feed, or to the end of input, into `line` (empty
    // at the end): from a console as UTF-16 turned into UTF-8 (a surrogate pair that one read cuts is joined
    // with the next; an unpaired surrogate becomes U+FFFD), from a file or pipe as the bytes unchanged. A
    // process without standard input is at the end of its input. Returns ERROR_SUCCESS or the Win32 error
    // code of the failed read.
    std::uint32_t ReadStdInLine(std::string& line);

  private:
    struct Output {
        std::mutex mutex;
        // The start of a UTF-8 sequence that the last write to a console cut off.
        std::string cut;
    };
    std::uint32_t write_console(Handle console, Output& output, std::string_view bytes);
    std::uint32_t read_more(bool& at_end);
    void give_up_cut_surrogate();

    Output output_;
    Output error_;
    std::mutex input_mutex_;
    // Text read past the last line given out; the next call starts with it.
    std::string pending_;
    // A high surrogate that ended the last console read, waiting for its partner.
    char16_t cut_surrogate_ = 0;
};

}  // namespace norv::platform
