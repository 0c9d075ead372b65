// Putting the moved windows back: the return pass, the final restore and the migration's destructor.
#include <algorithm>
#include <string>

#include "mapping/errors.hpp"
#include "platform/platform.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {

namespace {

using platform::Rect;

constexpr std::uint32_t move_flags = platform::swp_nozorder | platform::swp_noactivate |
                                     platform::swp_noownerzorder | platform::swp_asyncwindowpos;

std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// SetWindowPos with the pass's flags; the error text of a failure whose last error is not 0.
std::optional<std::string> move_window(platform::Hwnd window, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
    if (platform::windows().SetWindowPos(window, nullptr, x, y, width, height, move_flags)) {
        return std::nullopt;
    }
    std::uint32_t const code = platform::system_errors().GetLastError();
    if (code == 0) {
        return std::nullopt;
    }
    return HresultError::from_win32(code).display();
}

std::optional<std::string> move_window_to(platform::Hwnd window, Rect const& rect) {
    return move_window(window, rect.left, rect.top, wrapping_sub(rect.right, rect.left),
                       wrapping_sub(rect.bottom, rect.top));
}

std::string last_error_text() {
    return HresultError::from_last_error().display();
}

TextResult joined(std::vector<std::string> const& errors) {
    if (errors.empty()) {
        return {};
    }
    std::string text;
    for (std::string const& error : errors) {
        if (!text.empty()) {
            text += "; ";
        }
        text += error;
    }
    return std::unexpected(text);
}

bool wait_not_zoomed(MigratedWindow const& window) {
    return wait_window_condition(window, [&] { return platform::windows().IsZoomed(window.hwnd) == 0; });
}

bool wait_not_iconic(MigratedWindow const& window) {
    return wait_window_condition(window, [&] { return platform::windows().IsIconic(window.hwnd) == 0; });
}

// True when the window, after its thread has handled everything queued for it (requests of earlier passes
// that a slow program had not handled yet included), still stands as the waits saw it: in its state, at its
// rectangles, on the target monitor. Otherwise the matching text is appended.
bool settled(MigratedWindow const& window, platform::Hmonitor target, Rect const& outer_rect,
             Rect const& normal_rect, std::vector<std::string>& errors, std::string_view unknown_text,
             std::string_view undone_text) {
    std::string const context = window_context(window);
    if (!wait_window_thread(window)) {
        errors.push_back(std::string(unknown_text) + context);
        return false;
    }
    if (!window_identity_matches(window)) {
        return true;
    }
    platform::Windows& windows = platform::windows();
    bool const state = window.maximized
                           ? windows.IsZoomed(window.hwnd) != 0
                           : windows.IsZoomed(window.hwnd) == 0 && windows.IsIconic(window.hwnd) == 0;
    Rect outer{};
    bool const outer_ok =
        window.maximized || (windows.GetWindowRect(window.hwnd, &outer) && outer == outer_rect);
    platform::WindowPlacement placement{};
    placement.length = sizeof(platform::WindowPlacement);
    bool const normal_ok = windows.GetWindowPlacement(window.hwnd, &placement) &&
                           (window.arranged || placement.rcNormalPosition == normal_rect);
    bool const monitor_ok = windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonull) == target;
    if (!state || !outer_ok || !normal_ok || !monitor_ok) {
        errors.push_back(std::string(undone_text) + context);
        return false;
    }
    return true;
}

// Up to three moves to the rectangle, each followed by a wait for it. Returns false after a failed move
// (its texts appended) or three timed-out waits.
bool settle_rect(MigratedWindow const& window, Rect const& rect, std::vector<std::string>& errors,
                 std::string_view failed_text, std::string_view unsettled_text) {
    std::string const context = window_context(window);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto failure = move_window_to(window.hwnd, rect)) {
            errors.push_back((std::string(failed_text) + ": " + *failure) + context);
            errors.push_back(std::string(unsettled_text) + context);
            return false;
        }
        if (wait_window_rect(window, rect)) {
            return true;
        }
    }
    errors.push_back(std::string(unsettled_text) + context);
    return false;
}

void return_normal_window(MigratedWindow& window, platform::Hmonitor target,
                          std::vector<std::string>& errors) {
    std::string const not_restored = "window placement was not restored";
    if (!settle_rect(window, window.outer_rect, errors, "SetWindowPos restore failed", not_restored)) {
        return;
    }
    if (!wait_window_on_monitor(window, target)) {
        errors.push_back(not_restored + window_context(window));
        return;
    }
    window.moved = false;
}

