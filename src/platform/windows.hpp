// Windows and monitors: the top-level windows of every process, their placement, moves and show states, DWM
// attributes, and the monitors they stand on (EnumWindows, IsWindow, IsWindowVisible, IsIconic, IsZoomed,
// IsWindowArranged, GetWindowRect, GetWindowPlacement, SetWindowPlacement, SetWindowPos, ShowWindowAsync,
// SendMessageTimeoutW, GetWindowLongPtrW,
// GetClassNameW, GetWindowThreadProcessId, GetShellWindow, GetDesktopWindow, GetCurrentProcessId,
// DwmGetWindowAttribute, MonitorFromWindow, MonitorFromRect, MonitorFromPoint, GetMonitorInfoW), the
// foreground window (GetForegroundWindow, SetForegroundWindow) and message-only windows (FindWindowExW under
// HWND_MESSAGE). Failures set the thread's last error as the system does.
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

using Hmonitor = void*;

struct Rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;

    bool operator==(Rect const&) const = default;
};

struct Point {
    std::int32_t x;
    std::int32_t y;

    bool operator==(Point const&) const = default;
};

struct WindowPlacement {
    std::uint32_t length;
    std::uint32_t flags;
    std::uint32_t showCmd;
    Point ptMinPosition;
    Point ptMaxPosition;
    Rect rcNormalPosition;
};

struct MonitorInfo {
    std::uint32_t cbSize;
    Rect rcMonitor;
    Rect rcWork;
    std::uint32_t dwFlags;
};

static_assert(sizeof(Rect) == 16);
static_assert(sizeof(WindowPlacement) == 44);
static_assert(sizeof(MonitorInfo) == 40);

// Window styles (GWL_STYLE).
inline constexpr std::uint32_t ws_popup = 0x80000000;
inline constexpr std::uint32_t ws_child = 0x40000000;
inline constexpr std::uint32_t ws_minimize = 0x20000000;
inline constexpr std::uint32_t ws_visible = 0x10000000;
inline constexpr std::uint32_t ws_maximize = 0x01000000;
inline constexpr std::uint32_t ws_overlappedwindow = 0x00CF0000;

// Extended window styles (GWL_EXSTYLE).
inline constexpr std::uint32_t ws_ex_topmost = 0x00000008;
inline constexpr std::uint32_t ws_ex_toolwindow = 0x00000080;
inline constexpr std::uint32_t ws_ex_appwindow = 0x00040000;
inline constexpr std::uint32_t ws_ex_noactivate = 0x08000000;

inline constexpr int gwl_style = -16;
inline constexpr int gwl_exstyle = -20;

// Show commands (ShowWindow, ShowWindowAsync, WINDOWPLACEMENT.showCmd).
inline constexpr std::uint32_t sw_hide = 0;
inline constexpr std::uint32_t sw_shownormal = 1;
inline constexpr std::uint32_t sw_showminimized = 2;
inline constexpr std::uint32_t sw_showmaximized = 3;
inline constexpr std::uint32_t sw_shownoactivate = 4;
inline constexpr std::uint32_t sw_show = 5;
inline constexpr std::uint32_t sw_minimize = 6;
inline constexpr std::uint32_t sw_showminnoactive = 7;
inline constexpr std::uint32_t sw_showna = 8;
inline constexpr std::uint32_t sw_restore = 9;
inline constexpr std::uint32_t sw_showdefault = 10;
inline constexpr std::uint32_t sw_forceminimize = 11;

// WINDOWPLACEMENT.flags.
inline constexpr std::uint32_t wpf_setminposition = 0x1;
inline constexpr std::uint32_t wpf_restoretomaximized = 0x2;
inline constexpr std::uint32_t wpf_asyncwindowplacement = 0x4;

// SetWindowPos flags.
inline constexpr std::uint32_t swp_nosize = 0x0001;
inline constexpr std::uint32_t swp_nomove = 0x0002;
inline constexpr std::uint32_t swp_nozorder = 0x0004;
inline constexpr std::uint32_t swp_noredraw = 0x0008;
inline constexpr std::uint32_t swp_noactivate = 0x0010;
inline constexpr std::uint32_t swp_framechanged = 0x0020;
inline constexpr std::uint32_t swp_showwindow = 0x0040;
inline constexpr std::uint32_t swp_hidewindow = 0x0080;
inline constexpr std::uint32_t swp_nocopybits = 0x0100;
inline constexpr std::uint32_t swp_noownerzorder = 0x0200;
inline constexpr std::uint32_t swp_nosendchanging = 0x0400;
inline constexpr std::uint32_t swp_defererase = 0x2000;
inline constexpr std::uint32_t swp_asyncwindowpos = 0x4000;

// SendMessageTimeoutW flags (WM_NULL and the other messages: window_classes.hpp).
inline constexpr std::uint32_t smto_normal = 0x0000;
inline constexpr std::uint32_t smto_block = 0x0001;
inline constexpr std::uint32_t smto_abortifhung = 0x0002;

