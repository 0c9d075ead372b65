// The quick-access tray component: the notification-area icon with its tooltip and its menu, built from the
// compiled QML definition. It belongs to the UI thread; other threads hold at most its weak handle.
#pragma once

#include <QObject>
#include <QRect>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quick_access/ui/callback.hpp"
#include "quick_access/ui/ui_error.hpp"
#include "quick_access/ui/weak_handle.hpp"

class QQmlEngine;

namespace norv::quick_access {

class QuickAccessTray : public QObject {
  public:
    ~QuickAccessTray() override;
    QuickAccessTray(QuickAccessTray const&) = delete;
    QuickAccessTray& operator=(QuickAccessTray const&) = delete;

    std::string status() const;
    void set_status(std::string_view text);
    bool visible() const;
    void set_visible(bool visible);
    std::string tooltip() const;

    void set_activate_handler(Callback::Handler handler) { activate_->set_handler(std::move(handler)); }
    void set_open_handler(Callback::Handler handler) { open_->set_handler(std::move(handler)); }
    void set_exit_handler(Callback::Handler handler) { exit_->set_handler(std::move(handler)); }

    // The icon's rectangle on the screen as the notification area reports it; empty when it has none.
    QRect icon_geometry() const;

    // The icon element, whose `menu` holds the menu entries.
    QObject& icon() const { return *icon_; }

    WeakHandle<QuickAccessTray> weak_handle() { return WeakHandle<QuickAccessTray>(this); }

  private:
    friend std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray(
        QQmlEngine& engine);
    explicit QuickAccessTray(QObject* icon);

    std::unique_ptr<QObject> icon_;
    Callback* activate_;
    Callback* open_;
    Callback* exit_;
};

// Builds the tray icon, visible, with its menu, on the UI thread.
std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray(QQmlEngine& engine);

}  // namespace norv::quick_access
