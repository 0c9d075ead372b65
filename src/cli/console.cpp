/*
 * Dispatches the `norv` console program. console_main makes the process per-monitor DPI aware,
 * takes the command word from the second command-line argument, and routes it either to a local
 * runner or to the create, config, map and ui commands along with the remaining arguments. A
 * malformed command line ends in exit_with_usage, which exits with code 2 and does not return. A
 * failed command returns an Error, which finish_console turns into exit code 1. signal_shutdown
 * reaches a running quick-access instance through a named event, and format_display_line builds
 * the tab-separated records of `norv list`.
 */
#include "cli/console.hpp"

#include "cli/config_command.hpp"
#include "cli/create_command.hpp"
#include "cli/map_command.hpp"

#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "quick_access/ui_command.hpp"

namespace norv {

namespace {

using platform::StdStream;

// Result lines go to standard output. A failed write (a closed pipe, say) is not the command's failure: the
// command has done its work, and the report of it has nowhere to go.
void write_out(std::string_view text) {
    platform::console().WriteStd(StdStream::output, text);
}

std::expected<void, Error> run_version(std::size_t extra_args) {
    // --version takes no operands; any extra argument is a usage error.
    if (extra_args != 0) {
        exit_with_usage();
    }
    write_out("norv 1.0.0\n");
    return {};
}

std::expected<void, Error> run_list(std::size_t extra_args) {
    if (extra_args != 0) {
        exit_with_usage();
    }
    auto displays = read_active_displays();
    if (!displays) {
        return std::unexpected(Error(std::move(displays.error())));
    }
    // All lines are built first and then written at once; with no active displays an empty string
    // is written.
    std::string lines;
    for (ActiveDisplay const& display : *displays) {
        lines += format_display_line(display);
    }
    write_out(lines);
    return {};
}

std::expected<void, Error> run_shutdown(std::size_t extra_args) {
    if (extra_args != 0) {
        exit_with_usage();
    }
    auto signalled = signal_shutdown();
    if (!signalled) {
        return std::unexpected(Error(std::move(signalled.error())));
    }
    // Finding no running instance is still success; only the printed word differs.
    write_out(*signalled ? "shutdown=signaled\n" : "shutdown=not-running\n");
    return {};
}

}  // namespace

std::expected<void, Error> console_main() {
    // Zero from SetProcessDpiAwarenessContext is failure. This runs before any command reads
    // display geometry, so later reads see coordinates for a per-monitor-aware process.
    if (platform::dpi().SetProcessDpiAwarenessContext(platform::dpi_awareness_context_per_monitor_aware_v2) ==
        0) {
        return std::unexpected(Error(HresultError::from_last_error()));
    }

    std::vector<std::u16string> const args = platform::console().GetCommandLineArgs();
    // args[0] is the program itself, so a command word needs at least two entries.
    if (args.size() < 2) {
        exit_with_usage();
    }
    std::string const command = platform::utf16_to_utf8(args[1]);
    // The count of words after the command word. list, shutdown and --version refuse any.
    std::size_t const extra_args = args.size() - 2;

    if (command == "--version") {
        return run_version(extra_args);
    }
    if (command == "list") {
        return run_list(extra_args);
    }
    if (command == "shutdown") {
        return run_shutdown(extra_args);
    }
    // ui is dispatched without the remaining arguments, so words after it are not checked here.
    if (command == "ui") {
        return run_ui_command();
    }
    if (command == "create") {
        return run_create_command(std::span(args).subspan(2));
    }
    if (command == "config") {
        return run_config_command(std::span(args).subspan(2));
    }
    if (command == "map") {
        return run_map_command(std::span(args).subspan(2));
    }
    // An unknown command word; exit_with_usage does not return, so no value is needed after it.
    exit_with_usage();
}

void exit_with_usage() {
    platform::console().WriteStd(StdStream::error, usage_text);
    // std::exit does not unwind the stack. Exit code 2 separates a bad command line from a failed
    // command, which finish_console reports as 1.
    std::exit(2);
}

std::expected<bool, TextError> signal_shutdown() {
    auto& kernel = platform::kernel_objects();
    platform::Handle const event = kernel.OpenEventW(platform::event_modify_state, 0, shutdown_event_name);
    // Both a null handle and the invalid-handle value count as failure here.
    if (event == nullptr || event == platform::invalid_handle_value) {
        std::uint32_t const code = platform::system_errors().GetLastError();
        // No event with that name means no instance is running, which is reported as false rather
        // than as an error.
        if (code == platform::error_code::file_not_found) {
            return false;
        }
        return std::unexpected(
            TextError{"OpenEventW(shutdown) failed: " + HresultError::from_win32(code).display()});
    }
    // The result is kept in a variable so that the handle is closed on both paths before
    // returning.
    std::expected<bool, TextError> result = true;
    if (kernel.SetEvent(event) == 0) {
        result = std::unexpected(
            TextError{"SetEvent(shutdown) failed: " + HresultError::from_last_error().display()});
    }
    kernel.CloseHandle(event);
    return result;
}

std::string format_display_line(ActiveDisplay const& display) {
    // The subtraction is done in unsigned arithmetic and cast back, so it wraps instead of
    // overflowing. For example, right 100 and left -50 give 150, and right 10 with left 20 gives
    // -10.
    auto const difference = [](std::int32_t high, std::int32_t low) {
        return std::to_string(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low)));
    };
    std::string line = "id=" + display.id;
    line += "\tname=" + display.name;
    line += "\tdevice=" + display.device;
    // The rect is printed as left,top,width,height, not as right and bottom.
    line += "\trect=" + std::to_string(display.left) + "," + std::to_string(display.top) + "," +
            difference(display.right, display.left) + "," + difference(display.bottom, display.top);
    line += "\trefresh=" + std::to_string(display.refresh_numerator) + "/" +
            std::to_string(display.refresh_denominator);
    line += "\t";
    // The flags end with a space, giving for example "\tprimary physical\n".
    if (display.is_primary) {
        line += "primary ";
    }
    line += display.is_virtual ? "virtual" : "physical";
    line += "\n";
    return line;
}

int finish_console(std::expected<void, Error> const& result) {
    if (result) {
        return 0;
    }
    platform::console().WriteStd(StdStream::error, "Error: " + result.error().debug() + "\n");
    return 1;
}

}  // namespace norv
