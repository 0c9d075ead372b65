/*
 * Places the quick-access window like a notification-area flyout. place_near_tray picks an anchor:
 * the icon rectangle, or a 1×1 rectangle at the cursor when the icon rectangle is missing or
 * empty. It reads the monitor and work rectangles of the monitor nearest the anchor's centre and
 * moves the window to flyout_position's result. flyout_position finds the taskbar side from where
 * the work area is inset, offsets the window from it by taskbar_margin, and clamps into the work
 * area, computing in 64 bits. The two foreground helpers read or set the foreground window.
 */
#include "win32_flyout/flyout.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace norv::flyout {

using platform::Point;
using platform::Rect;

namespace {

// Into [low, high]; with an empty range (high < low) the lower bound wins.
std::int64_t clamp_into(std::int64_t value, std::int64_t low, std::int64_t high) {
    // Example: value 5 in [10, 3] gives min(5, 3) = 3, then max(10, 3) = 10.
    return std::max(low, std::min(value, high));
}

enum class Side { bottom, top, left, right };

// Ties are broken toward top, then bottom, then left: right must be strictly the closest, left
// strictly closer than top and bottom. Example: centre (100, 900) on 0,0,1920,1080 gives distances
// top 900, bottom 180, left 100, right 1820, so left.
Side nearest_edge(Point centre, Rect monitor) {
    std::int64_t const d_top = std::int64_t{centre.y} - monitor.top;
    std::int64_t const d_bottom = std::int64_t{monitor.bottom} - centre.y;
    std::int64_t const d_left = std::int64_t{centre.x} - monitor.left;
    std::int64_t const d_right = std::int64_t{monitor.right} - centre.x;
    if (d_right < std::min({d_top, d_bottom, d_left})) {
        return Side::right;
    }
    if (d_left < std::min(d_top, d_bottom)) {
        return Side::left;
    }
    return d_top <= d_bottom ? Side::top : Side::bottom;
}

// Checked in the order bottom, top, left, right; the first edge where the work area is inset from
// the monitor wins.
Side taskbar_side(Point centre, Rect monitor, Rect work) {
    if (work.bottom < monitor.bottom) {
        return Side::bottom;
    }
    if (work.top > monitor.top) {
        return Side::top;
    }
    if (work.left > monitor.left) {
        return Side::left;
    }
    if (work.right < monitor.right) {
        return Side::right;
    }
    return nearest_edge(centre, monitor);
}

bool is_empty(Rect rect) {
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

}  // namespace

Point anchor_centre(Rect anchor) {
    auto const middle = [](std::int64_t low, std::int64_t high) {
        // 64-bit arithmetic keeps high - low from overflowing. Example: left 10, right 15 gives 10
        // + 5/2 = 12.
        return static_cast<std::int32_t>(low + (high - low) / 2);
    };
    return Point{middle(anchor.left, anchor.right), middle(anchor.top, anchor.bottom)};
}

Point flyout_position(Point centre, Rect monitor, Rect work, WindowSize size) {
    // 64 bits inside, so that no size or coordinate can overflow on the way.
    std::int64_t const w = size.width;
    std::int64_t const h = size.height;
    std::int64_t x = 0;
    std::int64_t y = 0;
    switch (taskbar_side(centre, monitor, work)) {
        case Side::bottom:
            // Example: monitor 0,0,1920,1080, work area 0,0,1920,1040, size 300×400, centre (1800,
            // 1060). Side is bottom, x = 1650, y = 1040 - 400 - 8 = 632. Clamping x into [0, 1620]
            // gives 1620.
            x = centre.x - w / 2;
            y = work.bottom - h - taskbar_margin;
            break;
        case Side::top:
            x = centre.x - w / 2;
            y = work.top + taskbar_margin;
            break;
        case Side::left:
            x = work.left + taskbar_margin;
            y = centre.y - h / 2;
            break;
        case Side::right:
            x = work.right - w - taskbar_margin;
            y = centre.y - h / 2;
            break;
    }
    x = clamp_into(x, work.left, work.right - w);
    y = clamp_into(y, work.top, work.bottom - h);
    return Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

void place_near_tray(FlyoutWindow& window, std::optional<Rect> icon) {
    std::optional<Rect> anchor = icon;
    if (!anchor || is_empty(*anchor)) {
        Point cursor{};
        if (platform::input().GetCursorPos(&cursor) == 0) {
            return;
        }
        // A 1×1 rectangle, so anchor_centre returns the cursor point itself.
        anchor = Rect{cursor.x, cursor.y, cursor.x + 1, cursor.y + 1};
    }
    Point const centre = anchor_centre(*anchor);
    platform::Windows& windows = platform::windows();
    platform::MonitorInfo info{};
    info.cbSize = sizeof(info);
    // Nearest-monitor lookup, so even an anchor off every screen gets a monitor.
    if (windows.GetMonitorInfoW(windows.MonitorFromPoint(centre, platform::monitor_defaulttonearest),
                                &info) == 0) {
        return;
    }
    window.move_to(flyout_position(centre, info.rcMonitor, info.rcWork, window.physical_size()));
}

void bring_to_foreground(std::optional<platform::Hwnd> native_window) {
    if (native_window && *native_window != nullptr) {
        platform::windows().SetForegroundWindow(*native_window);
    }
}

bool foreground_belongs_to_another_process() {
    platform::Windows& windows = platform::windows();
    platform::Hwnd const foreground = windows.GetForegroundWindow();
    if (foreground == nullptr) {
        return false;
    }
    std::uint32_t process = 0;
    windows.GetWindowThreadProcessId(foreground, &process);
    // The process id stays 0 if the window's owner cannot be read, which counts as another process
    // unless the ids match.
    return process != windows.GetCurrentProcessId();
}

}  // namespace norv::flyout