// MonitorFromWindow / MonitorFromRect.
inline constexpr std::uint32_t monitor_defaulttonull = 0;
inline constexpr std::uint32_t monitor_defaulttoprimary = 1;
inline constexpr std::uint32_t monitor_defaulttonearest = 2;
inline constexpr std::uint32_t monitorinfof_primary = 1;

// SetWindowPos insert-after values.
inline Hwnd const hwnd_top = nullptr;
inline Hwnd const hwnd_bottom = reinterpret_cast<Hwnd>(std::intptr_t{1});
inline Hwnd const hwnd_topmost = reinterpret_cast<Hwnd>(std::intptr_t{-1});
inline Hwnd const hwnd_notopmost = reinterpret_cast<Hwnd>(std::intptr_t{-2});
// The parent of message-only windows (FindWindowExW, CreateWindowExW).
inline Hwnd const hwnd_message = reinterpret_cast<Hwnd>(std::intptr_t{-3});

// DwmGetWindowAttribute and DwmSetWindowAttribute.
inline constexpr std::uint32_t dwmwa_cloaked = 14;
inline constexpr std::uint32_t dwmwa_window_corner_preference = 33;

// WNDENUMPROC: nonzero to go on.
using EnumWindowsProc = std::int32_t (*)(Hwnd window, std::intptr_t lParam);

class Windows {
  public:
    virtual ~Windows() = default;
    // Calls `proc` for each top-level window, top of the z-order first; 0 when `proc` stopped the
    // enumeration or the call failed (last error set by the failure or left as `proc` left it).
    virtual std::int32_t EnumWindows(EnumWindowsProc proc, std::intptr_t lParam) = 0;
    virtual std::int32_t IsWindow(Hwnd window) = 0;
    virtual std::int32_t IsWindowVisible(Hwnd window) = 0;
    virtual std::int32_t IsIconic(Hwnd window) = 0;
    virtual std::int32_t IsZoomed(Hwnd window) = 0;
    // Nonzero for a snapped window (user32 exports it from Windows 10 1903 on; 0 where it is missing).
    virtual std::int32_t IsWindowArranged(Hwnd window) = 0;
    virtual std::int32_t GetWindowRect(Hwnd window, Rect* rect) = 0;
    virtual std::int32_t GetWindowPlacement(Hwnd window, WindowPlacement* placement) = 0;
    virtual std::int32_t SetWindowPlacement(Hwnd window, WindowPlacement const* placement) = 0;
    virtual std::int32_t SetWindowPos(Hwnd window, Hwnd insertAfter, std::int32_t X, std::int32_t Y,
                                      std::int32_t cx, std::int32_t cy, std::uint32_t flags) = 0;
    virtual std::int32_t ShowWindowAsync(Hwnd window, std::int32_t nCmdShow) = 0;
    // Sends `message` and waits up to `timeout` ms for the window's thread to handle it; 0 on failure or
    // time-out (ERROR_TIMEOUT).
    virtual std::intptr_t SendMessageTimeoutW(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                                              std::intptr_t lParam, std::uint32_t flags,
                                              std::uint32_t timeout, std::uintptr_t* result) = 0;
    virtual std::intptr_t GetWindowLongPtrW(Hwnd window, std::int32_t index) = 0;
    // The number of UTF-16 units copied, without the terminating NUL; 0 on failure.
    virtual std::int32_t GetClassNameW(Hwnd window, char16_t* className, std::int32_t maxCount) = 0;
    // The owning thread's id (0 on failure); the process id goes to `processId` when it is not null.
    virtual std::uint32_t GetWindowThreadProcessId(Hwnd window, std::uint32_t* processId) = 0;
    virtual Hwnd GetShellWindow() = 0;
    virtual Hwnd GetDesktopWindow() = 0;
    virtual std::uint32_t GetCurrentProcessId() = 0;
    virtual Hresult DwmGetWindowAttribute(Hwnd window, std::uint32_t attribute, void* value,
                                          std::uint32_t size) = 0;
    virtual Hresult DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, void const* value,
                                          std::uint32_t size) = 0;
    virtual Hmonitor MonitorFromWindow(Hwnd window, std::uint32_t flags) = 0;
    virtual Hmonitor MonitorFromRect(Rect const* rect, std::uint32_t flags) = 0;
    virtual Hmonitor MonitorFromPoint(Point point, std::uint32_t flags) = 0;
    virtual std::int32_t GetMonitorInfoW(Hmonitor monitor, MonitorInfo* info) = 0;
    // Null when no window has the foreground.
    virtual Hwnd GetForegroundWindow() = 0;
    // Nonzero when the window was brought to the foreground.
    virtual std::int32_t SetForegroundWindow(Hwnd window) = 0;
    // The next child window of `parent` after `childAfter` (null: from the first) whose class and title
    // match (null: any); null with the last error set when there is none.
    virtual Hwnd FindWindowExW(Hwnd parent, Hwnd childAfter, char16_t const* className,
                               char16_t const* windowName) = 0;
};

}  // namespace norv::platform
