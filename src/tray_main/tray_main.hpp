// The `norv_tray` program: the quick-access run with only its tray icon showing at start.
#pragma once

#include <expected>

#include "mapping/errors.hpp"

namespace norv {

// Makes the process DPI aware, then runs the quick-access user interface with its window hidden. Reads no
// command-line argument.
std::expected<void, Error> tray_main();
std::expected<void, Error> run_quick_access_hidden();

// Reports the result as the process ends and returns the exit code: 0 on success; on an error "Error: " and
// its debug form on standard error, and 1.
int finish_tray(std::expected<void, Error> const& result);

}  // namespace norv
