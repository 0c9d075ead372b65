// Low-level hooks, raw input, SendInput, the cursor, system metrics and the key state.
#include <windows.h>

#include <cstddef>
#include <type_traits>

#include "platform/input.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// INPUT is pinned at 40 bytes with mi and ki at its offsets, and Input must match. SendInput reads
// the caller's array as INPUT elements, stepping by the size argument.
static_assert(sizeof(Input) == sizeof(INPUT) && sizeof(Input) == 40);
static_assert(offsetof(Input, mi) == offsetof(INPUT, mi) && offsetof(Input, ki) == offsetof(INPUT, ki));
static_assert(sizeof(MouseInput) == sizeof(MOUSEINPUT));
static_assert(offsetof(MouseInput, dy) == offsetof(MOUSEINPUT, dy));
static_assert(offsetof(MouseInput, mouseData) == offsetof(MOUSEINPUT, mouseData));
static_assert(offsetof(MouseInput, dwFlags) == offsetof(MOUSEINPUT, dwFlags));
static_assert(offsetof(MouseInput, time) == offsetof(MOUSEINPUT, time));
static_assert(offsetof(MouseInput, dwExtraInfo) == offsetof(MOUSEINPUT, dwExtraInfo));
static_assert(sizeof(KeybdInput) == sizeof(KEYBDINPUT));
static_assert(offsetof(KeybdInput, dwFlags) == offsetof(KEYBDINPUT, dwFlags));
static_assert(offsetof(KeybdInput, dwExtraInfo) == offsetof(KEYBDINPUT, dwExtraInfo));
// RawInputHeader is pinned to RAWINPUTHEADER's 24 bytes and layout. Packets that GetRawInputData
// writes can then be read through the project's types.
static_assert(sizeof(RawInputHeader) == sizeof(RAWINPUTHEADER) && sizeof(RawInputHeader) == 24);
static_assert(offsetof(RawInputHeader, dwSize) == offsetof(RAWINPUTHEADER, dwSize));
static_assert(offsetof(RawInputHeader, hDevice) == offsetof(RAWINPUTHEADER, hDevice));
static_assert(offsetof(RawInputHeader, wParam) == offsetof(RAWINPUTHEADER, wParam));
static_assert(sizeof(RawMouse) == sizeof(RAWMOUSE));
static_assert(offsetof(RawMouse, usButtonFlags) == offsetof(RAWMOUSE, usButtonFlags));
static_assert(offsetof(RawMouse, usButtonData) == offsetof(RAWMOUSE, usButtonData));
static_assert(offsetof(RawMouse, ulRawButtons) == offsetof(RAWMOUSE, ulRawButtons));
static_assert(offsetof(RawMouse, lLastX) == offsetof(RAWMOUSE, lLastX));
static_assert(offsetof(RawMouse, lLastY) == offsetof(RAWMOUSE, lLastY));
static_assert(offsetof(RawMouse, ulExtraInformation) == offsetof(RAWMOUSE, ulExtraInformation));
// RawInputMouse is checked against the offset of data.mouse inside RAWINPUT, not against
// RAWINPUT's whole size. The project's type holds only the mouse case, at 48 bytes.
static_assert(sizeof(RawInputMouse) == 48 &&
              offsetof(RawInputMouse, mouse) == offsetof(RAWINPUT, data.mouse));
