// The `norv` console program: command dispatch, the usage text and the process end.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "display/display.hpp"
#include "mapping/errors.hpp"
#include "quick_access/ui_command.hpp"

namespace norv {

inline constexpr std::string_view usage_text =
    "usage:\n"
    "  norv --version\n"
    "  norv list\n"
    "  norv create [--hold-ms <milliseconds>]\n"
    "  norv map [--target <monitor-device-path>] [--hold-ms <milliseconds>]\n"
    "  norv config path|show|set-target <monitor-device-path>|clear-target|reset\n"
    "  norv shutdown\n"
    "  norv ui\n";

// Makes the process DPI aware, reads the command line and runs one command.
std::expected<void, Error> console_main();

// Writes the usage text to standard error and ends the process with exit code 2.
[[noreturn]] void exit_with_usage();

// True when a running quick-access instance was signalled, false when none is running.
std::expected<bool, TextError> signal_shutdown();

// One line of `norv list`, line feed included.
std::string format_display_line(ActiveDisplay const& display);

// Reports the result of console_main as the process ends and returns the exit code: 0 on success; on an
// error "Error: " and its debug form on standard error, and 1.
int finish_console(std::expected<void, Error> const& result);

}  // namespace norv
