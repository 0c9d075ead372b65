// The quick-access tray component: Qt's system-tray icon with the bundled SVG icon, a tooltip that tells the
// controller's state, and a menu with "Open NORV", a separator and "Exit". It belongs to the UI thread; other
// threads hold at most its weak handle.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quick_access/ui/ui_error.hpp"
#include "quick_access/ui/weak_handle.hpp"

namespace norv::quick_access {

class QuickAccessTray : public QObject {
  public:
    using Handler = std::function<void()>;

    ~QuickAccessTray() override;
    QuickAccessTray(QuickAccessTray const&) = delete;
    QuickAccessTray& operator=(QuickAccessTray const&) = delete;

    std::string const& status() const { return status_; }
    // Also sets the tooltip, "NORV · " and the status.
    void set_status(std::string_view text);
    bool visible() const { return icon_.isVisible(); }
    void set_visible(bool visible) { icon_.setVisible(visible); }
    std::string tooltip() const { return icon_.toolTip().toStdString(); }

    // Each replaces the earlier handler; a callback without a handler does nothing.
    void set_activate_handler(Handler handler) { activate_ = std::move(handler); }
    void set_open_handler(Handler handler) { open_ = std::move(handler); }
    void set_exit_handler(Handler handler) { exit_ = std::move(handler); }

    // The icon's rectangle on the screen as the notification area reports it; empty when it has none.
    QRect icon_geometry() const { return icon_.geometry(); }

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

    WeakHandle<QuickAccessTray> weak_handle() { return WeakHandle<QuickAccessTray>(this); }

  private:
    friend std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray();
    QuickAccessTray();

    static void raise(Handler const& handler);

    std::string status_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    Handler activate_;
    Handler open_;
    Handler exit_;
};

// Builds the tray icon, visible, with its menu, on the UI thread.
std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray();

}  // namespace norv::quick_access