static_assert(sizeof(RawInputDevice) == sizeof(RAWINPUTDEVICE));
static_assert(offsetof(RawInputDevice, dwFlags) == offsetof(RAWINPUTDEVICE, dwFlags));
static_assert(offsetof(RawInputDevice, hwndTarget) == offsetof(RAWINPUTDEVICE, hwndTarget));
// A low-level hook receives these structures through its lParam. Matching layouts let a project
// hook read them as MsllHookStruct and KbdllHookStruct.
static_assert(sizeof(MsllHookStruct) == sizeof(MSLLHOOKSTRUCT));
static_assert(offsetof(MsllHookStruct, mouseData) == offsetof(MSLLHOOKSTRUCT, mouseData));
static_assert(offsetof(MsllHookStruct, flags) == offsetof(MSLLHOOKSTRUCT, flags));
static_assert(offsetof(MsllHookStruct, time) == offsetof(MSLLHOOKSTRUCT, time));
static_assert(offsetof(MsllHookStruct, dwExtraInfo) == offsetof(MSLLHOOKSTRUCT, dwExtraInfo));
static_assert(sizeof(KbdllHookStruct) == sizeof(KBDLLHOOKSTRUCT));
static_assert(offsetof(KbdllHookStruct, scanCode) == offsetof(KBDLLHOOKSTRUCT, scanCode));
static_assert(offsetof(KbdllHookStruct, flags) == offsetof(KBDLLHOOKSTRUCT, flags));
static_assert(offsetof(KbdllHookStruct, dwExtraInfo) == offsetof(KBDLLHOOKSTRUCT, dwExtraInfo));
static_assert(sizeof(Point) == sizeof(POINT) && sizeof(Rect) == sizeof(RECT));
// HookProc must be exactly the system's HOOKPROC. SetWindowsHookExW can then hand the caller's
// function to the system with no cast.
static_assert(std::is_same_v<HookProc, HOOKPROC>);

// Every hook, raw-input, SendInput, metric and virtual-key constant must equal the system's.
// Callers then build flags and compare results with the project's names and pass them through
// unchanged.
static_assert(wh_keyboard_ll == WH_KEYBOARD_LL && wh_mouse_ll == WH_MOUSE_LL && hc_action == HC_ACTION);
static_assert(llmhf_injected == LLMHF_INJECTED && llkhf_injected == LLKHF_INJECTED);
static_assert(ridev_remove == RIDEV_REMOVE && ridev_inputsink == RIDEV_INPUTSINK && rid_input == RID_INPUT);
static_assert(rim_typemouse == RIM_TYPEMOUSE && rim_typekeyboard == RIM_TYPEKEYBOARD);
static_assert(mouse_move_relative == MOUSE_MOVE_RELATIVE && mouse_move_absolute == MOUSE_MOVE_ABSOLUTE &&
              mouse_virtual_desktop == MOUSE_VIRTUAL_DESKTOP);
static_assert(input_mouse == INPUT_MOUSE && input_keyboard == INPUT_KEYBOARD);
static_assert(mouseeventf_move == MOUSEEVENTF_MOVE && mouseeventf_leftdown == MOUSEEVENTF_LEFTDOWN &&
              mouseeventf_leftup == MOUSEEVENTF_LEFTUP);
static_assert(mouseeventf_rightdown == MOUSEEVENTF_RIGHTDOWN && mouseeventf_rightup == MOUSEEVENTF_RIGHTUP);
static_assert(mouseeventf_middledown == MOUSEEVENTF_MIDDLEDOWN &&
              mouseeventf_middleup == MOUSEEVENTF_MIDDLEUP);
static_assert(mouseeventf_xdown == MOUSEEVENTF_XDOWN && mouseeventf_xup == MOUSEEVENTF_XUP);
static_assert(mouseeventf_wheel == MOUSEEVENTF_WHEEL && mouseeventf_hwheel == MOUSEEVENTF_HWHEEL);
static_assert(mouseeventf_virtualdesk == MOUSEEVENTF_VIRTUALDESK &&
              mouseeventf_absolute == MOUSEEVENTF_ABSOLUTE);
static_assert(keyeventf_keyup == KEYEVENTF_KEYUP && xbutton1 == XBUTTON1 && xbutton2 == XBUTTON2);
static_assert(sm_cxscreen == SM_CXSCREEN && sm_cyscreen == SM_CYSCREEN);
static_assert(sm_xvirtualscreen == SM_XVIRTUALSCREEN && sm_yvirtualscreen == SM_YVIRTUALSCREEN &&
              sm_cxvirtualscreen == SM_CXVIRTUALSCREEN && sm_cyvirtualscreen == SM_CYVIRTUALSCREEN);
