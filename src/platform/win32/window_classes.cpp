// Window classes, window procedures and the thread's message queue.
#include <windows.h>

#include <cstddef>
#include <type_traits>

#include "platform/win32/facilities.hpp"
#include "platform/window_classes.hpp"

namespace norv::platform::win32 {

namespace {

// WndClassW and Msg reach user32 through reinterpret_cast, so their sizes and the offsets of the
// fields checked here must match the system structs. A mismatch stops the build instead of
// corrupting a call.
static_assert(sizeof(WndClassW) == sizeof(WNDCLASSW));
static_assert(offsetof(WndClassW, lpfnWndProc) == offsetof(WNDCLASSW, lpfnWndProc));
static_assert(offsetof(WndClassW, cbWndExtra) == offsetof(WNDCLASSW, cbWndExtra));
static_assert(offsetof(WndClassW, hInstance) == offsetof(WNDCLASSW, hInstance));
static_assert(offsetof(WndClassW, hbrBackground) == offsetof(WNDCLASSW, hbrBackground));
static_assert(offsetof(WndClassW, lpszClassName) == offsetof(WNDCLASSW, lpszClassName));
static_assert(sizeof(Msg) == sizeof(MSG));
static_assert(offsetof(Msg, message) == offsetof(MSG, message));
static_assert(offsetof(Msg, wParam) == offsetof(MSG, wParam));
static_assert(offsetof(Msg, lParam) == offsetof(MSG, lParam));
static_assert(offsetof(Msg, time) == offsetof(MSG, time));
static_assert(offsetof(Msg, pt) == offsetof(MSG, pt));
// WNDPROC takes an HWND where ours takes void*: the same pointer in the one x64 calling convention.
static_assert(sizeof(WndProc) == sizeof(WNDPROC));
// These types pass by value, so only their widths must agree.
static_assert(sizeof(Wparam) == sizeof(WPARAM) && sizeof(Lparam) == sizeof(LPARAM));
static_assert(sizeof(Lresult) == sizeof(LRESULT) && sizeof(Atom) == sizeof(ATOM));

// A header constant that differed from the system value would send user32 a different style, flag
// or message number; these checks catch that at build time.
static_assert(cs_vredraw == CS_VREDRAW && cs_hredraw == CS_HREDRAW);
static_assert(pm_remove == PM_REMOVE && pm_noremove == PM_NOREMOVE);
static_assert(wm_create == WM_CREATE && wm_destroy == WM_DESTROY && wm_close == WM_CLOSE &&
              wm_quit == WM_QUIT);
static_assert(wm_ncdestroy == WM_NCDESTROY && wm_input == WM_INPUT && wm_app == WM_APP);
static_assert(wm_keydown == WM_KEYDOWN && wm_keyup == WM_KEYUP && wm_syskeydown == WM_SYSKEYDOWN &&
              wm_syskeyup == WM_SYSKEYUP);
static_assert(wm_mousemove == WM_MOUSEMOVE && wm_lbuttondown == WM_LBUTTONDOWN &&
              wm_lbuttonup == WM_LBUTTONUP);
static_assert(wm_lbuttondblclk == WM_LBUTTONDBLCLK && wm_rbuttondown == WM_RBUTTONDOWN &&
              wm_rbuttonup == WM_RBUTTONUP);
static_assert(wm_mbuttondown == WM_MBUTTONDOWN && wm_mbuttonup == WM_MBUTTONUP &&
              wm_mousewheel == WM_MOUSEWHEEL);
static_assert(wm_xbuttondown == WM_XBUTTONDOWN && wm_xbuttonup == WM_XBUTTONUP &&
              wm_mousehwheel == WM_MOUSEHWHEEL);

// char16_t and wchar_t are both 16-bit UTF-16 units on Windows, so the same buffer reads as
// either, and null stays null.
LPCWSTR wide(char16_t const* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// Each override forwards to the user32 function of the same name, with only pointer and handle
// types converted. Results and last errors are the system's own.
class Win32WindowClasses final : public WindowClasses {
  public:
    // A null name, still null after wide, gives the executable's module.
    Hinstance GetModuleHandleW(char16_t const* moduleName) override {
        return ::GetModuleHandleW(wide(moduleName));
    }

    // The struct is read in place through the layout checked above.
    Atom RegisterClassW(WndClassW const* wndClass) override {
        return ::RegisterClassW(reinterpret_cast<WNDCLASSW const*>(wndClass));
    }

    int UnregisterClassW(char16_t const* className, Hinstance instance) override {
        return ::UnregisterClassW(wide(className), static_cast<HINSTANCE>(instance));
    }

    Hwnd CreateWindowExW(std::uint32_t exStyle, char16_t const* className, char16_t const* windowName,
                         std::uint32_t style, int x, int y, int width, int height, Hwnd parent, void* menu,
                         Hinstance instance, void* param) override {
        // param reaches the new window's WM_CREATE in its CREATESTRUCT. menu is a menu handle, or
        // a child id for a child window.
        return ::CreateWindowExW(exStyle, wide(className), wide(windowName), style, x, y, width, height,
                                 static_cast<HWND>(parent), static_cast<HMENU>(menu),
                                 static_cast<HINSTANCE>(instance), param);
    }

    int ShowWindow(Hwnd window, int showCmd) override {
        return ::ShowWindow(static_cast<HWND>(window), showCmd);
    }

    int DestroyWindow(Hwnd window) override { return ::DestroyWindow(static_cast<HWND>(window)); }

    Lresult DefWindowProcW(Hwnd window, std::uint32_t message, Wparam wParam, Lparam lParam) override {
        return ::DefWindowProcW(static_cast<HWND>(window), message, wParam, lParam);
    }

    int PeekMessageW(Msg* msg, Hwnd window, std::uint32_t filterMin, std::uint32_t filterMax,
                     std::uint32_t removeMsg) override {
        // The system fills the caller's Msg in place through the checked layout.
        return ::PeekMessageW(reinterpret_cast<MSG*>(msg), static_cast<HWND>(window), filterMin, filterMax,
                              removeMsg);
    }

    int TranslateMessage(Msg const* msg) override {
        return ::TranslateMessage(reinterpret_cast<MSG const*>(msg));
    }

    // Calls the target window's procedure on this thread and returns its result.
    Lresult DispatchMessageW(Msg const* msg) override {
        return ::DispatchMessageW(reinterpret_cast<MSG const*>(msg));
    }

    int PostMessageW(Hwnd window, std::uint32_t message, Wparam wParam, Lparam lParam) override {
        return ::PostMessageW(static_cast<HWND>(window), message, wParam, lParam);
    }

    // Marks the queue so that a later PeekMessageW yields WM_QUIT with exitCode in wParam.
    void PostQuitMessage(int exitCode) override { ::PostQuitMessage(exitCode); }
};

}  // namespace

// One instance per process, built on first use with thread-safe initialisation. It holds no state,
// so every caller shares only the system calls.
WindowClasses& window_classes_facility() {
    static Win32WindowClasses instance;
    return instance;
}

}  // namespace norv::platform::win32