void return_maximized_window(MigratedWindow& window, platform::Hmonitor target,
                             std::vector<std::string>& errors) {
    platform::Windows& windows = platform::windows();
    std::string const context = window_context(window);
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(platform::sw_restore));
    if (!wait_not_zoomed(window)) {
        errors.push_back("maximized window could not be restored for migration" + context);
        return;
    }
    if (auto failure = move_window_to(window.hwnd, window.outer_rect)) {
        errors.push_back(("maximized window return move failed: " + *failure) + context);
        return;
    }
    Rect const& captured = window.placement.rcNormalPosition;
    // The two normal rectangles are in workspace coordinates (a tool window's in desktop coordinates), the
    // captured one relative to the target's work area, the current one to that of the monitor the window
    // stands on now: the virtual display while the move back is still queued. The shift between them is
    // taken in desktop coordinates.
    platform::Point const captured_offset = placement_offset(window.hwnd, target);
    bool aligned = false;
    for (int attempt = 0; attempt < 3 && !aligned; ++attempt) {
        auto const placement = read_window_placement(window);
        if (!placement) {
            errors.push_back(placement.error());
            return;
        }
        Rect const& current = placement->rcNormalPosition;
        if (current == captured) {
            aligned = true;
            break;
        }
        auto const outer = read_window_rect(window);
        if (!outer) {
            errors.push_back(outer.error());
            return;
        }
        platform::Point const current_offset = placement_offset(
            window.hwnd, windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonearest));
        std::int32_t const shift_x = wrapping_sub(wrapping_add(captured.left, captured_offset.x),
                                                  wrapping_add(current.left, current_offset.x));
        std::int32_t const shift_y = wrapping_sub(wrapping_add(captured.top, captured_offset.y),
                                                  wrapping_add(current.top, current_offset.y));
        std::int32_t const x = wrapping_add(outer->left, shift_x);
        std::int32_t const y = wrapping_add(outer->top, shift_y);
        std::int32_t const width = wrapping_add(wrapping_sub(outer->right, outer->left),
                                                wrapping_sub(wrapping_sub(captured.right, captured.left),
                                                             wrapping_sub(current.right, current.left)));
        std::int32_t const height = wrapping_add(wrapping_sub(outer->bottom, outer->top),
                                                 wrapping_sub(wrapping_sub(captured.bottom, captured.top),
                                                              wrapping_sub(current.bottom, current.top)));
        if (auto failure = move_window(window.hwnd, x, y, width, height)) {
            errors.push_back(("normal rectangle alignment failed: " + *failure) + context);
            return;
        }
        aligned = wait_window_normal_rect(window, captured);
    }
    if (!aligned) {
        errors.push_back("normal rectangle alignment did not settle" + context);
        return;
    }
    if (!wait_window_on_monitor(window, target)) {
        errors.push_back("maximized window did not return to its original monitor" + context);
        return;
    }
    if (!request_window_placement(window.hwnd, window.placement)) {
        errors.push_back(("maximized placement restore failed: " + last_error_text()) + context);
        return;
    }
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(window.placement.showCmd));
    if (!wait_window_zoomed(window) || !wait_window_normal_rect(window, captured) ||
        !wait_window_on_monitor(window, target)) {
        errors.push_back("maximized window state was not restored" + context);
        return;
    }
    window.moved = false;
}

// The desktop's offset of the target display since the capture.
struct Offset {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    Rect applied_to(Rect const& r) const {
        return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
};

// The captured placement and rectangle are put back where they were on the target display, which may stand
// elsewhere on the desktop now (`offset`).
void restore_final(MigratedWindow& window, platform::Hmonitor target, Offset offset,
                   std::vector<std::string>& errors) {
    platform::Windows& windows = platform::windows();
    std::string const context = window_context(window);
    platform::WindowPlacement placement = window.placement;
    placement.rcNormalPosition = offset.applied_to(placement.rcNormalPosition);
    Rect const outer_rect = offset.applied_to(window.outer_rect);
    if (!request_window_placement(window.hwnd, placement)) {
        errors.push_back(("final SetWindowPlacement failed: " + last_error_text()) + context);
        return;
    }
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(window.placement.showCmd));
    bool const state =
        window.maximized ? wait_window_zoomed(window) : wait_not_iconic(window) && wait_not_zoomed(window);
    if (!state) {
        errors.push_back("final window state was not restored" + context);
        return;
    }
    if (!window.maximized && !settle_rect(window, outer_rect, errors, "final SetWindowPos failed",
                                          "final outer rectangle was not restored")) {
        return;
    }
    // A snapped window comes back to its snapped rectangle, which its move made its normal one: the
    // rectangle from before the snap is not where it stood.
    if ((!window.arranged && !wait_window_normal_rect(window, placement.rcNormalPosition)) ||
        !wait_window_on_monitor(window, target)) {
        errors.push_back("final window placement was not restored" + context);
        return;
    }
    if (!settled(window, target, outer_rect, placement.rcNormalPosition, errors,
                 "final window state is not known: the window did not answer",
                 "final window placement was not restored")) {
        return;
    }
    window.moved = false;
}

