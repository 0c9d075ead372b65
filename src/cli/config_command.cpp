/*
 * Runs the `norv config` sub-commands against the configuration file. run_config_command resolves
 * the file's path, reads the sub-command from the first argument and hands the work to one local
 * helper. show accepts a rejected file: it prints the defaults load_config returned and puts the
 * warning on standard error. set-target and clear-target go through load_for_update, which refuses
 * to write over a rejected file, and the refusal message points the user to reset. Each successful
 * save or removal prints a key=path line to standard output.
 */
#include "cli/config_command.hpp"

#include <optional>
#include <utility>

#include "cli/console.hpp"
#include "config/config_file.hpp"
#include "config/config_json.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

using platform::StdStream;

enum class ConfigSubcommand { Path, Show, SetTarget, ClearTarget, Reset };

// The match is exact and case-sensitive: "Show" or "path " gives nullopt, and the caller then
// exits with the usage text.
std::optional<ConfigSubcommand> subcommand_named(std::string_view word) {
    if (word == "path") {
        return ConfigSubcommand::Path;
    }
    if (word == "show") {
        return ConfigSubcommand::Show;
    }
    if (word == "set-target") {
        return ConfigSubcommand::SetTarget;
    }
    if (word == "clear-target") {
        return ConfigSubcommand::ClearTarget;
    }
    if (word == "reset") {
        return ConfigSubcommand::Reset;
    }
    return std::nullopt;
}

void write_out(std::string_view text) {
    platform::console().WriteStd(StdStream::output, text);
}

// The warning from load_config, with the reset hint added; only set-target and clear-target return
// it.
Error refused_bad_config(std::string const& warning) {
    return Error::text(warning + "; run `norv config reset` before replacing a bad config");
}

// The loaded configuration, unless the file was rejected: set-target and clear-target never save over a file
// they could not read.
std::expected<AppConfig, Error> load_for_update(std::u16string const& path) {
    // A missing file loads as the default configuration with no warning, so set-target on a
    // machine with no file creates one.
    auto loaded = load_config(path);
    if (!loaded) {
        return std::unexpected(Error(std::move(loaded.error())));
    }
    // A rejected file comes back as defaults plus a warning. Saving those defaults with one field
    // changed would overwrite the user's file, so the update stops here.
    if (loaded->warning) {
        return std::unexpected(refused_bad_config(*loaded->warning));
    }
    return std::move(loaded->config);
}

std::expected<void, Error> save_and_report(std::u16string const& path, AppConfig const& config) {
    if (auto saved = save_config(path, config); !saved) {
        return std::unexpected(Error(std::move(saved.error())));
    }
    // The line is printed only after save_config has put the new file in place.
    write_out("saved=" + platform::utf16_to_utf8(path) + "\n");
    return {};
}

std::expected<void, Error> show(std::u16string const& path) {
    auto loaded = load_config(path);
    if (!loaded) {
        return std::unexpected(Error(std::move(loaded.error())));
    }
    // The reason goes to standard error, so standard output holds only the JSON. For a rejected
    // file that JSON is the defaults, not the file's content.
    if (loaded->warning) {
        platform::console().WriteStd(StdStream::error, "warning: " + *loaded->warning + "\n");
    }
    auto text = serialize_app_config(loaded->config);
    if (!text) {
        return std::unexpected(Error(std::move(text.error())));
    }
    write_out(*text + "\n");
    return {};
}

std::expected<void, Error> set_target(std::u16string const& path, std::string const& id) {
    {
        // The id is checked against the displays active now, before the configuration is read. An
        // unknown, ambiguous or virtual id therefore fails without the file being read or written.
        auto displays = read_active_displays();
        if (!displays) {
            return std::unexpected(Error(std::move(displays.error())));
        }
        std::vector<ActiveDisplay> const matches = filter_displays_by_id(std::move(*displays), id);
        if (matches.empty()) {
            return std::unexpected(Error::text("active physical display id not found: " + id));
        }
        // Ids match ignoring ASCII case, so two displays whose ids differ only in case both match,
        // and neither is picked.
        if (matches.size() > 1) {
            return std::unexpected(Error::text("display id is ambiguous: " + id));
        }
        if (matches.front().is_virtual) {
            return std::unexpected(Error::text("the saved target cannot be the NORV virtual display"));
        }
    }
    auto config = load_for_update(path);
    if (!config) {
        return std::unexpected(std::move(config.error()));
    }
    // The id is stored as the user typed it, not in the casing of the matched display; sizing and
    // version keep their loaded values.
    config->target_id = id;
    return save_and_report(path, *config);
}

std::expected<void, Error> clear_target(std::u16string const& path) {
    auto config = load_for_update(path);
    if (!config) {
        return std::unexpected(std::move(config.error()));
    }
    // Only the target is dropped; any sizing read from the file is saved again unchanged.
    config->target_id.reset();
    return save_and_report(path, *config);
}

std::expected<void, Error> reset(std::u16string const& path) {
    // reset_config treats an absent file as removed, so reset on a machine with no configuration
    // still succeeds and prints reset=.
    if (auto removed = reset_config(path); !removed) {
        return std::unexpected(Error(std::move(removed.error())));
    }
    write_out("reset=" + platform::utf16_to_utf8(path) + "\n");
    return {};
}

}  // namespace

std::vector<ActiveDisplay> filter_displays_by_id(std::vector<ActiveDisplay> displays, std::string_view id) {
    // erase_if keeps the order of the records it leaves.
    std::erase_if(displays, [&](ActiveDisplay const& d) { return !ids_equal_ignoring_ascii_case(d.id, id); });
    return displays;
}

std::expected<void, Error> run_config_command(std::span<std::u16string const> args) {
    // The path is resolved first, so an unset LOCALAPPDATA is reported before the arguments are
    // checked.
    auto path = config_path();
    if (!path) {
        return std::unexpected(Error(std::move(path.error())));
    }
    // exit_with_usage ends the process, so execution never falls through to args[0] on an empty
    // list.
    if (args.empty()) {
        exit_with_usage();
    }
    std::optional<ConfigSubcommand> const subcommand = subcommand_named(platform::utf16_to_utf8(args[0]));
    if (!subcommand) {
        exit_with_usage();
    }
    // set-target is the only sub-command that takes an operand. A missing id is a reported error
    // (exit 1); extra words are a usage error (exit 2).
    if (*subcommand == ConfigSubcommand::SetTarget) {
        if (args.size() < 2) {
            return std::unexpected(Error::text("config set-target requires a display id"));
        }
        if (args.size() > 2) {
            exit_with_usage();
        }
        return set_target(*path, platform::utf16_to_utf8(args[1]));
    }
    // Every other sub-command takes no operand.
    if (args.size() > 1) {
        exit_with_usage();
    }
    switch (*subcommand) {
        case ConfigSubcommand::Path:
            write_out(platform::utf16_to_utf8(*path) + "\n");
            return {};
        case ConfigSubcommand::Show:
            return show(*path);
        case ConfigSubcommand::ClearTarget:
            return clear_target(*path);
        case ConfigSubcommand::Reset:
            return reset(*path);
        // SetTarget has already returned above; the case is listed so that the switch names every
        // enumerator.
        case ConfigSubcommand::SetTarget:
            break;
    }
    // Reached only through the SetTarget break, which the return at the set-target branch makes
    // unreachable.
    return {};
}

}  // namespace norv
