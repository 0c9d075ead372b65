// The candidate filter, the readers and waits, and the move of one window onto the virtual display.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "geometry/checked.hpp"
#include "mapping/errors.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/window_classes.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {

namespace {

using platform::Rect;

// Moves do not change the z-order or activate the window. The asynchronous flag posts the request
// when the window belongs to another thread, so a hung window does not block this thread.
constexpr std::uint32_t move_flags = platform::swp_nozorder | platform::swp_noactivate |
                                     platform::swp_noownerzorder | platform::swp_asyncwindowpos;
static_assert(move_flags == 0x4214);
constexpr std::size_t class_name_buffer = 256;

std::string last_error_text() {
    return HresultError::from_last_error().display();
}

std::int32_t width_of(Rect const& rect) {
    // Subtracting in unsigned arithmetic wraps instead of overflowing a signed int, and the result
    // is cast back.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rect.right) -
                                     static_cast<std::uint32_t>(rect.left));
}

std::int32_t height_of(Rect const& rect) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rect.bottom) -
                                     static_cast<std::uint32_t>(rect.top));
}

// min(size, room), at least 1.
std::int32_t fitted(std::int32_t size, std::int32_t room) {
    // Example: fitted(2560, 1920) is 1920; fitted(0, 1920) and fitted(800, 0) are both 1.
    return std::max(std::min(size, room), 1);
}

// Taskbar and desktop windows are never moved.
bool is_shell_class(std::string_view name) {
    return name == "Shell_TrayWnd" || name == "Shell_SecondaryTrayWnd" || name == "Progman" ||
           name == "WorkerW";
}

bool on_monitor(platform::Hwnd window, platform::Hmonitor monitor) {
    // With monitor_defaulttonull, a window off every monitor only matches a null monitor.
    return platform::windows().MonitorFromWindow(window, platform::monitor_defaulttonull) == monitor;
}

Rect shifted(Rect const& rect, platform::Point by) {
    auto const add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    return Rect{add(rect.left, by.x), add(rect.top, by.y), add(rect.right, by.x), add(rect.bottom, by.y)};
}

