// Showing, hiding and placing the quick-access window: it opens next to the tray icon, takes the foreground
// on the next turn of the event loop, and hides once another program's window has the foreground.
#pragma once

#include <QWindow>
#include <optional>
#include <string_view>

#include "platform/types.hpp"
#include "quick_access/ui/quick_access_window.hpp"
#include "quick_access/ui/weak_handle.hpp"
#include "win32_flyout/flyout.hpp"

namespace norv::quick_access {

// A window of the UI toolkit as the placement sees it: size and position in physical pixels.
class ToolkitFlyoutWindow final : public flyout::FlyoutWindow {
  public:
    explicit ToolkitFlyoutWindow(QWindow& window) : window_(window) {}
    flyout::WindowSize physical_size() const override;
    void move_to(platform::Point top_left) override;

  private:
    QWindow& window_;
};

// The window class of the message-only window that owns the toolkit's tray icon.
std::u16string_view tray_owner_window_class();

// The window's Win32 handle; none where the toolkit's windows are not Win32 windows.
std::optional<platform::Hwnd> native_win32_handle(QWindow& window);

// Place, render once off screen, show, then focus on the next turn of the event loop.
void show_quick_access(QuickAccessWindow& window);
// The deferred focus step: bring the window to the foreground and redraw it.
void focus_after_show(WeakHandle<QuickAccessWindow> const& window);
// The auto-hide check: hides the shown window when another process's window has the foreground.
void hide_when_inactive(WeakHandle<QuickAccessWindow> const& window);

}  // namespace norv::quick_access
