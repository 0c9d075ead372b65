/*
 * Runs mouse capture on the thread-local input state. A left click on the mirror sets the virtual
 * cursor to the click point, clips the real cursor to the source rectangle and injects a move and
 * a left-down at the mapped point. While capture lasts, raw relative motion moves the virtual
 * cursor and sets pending_move, and the next mouse-hook call injects a single absolute move for
 * it. The mouse hook swallows real moves and replays buttons and wheels at the mapped point, and
 * it tags every injection so the program's own events can be told apart. Hooks and raw input post
 * release_capture_message rather than releasing directly, and the mirror's message handling then
 * calls release_capture.
 */
#include "input/mouse_capture.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "input/input_mapper.hpp"
#include "mapping/errors.hpp"
#include "mapping/sync.hpp"
#include "platform/platform.hpp"

namespace norv {

namespace {

using input_detail::state_slot;

// bit is the flag in InputMapperState::buttons; mouse_data names the X button for the shared X
// flags.
struct Button {
    std::uint8_t bit;
    std::uint32_t down_flag;
    std::uint32_t up_flag;
    std::uint32_t mouse_data;
};

// In the order their releases are injected.
constexpr std::array<Button, 5> buttons{{
    {button_bit::left, platform::mouseeventf_leftdown, platform::mouseeventf_leftup, 0},
    {button_bit::right, platform::mouseeventf_rightdown, platform::mouseeventf_rightup, 0},
    {button_bit::middle, platform::mouseeventf_middledown, platform::mouseeventf_middleup, 0},
    {button_bit::x1, platform::mouseeventf_xdown, platform::mouseeventf_xup, platform::xbutton1},
    {button_bit::x2, platform::mouseeventf_xdown, platform::mouseeventf_xup, platform::xbutton2},
}};

void write_warning(std::string const& text) {
    platform::console().WriteStd(platform::StdStream::error, "warning: " + text + "\n");
}

void capture_failed(std::string const& text) {
    write_warning("input capture failed: " + text);
}

// Clamps to 0..extent-1 with the extent taken as at least 1: on a width of 1920, -5 gives 0 and
// 2500 gives 1919, and an extent of 0 gives 0.
std::int32_t clamp_extent(std::int64_t value, std::int32_t extent) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::max(extent, 1) - 1));
}

std::int32_t width_of(InputMapperState const& state) {
    return state.transform.target.width;
}
std::int32_t height_of(InputMapperState const& state) {
    return state.transform.target.height;
}

// The virtual display's point under the virtual cursor; it always exists, as the cursor never leaves the
// transform's target.
platform::Point mapped_point(InputMapperState const& state) {
    auto const mapped = map_point(state.transform, state.cursor_x, state.cursor_y);
    if (!mapped) {
        // A failure here means the clamping rule was broken, and it is treated as fatal.
        fatal_fault("captured cursor is clamped inside the target transform");
    }
    return {mapped->x, mapped->y};
}

bool inject_mouse_event(std::uint32_t flag, std::uint32_t mouse_data, platform::Point point,
                        std::uint64_t tag) {
    // The screen metrics are read again on every injection.
    platform::Point const absolute = to_absolute_coordinates(point.x, point.y);
    platform::Input input{};
    input.type = platform::input_mouse;
    input.mi.dx = absolute.x;
    input.mi.dy = absolute.y;
    input.mi.mouseData = mouse_data;
    // Absolute together with virtual-desk makes 0..65535 span the whole virtual screen rather than
    // only the primary display.
    input.mi.dwFlags = flag | platform::mouseeventf_absolute | platform::mouseeventf_virtualdesk;
    input.mi.time = 0;
    // The tag lets the mouse hook and the raw-input handler recognise this event as the program's
    // own.
    input.mi.dwExtraInfo = static_cast<std::uintptr_t>(tag);
    // SendInput returns how many events it inserted, so 1 means this event went in.
    return platform::input().SendInput(1, &input, sizeof input) == 1;
}

void post_release(platform::Hwnd mirror_window, platform::Lparam reason) {
    // Posting defers the release to the mirror's message handling instead of running it inside a
    // hook or input callback.
    platform::window_classes().PostMessageW(mirror_window, release_capture_message, 0, reason);
}

