// `norv ui`: the quick-access user interface, run in-process with its window shown.
#pragma once

#include <expected>

#include "mapping/errors.hpp"

namespace norv {

// The named kernel objects of the quick-access run: the mutex that keeps it to one instance per logon session
// (`norv ui` and `norv_tray` alike), and the event that `norv shutdown` signals to end it.
inline constexpr char16_t single_instance_mutex_name[] = u"Local\\NORVTray-v1";
inline constexpr char16_t shutdown_event_name[] = u"Local\\NORVShutdown-v1";

// Builds with the UI run it with the window shown at start; builds without it report its absence.
std::expected<void, Error> run_ui_command();

}  // namespace norv
