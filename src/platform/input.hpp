// Input: low-level hooks, raw input, SendInput, the cursor's clip and position, system metrics and the key
// state (SetWindowsHookExW, UnhookWindowsHookEx, CallNextHookEx, RegisterRawInputDevices, GetRawInputData,
// SendInput, ClipCursor, GetClipCursor, SetCursorPos, GetCursorPos, GetSystemMetrics, GetAsyncKeyState).
#pragma once

#include <cstdint>

#include "platform/types.hpp"
#include "platform/window_classes.hpp"
#include "platform/windows.hpp"

namespace norv::platform {

using Hhook = void*;
using Hrawinput = void*;

// HOOKPROC.
using HookProc = Lresult (*)(int code, Wparam wParam, Lparam lParam);

// Hook ids for SetWindowsHookExW. Both are global low-level hooks run on the installing thread.
inline constexpr int wh_keyboard_ll = 13;
inline constexpr int wh_mouse_ll = 14;
// A hook procedure acts only when code is hc_action. In every case it passes the call on with
// CallNextHookEx.
inline constexpr int hc_action = 0;

// The lParam of a low-level mouse hook. pt is in screen coordinates, and mouseData's high word
// holds the wheel delta or the X button.
struct MsllHookStruct {
    Point pt;
    std::uint32_t mouseData;
    std::uint32_t flags;
    std::uint32_t time;
    std::uintptr_t dwExtraInfo;
};

struct KbdllHookStruct {
    std::uint32_t vkCode;
    std::uint32_t scanCode;
    std::uint32_t flags;
    std::uint32_t time;
    std::uintptr_t dwExtraInfo;
};

// Set in a hook struct's flags for events that came from SendInput, which lets a hook tell
// injected input from the user's. The mouse and keyboard bits differ.
inline constexpr std::uint32_t llmhf_injected = 0x00000001;
inline constexpr std::uint32_t llkhf_injected = 0x00000010;

// With ridev_inputsink, hwndTarget must name a window. With ridev_remove, it must be null.
struct RawInputDevice {
    std::uint16_t usUsagePage;
    std::uint16_t usUsage;
    std::uint32_t dwFlags;
    Hwnd hwndTarget;
};

inline constexpr std::uint32_t ridev_remove = 0x00000001;
inline constexpr std::uint32_t ridev_inputsink = 0x00000100;
// GetRawInputData command that copies the whole record, header and data.
inline constexpr std::uint32_t rid_input = 0x10000003;
inline constexpr std::uint32_t rim_typemouse = 0;
inline constexpr std::uint32_t rim_typekeyboard = 1;

// dwSize is the byte size of the whole record, header included. dwType is rim_typemouse or
// rim_typekeyboard.
struct RawInputHeader {
    std::uint32_t dwType;
    std::uint32_t dwSize;
    Handle hDevice;
    Wparam wParam;
};

// RAWMOUSE; the reserved union word ulButtons is kept as its two halves.
struct RawMouse {
    std::uint16_t usFlags;
    std::uint16_t usReserved;
    std::uint16_t usButtonFlags;
    // A wheel delta arrives here as an unsigned word. Read it as std::int16_t to get its sign.
    std::uint16_t usButtonData;
    std::uint32_t ulRawButtons;
    // Motion since the last event when usFlags is mouse_move_relative. With mouse_move_absolute,
    // coordinates run over 0 to 65535.
    std::int32_t lLastX;
    std::int32_t lLastY;
    std::uint32_t ulExtraInformation;
};

// RAWINPUT of a mouse.
struct RawInputMouse {
    RawInputHeader header;
    RawMouse mouse;
};

inline constexpr std::uint16_t mouse_move_relative = 0x00;
inline constexpr std::uint16_t mouse_move_absolute = 0x01;
inline constexpr std::uint16_t mouse_virtual_desktop = 0x02;

// With mouseeventf_absolute, dx and dy run over 0 to 65535 across the primary screen, or the
// virtual desktop when mouseeventf_virtualdesk is also set. mouseData is a wheel delta or xbutton1
// or xbutton2.
struct MouseInput {
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t mouseData;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uintptr_t dwExtraInfo;
};

struct KeybdInput {
    std::uint16_t wVk;
    std::uint16_t wScan;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uintptr_t dwExtraInfo;
};

// type (input_mouse or input_keyboard) selects the union member. Pass sizeof(Input) as SendInput's
// size.
struct Input {
    std::uint32_t type;
    union {
        MouseInput mi;
        KeybdInput ki;
    };
};

inline constexpr std::uint32_t input_mouse = 0;
inline constexpr std::uint32_t input_keyboard = 1;

// MOUSEINPUT.dwFlags.
inline constexpr std::uint32_t mouseeventf_move = 0x0001;
inline constexpr std::uint32_t mouseeventf_leftdown = 0x0002;
inline constexpr std::uint32_t mouseeventf_leftup = 0x0004;
inline constexpr std::uint32_t mouseeventf_rightdown = 0x0008;
inline constexpr std::uint32_t mouseeventf_rightup = 0x0010;
inline constexpr std::uint32_t mouseeventf_middledown = 0x0020;
inline constexpr std::uint32_t mouseeventf_middleup = 0x0040;
inline constexpr std::uint32_t mouseeventf_xdown = 0x0080;
inline constexpr std::uint32_t mouseeventf_xup = 0x0100;
inline constexpr std::uint32_t mouseeventf_wheel = 0x0800;
inline constexpr std::uint32_t mouseeventf_hwheel = 0x1000;
inline constexpr std::uint32_t mouseeventf_virtualdesk = 0x4000;
inline constexpr std::uint32_t mouseeventf_absolute = 0x8000;

// KEYBDINPUT.dwFlags.
inline constexpr std::uint32_t keyeventf_keyup = 0x0002;

inline constexpr std::uint16_t xbutton1 = 1;
inline constexpr std::uint16_t xbutton2 = 2;

// These sizes hold only with 8-byte pointers. For example, Input is a 4-byte type, 4 bytes of
// padding, then a 32-byte MouseInput.
static_assert(sizeof(MsllHookStruct) == 32);
static_assert(sizeof(KbdllHookStruct) == 24);
static_assert(sizeof(RawInputDevice) == 16);
static_assert(sizeof(RawInputHeader) == 24);
static_assert(sizeof(RawInputMouse) == 48);
static_assert(sizeof(Input) == 40);

// GetSystemMetrics.
inline constexpr int sm_cxscreen = 0;
inline constexpr int sm_cyscreen = 1;
// The virtual screen's origin is negative when a monitor sits left of or above the primary. For
// example, a 1920-wide monitor on the left gives x = -1920.
inline constexpr int sm_xvirtualscreen = 76;
inline constexpr int sm_yvirtualscreen = 77;
inline constexpr int sm_cxvirtualscreen = 78;
inline constexpr int sm_cyvirtualscreen = 79;

// Virtual keys.
inline constexpr int vk_lbutton = 0x01;
inline constexpr int vk_rbutton = 0x02;
inline constexpr int vk_shift = 0x10;
inline constexpr int vk_snapshot = 0x2C;
inline constexpr int vk_lwin = 0x5B;
inline constexpr int vk_rwin = 0x5C;
inline constexpr int vk_f8 = 0x77;
inline constexpr int vk_lshift = 0xA0;
inline constexpr int vk_rshift = 0xA1;

class InputFacility {
  public:
    virtual ~InputFacility() = default;

