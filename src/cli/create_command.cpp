/*
 * Runs `norv create`. It parses an optional --hold-ms value, creates the virtual display and
 * prints its instance id. It then holds until Enter, a stop request or the hold time, closes the
 * display, and prints removed.
 */
#include "cli/create_command.hpp"

#include "cli/console.hpp"
#include "cli/hold.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "virtual_display/virtual_display.hpp"

namespace norv {

std::expected<void, Error> run_create_command(std::span<std::u16string const> args) {
    std::optional<std::uint64_t> hold_ms;
    std::size_t next = 0;
    // The only option allowed is --hold-ms with its value, in the first position. Any other word,
    // or anything after the value, is a usage error.
    if (next < args.size()) {
        if (platform::utf16_to_utf8(args[next]) != "--hold-ms") {
            exit_with_usage();
        }
        ++next;
        if (next == args.size()) {
            return std::unexpected(Error::text("--hold-ms requires a value"));
        }
        auto parsed = parse_hold_ms(platform::utf16_to_utf8(args[next]));
        if (!parsed) {
            return std::unexpected(Error(parsed.error()));
        }
        hold_ms = *parsed;
        ++next;
    }
    if (next < args.size()) {
        exit_with_usage();
    }

    // From here on a console control event ends the hold as Enter would.
    HoldStop stop;
    auto display = create_virtual_display();
    if (!display) {
        return std::unexpected(Error(std::move(display.error())));
    }
    auto& console = platform::console();
    console.WriteStd(platform::StdStream::output, "created=" + display->instance_id() + "\n");

    auto held = hold_until_stop(hold_ms, stop);
    // The display is closed before the hold's result is checked, so a failed read of standard
    // input still removes it. "removed" is printed only after a successful hold.
    display->close_virtual_display();
    if (!held) {
        return std::unexpected(Error(std::move(held.error())));
    }
    console.WriteStd(platform::StdStream::output, "removed\n");
    return {};
}

}  // namespace norv
