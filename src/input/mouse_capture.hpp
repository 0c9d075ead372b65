// Mouse capture: a left click on the mirror confines the cursor to the virtual display and replays the
// user's mouse input there, at the point that corresponds to a virtual cursor moved by raw motion, until F8
// (or another release) ends it. Runs on the mirror's thread, on its InputMapperState.
#pragma once

#include <cstdint>

#include "platform/input.hpp"
#include "platform/window_classes.hpp"

namespace norv {

// WM_APP+1: posted to the mirror with the release reason in lParam.
inline constexpr std::uint32_t release_capture_message = platform::wm_app + 1;

namespace release_reason {
inline constexpr platform::Lparam key = 0;
inline constexpr platform::Lparam send_input_rejected = 1;
inline constexpr platform::Lparam foreign_injection = 2;
inline constexpr platform::Lparam absolute_input = 3;
}  // namespace release_reason

// WM_INPUT, WM_LBUTTONDOWN and the release message; every other message is not handled.
bool handle_mirror_input_message(std::uint32_t message, platform::Lparam lParam);

platform::Lresult mouse_hook_proc(int nCode, platform::Wparam wParam, platform::Lparam lParam);
platform::Lresult keyboard_hook_proc(int nCode, platform::Wparam wParam, platform::Lparam lParam);

// Injects the virtual cursor's pending move, if any.
void flush_pending_move();
// Button-ups for held buttons, the clip restored and the real cursor put over the mirror.
void release_capture();
void restore_cursor_clip();
void post_send_input_rejected(platform::Hwnd mirror_window);

// The normalised absolute coordinates (0..65535 over the virtual screen) of a desktop point, with the
// metrics read now.
platform::Point to_absolute_coordinates(std::int32_t x, std::int32_t y);

}  // namespace norv
