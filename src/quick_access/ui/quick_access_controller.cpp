/*
 * Runs the mapping controller on a worker thread that takes commands from a channel and reports
 * back to the UI thread. The UI sends refresh, start and stop commands; the worker reads displays,
 * or starts and stops the one session it holds, posting a StatusUpdate or DisplayListUpdate
 * through the context's post function or the application's event loop. On the UI thread
 * apply_ui_update writes each payload into the window and tray and bumps a shared counter, which
 * lets an error's clear timer see whether a later update has replaced it. Weak handles drop
 * updates for a destroyed window.
 */
#include "quick_access/ui/quick_access_controller.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QTimer>
#include <cstdint>
#include <string>
#include <utility>

#include "quick_access/ui/quick_access_app.hpp"

namespace norv::quick_access {

namespace {

StatusUpdate status(char const* status_text, std::string detail, char const* state, bool mapping_active,
                    bool busy) {
    return StatusUpdate{status_text, std::move(detail), state, mapping_active, busy};
}

std::vector<std::string> collect_choice_labels(std::vector<DisplayChoice> const& choices) {
    std::vector<std::string> labels;
    labels.reserve(choices.size());
    for (DisplayChoice const& choice : choices) {
        labels.push_back(choice.label);
    }
    return labels;
}

std::vector<std::string> collect_choice_ids(std::vector<DisplayChoice> const& choices) {
    std::vector<std::string> ids;
    ids.reserve(choices.size());
    for (DisplayChoice const& choice : choices) {
        ids.push_back(choice.target_id);
    }
    return ids;
}

// A width or height of the display's rectangle, as a 32-bit signed number (wrapping, never overflowing).
std::int32_t extent(std::int32_t low, std::int32_t high) {
    // Unsigned subtraction wraps modulo 2^32 before converting back, so 1920 - 0 gives 1920 and
    // extreme edges still give a defined value instead of signed overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
}

void set_idle_texts(QuickAccessWindow& window, bool with_displays) {
    window.set_state_label(with_displays ? idle_state_with_displays : idle_state_without_displays);
    window.set_status_text(with_displays ? idle_status_with_displays : idle_status_without_displays);
}

void start_session(std::optional<MappingSession>& slot, std::string target_id,
                   ControllerContext const& context);

}  // namespace

StatusUpdate start_accepted_status() {
    // Busy but not yet active: start_session posts this before start_mapping_session runs, so the
    // UI shows progress meanwhile.
    return status("Creating virtual display\u2026", {}, state_starting, false, true);
}
StatusUpdate start_failed_status(MappingError const& error) {
    return status("Couldn\u2019t start mapping", error.display(), state_stopped, false, false);
}
StatusUpdate start_succeeded_status() {
    return status("Mapping is active", {}, state_running, true, false);
}
StatusUpdate stop_begun_status() {
    // Stopping keeps mapping_active true with busy set, so the idle texts stay away until the stop
    // result arrives.
    return status("Restoring windows and display topology\u2026", {}, state_stopping, true, true);
}
StatusUpdate stop_succeeded_status() {
    return status("Choose a display to start", {}, state_stopped, false, false);
}
StatusUpdate stop_failed_status(MappingError const& error) {
    return status("Cleanup completed with errors", error.display(), state_stopped, false, false);
}
StatusUpdate display_read_failed_status(DisplayError const& error) {
    return status("Display discovery failed", error.display(), state_stopped, false, false);
}

std::optional<DisplayChoice> make_display_choice(ActiveDisplay const& display) {
    // Virtual displays yield no choice, so they never appear as mapping targets.
    if (display.is_virtual) {
        return std::nullopt;
    }
    // A primary 2560x1440 display named "Display 1" gets the label "Display 1 · 2560×1440 ·
    // Primary".
    std::string label = display.name;
    label += " \u00b7 ";
    label += std::to_string(extent(display.left, display.right));
    label += "\u00d7";
    label += std::to_string(extent(display.top, display.bottom));
    if (display.is_primary) {
        label += " \u00b7 Primary";
    }
    return DisplayChoice{display.id, std::move(label)};
}

void post_ui_update(UiUpdate update) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;  // no event loop: the update is released unseen
    }
    // Queued events to one receiver run in the order they were posted.
    static_cast<void>(QMetaObject::invokeMethod(
        application, [update = std::move(update)]() mutable { deliver_ui_update(std::move(update)); },
        Qt::QueuedConnection));
}

