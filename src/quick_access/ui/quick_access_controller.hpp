// The quick-access controller. Its worker thread does the slow work of a quick-access run (display discovery,
// the start and the stop of the run's one mapping session) and is reached only through a command channel; it
// talks back only by posting updates to the UI thread, where they are applied to the window and the tray. The
// UI-thread side is here too: applying the updates, clearing a shown error after 6 seconds, and the handlers
// that the run binds to the components' callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "display/display.hpp"
#include "mapping/channel.hpp"
#include "mapping/session.hpp"
#include "mapping/spawn.hpp"
#include "quick_access/ui/quick_access_tray.hpp"
#include "quick_access/ui/quick_access_window.hpp"
#include "quick_access/ui/weak_handle.hpp"

namespace norv::quick_access {

// Commands, in the order of the channel's variant.
struct RefreshCommand {
    bool operator==(RefreshCommand const&) const = default;
};
struct StartCommand {
    std::string target_id;
    bool operator==(StartCommand const&) const = default;
};
struct StopCommand {
    bool operator==(StopCommand const&) const = default;
};
struct QuitCommand {
    bool operator==(QuitCommand const&) const = default;
};
using ControllerCommand = std::variant<RefreshCommand, StartCommand, StopCommand, QuitCommand>;

// One end of the command channel. Copies are further senders; the channel closes once every sender is gone.
// Sending never waits; it fails once the worker has ended, and callers ignore that.
class CommandSender {
  public:
    explicit CommandSender(Sender<ControllerCommand> sender) : sender_(std::move(sender)) {}

    bool send(ControllerCommand command) const { return sender_.send(std::move(command)); }
    CommandSender clone() const { return *this; }
    // Gives up this end now.
    void release() { sender_.release(); }

  private:
    // The channel's sender is not changed by a send.
    mutable Sender<ControllerCommand> sender_;
};

// The shared count of applied UI updates.
using UpdateCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline constexpr char const* state_starting = "Starting";
inline constexpr char const* state_running = "Running";
inline constexpr char const* state_stopping = "Stopping";
inline constexpr char const* state_stopped = "Stopped";

struct StatusUpdate {
    std::string status_text;
    // An error text; empty when there is none.
    std::string detail;
    // "Starting", "Running", "Stopping" or "Stopped".
    std::string state;
    bool mapping_active = false;
    bool busy = false;
    bool operator==(StatusUpdate const&) const = default;
};

struct DisplayChoice {
    std::string target_id;
    std::string label;
    bool operator==(DisplayChoice const&) const = default;
};

struct DisplayListUpdate {
    std::vector<DisplayChoice> choices;
    bool operator==(DisplayListUpdate const&) const = default;
};

using UiPayload = std::variant<StatusUpdate, DisplayListUpdate>;

// One post to the UI thread: the payload with its own copies of the two weak handles and of the counter.
struct UiUpdate {
    UiPayload payload;
    WeakHandle<QuickAccessWindow> window;
    WeakHandle<QuickAccessTray> tray;
    UpdateCounter update_counter;
};

// Hands an update over to the UI thread; runs on the worker thread.
using UpdatePoster = std::function<void(UiUpdate)>;

struct ControllerContext {
    WeakHandle<QuickAccessWindow> window;
    WeakHandle<QuickAccessTray> tray;
    UpdateCounter update_counter;
    // Where the worker's updates go; empty: the UI toolkit's event loop (`post_ui_update`). Tests receive
    // them here instead.
    UpdatePoster post;
};

// Kept by the run. Released without `shutdown_controller`, the worker runs on alone (detached) and ends once
// the last sender is gone.
struct ControllerHandle {
    CommandSender sender;
    JoinHandle<void> worker;
};

// Creates the channel and starts the worker. A worker that cannot be started ends the process with "failed to
// spawn thread" and the system's error.
ControllerHandle start_controller(ControllerContext context);
// Sends Quit, waits for the worker to end (a worker that ended by a fault is taken as ended), then releases
// the sender.
void shutdown_controller(ControllerHandle handle);
// Gives the handle up without Quit and without waiting.
void abandon_controller(ControllerHandle handle);

// The worker's body: serves commands one at a time until Quit or until the channel closes.
void run_controller_loop(Receiver<ControllerCommand> receiver, ControllerContext context);

// The command handlers of the worker. Refresh posts the physical displays, or the failed read; the stop
// takes the session out of the slot (nothing happens on an empty slot), posts its begin and its end, and
// destroys it.
void refresh_displays(ControllerContext const& context);
void stop_active_session(std::optional<MappingSession>& slot, ControllerContext const& context);

// The row of the display list for a display; none for a virtual display.
std::optional<DisplayChoice> make_display_choice(ActiveDisplay const& display);

// Status rows that the worker posts.
StatusUpdate start_accepted_status();
StatusUpdate start_failed_status(MappingError const& error);
StatusUpdate start_succeeded_status();
StatusUpdate stop_begun_status();
StatusUpdate stop_succeeded_status();
StatusUpdate stop_failed_status(MappingError const& error);
StatusUpdate display_read_failed_status(DisplayError const& error);

// Hands the update to the UI toolkit's event loop, to be delivered on the UI thread in posting order; without
// an application object it is released unseen.
void post_ui_update(UiUpdate update);

// UI thread. Applies the update when its window is there and this is the thread that took its handle; a tray
// that is gone is skipped.
void deliver_ui_update(UiUpdate update);

inline constexpr std::chrono::milliseconds error_clear_delay{6000};
// The object name of the single-shot timers that clear a shown error.
inline constexpr char const* error_clear_timer_name = "error_clear_timer";

// UI thread. Counts the update and writes it into the window (and the tray's status for a status update). A
// status update with a detail arms a fresh single-shot timer, a child of the window, that clears the error
// after `error_clear_delay` unless another update was applied in the meantime.
void apply_ui_update(QuickAccessWindow& window, QuickAccessTray* tray, UpdateCounter const& update_counter,
                     UiPayload const& payload);
// The error timer's body: `applied` is the counter's value that the error's update produced.
void clear_expired_error(UpdateCounter const& update_counter, WeakHandle<QuickAccessWindow> const& window,
                         std::uint64_t applied);

inline constexpr char const* idle_state_with_displays = "Stopped";
inline constexpr char const* idle_status_with_displays = "Choose a display to start";
inline constexpr char const* idle_state_without_displays = "No displays";
inline constexpr char const* idle_status_without_displays = "Connect or enable a physical display";

// Handlers that the run binds to the components' callbacks; they run on the UI thread, and those that take
// a weak window handle do nothing elsewhere or once the window is gone.
void send_refresh(CommandSender const& sender);
void send_stop(CommandSender const& sender);
// Start on the selected row's display id; nothing without a selected row.
void send_start_for_selection(CommandSender const& sender, WeakHandle<QuickAccessWindow> const& window);
// Open and toggle place the window next to the tray's icon, on the cursor when the tray is gone or has none.
void open_quick_access(WeakHandle<QuickAccessWindow> const& window, WeakHandle<QuickAccessTray> const& tray);
void toggle_quick_access(WeakHandle<QuickAccessWindow> const& window,
                         WeakHandle<QuickAccessTray> const& tray);
void hide_quick_access(WeakHandle<QuickAccessWindow> const& window);

}  // namespace norv::quick_access