// What both passes do: stop the scanner (its texts come first), take the list lock (a poisoned lock is
// reported and the pass goes on) and visit the records from the last captured one to the first.
template <class Visit>
std::vector<std::string> visit_last_first(WindowMigration& migration, Visit visit) {
    std::vector<std::string> errors = stop_window_scanner(migration);
    if (!migration.windows) {
        return errors;
    }
    bool poisoned = false;
    auto held = migration.windows->lock_even_if_poisoned(poisoned);
    if (poisoned) {
        errors.push_back("window migration state lock was poisoned");
    }
    std::vector<MigratedWindow>& list = *held;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        visit(*it, errors);
    }
    return errors;
}

// The target was not found again: the window stays where the system put it when the displays it stood on
// left. A program that is slow or hung may still have to carry out moves that the migration asked of it,
// onto the virtual display (gone by now) or the target. A window whose thread has answered, after all that,
// and which stands on a display is left alone. One that stands on no display is taken onto the nearest one,
// pushed inside its work area as the system does with the windows of a display that leaves. For one whose
// thread does not answer, its placement as it is now (on a display) is asked once more, behind what is
// still to come, so that it ends there; where it stands until then is not known, and the text says so.
void keep_on_the_desktop(MigratedWindow const& window, std::vector<std::string>& errors) {
    bool const answered = wait_window_thread(window);
    if (!window_identity_matches(window)) {
        return;
    }
    platform::Windows& windows = platform::windows();
    auto const on_a_display = [&] {
        return windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonull) != nullptr;
    };
    bool const displayed = on_a_display();
    if (answered && displayed) {
        return;
    }
    std::string const context = window_context(window);
    auto read = read_window_placement(window);
    if (!read) {
        errors.push_back(std::move(read.error()));
        return;
    }
    platform::WindowPlacement placement = *read;
    platform::MonitorInfo info{};
    info.cbSize = sizeof(platform::MonitorInfo);
    platform::Hmonitor const nearest =
        windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonearest);
    if (!displayed && windows.GetMonitorInfoW(nearest, &info)) {
        // In desktop coordinates, pushed inside the work area, then back in the placement's frame.
        platform::Point const offset = placement_offset(window.hwnd, nearest);
        Rect& normal = placement.rcNormalPosition;
        Rect const& work = info.rcWork;
        std::int32_t const width = wrapping_sub(normal.right, normal.left);
        std::int32_t const height = wrapping_sub(normal.bottom, normal.top);
        std::int32_t const left = std::max(
            work.left, std::min(wrapping_add(normal.left, offset.x), wrapping_sub(work.right, width)));
        std::int32_t const top = std::max(
            work.top, std::min(wrapping_add(normal.top, offset.y), wrapping_sub(work.bottom, height)));
        normal.left = wrapping_sub(left, offset.x);
        normal.top = wrapping_sub(top, offset.y);
        normal.right = wrapping_add(normal.left, width);
        normal.bottom = wrapping_add(normal.top, height);
    }
    if (!request_window_placement(window.hwnd, placement)) {
        errors.push_back(("final SetWindowPlacement failed: " + last_error_text()) + context);
        return;
    }
    if (!answered) {
        errors.push_back("final window state is not known: the window did not answer" + context);
    } else if (!wait_window_condition(window, on_a_display)) {
        errors.push_back("final window placement was not restored" + context);
    }
}