namespace {

void post(ControllerContext const& context, UiPayload payload) {
    // The update carries the context's weak window and tray handles and its shared counter, which
    // deliver_ui_update needs on the UI thread.
    UiUpdate update{std::move(payload), context.window, context.tray, context.update_counter};
    // A supplied post function replaces delivery through the application's event loop.
    if (context.post) {
        context.post(std::move(update));
    } else {
        post_ui_update(std::move(update));
    }
}

void start_session(std::optional<MappingSession>& slot, std::string target_id,
                   ControllerContext const& context) {
    if (slot.has_value()) {
        return;  // one session per run: ignored, nothing posted
    }
    // The accepted status goes out before start_mapping_session is called, so the UI shows
    // progress while the start runs.
    post(context, start_accepted_status());
    auto session = start_mapping_session(std::move(target_id));
    if (!session) {
        post(context, start_failed_status(session.error()));
        return;
    }
    // Only a successful start fills the slot; a failed one leaves it empty, so a later
    // StartCommand can try again.
    slot.emplace(std::move(*session));
    post(context, start_succeeded_status());
}

}  // namespace

void refresh_displays(ControllerContext const& context) {
    auto displays = read_active_displays();
    if (!displays) {
        post(context, display_read_failed_status(displays.error()));
        return;
    }
    DisplayListUpdate list;
    // The list is posted even when empty; apply_ui_update then clears the selection and shows the
    // no-display texts.
    for (ActiveDisplay const& display : *displays) {
        if (auto choice = make_display_choice(display)) {
            list.choices.push_back(std::move(*choice));
        }
    }
    post(context, std::move(list));
}

void stop_active_session(std::optional<MappingSession>& slot, ControllerContext const& context) {
    if (!slot.has_value()) {
        return;
    }
    // The session is moved out and the slot emptied before stopping, so the slot is empty whatever
    // the stop returns and a second StopCommand does nothing.
    MappingSession session(std::move(*slot));
    slot.reset();
    post(context, stop_begun_status());
    auto const stopped = stop_mapping_session(session);
    // The outcome is posted before the session is disposed, so the UI learns it before disposal
    // runs.
    post(context, stopped ? stop_succeeded_status() : stop_failed_status(stopped.error()));
    dispose_mapping_session(session);
}

void run_controller_loop(Receiver<ControllerCommand> receiver, ControllerContext context) {
    std::optional<MappingSession> slot;
    for (bool running = true; running;) {
        auto received = receiver.recv();
        if (received.status != RecvStatus::value) {
            break;  // every sender is gone
        }
        std::visit(
            [&](auto& command) {
                using Command = std::decay_t<decltype(command)>;
                if constexpr (std::is_same_v<Command, RefreshCommand>) {
                    refresh_displays(context);
                } else if constexpr (std::is_same_v<Command, StartCommand>) {
                    start_session(slot, std::move(command.target_id), context);
                } else if constexpr (std::is_same_v<Command, StopCommand>) {
                    stop_active_session(slot, context);
                } else {
                    // Any other command, such as the QuitCommand that shutdown_controller sends,
                    // stops the session first and then ends the loop.
                    stop_active_session(slot, context);
                    running = false;
                }
            },
            *received.value);
    }
    // Only a closed channel leaves a session here: it is stopped without a word.
    clear_mapping_session_slot(slot);
}

ControllerHandle start_controller(ControllerContext context) {
    auto [sender, receiver] = make_channel<ControllerCommand>(std::nullopt);
    auto worker = spawn_thread(
        [receiver = std::move(receiver), context = std::move(context)]() mutable {
            run_controller_loop(std::move(receiver), std::move(context));
        },
        SpawnFailureText::with_system_error);
    return ControllerHandle{CommandSender(std::move(sender)), std::move(worker)};
}

void shutdown_controller(ControllerHandle handle) {
    // Quit makes the worker stop any session and leave its loop; the join waits for that cleanup
    // before the sender is released.
    static_cast<void>(handle.sender.send(QuitCommand{}));
    if (handle.worker.joinable()) {
        static_cast<void>(handle.worker.join());  // a worker that ended by a fault is simply ended
    }
    handle.sender.release();
}

void abandon_controller(ControllerHandle handle) {
    // Unlike shutdown_controller, no QuitCommand is sent and the worker is not joined.
    handle.worker.give_up();
    handle.sender.release();
}

void deliver_ui_update(UiUpdate update) {
    QuickAccessWindow* window = update.window.upgrade();
    if (window == nullptr) {
        return;  // gone, or not the UI thread: nothing applied, nothing counted
    }
    apply_ui_update(*window, update.tray.upgrade(), update.update_counter, update.payload);
}

