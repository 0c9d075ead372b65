// Showing, hiding and placing the quick-access window: it opens next to the tray icon, takes the foreground
// on the next turn of the event loop, and hides once another program's window has the foreground.
#pragma once

#include <QRect>
#include <QWindow>
#include <optional>

#include "platform/types.hpp"
#include "quick_access/ui/quick_access_tray.hpp"
#include "quick_access/ui/quick_access_window.hpp"
#include "quick_access/ui/weak_handle.hpp"
#include "win32_flyout/flyout.hpp"

namespace norv::quick_access {

// A window of the UI toolkit as the placement sees it: size and position in physical pixels. Where the window
// is no Win32 window (the simulated desktop's programs show it on another windowing system), the position is
// also kept inside the available area of the toolkit's screen nearest to it, so that it lies on the screen
// that the user has.
class ToolkitFlyoutWindow final : public flyout::FlyoutWindow {
  public:
    explicit ToolkitFlyoutWindow(QWindow& window) : window_(window) {}
    flyout::WindowSize physical_size() const override;
    void move_to(platform::Point top_left) override;

  private:
    QWindow& window_;
};

// A rectangle that the toolkit gives in its device-independent pixels, in physical pixels of the virtual
// screen (each screen keeps its origin and scales what lies beyond it); none for an empty or invalid one.
std::optional<platform::Rect> physical_rect(QRect const& logical);

// The tray icon's rectangle as the toolkit registered the icon, in physical pixels; none without a tray or
// while the notification area tells no rectangle for the icon.
std::optional<platform::Rect> tray_icon_rect(QuickAccessTray const* tray);

// The window's Win32 handle; none where the toolkit's windows are not Win32 windows.
std::optional<platform::Hwnd> native_win32_handle(QWindow& window);

// Place next to the tray icon (the cursor without one), render once off screen, show, then focus on the next
// turn of the event loop.
void show_quick_access(QuickAccessWindow& window, std::optional<platform::Rect> tray_icon);
// The deferred focus step: bring the window to the foreground and redraw it.
void focus_after_show(WeakHandle<QuickAccessWindow> const& window);
// The auto-hide check: hides the shown window when another process's window has the foreground.
void hide_when_inactive(WeakHandle<QuickAccessWindow> const& window);

}  // namespace norv::quick_access
