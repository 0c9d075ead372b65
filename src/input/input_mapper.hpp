// The mirror's input mapper: the per-thread state that mouse capture works on, and how it is set up and torn
// down. Everything here runs on the thread that owns the mirror window; the state is thread-local and takes
// no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "geometry/rect_transform.hpp"
#include "platform/input.hpp"
#include "platform/window_classes.hpp"

namespace norv {

using InputResult = std::expected<void, std::string>;

// Bits of InputMapperState::buttons.
namespace button_bit {
inline constexpr std::uint8_t left = 1;
inline constexpr std::uint8_t right = 2;
inline constexpr std::uint8_t middle = 4;
inline constexpr std::uint8_t x1 = 8;
inline constexpr std::uint8_t x2 = 16;
}  // namespace button_bit

struct InputMapperState {
    platform::Rect target_rect{};  // the physical display, which the mirror covers exactly
    platform::Rect source_rect{};  // the virtual display; the cursor's clip during capture
    platform::Rect saved_clip{};   // the clip in force when the mapper started
    bool clip_was_unrestricted = false;
    std::int32_t cursor_x = 0;  // the virtual cursor, in mirror client coordinates
    std::int32_t cursor_y = 0;
    std::uint64_t injection_tag = 0;  // dwExtraInfo of every injected event; odd, never 0
    platform::Hwnd mirror_window = nullptr;
    platform::Hhook mouse_hook = nullptr;
    platform::Hhook keyboard_hook = nullptr;
    RectTransform transform{};
    std::uint8_t buttons = 0;  // injected down and not yet injected up
    bool pending_move = false;
    bool captured = false;
    bool swallow_f8_up = false;
};

// Installs raw mouse input to the mirror and both low-level hooks (with `module`), then fills the thread's
// state. A failure leaves nothing installed and the state as it was.
InputResult start_input_mapper(platform::Hwnd mirror_window, platform::Rect target_rect,
                               platform::Rect source_rect, platform::Hinstance module);
// Releases capture, empties the state, removes both hooks and the raw-input registration. Safe when empty.
void stop_input_mapper();

// With a state present, sets or clears `mask` in its buttons.
void update_button_mask(bool set, std::uint8_t mask);

InputResult register_raw_mouse_input(platform::Hwnd target, std::uint32_t flags);
void unregister_raw_mouse_input();

// A copy of the calling thread's state, nullopt when it is empty.
std::optional<InputMapperState> current_input_state();

namespace input_detail {
// The calling thread's slot.
std::optional<InputMapperState>& state_slot();
}  // namespace input_detail

}  // namespace norv
