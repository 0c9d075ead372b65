// Second processes for the Windows-target tests: the test program runs itself again in a child mode, started
// through the C runtime's spawn functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::win32_tests {

// The command-line flag that selects a child mode: `<program> --norv-child=<mode> <args...>`.
inline constexpr std::u16string_view child_flag = u"--norv-child=";

// Child mode: opens the event named by the first argument with EVENT_MODIFY_STATE and sets it.
inline constexpr std::u16string_view signal_event_mode = u"signal-event";
// Child mode: opens the file mapping named by the first argument for reading and closes it again.
inline constexpr std::u16string_view open_mapping_mode = u"open-mapping";
// Child mode: succeeds when its arguments are exactly tricky_arguments().
inline constexpr std::u16string_view check_arguments_mode = u"check-arguments";
// Child mode: creates a frame transport (the session gate and the frame channel) and closes it again.
inline constexpr std::u16string_view create_transport_mode = u"create-transport";
// Child mode: takes a console of its own, writes UTF-8 text to it through the standard streams and reads the
// screen back, then types text at it and reads it through standard input.
inline constexpr std::u16string_view console_text_mode = u"console-text";

// Child mode: takes a console of its own and raises control events on it (GenerateConsoleCtrlEvent): first
// with a handler of the console control facility, which must be called with the event on a thread of the
// system's, then during a hold that waits for Enter at the console, which each must end as Enter would. The
// events are those the arguments name: "c", "break".
inline constexpr std::u16string_view console_control_mode = u"console-control";

// Child mode: an application with windows on the monitor whose rectangle arguments three to six give (left,
// top, right, bottom); the seventh names them: "normal", "maximized", "both" or "normals" (two normal ones).
// It sets the event named by the first argument once they are shown, then pumps its messages until the event
// named by the second argument is set. Its windows answer placements relayed to them (placement_relay.hpp).
inline constexpr std::u16string_view app_windows_mode = u"app-windows";
// The class name of its windows.
inline constexpr std::u16string_view app_window_class = u"NorvTestAppWindow";

// Exit codes of the child modes.
namespace child_exit {
inline constexpr int success = 0;
inline constexpr int wrong_arguments = 2;
inline constexpr int open_failed = 3;
inline constexpr int set_failed = 4;
inline constexpr int unknown_mode = 5;
// create-transport: refused because another session owns the frame channel.
inline constexpr int transport_refused = 6;
// create-transport: any other failure (its text goes to the standard error).
inline constexpr int transport_failed = 7;
// console-text: the console could not be opened, read or typed at (the reason goes to the standard error).
inline constexpr int console_unavailable = 8;
// console-text: the text came out otherwise (what came goes to the standard error).
inline constexpr int console_mismatch = 9;
// app-windows: a window could not be made or shown (the reason goes to the standard error).
inline constexpr int windows_failed = 10;
// console-control: GenerateConsoleCtrlEvent failed.
inline constexpr int ctrl_event_refused = 11;
// console-control: the handler was not called within five seconds.
inline constexpr int ctrl_event_not_delivered = 12;
// console-control: the handler was called on the thread that raised the event, or with another event.
inline constexpr int ctrl_event_misdelivered = 13;
// console-control: the hold did not end, or ended with an error.
inline constexpr int hold_not_ended = 14;
}  // namespace child_exit

// Arguments that exercise the command-line quoting rules: blanks, quotes, backslashes before quotes and at
// the end, an empty argument and text beyond ASCII.
std::vector<std::u16string> const& tricky_arguments();

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::u16string quote_argument(std::u16string_view argument);

// A running child process started with _wspawnv(_P_NOWAIT).
class ChildProcess {
  public:
    // Starts this test program in `mode` with `args`. Check started() afterwards.
    ChildProcess(std::u16string_view mode, std::vector<std::u16string> const& args);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    bool started() const { return process_ != -1; }
    // Waits for the child to end (_cwait) and gives its exit code; nullopt when the wait fails.
    std::optional<int> wait();

  private:
    std::intptr_t process_ = -1;
};

// The child mode that the command line asks for, run to its end: its exit code. nullopt when the program runs
// as the test program.
std::optional<int> run_child_mode(std::vector<std::u16string> const& args);

// A name for a kernel object that no other test or process uses.
std::u16string unique_object_name(std::u16string_view purpose);

}  // namespace norv::win32_tests
