// Top-level windows of every process and the monitors they stand on: the value types, styles and flags of
// the window and monitor calls, in the Win32 layout.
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

// MonitorFromWindow / MonitorFromRect.
inline constexpr std::uint32_t monitor_defaulttonull = 0;
inline constexpr std::uint32_t monitor_defaulttoprimary = 1;
inline constexpr std::uint32_t monitor_defaulttonearest = 2;
inline constexpr std::uint32_t monitorinfof_primary = 1;

// DwmGetWindowAttribute.
inline constexpr std::uint32_t dwmwa_cloaked = 14;

}  // namespace norv::platform