// The final restore's answer when the target was not found again: its error, after which come the texts
// of the scanner, where it still ran, and of the windows that could not be kept on the desktop.
TextResult without_target(WindowMigration& migration, std::string error) {
    std::vector<std::string> errors =
        visit_last_first(migration, [](MigratedWindow& window, std::vector<std::string>& texts) {
            if (window_identity_matches(window)) {
                keep_on_the_desktop(window, texts);
            }
        });
    errors.insert(errors.begin(), std::move(error));
    return joined(errors);
}

// Whether the target monitor is still there. One that left and came back (a monitor that woke from sleep)
// is a new monitor with a new handle: the target is the monitor that stands exactly where the target stood
// at capture, whose handle the migration then takes.
bool target_still_attached(WindowMigration& migration) {
    platform::Windows& windows = platform::windows();
    platform::MonitorInfo info{};
    info.cbSize = sizeof(platform::MonitorInfo);
    if (migration.target_monitor == nullptr || windows.GetMonitorInfoW(migration.target_monitor, &info)) {
        return true;
    }
    if (!migration.captured_target_rect) {
        return false;
    }
    Rect const rect = *migration.captured_target_rect;
    platform::Hmonitor const again = windows.MonitorFromRect(&rect, platform::monitor_defaulttonull);
    if (again == nullptr || !windows.GetMonitorInfoW(again, &info) || !(info.rcMonitor == rect)) {
        return false;
    }
    migration.target_monitor = again;
    return true;
}

}  // namespace

TextResult return_migrated_windows(WindowMigration& migration) {
    // A target display that left during the session has no place for the windows: moved there they would
    // stand on no monitor. They stay on the virtual display, whose windows the system moves onto the
    // displays that remain when it leaves, and keep their flag for the final restore.
    bool const target_gone = !target_still_attached(migration);
    std::vector<std::string> texts =
        visit_last_first(migration, [&](MigratedWindow& window, std::vector<std::string>& errors) {
            if (!window.moved || target_gone) {
                return;
            }
            if (!window_identity_matches(window)) {
                window.moved = false;
            } else if (window.maximized) {
                return_maximized_window(window, migration.target_monitor, errors);
            } else {
                return_normal_window(window, migration.target_monitor, errors);
            }
        });
    if (target_gone) {
        texts.push_back("target display is no longer attached; windows were left on the remaining displays");
    }
    migration.state = MigrationState::Returned;
    return joined(texts);
}

TextResult restore_windows_final(WindowMigration& migration, std::optional<ActiveDisplay> const& target) {
    if (!target) {
        return without_target(migration, "restored target display could not be resolved by stable ID");
    }
    Rect const rect = rect_of(*target);
    platform::Hmonitor const monitor =
        platform::windows().MonitorFromRect(&rect, platform::monitor_defaulttonull);
    if (monitor == nullptr) {
        return without_target(migration, not_attached_text("restored target"));
    }
    migration.target_monitor = monitor;
    Offset offset;
    if (migration.captured_target_rect) {
        offset = {rect.left - migration.captured_target_rect->left,
                  rect.top - migration.captured_target_rect->top};
    }
    return joined(visit_last_first(migration, [&](MigratedWindow& window, std::vector<std::string>& errors) {
        if (!window_identity_matches(window)) {
            window.moved = false;
        } else {
            restore_final(window, monitor, offset, errors);
        }
    }));
}

void dispose_window_migration(WindowMigration& migration) {
    if (migration.state == MigrationState::Active && (migration.windows || migration.scanner)) {
        auto const result = return_migrated_windows(migration);
        if (!result) {
            std::string const line = "warning: incomplete window restore: " + result.error() + "\n";
            platform::console().WriteStd(platform::StdStream::error, line);
        }
    }
    migration.windows.reset();
    migration.scanner_stop.reset();
}

WindowMigration::WindowMigration(std::shared_ptr<WindowList> list, platform::Hmonitor target)
    : windows(std::move(list)), scanner_stop(std::make_shared<ScannerStop>()), target_monitor(target) {}

WindowMigration::WindowMigration(WindowMigration&& other) noexcept
    : windows(std::move(other.windows)),
      scanner_stop(std::move(other.scanner_stop)),
      scanner(std::move(other.scanner)),
      target_monitor(other.target_monitor),
      captured_target_rect(other.captured_target_rect),
      state(other.state) {
    other.scanner.reset();
    other.windows.reset();
    other.state = MigrationState::Returned;
}

WindowMigration::~WindowMigration() {
    dispose_window_migration(*this);
}

}  // namespace norv