void begin_capture(platform::Lparam lParam) {
    auto& slot = state_slot();
    if (!slot) {
        capture_failed("input mapper is not initialized");
        return;
    }
    // The low word of lParam is x and the high word is y, each sign-extended through int16; 0xFFFF
    // becomes -1, which the clamp then turns into 0.
    auto const x = static_cast<std::int16_t>(static_cast<std::uint32_t>(lParam) & 0xFFFF);
    auto const y = static_cast<std::int16_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
    slot->cursor_x = clamp_extent(x, width_of(*slot));
    slot->cursor_y = clamp_extent(y, height_of(*slot));
    platform::Point const point = mapped_point(*slot);
    platform::Rect const source = slot->source_rect;
    std::uint64_t const tag = slot->injection_tag;

    // The clip is applied before any injection, and a clip failure leaves capture off.
    if (platform::input().ClipCursor(&source) == 0) {
        capture_failed("ClipCursor failed: " + HresultError::from_last_error().display());
        return;
    }
    // Because of short-circuiting, the left-down is injected only after the move has succeeded.
    bool const injected = inject_mouse_event(platform::mouseeventf_move, 0, point, tag) &&
                          inject_mouse_event(platform::mouseeventf_leftdown, 0, point, tag);
    if (!injected) {
        // The error is read before restore_cursor_clip can overwrite it; the clip is lifted again
        // so a failed start leaves the cursor free.
        HresultError const error = HresultError::from_last_error();
        restore_cursor_clip();
        capture_failed("SendInput failed: " + error.display() +
                       " (the source may run at a higher integrity level)");
        return;
    }
    auto& after = state_slot();
    // The slot is checked again before capture is marked; the left bit records the injected down
    // so that a later release injects its up.
    if (after) {
        after->captured = true;
        after->buttons = static_cast<std::uint8_t>(after->buttons | button_bit::left);
    }
}

void handle_raw_input(platform::Lparam lParam) {
    platform::RawInputMouse raw{};
    // size is passed in and updated; a result of -1 or fewer bytes than a full mouse record ends
    // capture.
    std::uint32_t size = sizeof raw;
    std::uint32_t const got =
        platform::input().GetRawInputData(reinterpret_cast<platform::Hrawinput>(lParam), platform::rid_input,
                                          &raw, &size, sizeof(platform::RawInputHeader));
    if (got == static_cast<std::uint32_t>(-1) || got < sizeof raw) {
        write_warning("raw mouse input failed: GetRawInputData returned " + std::to_string(got) + " bytes");
        release_capture();
        return;
    }
    if (raw.header.dwType != platform::rim_typemouse) {
        return;
    }
    auto& slot = state_slot();
    // Motion is ignored outside capture, so the virtual cursor moves only while captured.
    if (!slot || !slot->captured) {
        return;
    }
    // The program's own injected events come back as raw input too (absolute, without a device): they are
    // neither user motion nor foreign absolute input.
    if (raw.mouse.ulExtraInformation == static_cast<std::uint32_t>(slot->injection_tag)) {
        return;
    }
    // Absolute motion cannot be applied to the relative virtual cursor, so it ends capture.
    if ((raw.mouse.usFlags & platform::mouse_move_absolute) != 0) {
        post_release(slot->mirror_window, release_reason::absolute_input);
        return;
    }
    // The delta is added in 64 bits and then clamped: a cursor at 1910 moved by +25 on a width of
    // 1920 ends at 1919.
    slot->cursor_x =
        clamp_extent(static_cast<std::int64_t>(slot->cursor_x) + raw.mouse.lLastX, width_of(*slot));
    slot->cursor_y =
        clamp_extent(static_cast<std::int64_t>(slot->cursor_y) + raw.mouse.lLastY, height_of(*slot));
    // Motion is only recorded here; flush_pending_move injects it, so several raw packets can
    // merge into one move.
    slot->pending_move = true;
}

void handle_release_message(platform::Lparam reason) {
    release_capture();
    // Capture is released before the warning is printed; the key reason and unknown reasons print
    // nothing.
    switch (reason) {
        case release_reason::send_input_rejected:
            write_warning("input capture released because SendInput was rejected (possibly UIPI)");
            break;
        case release_reason::foreign_injection:
            write_warning("input capture released after foreign injected mouse input");
            break;
        case release_reason::absolute_input:
            write_warning("absolute mouse/touch/pen input is not supported during capture");
            break;
        default:
            break;
    }
}

platform::Lresult pass_on(int nCode, platform::Wparam wParam, platform::Lparam lParam) {
    return platform::input().CallNextHookEx(nullptr, nCode, wParam, lParam);
}

bool key_down(int vk) {
    // The high bit of GetAsyncKeyState is set while the key is down.
    return (static_cast<std::uint16_t>(platform::input().GetAsyncKeyState(vk)) & 0x8000U) != 0;
}

}  // namespace

