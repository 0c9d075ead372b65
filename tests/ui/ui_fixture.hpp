// Shared pieces of the UI tests: one QML engine for the whole run and lookups of the window's elements.
#pragma once

#include <QColor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <memory>
#include <ostream>

#include "quick_access/ui/quick_access_window.hpp"

// GoogleTest prints Qt's texts and colours readably.
inline void PrintTo(QString const& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(QColor const& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}

namespace norv::testing_ui {

QQmlEngine& engine();
void release_engine();

std::unique_ptr<quick_access::QuickAccessWindow> make_window();

// The element of the window with this object name; fails the test when it is missing.
QQuickItem* element(quick_access::QuickAccessWindow const& window, char const* name);

// Switches the window's colour scheme, as the platform's light/dark setting would.
void set_dark(quick_access::QuickAccessWindow& window, bool dark);

// The colour the status card is moving to (its current value once the transition has ended).
QColor status_card_target(quick_access::QuickAccessWindow const& window);

}  // namespace norv::testing_ui
