/*
 * Builds the tray component and wires it up. The constructor connects the icon's click and the two
 * menu actions to the three stored handlers through raise. create_quick_access_tray checks for a
 * widget application on the UI thread, then makes the icon visible.
 */
#include "quick_access/ui/quick_access_tray.hpp"

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QThread>

namespace norv::quick_access {

QuickAccessTray::QuickAccessTray() {
    // Found among the component's children; as a member it goes before the component's own destruction.
    icon_.setParent(this);
    icon_.setIcon(QIcon(QStringLiteral(":/NORV/QuickAccess/norv-tray.svg")));
    // The tooltip starts as "NORV · Stopped", and status() returns "Stopped" until the controller
    // sets another text.
    set_status("Stopped");
    QObject::connect(&icon_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A click on the icon; the context menu opens by itself.
                         if (reason == QSystemTrayIcon::Trigger) {
                             raise(activate_);
                         }
                     });
    // Only the action's triggered signal is connected; the QAction itself is created and kept by
    // the menu.
    QObject::connect(menu_.addAction(QStringLiteral("Open NORV")), &QAction::triggered, this,
                     [this] { raise(open_); });
    menu_.addSeparator();
    QObject::connect(menu_.addAction(QStringLiteral("Exit")), &QAction::triggered, this,
                     [this] { raise(exit_); });
    // setContextMenu does not take ownership of the menu; menu_ is a member, so it lives exactly
    // as long as the icon that shows it.
    icon_.setContextMenu(&menu_);
}

QuickAccessTray::~QuickAccessTray() = default;

// An empty handler, one never set, is skipped, so a click before the controller installs its
// handlers does nothing.
void QuickAccessTray::raise(Handler const& handler) {
    if (handler) {
        // A handler may replace itself while it runs: call a copy.
        Handler copy = handler;
        copy();
    }
}

void QuickAccessTray::set_status(std::string_view text) {
    status_ = std::string(text);
    // The sized conversion means the view need not end in a null character.
    icon_.setToolTip(QStringLiteral("NORV \u00b7 ") +
                     QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray() {
    // The missing-application case comes first: qobject_cast of a null instance gives null, which
    // keeps instance()->thread() below from dereferencing null.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(UiError{"the tray icon needs the UI toolkit's widget application object"});
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return std::unexpected(UiError{"UI components can only be created on the UI thread"});
    }
    // Uses new rather than make_unique because the constructor is private and only this friend may
    // call it.
    std::unique_ptr<QuickAccessTray> tray(new QuickAccessTray());
    tray->set_visible(true);
    return tray;
}

}  // namespace norv::quick_access