std::string rect_text(std::optional<Rect> const& rect) {
    // An absent rectangle prints as 0,0,0,0.
    Rect const r = rect.value_or(Rect{0, 0, 0, 0});
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

std::string window_context(MigratedWindow const& window) {
    return " (pid " + std::to_string(window.process_id) + ", class " + window.class_name +
           ", maximized=" + (window.maximized ? "true" : "false") + ")";
}

std::string not_attached_text(std::string_view what) {
    return std::string(what) + " rectangle is not attached to a monitor";
}

Rect rect_of(ActiveDisplay const& display) {
    return Rect{display.left, display.top, display.right, display.bottom};
}

std::string read_window_class_name(platform::Hwnd window) {
    std::array<char16_t, class_name_buffer> buffer{};
    std::int32_t const length =
        platform::windows().GetClassNameW(window, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // A failed call returns 0 and gives an empty name; the length is also capped at the buffer
    // size.
    std::size_t const count =
        length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size()) : 0;
    return platform::utf16_to_utf8(std::u16string_view(buffer.data(), count));
}

// A handle may be reused by a new window, so the record's thread, process and class must all still
// match before it is acted on.
bool window_identity_matches(MigratedWindow const& window) {
    platform::Windows& windows = platform::windows();
    if (!windows.IsWindow(window.hwnd)) {
        return false;
    }
    std::uint32_t process_id = 0;
    std::uint32_t const thread_id = windows.GetWindowThreadProcessId(window.hwnd, &process_id);
    if (thread_id != window.thread_id || process_id != window.process_id) {
        return false;
    }
    return read_window_class_name(window.hwnd) == window.class_name;
}

std::expected<Rect, std::string> read_window_rect(MigratedWindow const& window) {
    Rect rect{};
    if (!platform::windows().GetWindowRect(window.hwnd, &rect)) {
        return std::unexpected(("GetWindowRect failed: " + last_error_text()) + window_context(window));
    }
    return rect;
}

std::expected<platform::WindowPlacement, std::string> read_window_placement(MigratedWindow const& window) {
    platform::WindowPlacement placement{};
    placement.length = sizeof(platform::WindowPlacement);
    if (!platform::windows().GetWindowPlacement(window.hwnd, &placement)) {
        return std::unexpected(("GetWindowPlacement failed: " + last_error_text()) + window_context(window));
    }
    return placement;
}

// How far the work area's corner is inset from the monitor's. Example: a 48-pixel taskbar on the
// left gives (48, 0). A null monitor or a failed read gives (0, 0).
platform::Point workspace_offset(platform::Hmonitor monitor) {
    platform::MonitorInfo info{};
    info.cbSize = sizeof(platform::MonitorInfo);
    if (monitor == nullptr || !platform::windows().GetMonitorInfoW(monitor, &info)) {
        return platform::Point{0, 0};
    }
    return platform::Point{info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

platform::Point placement_offset(platform::Hwnd window, platform::Hmonitor monitor) {
    auto const ex_style =
        static_cast<std::uint32_t>(platform::windows().GetWindowLongPtrW(window, platform::gwl_exstyle));
    // Tool windows keep their placement in desktop coordinates, so no workspace shift applies.
    if ((ex_style & platform::ws_ex_toolwindow) != 0) {
        return platform::Point{0, 0};
    }
    return workspace_offset(monitor);
}

std::expected<WindowPosition, std::string> map_window_position(MigratedWindow const& window, std::int32_t x,
                                                               std::int32_t y, std::int32_t width,
                                                               std::int32_t height,
                                                               platform::Point source_origin,
                                                               Rect const& destination) {
    std::string const horizontal = "horizontal window coordinate overflow" + window_context(window);
    std::string const vertical = "vertical window coordinate overflow" + window_context(window);
    // The window's offset from the source origin. A subtraction that would overflow 32 bits is
    // reported as an error instead.
    std::optional<std::int32_t> const dx = checked_sub(x, source_origin.x);
    if (!dx) {
        return std::unexpected(horizontal);
    }
    std::optional<std::int32_t> const dy = checked_sub(y, source_origin.y);
    if (!dy) {
        return std::unexpected(vertical);
    }
    // Room is the destination size minus the window size, never below 0. The offset is clamped
    // into [0, room]. Example: dx 280, destination width 1920, window width 1800: room 120, so new
    // x is destination.left + 120.
    std::int64_t const room_x = std::max<std::int64_t>(std::int64_t{width_of(destination)} - width, 0);
    std::int64_t const room_y = std::max<std::int64_t>(std::int64_t{height_of(destination)} - height, 0);
    std::int64_t const new_x = std::int64_t{destination.left} + std::clamp<std::int64_t>(*dx, 0, room_x);
    std::int64_t const new_y = std::int64_t{destination.top} + std::clamp<std::int64_t>(*dy, 0, room_y);
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // The sum is done in 64 bits, then checked against the 32-bit range before narrowing.
    if (new_x < low || new_x > high) {
        return std::unexpected(horizontal);
    }
    if (new_y < low || new_y > high) {
        return std::unexpected(vertical);
    }
    return WindowPosition{static_cast<std::int32_t>(new_x), static_cast<std::int32_t>(new_y)};
}

// ---- Waits
// ---------------------------------------------------------------------------------------------------------

bool wait_window_condition(MigratedWindow const& window, std::function<bool()> const& condition) {
    platform::Clock& clock = platform::clock();
    // The deadline is fixed before the first check. A window that is gone or replaced counts as
    // done (true); false only means the deadline passed while the condition was still false.
    auto const deadline = clock.now() + window_wait_limit;
    if (!window_identity_matches(window)) {
        return true;
    }
    for (;;) {
        // The condition is tested at least once, even when the deadline is already past, and
        // identity is re-checked after each sleep.
        if (condition()) {
            return true;
        }
        if (clock.now() >= deadline) {
            return false;
        }
        clock.Sleep(window_poll_ms);
        if (!window_identity_matches(window)) {
            return true;
        }
    }
}

bool wait_window_on_monitor(MigratedWindow const& window, platform::Hmonitor monitor) {
    return wait_window_condition(window, [&] { return on_monitor(window.hwnd, monitor); });
}

bool wait_window_zoomed(MigratedWindow const& window) {
    return wait_window_condition(window, [&] { return platform::windows().IsZoomed(window.hwnd) != 0; });
}

namespace {

bool wait_window_not_zoomed(MigratedWindow const& window) {
    return wait_window_condition(window, [&] { return platform::windows().IsZoomed(window.hwnd) == 0; });
}

}  // namespace

bool wait_window_rect(MigratedWindow const& window, Rect const& rect) {
    return wait_window_condition(window, [&] {
        Rect current{};
        return platform::windows().GetWindowRect(window.hwnd, &current) && current == rect;
    });
}

bool wait_window_normal_rect(MigratedWindow const& window, Rect const& rect) {
    return wait_window_condition(window, [&] {
        platform::WindowPlacement placement{};
        placement.length = sizeof(platform::WindowPlacement);
        return platform::windows().GetWindowPlacement(window.hwnd, &placement) &&
               placement.rcNormalPosition == rect;
    });
}

std::int32_t request_window_placement(platform::Hwnd window, platform::WindowPlacement placement) {
    // Works on a copy: the asynchronous flag is added only to the request sent, not to the
    // caller's placement.
    placement.flags |= platform::wpf_asyncwindowplacement;
    return platform::windows().SetWindowPlacement(window, &placement);
}

bool wait_window_thread(MigratedWindow const& window) {
    std::uintptr_t answer = 0;
    auto const limit = static_cast<std::uint32_t>(window_wait_limit.count());
    // A WM_NULL round trip bounded by window_wait_limit tells whether the window's thread is
    // answering messages. A window that no longer matches its record also counts as done.
    if (platform::windows().SendMessageTimeoutW(window.hwnd, platform::wm_null, 0, 0, platform::smto_normal,
                                                limit, &answer) != 0) {
        return true;
    }
    return !window_identity_matches(window);
}

// ---- The candidate filter
// ----------------------------------------------------------------------------------------

std::int32_t enum_candidate_window(platform::Hwnd window, std::intptr_t context_value) {
    // Returning 1 continues EnumWindows and 0 stops it. A 0 is only returned after context.error
    // has been set.
    auto& context = *reinterpret_cast<CandidateContext*>(context_value);
    platform::Windows& windows = platform::windows();
    if (!windows.IsWindowVisible(window)) {
        return 1;
    }
    if (window == windows.GetDesktopWindow() || window == windows.GetShellWindow()) {
        return 1;
    }
    std::uint32_t process_id = 0;
    std::uint32_t const thread_id = windows.GetWindowThreadProcessId(window, &process_id);
    // A zero thread id means the owner could not be read, so the window is skipped.
    if (thread_id == 0) {
        return 1;
    }
    if (process_id == context.own_process_id) {
        return 1;
    }
    // Only windows whose monitor is the one being emptied are kept.
    if (windows.MonitorFromWindow(window, platform::monitor_defaulttonull) != context.monitor) {
        return 1;
    }
    if (windows.IsIconic(window)) {
        return 1;
    }
    std::string class_name = read_window_class_name(window);
    if (is_shell_class(class_name)) {
        return 1;
    }
    std::uint32_t cloaked = 0;
    // Skipped only when the DWM query succeeds and reports the window as cloaked.
    if (windows.DwmGetWindowAttribute(window, platform::dwmwa_cloaked, &cloaked, sizeof cloaked) >= 0 &&
        cloaked != 0) {
        return 1;
    }
    auto const ex_style =
        static_cast<std::uint32_t>(windows.GetWindowLongPtrW(window, platform::gwl_exstyle));
    // Tool or no-activate windows are skipped unless they also carry the app-window style, which
    // puts them back on the taskbar.
    if ((ex_style & platform::ws_ex_appwindow) == 0 &&
        (ex_style & (platform::ws_ex_toolwindow | platform::ws_ex_noactivate)) != 0) {
        return 1;
    }
    Rect rect{};
    if (!windows.GetWindowRect(window, &rect)) {
        context.error = "GetWindowRect failed for pid " + std::to_string(process_id) + " class " +
                        class_name + ": " + last_error_text();
        return 0;
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return 1;
    }
    platform::WindowPlacement placement{};
    placement.length = sizeof(platform::WindowPlacement);
    if (!windows.GetWindowPlacement(window, &placement)) {
        context.error = "GetWindowPlacement failed for pid " + std::to_string(process_id) + " class " +
                        class_name + ": " + last_error_text();
        return 0;
    }
    MigratedWindow record;
    record.class_name = std::move(class_name);
    record.hwnd = window;
    record.outer_rect = rect;
    record.process_id = process_id;
    record.thread_id = thread_id;
    record.placement = placement;
    record.maximized = windows.IsZoomed(window) != 0;
    // Read only for windows that are not maximized, so a maximized window is never recorded as
    // arranged.
    record.arranged = !record.maximized && windows.IsWindowArranged(window) != 0;
    // Stays false until migrate_window begins a move of this window.
    record.moved = false;
    context.windows.push_back(std::move(record));
    return 1;
}

std::expected<std::vector<MigratedWindow>, std::string> enumerate_candidate_windows(
    platform::Hmonitor monitor) {
    platform::Windows& windows = platform::windows();
    CandidateContext context;
    context.monitor = monitor;
    context.own_process_id = windows.GetCurrentProcessId();
    std::int32_t const ok =
        windows.EnumWindows(enum_candidate_window, reinterpret_cast<std::intptr_t>(&context));
    // Checked first, because a callback that stopped the enumeration also makes EnumWindows return
    // 0.
    if (context.error) {
        return std::unexpected(std::move(*context.error));
    }
    if (!ok) {
        std::uint32_t const code = platform::system_errors().GetLastError();
        // A zero return with no last error is taken as a finished enumeration and the collected
        // windows are returned.
        if (code != 0) {
            return std::unexpected("EnumWindows failed: " + HresultError::from_win32(code).display());
        }
    }
    return std::move(context.windows);
}

// ---- The move
// -------------------------------------------------------------------------------------------------------

TextResult migrate_window(MigratedWindow& window, platform::Hmonitor target_monitor,
                          platform::Hmonitor virtual_monitor, Rect const& target_rect,
                          Rect const& virtual_rect) {
    platform::Windows& windows = platform::windows();
    // A window that is gone or replaced is skipped as a success; `moved` is set only for windows
    // the move is attempted on.
    if (!window_identity_matches(window)) {
        return {};
    }
    window.moved = true;
    std::string const context = window_context(window);
    platform::Point const target_origin{target_rect.left, target_rect.top};

    if (!window.maximized) {
        // Outer size capped at the virtual display's size, at least 1. The position keeps the
        // window's offset from the target's corner, clamped to fit.
        std::int32_t const width = fitted(width_of(window.outer_rect), width_of(virtual_rect));
        std::int32_t const height = fitted(height_of(window.outer_rect), height_of(virtual_rect));
        auto const position = map_window_position(window, window.outer_rect.left, window.outer_rect.top,
                                                  width, height, target_origin, virtual_rect);
        if (!position) {
            return std::unexpected(position.error());
        }
        if (!windows.SetWindowPos(window.hwnd, nullptr, position->x, position->y, width, height,
                                  move_flags)) {
            std::uint32_t const code = platform::system_errors().GetLastError();
            // SetWindowPos failing with no last error is not treated as a failure.
            if (code != 0) {
                return std::unexpected(("window move failed: " + HresultError::from_win32(code).display()) +
                                       context);
            }
        }
        if (!wait_window_on_monitor(window, virtual_monitor)) {
            return std::unexpected("window did not move to the virtual display" + context);
        }
        return {};
    }

    // Maximized path: first restore on the target and wait until the window is no longer zoomed
    // and still on the target. The restored rectangle and placement are then read fresh.
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(platform::sw_restore));
    if (!wait_window_not_zoomed(window) || !wait_window_on_monitor(window, target_monitor)) {
        return std::unexpected("window could not enter a stable restored state for migration" + context);
    }
    auto const restored = read_window_rect(window);
    if (!restored) {
        return std::unexpected(restored.error());
    }
    window.outer_rect = *restored;
    auto current = read_window_placement(window);
    if (!current) {
        return std::unexpected(current.error());
    }
    platform::WindowPlacement placement = *current;
    Rect const& normal = placement.rcNormalPosition;
    // The size comes from the normal, restored rectangle, not the outer one, since that is the
    // rectangle the placement writes.
    std::int32_t const width = fitted(width_of(normal), width_of(virtual_rect));
    std::int32_t const height = fitted(height_of(normal), height_of(virtual_rect));
    // The normal rectangle is in workspace coordinates, relative to the work area of the monitor it is on:
    // the target's, read from there, and the virtual display's, written there. Where a taskbar stands at
    // the top or left of either, these differ from the desktop coordinates of the two displays' rectangles,
    // so the target's corner and the virtual rectangle are taken into the workspace frames first (a tool
    // window's placement is in desktop coordinates: nothing to take).
    platform::Point const target_offset = placement_offset(window.hwnd, target_monitor);
    platform::Point const virtual_offset = placement_offset(window.hwnd, virtual_monitor);
    // Example: a 40-pixel taskbar at the top of the virtual display gives offset (0, 40), so
    // virtual_workspace's top is virtual_rect.top - 40.
    Rect const target_workspace = shifted(target_rect, {-target_offset.x, -target_offset.y});
    Rect const virtual_workspace = shifted(virtual_rect, {-virtual_offset.x, -virtual_offset.y});
    auto const position =
        map_window_position(window, normal.left, normal.top, width, height,
                            {target_workspace.left, target_workspace.top}, virtual_workspace);
    if (!position) {
        return std::unexpected(position.error());
    }
    // First moves the restored window onto the virtual display, since a maximized window maximizes
    // on whatever monitor holds its normal rectangle.
    placement.showCmd = platform::sw_restore;
    placement.rcNormalPosition = {position->x, position->y, position->x + width, position->y + height};
    if (!request_window_placement(window.hwnd, placement)) {
        return std::unexpected(("restored window move failed: " + last_error_text()) + context);
    }
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(platform::sw_restore));
    if (!wait_window_on_monitor(window, virtual_monitor)) {
        // On failure, the current outer and normal rectangles are read for the message; a failed
        // read prints as zeros.
        std::optional<Rect> outer;
        if (Rect r{}; windows.GetWindowRect(window.hwnd, &r)) {
            outer = r;
        }
        std::optional<Rect> normal_now;
        platform::WindowPlacement p{};
        p.length = sizeof(platform::WindowPlacement);
        if (windows.GetWindowPlacement(window.hwnd, &p)) {
            normal_now = p.rcNormalPosition;
        }
        return std::unexpected(("restored window did not move to the virtual display (outer=" +
                                rect_text(outer) + ", normal=" + rect_text(normal_now) + ")") +
                               context);
    }
    // Second step: the recorded flags and show command are put back on the new normal rectangle,
    // so the window maximizes again, now on the virtual display.
    placement.flags = window.placement.flags;
    placement.showCmd = window.placement.showCmd;
    if (!request_window_placement(window.hwnd, placement)) {
        return std::unexpected(("window state move failed: " + last_error_text()) + context);
    }
    windows.ShowWindowAsync(window.hwnd, static_cast<std::int32_t>(window.placement.showCmd));
    // Only maximized windows reach this path, so the original state is expected to be zoomed.
    if (!wait_window_zoomed(window) || !wait_window_on_monitor(window, virtual_monitor)) {
        return std::unexpected("window did not restore its state on the virtual display" + context);
    }
    return {};
}

}  // namespace norv
