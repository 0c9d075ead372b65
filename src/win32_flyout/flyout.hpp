// Placing the quick-access window like a flyout of the notification area: next to the tray icon on the
// monitor nearest to it, 8 physical pixels away from the taskbar, inside the work area; and the foreground
// checks that bring it forward and hide it when another program takes over.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/windows.hpp"

namespace norv::flyout {

// Physical pixels between the window and the taskbar side of the work area (not scaled with the DPI).
inline constexpr std::int32_t taskbar_margin = 8;

struct WindowSize {
    std::int32_t width;
    std::int32_t height;
};

// The anchor's centre, halves truncated toward zero.
platform::Point anchor_centre(platform::Rect anchor);

// The window's top-left corner for an anchor centre on a monitor with its work area: on the taskbar's side
// (the side where the work area is smaller than the monitor), or by the nearest monitor edge when the work
// area is the whole monitor, then clamped into the work area. A window wider or taller than the work area
// keeps the work area's left or top edge.
platform::Point flyout_position(platform::Point centre, platform::Rect monitor, platform::Rect work,
                                WindowSize size);

// The window being placed: its size and its position, in physical pixels of the virtual screen.
class FlyoutWindow {
  public:
    virtual ~FlyoutWindow() = default;
    virtual WindowSize physical_size() const = 0;
    virtual void move_to(platform::Point top_left) = 0;
};

// Anchors on the tray icon's rectangle, in physical pixels of the virtual screen as the notification area
// reports it for the icon that the UI toolkit registered, or on the cursor when there is none (no rectangle,
// or an empty one), and moves the window. Leaves the window where it is when neither the cursor nor the
// monitor can be read.
void place_near_tray(FlyoutWindow& window, std::optional<platform::Rect> icon);

// SetForegroundWindow on the window's Win32 handle, when it has one; the result is ignored.
void bring_to_foreground(std::optional<platform::Hwnd> native_window);

// Whether a window of another process has the foreground (false while no window has it).
bool foreground_belongs_to_another_process();

}  // namespace norv::flyout
