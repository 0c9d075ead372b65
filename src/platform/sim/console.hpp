// The simulated process's command line, its three standard handles and the console window they may refer to.
//
// Each standard handle refers to one of:
// - nothing: GetStdHandle gives null, as for a program started without a console and without redirection;
// - the scene's console: its screen buffer keeps what is written to it, its input gives the keys a test
// typed,
//   in line-input mode with echo;
// - a file in memory: captured output, or standard input scripted as bytes;
// - the host process's own standard stream (the default), so that the Linux programs print to and read from
//   their terminal or pipes.
// GetConsoleMode succeeds only on the console's handles. The console's code page, which WriteFile and
// ReadFile on its handles use, is 437 (OEM United States), the default of most systems: a byte above 0x7F is
// one character of that page, not part of UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

enum class StdSlot { input, output, error };
enum class StdTarget { none, console, memory, process };

class SimConsole final : public platform::Console {
  public:
    explicit SimConsole(Faults& faults);

    void set_command_line(std::vector<std::u16string> args);

    // Points a standard handle at a target. A slot's handle value stays the same while its target does.
    void connect(StdSlot slot, StdTarget target);
    // Standard output and standard error to memory (on) or to the host process's streams (off).
    void capture_output(bool on);
    // What standard output or standard error wrote to memory.
    std::string captured(platform::StdStream stream) const;
    // Standard input from memory holding these bytes.
    void script_input(std::string bytes);

    // Keys typed at the console; u'\r' is Enter. A console read takes one line up to and including Enter,
    // which it gives as "\r\n", and echoes the line to the screen. A read with no Enter typed takes what was
    // typed, and 0 characters when nothing was: the simulated typist never keeps a read waiting.
    void type_at_console(std::u16string_view keys);
    // Everything the console's screen buffer received, in order.
    std::u16string console_screen() const;

    std::vector<std::u16string> GetCommandLineArgs() override;
    platform::Handle GetStdHandle(std::uint32_t stdHandle) override;
    std::int32_t GetConsoleMode(platform::Handle consoleHandle, std::uint32_t* mode) override;
    std::int32_t WriteConsoleW(platform::Handle consoleOutput, char16_t const* buffer,
                               std::uint32_t numberOfCharsToWrite, std::uint32_t* numberOfCharsWritten,
                               void* reserved) override;
    std::int32_t ReadConsoleW(platform::Handle consoleInput, char16_t* buffer,
                              std::uint32_t numberOfCharsToRead, std::uint32_t* numberOfCharsRead,
                              void const* inputControl) override;
    std::int32_t WriteFile(platform::Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                           std::uint32_t* numberOfBytesWritten, void* overlapped) override;
    std::int32_t ReadFile(platform::Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                          std::uint32_t* numberOfBytesRead, void* overlapped) override;

  private:
    // What one handle refers to. Handle values are the addresses of these.
    struct Object {
        StdSlot slot;
        StdTarget target;
    };
    // The object behind a handle of this console, or null.
    Object const* find(platform::Handle handle) const;
    // A planned failure of a write to the slot's stream or a read of standard input.
    std::optional<std::uint32_t> take_fault(StdSlot slot);
    // Up to `most` units of the console's current input line (locked).
    std::u16string take_console_line(std::size_t most);

    Faults& faults_;
    mutable std::mutex mutex_;
    std::vector<std::u16string> args_;
    std::array<StdTarget, 3> targets_{StdTarget::process, StdTarget::process, StdTarget::process};
    // One object per slot and target other than none.
    std::array<std::array<Object, 3>, 3> objects_;
    std::string out_;
    std::string err_;
    std::string input_;
    std::u16string typed_;
    std::u16string line_;
    std::u16string screen_;
};

}  // namespace norv::sim
