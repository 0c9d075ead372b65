// `norv map [--target <id>] [--hold-ms <milliseconds>]`: one mapping session from the console, held and then
// stopped. Without --target the saved target of the configuration is used.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "mapping/errors.hpp"

namespace norv {

// `args` are the arguments after the command word.
std::expected<void, Error> run_map_command(std::span<std::u16string const> args);

}  // namespace norv
