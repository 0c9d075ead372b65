// `norv config path|show|set-target <monitor-device-path>|clear-target|reset`: the configuration file from
// the console.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/display.hpp"
#include "mapping/errors.hpp"

namespace norv {

// `args` are the arguments after "config". The configuration path is resolved before the sub-command is
// read, so a missing LOCALAPPDATA is reported even for a malformed command line.
std::expected<void, Error> run_config_command(std::span<std::u16string const> args);

// The records whose id equals `id` ignoring ASCII case, in list order; the others are released.
std::vector<ActiveDisplay> filter_displays_by_id(std::vector<ActiveDisplay> displays, std::string_view id);

}  // namespace norv
