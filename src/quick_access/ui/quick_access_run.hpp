// The quick-access run that both programs share: the UI toolkit's backend, the single-instance guard, the
// shutdown listener, the window and the tray with their callbacks, the controller, the auto-hide timer and
// the UI event loop on the calling (main) thread, then the teardown.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "mapping/errors.hpp"
#include "platform/types.hpp"

class QQuickWindow;

namespace norv::quick_access {

// How often the shown window checks whether another program's window has the foreground.
inline constexpr std::chrono::milliseconds autohide_interval{150};

// The name of the listener thread that waits for the shutdown event.
inline constexpr char const* shutdown_listener_thread_name = "norv-shutdown-listener";

// Runs the quick-access user interface until the tray's "Exit" or the shutdown event ends it. Success also
// when another instance runs already (nothing is shown then).
std::expected<void, Error> run_quick_access(bool show_at_start);

// Another quick-access instance of this logon session holds the mutex.
struct AlreadyRunning {
    bool operator==(AlreadyRunning const&) const = default;
};
using SingleInstance = std::variant<AlreadyRunning, platform::Handle>;

// Creates the single-instance mutex, initially owned: its handle, already running, or the error text.
std::expected<SingleInstance, std::string> acquire_single_instance();
// CloseHandle; a failure is ignored.
void close_owned_handle(platform::Handle handle);
// Creates the shutdown event and starts the detached listener thread, which owns the event's handle.
std::expected<void, std::string> start_shutdown_listener();
// The listener's body: waits for the event without a time-out, closes it and asks the UI event loop to quit.
void wait_for_shutdown_signal(platform::Handle event);
// Asks the UI toolkit's event loop to quit; nothing without an application object.
void quit_ui_loop();

// DWMWA_WINDOW_CORNER_PREFERENCE values.
inline constexpr std::uint32_t corner_preference_default = 0;
inline constexpr std::uint32_t corner_preference_round = 2;

// What the windowing backend makes of a native window.
struct NativeWindowAttributes {
    std::string title;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool decorated = true;
    bool stays_on_top = false;
    std::uint32_t corner_preference = corner_preference_default;
    bool skip_taskbar = false;
    bool transparent = false;
    bool operator==(NativeWindowAttributes const&) const = default;
};

// Round corners, no taskbar button, not transparent; everything else as it was.
NativeWindowAttributes adjust_native_window_attributes(NativeWindowAttributes attributes);

// The attributes of the toolkit's window as they stand, and the hook's result applied to it: the taskbar
// button and the transparency through the toolkit, the corner preference through DwmSetWindowAttribute
// where the window is a Win32 window (skipped elsewhere).
NativeWindowAttributes native_window_attributes(QQuickWindow const& window);
void apply_native_window_attributes(QQuickWindow& window, NativeWindowAttributes const& attributes);

}  // namespace norv::quick_access
