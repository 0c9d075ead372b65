// Windows and monitors: straight through to user32 and dwmapi.
#include <windows.h>

#include <dwmapi.h>

#include <cstddef>

#include "platform/win32/facilities.hpp"
#include "platform/windows.hpp"

namespace norv::platform::win32 {

namespace {

// Rect, WindowPlacement and MonitorInfo reach user32 through reinterpret_cast, so size, alignment
// and each checked offset must match the system structs, or the build stops.
static_assert(sizeof(Rect) == sizeof(RECT) && alignof(Rect) == alignof(RECT));
static_assert(offsetof(Rect, left) == offsetof(RECT, left) && offsetof(Rect, top) == offsetof(RECT, top));
static_assert(offsetof(Rect, right) == offsetof(RECT, right));
static_assert(offsetof(Rect, bottom) == offsetof(RECT, bottom));
static_assert(sizeof(Point) == sizeof(POINT) && offsetof(Point, y) == offsetof(POINT, y));
static_assert(sizeof(WindowPlacement) == sizeof(WINDOWPLACEMENT));
static_assert(alignof(WindowPlacement) == alignof(WINDOWPLACEMENT));
static_assert(offsetof(WindowPlacement, flags) == offsetof(WINDOWPLACEMENT, flags));
static_assert(offsetof(WindowPlacement, showCmd) == offsetof(WINDOWPLACEMENT, showCmd));
static_assert(offsetof(WindowPlacement, ptMinPosition) == offsetof(WINDOWPLACEMENT, ptMinPosition));
static_assert(offsetof(WindowPlacement, ptMaxPosition) == offsetof(WINDOWPLACEMENT, ptMaxPosition));
static_assert(offsetof(WindowPlacement, rcNormalPosition) == offsetof(WINDOWPLACEMENT, rcNormalPosition));
static_assert(sizeof(MonitorInfo) == sizeof(MONITORINFO) && alignof(MonitorInfo) == alignof(MONITORINFO));
static_assert(offsetof(MonitorInfo, rcMonitor) == offsetof(MONITORINFO, rcMonitor));
static_assert(offsetof(MonitorInfo, rcWork) == offsetof(MONITORINFO, rcWork));
static_assert(offsetof(MonitorInfo, dwFlags) == offsetof(MONITORINFO, dwFlags));
// HMONITOR is converted by static_cast, so only the width must match.
static_assert(sizeof(Hmonitor) == sizeof(HMONITOR));

// A header constant that drifted from the system value would hand user32 a different style, show
// command or flag; each is checked here against windows.h and dwmapi.h.
static_assert(ws_popup == WS_POPUP && ws_child == WS_CHILD && ws_minimize == WS_MINIMIZE);
static_assert(ws_visible == WS_VISIBLE && ws_maximize == WS_MAXIMIZE);
static_assert(ws_overlappedwindow == WS_OVERLAPPEDWINDOW);
static_assert(ws_ex_topmost == WS_EX_TOPMOST && ws_ex_toolwindow == WS_EX_TOOLWINDOW);
static_assert(ws_ex_appwindow == WS_EX_APPWINDOW && ws_ex_noactivate == WS_EX_NOACTIVATE);
static_assert(gwl_style == GWL_STYLE && gwl_exstyle == GWL_EXSTYLE);
static_assert(sw_hide == SW_HIDE && sw_shownormal == SW_SHOWNORMAL && sw_showminimized == SW_SHOWMINIMIZED);
static_assert(sw_showmaximized == SW_SHOWMAXIMIZED && sw_shownoactivate == SW_SHOWNOACTIVATE);
static_assert(sw_show == SW_SHOW && sw_minimize == SW_MINIMIZE && sw_showminnoactive == SW_SHOWMINNOACTIVE);
static_assert(sw_showna == SW_SHOWNA && sw_restore == SW_RESTORE && sw_showdefault == SW_SHOWDEFAULT);
static_assert(sw_forceminimize == SW_FORCEMINIMIZE);
static_assert(wpf_setminposition == WPF_SETMINPOSITION && wpf_restoretomaximized == WPF_RESTORETOMAXIMIZED);
static_assert(wpf_asyncwindowplacement == WPF_ASYNCWINDOWPLACEMENT);
static_assert(swp_nosize == SWP_NOSIZE && swp_nomove == SWP_NOMOVE && swp_nozorder == SWP_NOZORDER);
static_assert(swp_noredraw == SWP_NOREDRAW && swp_noactivate == SWP_NOACTIVATE);
static_assert(swp_framechanged == SWP_FRAMECHANGED && swp_showwindow == SWP_SHOWWINDOW);
static_assert(swp_hidewindow == SWP_HIDEWINDOW && swp_nocopybits == SWP_NOCOPYBITS);
static_assert(swp_noownerzorder == SWP_NOOWNERZORDER && swp_nosendchanging == SWP_NOSENDCHANGING);
static_assert(swp_defererase == SWP_DEFERERASE && swp_asyncwindowpos == SWP_ASYNCWINDOWPOS);
static_assert(monitor_defaulttonull == MONITOR_DEFAULTTONULL);
static_assert(monitor_defaulttoprimary == MONITOR_DEFAULTTOPRIMARY);
static_assert(monitor_defaulttonearest == MONITOR_DEFAULTTONEAREST);
static_assert(monitorinfof_primary == MONITORINFOF_PRIMARY);
static_assert(dwmwa_cloaked == DWMWA_CLOAKED);
static_assert(sizeof(Point) == sizeof(POINT) && offsetof(Point, x) == offsetof(POINT, x));
static_assert(smto_normal == SMTO_NORMAL && smto_block == SMTO_BLOCK);
static_assert(smto_abortifhung == SMTO_ABORTIFHUNG);

// IsWindowArranged has no import library: user32 exports it from Windows 10 1903 on.
using IsWindowArrangedFn = BOOL(WINAPI*)(HWND);

// user32 is already loaded, because this file calls it directly, so GetModuleHandleW finds it
// without loading anything. A null result means the export is absent.
IsWindowArrangedFn resolve_is_window_arranged() {
    HMODULE const user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    // Through void(*)(), the one function pointer type that any other converts from without a warning.
    return reinterpret_cast<IsWindowArrangedFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(user32, "IsWindowArranged")));
}

