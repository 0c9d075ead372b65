/*
 * Runs `norv map`. It parses --target and --hold-ms in any order, and falls back to the target_id
 * saved in the configuration when --target is absent. It then starts a mapping session, prints the
 * session's virtual display id, holds, and stops the session explicitly so that a failed stop is
 * reported.
 */
#include "cli/map_command.hpp"

#include <optional>

#include "cli/console.hpp"
#include "cli/hold.hpp"
#include "config/config_file.hpp"
#include "mapping/session.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

std::expected<void, Error> run_map_command(std::span<std::u16string const> args) {
    std::optional<std::string> target;
    std::optional<std::uint64_t> hold_ms;
    // A repeated option or an unknown word is a usage error (exit 2), while an option whose value
    // is missing is a reported error (exit 1).
    for (std::size_t next = 0; next < args.size(); ++next) {
        std::string const option = platform::utf16_to_utf8(args[next]);
        if (option == "--target") {
            if (target) {
                exit_with_usage();
            }
            // The pre-increment consumes the option's value; the loop's own increment then moves
            // past it.
            if (++next == args.size()) {
                return std::unexpected(Error::text("--target requires a display id"));
            }
            target = platform::utf16_to_utf8(args[next]);
        } else if (option == "--hold-ms") {
            if (hold_ms) {
                exit_with_usage();
            }
            if (++next == args.size()) {
                return std::unexpected(Error::text("--hold-ms requires a value"));
            }
            auto parsed = parse_hold_ms(platform::utf16_to_utf8(args[next]));
            if (!parsed) {
                return std::unexpected(Error(parsed.error()));
            }
            hold_ms = *parsed;
        } else {
            exit_with_usage();
        }
    }

    auto& console = platform::console();
    // The configuration is read only when no --target was given. A rejected file gives defaults
    // with no target_id, so its warning is printed and the missing-target error follows.
    if (!target) {
        auto path = config_path();
        if (!path) {
            return std::unexpected(Error(std::move(path.error())));
        }
        auto loaded = load_config(*path);
        if (!loaded) {
            return std::unexpected(Error(std::move(loaded.error())));
        }
        if (loaded->warning) {
            console.WriteStd(platform::StdStream::error, "warning: " + *loaded->warning + "\n");
        }
        if (!loaded->config.target_id) {
            return std::unexpected(
                Error::text("no --target was provided and no target_id is saved in config"));
        }
        // The saved id is passed on as stored; it was checked only for being blank, not against
        // the active displays.
        target = std::move(loaded->config.target_id);
    }

    // From here on a console control event ends the hold as Enter would; one during the start ends it at
    // once.
    HoldStop stop;
    auto session = start_mapping_session(std::move(*target));
    if (!session) {
        return std::unexpected(Error(std::move(session.error())));
    }
    console.WriteStd(platform::StdStream::output, "running=" + session->virtual_display_id + "\n");

    // A failed hold or stop leaves the session to its destructor, which stops it with the error discarded.
    if (auto held = hold_until_stop(hold_ms, stop); !held) {
        return std::unexpected(Error(std::move(held.error())));
    }
    // An explicit stop reports its own failure, which the session's destructor would discard.
    if (auto stopped = stop_mapping_session(*session); !stopped) {
        return std::unexpected(Error(std::move(stopped.error())));
    }
    console.WriteStd(platform::StdStream::output, "stopped\n");
    return {};
}

}  // namespace norv
