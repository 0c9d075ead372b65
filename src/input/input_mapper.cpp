/*
 * Sets up and tears down the mirror's input mapping for the calling thread. start_input_mapper
 * checks both rectangles, builds the transform from the mirror's client area to the source
 * rectangle, draws a random injection tag and records the cursor clip in force. It then registers
 * raw mouse input and both low-level hooks, undoing earlier registrations when a later step fails,
 * and writes the thread-local slot only once every step has succeeded. stop_input_mapper releases
 * capture while the state still exists, then empties the slot and removes what start installed.
 * The capture code reads and changes the same slot through state_slot.
 */
#include "input/input_mapper.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "input/mouse_capture.hpp"
#include "mapping/errors.hpp"
#include "platform/platform.hpp"
#include "platform/random.hpp"

namespace norv {

namespace input_detail {

std::optional<InputMapperState>& state_slot() {
    // Each thread has its own slot, so only code running on the thread that called
    // start_input_mapper sees this state.
    thread_local std::optional<InputMapperState> slot;
    return slot;
}

}  // namespace input_detail

namespace {

using input_detail::state_slot;

// to - from when to > from (saturating at the i32 limit), else the extent text.
std::expected<std::int32_t, std::string> extent(std::int32_t from, std::int32_t to) {
    // An empty or inverted range is refused, e.g. 10..10 gives "invalid rectangle extent 10..10".
    if (to <= from) {
        return std::unexpected("invalid rectangle extent " + std::to_string(from) + ".." +
                               std::to_string(to));
    }
    // Subtracting in 64 bits avoids overflow: from = -2147483648 and to = 2147483647 gives
    // 4294967295, which is then clamped to 2147483647.
    std::int64_t const difference = static_cast<std::int64_t>(to) - from;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(difference, std::numeric_limits<std::int32_t>::max()));
}

struct Extents {
    std::int32_t width;
    std::int32_t height;
};

// Width is checked before height, and the first failing side's text is the result.
std::expected<Extents, std::string> extents(platform::Rect const& rect) {
    auto const width = extent(rect.left, rect.right);
    if (!width) {
        return std::unexpected(width.error());
    }
    auto const height = extent(rect.top, rect.bottom);
    if (!height) {
        return std::unexpected(height.error());
    }
    return Extents{*width, *height};
}

std::expected<std::uint64_t, std::string> random_tag() {
    std::uint8_t bytes[8] = {};
    // Uses a null algorithm handle with the system-preferred generator flag; a negative status is
    // a failure.
    std::int32_t const status = platform::random().BCryptGenRandom(nullptr, bytes, sizeof bytes,
                                                                   platform::bcrypt_use_system_preferred_rng);
    if (status < 0) {
        char text[48];
        // A negative status prints as its 32-bit two's-complement value in hex.
        std::snprintf(text, sizeof text, "BCryptGenRandom failed: 0x%08x", static_cast<unsigned>(status));
        return std::unexpected(std::string(text));
    }
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    // Setting the low bit keeps the tag odd and non-zero, so an event whose extra info is 0 can
    // never match it in the own-event checks.
    return value | 1U;
}

std::string os_error_text(char const* what) {
    // Reads the thread's last error at once, before any later call can overwrite it.
    return std::string(what) + HresultError::from_last_error().display();
}

// Builds the mouse-hook failure text from the thread's last error, then undoes the raw-input registration.
std::string mouse_hook_error() {
    // The error text is built before the unregister call, which could change the last error.
    std::string text = os_error_text("SetWindowsHookExW(mouse) failed: ");
    unregister_raw_mouse_input();
    return text;
}

void install_input_state(InputMapperState state) {
    state_slot() = std::move(state);
}

}  // namespace

InputResult register_raw_mouse_input(platform::Hwnd target, std::uint32_t flags) {
    // Usage page 1, usage 2 is the HID generic-desktop mouse.
    platform::RawInputDevice const device{1, 2, flags, target};
    if (platform::input().RegisterRawInputDevices(&device, 1, sizeof device) == 0) {
        return std::unexpected(os_error_text("RegisterRawInputDevices(mouse) failed: "));
    }
    return {};
}

void unregister_raw_mouse_input() {
    (void)register_raw_mouse_input(nullptr, platform::ridev_remove);
}