void apply_ui_update(QuickAccessWindow& window, QuickAccessTray* tray, UpdateCounter const& update_counter,
                     UiPayload const& payload) {
    // The update's sequence number is the counter's value just after the increment: if the counter
    // held 6, applied is 7, and it stays 7 until the next update through this counter.
    std::uint64_t const applied = update_counter->fetch_add(1) + 1;
    if (auto const* status = std::get_if<StatusUpdate>(&payload)) {
        if (tray != nullptr) {
            tray->set_status(status->state);
        }
        window.set_state_label(status->state);
        window.set_status_text(status->status_text);
        window.set_mapping_active(status->mapping_active);
        window.set_busy(status->busy);
        window.set_error_text(status->detail);
        if (!status->detail.empty()) {
            // Never cancelled: a later update makes it do nothing when it fires.
            auto* timer = new QTimer(&window);
            timer->setObjectName(QString::fromLatin1(error_clear_timer_name));
            timer->setSingleShot(true);
            timer->setInterval(error_clear_delay);
            // The timer is parented to the window, so it goes away with it; the captured applied
            // number is what clear_expired_error compares against the counter.
            QObject::connect(timer, &QTimer::timeout, timer,
                             [timer, counter = update_counter, handle = window.weak_handle(), applied] {
                                 clear_expired_error(counter, handle, applied);
                                 timer->deleteLater();
                             });
            timer->start();
        }
        return;
    }
    // Anything that is not a StatusUpdate is taken to be a DisplayListUpdate.
    auto const& choices = std::get<DisplayListUpdate>(payload).choices;
    window.set_display_labels(collect_choice_labels(choices));
    window.set_display_ids(collect_choice_ids(choices));
    if (!choices.empty()) {
        // A non-empty list selects the first display and clears any error, but resets the idle
        // texts only when no session is active or in progress.
        window.set_selected_index(0);
        window.set_error_text("");
        if (!window.mapping_active() && !window.busy()) {
            set_idle_texts(window, true);
        }
    } else {
        window.set_selected_index(-1);
        set_idle_texts(window, false);
    }
}

void clear_expired_error(UpdateCounter const& update_counter, WeakHandle<QuickAccessWindow> const& handle,
                         std::uint64_t applied) {
    if (update_counter->load() != applied) {
        return;  // a later update owns the status line
    }
    QuickAccessWindow* window = handle.upgrade();
    if (window == nullptr) {
        return;
    }
    window->set_error_text("");
    // Idle texts return only when nothing is active or busy; a non-negative selection means
    // displays are listed.
    if (!window->mapping_active() && !window->busy()) {
        set_idle_texts(*window, window->selected_index() >= 0);
    }
}

void send_refresh(CommandSender const& sender) {
    static_cast<void>(sender.send(RefreshCommand{}));
}

void send_stop(CommandSender const& sender) {
    static_cast<void>(sender.send(StopCommand{}));
}

void send_start_for_selection(CommandSender const& sender, WeakHandle<QuickAccessWindow> const& handle) {
    QuickAccessWindow* window = handle.upgrade();
    if (window == nullptr) {
        return;
    }
    std::int32_t const index = window->selected_index();
    // No selection (-1, which an empty list sets) or an index past the ids sends nothing.
    if (index < 0) {
        return;
    }
    // The ids are copied out, so the chosen one can be moved into the command.
    std::vector<std::string> ids = window->display_ids();
    if (static_cast<std::size_t>(index) >= ids.size()) {
        return;
    }
    static_cast<void>(sender.send(StartCommand{std::move(ids[static_cast<std::size_t>(index)])}));
}

void open_quick_access(WeakHandle<QuickAccessWindow> const& handle, WeakHandle<QuickAccessTray> const& tray) {
    if (QuickAccessWindow* window = handle.upgrade()) {
        show_quick_access(*window, tray_icon_rect(tray.upgrade()));
    }
}

void toggle_quick_access(WeakHandle<QuickAccessWindow> const& handle,
                         WeakHandle<QuickAccessTray> const& tray) {
    QuickAccessWindow* window = handle.upgrade();
    if (window == nullptr) {
        return;
    }
    // A visible window is simply hidden; a hidden one is shown at the tray icon's current
    // rectangle.
    if (window->window().isVisible()) {
        window->window().hide();
    } else {
        show_quick_access(*window, tray_icon_rect(tray.upgrade()));
    }
}

void hide_quick_access(WeakHandle<QuickAccessWindow> const& handle) {
    if (QuickAccessWindow* window = handle.upgrade()) {
        window->window().hide();
    }
}

}  // namespace norv::quick_access
