// `norv ui`: the quick-access user interface, run in-process with its window shown.
#pragma once

#include <expected>

#include "mapping/errors.hpp"

namespace norv {

std::expected<void, Error> run_ui_command();

}  // namespace norv