InputResult start_input_mapper(platform::Hwnd mirror_window, platform::Rect target_rect,
                               platform::Rect source_rect, platform::Hinstance module) {
    auto const target = extents(target_rect);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto const source = extents(source_rect);
    if (!source) {
        return std::unexpected(source.error());
    }
    // Maps mirror client coordinates (origin 0,0, the target's size) onto the source rectangle in
    // desktop coordinates, without rotation.
    auto transform = build_rect_transform({0, 0, target->width, target->height},
                                          {source_rect.left, source_rect.top, source->width, source->height},
                                          Rotation::Deg0);
    if (!transform) {
        return std::unexpected("input geometry is invalid: " + transform.error());
    }
    auto const tag = random_tag();
    if (!tag) {
        return std::unexpected(tag.error());
    }
    auto& input = platform::input();
    platform::Rect saved_clip{};
    // Read before anything is registered, so this failure needs no undo.
    if (input.GetClipCursor(&saved_clip) == 0) {
        return std::unexpected(os_error_text("GetClipCursor failed: "));
    }
    std::int32_t const vx = input.GetSystemMetrics(platform::sm_xvirtualscreen);
    std::int32_t const vy = input.GetSystemMetrics(platform::sm_yvirtualscreen);
    // The extents are kept at 1 or more, and the sums are done in 64 bits so that vx + cx cannot
    // overflow.
    std::int64_t const cx = std::max(input.GetSystemMetrics(platform::sm_cxvirtualscreen), 1);
    std::int64_t const cy = std::max(input.GetSystemMetrics(platform::sm_cyvirtualscreen), 1);
    // A clip equal to the whole virtual screen counts as no clip, so restore_cursor_clip lifts the
    // clip instead of reapplying this rectangle.
    bool const unrestricted = saved_clip.left == vx && saved_clip.top == vy &&
                              static_cast<std::int64_t>(saved_clip.right) == vx + cx &&
                              static_cast<std::int64_t>(saved_clip.bottom) == vy + cy;

    // With the input-sink flag the mirror receives raw mouse input even when it is not in the
    // foreground.
    if (auto registered = register_raw_mouse_input(mirror_window, platform::ridev_inputsink); !registered) {
        return registered;
    }
    platform::Hhook const mouse_hook =
        input.SetWindowsHookExW(platform::wh_mouse_ll, &mouse_hook_proc, module, 0);
    if (mouse_hook == nullptr) {
        return std::unexpected(mouse_hook_error());
    }
    platform::Hhook const keyboard_hook =
        input.SetWindowsHookExW(platform::wh_keyboard_ll, &keyboard_hook_proc, module, 0);
    if (keyboard_hook == nullptr) {
        // Text first, then undo in reverse order of installation.
        std::string text = os_error_text("SetWindowsHookExW(keyboard) failed: ");
        input.UnhookWindowsHookEx(mouse_hook);
        unregister_raw_mouse_input();
        return std::unexpected(std::move(text));
    }

    InputMapperState state;
    state.target_rect = target_rect;
    state.source_rect = source_rect;
    state.saved_clip = saved_clip;
    state.clip_was_unrestricted = unrestricted;
    state.injection_tag = *tag;
    state.mirror_window = mirror_window;
    state.mouse_hook = mouse_hook;
    state.keyboard_hook = keyboard_hook;
    state.transform = *transform;
    // The virtual cursor starts at the centre: width 1920 gives 960, and width 1 gives 0.
    state.cursor_x = target->width < 2 ? 0 : target->width / 2;
    state.cursor_y = target->height < 2 ? 0 : target->height / 2;
    // Written last, so any earlier failure leaves the slot as it was.
    install_input_state(state);
    return {};
}

void stop_input_mapper() {
    // release_capture needs the state to inject button-ups and restore the clip, so it runs before
    // the state is taken.
    release_capture();
    // The slot is emptied before the hooks are removed, so any hook call after this point finds no
    // state and passes the event on.
    std::optional<InputMapperState> taken = std::exchange(state_slot(), std::nullopt);
    if (taken) {
        platform::input().UnhookWindowsHookEx(taken->mouse_hook);
        platform::input().UnhookWindowsHookEx(taken->keyboard_hook);
    }
    // Runs even when no state existed.
    unregister_raw_mouse_input();
}

void update_button_mask(bool set, std::uint8_t mask) {
    auto& slot = state_slot();
    if (!slot) {
        return;
    }
    if (set) {
        slot->buttons = static_cast<std::uint8_t>(slot->buttons | mask);
    } else {
        slot->buttons = static_cast<std::uint8_t>(slot->buttons & ~mask);
    }
}

std::optional<InputMapperState> current_input_state() {
    // Returns a copy; changes to it do not reach the slot.
    return state_slot();
}

}  // namespace norv
