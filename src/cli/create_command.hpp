// `norv create [--hold-ms <milliseconds>]`: the virtual display on its own, held and then removed.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "mapping/errors.hpp"

namespace norv {

// `args` are the arguments after the command word.
std::expected<void, Error> run_create_command(std::span<std::u16string const> args);

}  // namespace norv