platform::Point to_absolute_coordinates(std::int32_t x, std::int32_t y) {
    auto& input = platform::input();
    std::int32_t const vx = input.GetSystemMetrics(platform::sm_xvirtualscreen);
    std::int32_t const vy = input.GetSystemMetrics(platform::sm_yvirtualscreen);
    std::int32_t const cw = std::max(input.GetSystemMetrics(platform::sm_cxvirtualscreen), 1);
    std::int32_t const ch = std::max(input.GetSystemMetrics(platform::sm_cyvirtualscreen), 1);
    auto normalise = [](std::int32_t value, std::int32_t origin, std::int32_t extent) {
        // The subtraction is done in unsigned arithmetic, so a large difference wraps instead of
        // overflowing signed int.
        auto const offset =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(origin));
        // Dividing by extent-1 puts the last pixel at 65535: with origin 0 and a width of 1920,
        // x=1919 gives 65535 and x=960 gives 32784; points off the screen are clamped into
        // 0..65535.
        std::int64_t const scaled = static_cast<std::int64_t>(offset) * 65535 / std::max(extent - 1, 1);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 0, 65535));
    };
    return {normalise(x, vx, cw), normalise(y, vy, ch)};
}

bool handle_mirror_input_message(std::uint32_t message, platform::Lparam lParam) {
    switch (message) {
        case platform::wm_input:
            handle_raw_input(lParam);
            return true;
        case platform::wm_lbuttondown:
            begin_capture(lParam);
            return true;
        case release_capture_message:
            handle_release_message(lParam);
            return true;
        default:
            return false;
    }
}

void flush_pending_move() {
    auto& slot = state_slot();
    if (!slot || !slot->captured || !slot->pending_move) {
        return;
    }
    // The flag is cleared before injecting, so a failed move is not retried and ends capture
    // instead.
    slot->pending_move = false;
    platform::Point const point = mapped_point(*slot);
    std::uint64_t const tag = slot->injection_tag;
    platform::Hwnd const mirror = slot->mirror_window;
    if (!inject_mouse_event(platform::mouseeventf_move, 0, point, tag)) {
        post_release(mirror, release_reason::send_input_rejected);
    }
}

platform::Lresult mouse_hook_proc(int nCode, platform::Wparam wParam, platform::Lparam lParam) {
    // A negative code must be passed on without any processing.
    if (nCode < 0) {
        return pass_on(nCode, wParam, lParam);
    }
    // Every mouse hook call, including the real moves it swallows, first injects the accumulated
    // raw motion.
    flush_pending_move();
    auto& slot = state_slot();
    if (!slot) {
        return pass_on(nCode, wParam, lParam);
    }
    bool const captured = slot->captured;
    std::uint64_t const tag = slot->injection_tag;
    platform::Hwnd const mirror = slot->mirror_window;
    platform::Point const point = mapped_point(*slot);
    auto const& event = *reinterpret_cast<platform::MsllHookStruct const*>(lParam);

    // The program's own injections pass through untouched.
    if (event.dwExtraInfo == static_cast<std::uintptr_t>(tag)) {
        return pass_on(nCode, wParam, lParam);
    }
    // Any other injected mouse input ends capture, though the event itself is still passed on.
    if ((event.flags & platform::llmhf_injected) != 0) {
        if (captured) {
            post_release(mirror, release_reason::foreign_injection);
        }
        return pass_on(nCode, wParam, lParam);
    }
    if (!captured) {
        return pass_on(nCode, wParam, lParam);
    }

    std::uint32_t flag = 0;
    std::uint32_t mouse_data = 0;
    std::uint8_t bit = 0;
    bool press = false;
    switch (wParam) {
        case platform::wm_mousemove:
            // Real moves are swallowed; the cursor follows raw motion instead.
            return 1;
        case platform::wm_lbuttondown:
            flag = platform::mouseeventf_leftdown, bit = button_bit::left, press = true;
            break;
        case platform::wm_lbuttonup:
            flag = platform::mouseeventf_leftup, bit = button_bit::left;
            break;
        case platform::wm_rbuttondown:
            flag = platform::mouseeventf_rightdown, bit = button_bit::right, press = true;
            break;
        case platform::wm_rbuttonup:
            flag = platform::mouseeventf_rightup, bit = button_bit::right;
            break;
        case platform::wm_mbuttondown:
            flag = platform::mouseeventf_middledown, bit = button_bit::middle, press = true;
            break;
        case platform::wm_mbuttonup:
            flag = platform::mouseeventf_middleup, bit = button_bit::middle;
            break;
        case platform::wm_xbuttondown:
        case platform::wm_xbuttonup: {
            press = wParam == platform::wm_xbuttondown;
            flag = press ? platform::mouseeventf_xdown : platform::mouseeventf_xup;
            // The high word of mouseData is the X button number; any value other than 1 or 2
            // leaves bit at 0, so the button mask is not changed.
            mouse_data = (event.mouseData >> 16) & 0xFFFF;
            bit = mouse_data == 1 ? button_bit::x1 : mouse_data == 2 ? button_bit::x2 : 0;
            break;
        }
        case platform::wm_mousewheel:
        case platform::wm_mousehwheel:
            flag = wParam == platform::wm_mousewheel ? platform::mouseeventf_wheel
                                                     : platform::mouseeventf_hwheel;
            // The wheel delta is the signed high word, sign-extended to 32 bits: 0xFF88 becomes
            // -120, stored as 0xFFFFFF88.
            mouse_data = static_cast<std::uint32_t>(static_cast<std::int32_t>(
                static_cast<std::int16_t>(static_cast<std::uint16_t>((event.mouseData >> 16) & 0xFFFF))));
            break;
        default:
            return pass_on(nCode, wParam, lParam);
    }
    // The mask changes only when the injection succeeds; either way the real event is swallowed.
    if (inject_mouse_event(flag, mouse_data, point, tag)) {
        if (bit != 0) {
            update_button_mask(press, bit);
        }
    } else {
        post_send_input_rejected(mirror);
    }
    return 1;
}

