// Window classes, window procedures and the thread's message queue (GetModuleHandleW, RegisterClassW,
// UnregisterClassW, CreateWindowExW, ShowWindow, DestroyWindow, DefWindowProcW, PeekMessageW,
// TranslateMessage, DispatchMessageW, PostMessageW, PostQuitMessage).
#pragma once

#include <cstdint>

#include "platform/types.hpp"
#include "platform/windows.hpp"

namespace norv::platform {

using Hinstance = Module;
using Wparam = std::uintptr_t;
using Lparam = std::intptr_t;
using Lresult = std::intptr_t;
using Atom = std::uint16_t;

// WNDPROC. The 64-bit Windows ABI has a single calling convention, so a plain function pointer matches.
using WndProc = Lresult (*)(Hwnd window, std::uint32_t message, Wparam wParam, Lparam lParam);

struct WndClassW {
    std::uint32_t style;
    WndProc lpfnWndProc;
    std::int32_t cbClsExtra;
    std::int32_t cbWndExtra;
    Hinstance hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    char16_t const* lpszMenuName;
    char16_t const* lpszClassName;
};

struct Msg {
    Hwnd hwnd;
    std::uint32_t message;
    Wparam wParam;
    Lparam lParam;
    std::uint32_t time;
    Point pt;
};

static_assert(sizeof(WndClassW) == 72);
static_assert(sizeof(Msg) == 48);

// Class styles.
inline constexpr std::uint32_t cs_vredraw = 0x0001;
inline constexpr std::uint32_t cs_hredraw = 0x0002;

// PeekMessageW.
inline constexpr std::uint32_t pm_noremove = 0x0000;
inline constexpr std::uint32_t pm_remove = 0x0001;

// Messages.
inline constexpr std::uint32_t wm_null = 0x0000;
inline constexpr std::uint32_t wm_create = 0x0001;
inline constexpr std::uint32_t wm_destroy = 0x0002;
inline constexpr std::uint32_t wm_close = 0x0010;
inline constexpr std::uint32_t wm_quit = 0x0012;
inline constexpr std::uint32_t wm_ncdestroy = 0x0082;
inline constexpr std::uint32_t wm_input = 0x00FF;
inline constexpr std::uint32_t wm_keydown = 0x0100;
inline constexpr std::uint32_t wm_keyup = 0x0101;
inline constexpr std::uint32_t wm_syskeydown = 0x0104;
inline constexpr std::uint32_t wm_syskeyup = 0x0105;
inline constexpr std::uint32_t wm_mousemove = 0x0200;
inline constexpr std::uint32_t wm_lbuttondown = 0x0201;
inline constexpr std::uint32_t wm_lbuttonup = 0x0202;
inline constexpr std::uint32_t wm_lbuttondblclk = 0x0203;
inline constexpr std::uint32_t wm_rbuttondown = 0x0204;
inline constexpr std::uint32_t wm_rbuttonup = 0x0205;
inline constexpr std::uint32_t wm_mbuttondown = 0x0207;
inline constexpr std::uint32_t wm_mbuttonup = 0x0208;
inline constexpr std::uint32_t wm_mousewheel = 0x020A;
inline constexpr std::uint32_t wm_xbuttondown = 0x020B;
inline constexpr std::uint32_t wm_xbuttonup = 0x020C;
inline constexpr std::uint32_t wm_mousehwheel = 0x020E;
inline constexpr std::uint32_t wm_app = 0x8000;

class WindowClasses {
  public:
    virtual ~WindowClasses() = default;

    // Null for the program's own module; null with the last error on failure.
    virtual Hinstance GetModuleHandleW(char16_t const* moduleName) = 0;
    // 0 on failure (ERROR_CLASS_ALREADY_EXISTS for a name the module has registered already).
    virtual Atom RegisterClassW(WndClassW const* wndClass) = 0;
    virtual int UnregisterClassW(char16_t const* className, Hinstance instance) = 0;
    // Null on failure.
    virtual Hwnd CreateWindowExW(std::uint32_t exStyle, char16_t const* className, char16_t const* windowName,
                                 std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                                 void* menu, Hinstance instance, void* param) = 0;
    // Whether the window was visible before.
    virtual int ShowWindow(Hwnd window, int showCmd) = 0;
    virtual int DestroyWindow(Hwnd window) = 0;
    virtual Lresult DefWindowProcW(Hwnd window, std::uint32_t message, Wparam wParam, Lparam lParam) = 0;

    // Non-zero when a message was taken.
    virtual int PeekMessageW(Msg* msg, Hwnd window, std::uint32_t filterMin, std::uint32_t filterMax,
                             std::uint32_t removeMsg) = 0;
    virtual int TranslateMessage(Msg const* msg) = 0;
    virtual Lresult DispatchMessageW(Msg const* msg) = 0;
    virtual int PostMessageW(Hwnd window, std::uint32_t message, Wparam wParam, Lparam lParam) = 0;
    virtual void PostQuitMessage(int exitCode) = 0;
};

}  // namespace norv::platform