    // Null on failure. Low-level hooks run on the installing thread while it takes its messages.
    virtual Hhook SetWindowsHookExW(int idHook, HookProc proc, Hinstance module, std::uint32_t threadId) = 0;
    // Nonzero on success. After this the hook procedure is no longer called.
    virtual int UnhookWindowsHookEx(Hhook hook) = 0;
    virtual Lresult CallNextHookEx(Hhook hook, int code, Wparam wParam, Lparam lParam) = 0;

    // size is sizeof(RawInputDevice). Registration is made for the calling process.
    virtual int RegisterRawInputDevices(RawInputDevice const* devices, std::uint32_t count,
                                        std::uint32_t size) = 0;
    // The bytes copied, or (std::uint32_t)-1 on failure.
    virtual std::uint32_t GetRawInputData(Hrawinput rawInput, std::uint32_t command, void* data,
                                          std::uint32_t* size, std::uint32_t headerSize) = 0;

    // The number of events inserted into the input stream.
    virtual std::uint32_t SendInput(std::uint32_t count, Input const* inputs, int size) = 0;

    // A null rectangle removes the clip.
    virtual int ClipCursor(Rect const* rect) = 0;
    // Gives the current clip, or the whole screen when none is set. Keep the result to restore it
    // after a ClipCursor.
    virtual int GetClipCursor(Rect* rect) = 0;
    virtual int SetCursorPos(int x, int y) = 0;
    virtual int GetCursorPos(Point* point) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    // The result is negative while the key is down at the time of the call.
    virtual std::int16_t GetAsyncKeyState(int key) = 0;
};

}  // namespace norv::platform