// Hwnd is void* while HWND points to an opaque struct; static_cast converts between them without
// changing the value.
HWND hwnd_of(Hwnd window) {
    return static_cast<HWND>(window);
}

// Carries the caller's callback and lParam through the single LPARAM that EnumWindows passes on,
// so a callback of the facility's own type can stand where user32 expects WNDENUMPROC.
struct EnumContext {
    EnumWindowsProc proc;
    std::intptr_t lParam;
};

// Unpacks the context for each window; a zero from the callback stops the enumeration.
BOOL CALLBACK enum_trampoline(HWND window, LPARAM lParam) {
    auto const* context = reinterpret_cast<EnumContext const*>(lParam);
    return context->proc(window, context->lParam);
}

class Win32Windows final : public Windows {
  public:
    std::int32_t EnumWindows(EnumWindowsProc proc, std::intptr_t lParam) override {
        // The context lives on this stack frame. That holds because EnumWindows calls the
        // trampoline only before it returns.
        EnumContext context{proc, lParam};
        return ::EnumWindows(enum_trampoline, reinterpret_cast<LPARAM>(&context));
    }
    std::int32_t IsWindow(Hwnd window) override { return ::IsWindow(hwnd_of(window)); }
    std::int32_t IsWindowVisible(Hwnd window) override { return ::IsWindowVisible(hwnd_of(window)); }
    std::int32_t IsIconic(Hwnd window) override { return ::IsIconic(hwnd_of(window)); }
    std::int32_t IsZoomed(Hwnd window) override { return ::IsZoomed(hwnd_of(window)); }
    std::int32_t IsWindowArranged(Hwnd window) override {
        // Resolved once, on the first call. Without the export, every window reads as not arranged
        // (0).
        static IsWindowArrangedFn const function = resolve_is_window_arranged();
        return function != nullptr ? function(hwnd_of(window)) : 0;
    }
    std::int32_t GetWindowRect(Hwnd window, Rect* rect) override {
        // Rect has RECT's checked layout, so the system writes through the caller's pointer
        // directly.
        return ::GetWindowRect(hwnd_of(window), reinterpret_cast<RECT*>(rect));
    }
    std::int32_t GetWindowPlacement(Hwnd window, WindowPlacement* placement) override {
        // The caller sets the structure's length field first; the struct passes through as is.
        return ::GetWindowPlacement(hwnd_of(window), reinterpret_cast<WINDOWPLACEMENT*>(placement));
    }
    std::int32_t SetWindowPlacement(Hwnd window, WindowPlacement const* placement) override {
        return ::SetWindowPlacement(hwnd_of(window), reinterpret_cast<WINDOWPLACEMENT const*>(placement));
    }
    std::int32_t SetWindowPos(Hwnd window, Hwnd insertAfter, std::int32_t X, std::int32_t Y, std::int32_t cx,
                              std::int32_t cy, std::uint32_t flags) override {
        // insertAfter may be a special value such as HWND_TOPMOST, which static_cast keeps
        // unchanged; with SWP_NOZORDER in flags it is ignored.
        return ::SetWindowPos(hwnd_of(window), hwnd_of(insertAfter), X, Y, cx, cy, flags);
    }
    std::int32_t ShowWindowAsync(Hwnd window, std::int32_t nCmdShow) override {
        // Posts the command to the window's own thread and returns without waiting for it to run.
        return ::ShowWindowAsync(hwnd_of(window), nCmdShow);
    }
    std::intptr_t SendMessageTimeoutW(Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::uint32_t flags, std::uint32_t timeout,
                                      std::uintptr_t* result) override {
        // answer starts at 0, so a failed or timed-out send still hands back a defined value. It
        // is copied out only when the caller passed somewhere to put it.
        DWORD_PTR answer = 0;
        LRESULT const sent =
            ::SendMessageTimeoutW(hwnd_of(window), message, wParam, lParam, flags, timeout, &answer);
        if (result != nullptr) {
            *result = answer;
        }
        // Non-zero on success, zero on failure or timeout; the message's own result is only in
        // *result.
        return sent;
    }
    std::intptr_t GetWindowLongPtrW(Hwnd window, std::int32_t index) override {
        return ::GetWindowLongPtrW(hwnd_of(window), index);
    }
    std::int32_t GetClassNameW(Hwnd window, char16_t* className, std::int32_t maxCount) override {
        // maxCount counts char16_t units including the terminator; the return is the length copied
        // without it, or 0 on failure.
        return ::GetClassNameW(hwnd_of(window), reinterpret_cast<wchar_t*>(className), maxCount);
    }
    std::uint32_t GetWindowThreadProcessId(Hwnd window, std::uint32_t* processId) override {
        DWORD process = 0;
        // The process id goes through a local and is written back only when a thread id was found,
        // so for an invalid window *processId keeps its old value.
        DWORD const thread = ::GetWindowThreadProcessId(hwnd_of(window), processId ? &process : nullptr);
        if (processId && thread != 0) {
            *processId = process;
        }
        return thread;
    }
    Hwnd GetShellWindow() override { return ::GetShellWindow(); }
    Hwnd GetDesktopWindow() override { return ::GetDesktopWindow(); }
    std::uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
    Hresult DwmGetWindowAttribute(Hwnd window, std::uint32_t attribute, void* value,
                                  std::uint32_t size) override {
        // The caller's buffer and size pass through unchanged; the attribute decides what the
        // system writes there.
        return ::DwmGetWindowAttribute(hwnd_of(window), attribute, value, size);
    }
    Hresult DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, void const* value,
                                  std::uint32_t size) override {
        return ::DwmSetWindowAttribute(hwnd_of(window), attribute, value, size);
    }
    Hmonitor MonitorFromWindow(Hwnd window, std::uint32_t flags) override {
        return ::MonitorFromWindow(hwnd_of(window), flags);
    }
    Hmonitor MonitorFromRect(Rect const* rect, std::uint32_t flags) override {
        return ::MonitorFromRect(reinterpret_cast<RECT const*>(rect), flags);
    }
    Hmonitor MonitorFromPoint(Point point, std::uint32_t flags) override {
        // Point arrives by value, so a POINT is built from it instead of casting.
        return ::MonitorFromPoint(POINT{point.x, point.y}, flags);
    }
    std::int32_t GetMonitorInfoW(Hmonitor monitor, MonitorInfo* info) override {
        // The caller sets the structure's size field first; the system then fills the monitor
        // rectangle, work area and flags in place.
        return ::GetMonitorInfoW(static_cast<HMONITOR>(monitor), reinterpret_cast<MONITORINFO*>(info));
    }
    Hwnd GetForegroundWindow() override { return ::GetForegroundWindow(); }
    // The system may refuse and return 0 when this process may not take the foreground.
    std::int32_t SetForegroundWindow(Hwnd window) override { return ::SetForegroundWindow(hwnd_of(window)); }
    Hwnd FindWindowExW(Hwnd parent, Hwnd childAfter, char16_t const* className,
                       char16_t const* windowName) override {
        // A null parent searches top-level windows, a null childAfter starts from the first, and a
        // null class or title matches any.
        return ::FindWindowExW(hwnd_of(parent), hwnd_of(childAfter),
                               reinterpret_cast<wchar_t const*>(className),
                               reinterpret_cast<wchar_t const*>(windowName));
    }
};

}  // namespace

// One instance per process, built on first use; it keeps no state of its own, and
// IsWindowArranged's lookup is cached inside that method.
Windows& windows_facility() {
    static Win32Windows instance;
    return instance;
}

}  // namespace norv::platform::win32
