/*
 * Keeps one QML engine for the whole test run and offers helpers that build quick-access windows
 * on it and read their elements. engine() creates the engine on first use. release_engine()
 * destroys it, and the test main calls it before destroying the application, so the engine never
 * outlives the application. make_window, element, set_dark and status_card_target work on windows
 * built on that engine and record non-fatal failures instead of crashing when something is
 * missing.
 */
#include "ui/ui_fixture.hpp"

#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QVariant>

namespace norv::testing_ui {

namespace {

// A function-local static is created on first call, so it does not depend on static initialisation
// order. Because it is a pointer, it can be reset and later refilled.
std::unique_ptr<QQmlEngine>& engine_slot() {
    static std::unique_ptr<QQmlEngine> slot;
    return slot;
}

}  // namespace

// After release_engine, the next call builds a fresh engine.
QQmlEngine& engine() {
    if (!engine_slot()) {
        engine_slot() = std::make_unique<QQmlEngine>();
    }
    return *engine_slot();
}

void release_engine() {
    engine_slot().reset();
}

std::unique_ptr<quick_access::QuickAccessWindow> make_window() {
    auto window = quick_access::create_quick_access_window(engine());
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
    return window ? std::move(*window) : nullptr;
}

QQuickItem* element(quick_access::QuickAccessWindow const& window, char const* name) {
    QString const object_name = QString::fromLatin1(name);
    // Items built from QML can be QObject children of the content item rather than of the window,
    // so a miss on the window is retried under the content item.
    auto* item = window.window().findChild<QQuickItem*>(object_name);
    if (item == nullptr) {
        item = window.window().contentItem()->findChild<QQuickItem*>(object_name);
    }
    EXPECT_NE(item, nullptr) << "no element " << name;
    return item;
}

void set_dark(quick_access::QuickAccessWindow& window, bool dark) {
    // The attached Material.theme property can only be resolved through the window's QML context.
    // Without the Material style attached, the property is invalid and the assertion ends the
    // test.
    QQmlProperty theme(&window.window(), QStringLiteral("Material.theme"), qmlContext(&window.window()));
    ASSERT_TRUE(theme.isValid());
    // Material.Light is 0, Material.Dark 1.
    ASSERT_TRUE(theme.write(dark ? 1 : 0));
}

QColor status_card_target(quick_access::QuickAccessWindow const& window) {
    QObject* transition =
        element(window, "status_card")->findChild<QObject*>(QStringLiteral("status_card_fill"));
    EXPECT_NE(transition, nullptr);
    // After recording the failure, a missing transition yields an invalid QColor, which no
    // expected colour equals.
    return transition != nullptr ? transition->property("targetValue").value<QColor>() : QColor();
}

}  // namespace norv::testing_ui