static_assert(vk_lbutton == VK_LBUTTON && vk_rbutton == VK_RBUTTON && vk_shift == VK_SHIFT);
static_assert(vk_snapshot == VK_SNAPSHOT && vk_lwin == VK_LWIN && vk_rwin == VK_RWIN && vk_f8 == VK_F8);
static_assert(vk_lshift == VK_LSHIFT && vk_rshift == VK_RSHIFT);

class Win32Input final : public InputFacility {
  public:
    Hhook SetWindowsHookExW(int idHook, HookProc proc, Hinstance module, std::uint32_t threadId) override {
        // The result is the system's hook handle in the project's type, and null when installing
        // fails. The caller later gives it to UnhookWindowsHookEx and CallNextHookEx.
        return ::SetWindowsHookExW(idHook, proc, static_cast<HINSTANCE>(module), threadId);
    }

    int UnhookWindowsHookEx(Hhook hook) override { return ::UnhookWindowsHookEx(static_cast<HHOOK>(hook)); }

    Lresult CallNextHookEx(Hhook hook, int code, Wparam wParam, Lparam lParam) override {
        // The next hook's result comes back unchanged, so a hook procedure can return it as its
        // own result.
        return ::CallNextHookEx(static_cast<HHOOK>(hook), code, wParam, lParam);
    }

    int RegisterRawInputDevices(RawInputDevice const* devices, std::uint32_t count,
                                std::uint32_t size) override {
        // The size argument passes straight through, and the system compares it with
        // RAWINPUTDEVICE's size. The layout checks above keep the project's array readable as
        // RAWINPUTDEVICE elements.
        return ::RegisterRawInputDevices(reinterpret_cast<RAWINPUTDEVICE const*>(devices), count, size);
    }

    std::uint32_t GetRawInputData(Hrawinput rawInput, std::uint32_t command, void* data, std::uint32_t* size,
                                  std::uint32_t headerSize) override {
        // The size is in-out: the system reads the buffer capacity from it and writes back a byte
        // count. It goes through a local UINT and is copied back whatever the result. Example:
        // with null data and *size 0, *size comes back as the packet size, so the caller can
        // allocate that much and call again.
        UINT in_out = *size;
        UINT const result =
            ::GetRawInputData(static_cast<HRAWINPUT>(rawInput), command, data, &in_out, headerSize);
        *size = in_out;
        return result;
    }

    std::uint32_t SendInput(std::uint32_t count, Input const* inputs, int size) override {
        // The system's signature takes a non-const INPUT pointer, so the const is cast away on the
        // way through. The result is the number of events the system inserted.
        return ::SendInput(count, const_cast<INPUT*>(reinterpret_cast<INPUT const*>(inputs)), size);
    }

    // A null rect passes through as null, which ClipCursor takes as freeing the cursor from any
    // confinement.
    int ClipCursor(Rect const* rect) override { return ::ClipCursor(reinterpret_cast<RECT const*>(rect)); }

    int GetClipCursor(Rect* rect) override { return ::GetClipCursor(reinterpret_cast<RECT*>(rect)); }

    int SetCursorPos(int x, int y) override { return ::SetCursorPos(x, y); }

    int GetCursorPos(Point* point) override { return ::GetCursorPos(reinterpret_cast<POINT*>(point)); }

    int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

    // The top bit of the 16-bit result is set while the key is down, which makes the value
    // negative as std::int16_t.
    std::int16_t GetAsyncKeyState(int key) override { return ::GetAsyncKeyState(key); }
};

}  // namespace

// One Win32Input is built on the first call and shared by all callers for the life of the process.
InputFacility& input_facility() {
    static Win32Input instance;
    return instance;
}

}  // namespace norv::platform::win32