platform::Lresult keyboard_hook_proc(int nCode, platform::Wparam wParam, platform::Lparam lParam) {
    if (nCode < 0) {
        return pass_on(nCode, wParam, lParam);
    }
    auto& slot = state_slot();
    if (!slot) {
        return pass_on(nCode, wParam, lParam);
    }
    auto const& event = *reinterpret_cast<platform::KbdllHookStruct const*>(lParam);
    std::uint32_t const vk = event.vkCode;
    // System-key messages are included, so key combinations with Alt are covered too.
    bool const key_up = wParam == platform::wm_keyup || wParam == platform::wm_syskeyup;
    // Checked whether or not capture is on, because the release triggered by F8 down has already
    // cleared captured when F8 up arrives.
    if (vk == platform::vk_f8 && slot->swallow_f8_up && key_up) {
        slot->swallow_f8_up = false;
        return 1;
    }
    bool const key_down_message = wParam == platform::wm_keydown || wParam == platform::wm_syskeydown;
    if (!slot->captured || !key_down_message) {
        return pass_on(nCode, wParam, lParam);
    }
    platform::Hwnd const mirror = slot->mirror_window;
    switch (vk) {
        // PrintScreen and Win+Shift+S end capture, but the key itself still goes on to the system.
        case platform::vk_snapshot:
            post_release(mirror, release_reason::key);
            break;
        case 0x53:  // S
            if ((key_down(platform::vk_lwin) || key_down(platform::vk_rwin)) &&
                (key_down(platform::vk_lshift) || key_down(platform::vk_rshift))) {
                post_release(mirror, release_reason::key);
            }
            break;
        case platform::vk_f8:
            // F8 down is swallowed, and its key-up is marked so that it is swallowed too.
            slot->swallow_f8_up = true;
            post_release(mirror, release_reason::key);
            return 1;
        default:
            break;
    }
    return pass_on(nCode, wParam, lParam);
}

void release_capture() {
    auto& slot = state_slot();
    // Does nothing when capture is not on, so repeated release requests are harmless.
    if (!slot || !slot->captured) {
        return;
    }
    slot->captured = false;
    // The held buttons are taken and zeroed; a button-up is injected for each one in table order,
    // and their results are ignored.
    std::uint8_t const held = std::exchange(slot->buttons, std::uint8_t{0});
    slot->pending_move = false;
    platform::Point const point = mapped_point(*slot);
    // The real cursor goes to the mirror point under the virtual cursor, given by the target's
    // origin plus the virtual cursor.
    std::int64_t const x = static_cast<std::int64_t>(slot->target_rect.left) + slot->cursor_x;
    std::int64_t const y = static_cast<std::int64_t>(slot->target_rect.top) + slot->cursor_y;
    std::uint64_t const tag = slot->injection_tag;

    for (Button const& button : buttons) {
        if ((held & button.bit) != 0) {
            inject_mouse_event(button.up_flag, button.mouse_data, point, tag);
        }
    }
    // The clip is restored before SetCursorPos, so the new position is not confined to the source
    // rectangle.
    restore_cursor_clip();
    auto clamp_i32 = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
    };
    platform::input().SetCursorPos(clamp_i32(x), clamp_i32(y));
}

void restore_cursor_clip() {
    auto const& slot = state_slot();
    if (!slot) {
        return;
    }
    // No rectangle passed to ClipCursor removes the clip entirely.
    if (slot->clip_was_unrestricted) {
        platform::input().ClipCursor(nullptr);
    } else {
        platform::Rect const saved = slot->saved_clip;
        platform::input().ClipCursor(&saved);
    }
}

void post_send_input_rejected(platform::Hwnd mirror_window) {
    post_release(mirror_window, release_reason::send_input_rejected);
}

}  // namespace norv
