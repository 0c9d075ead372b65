// Placing the quick-access window on a real X server (Xvfb with one 1280 x 800 screen and a stand-alone
// system tray along its bottom, started by scripts/with-x-tray.sh): the tray icon's rectangle as the toolkit
// reports it anchors the window, and the window lies on the X screen even where the simulated desktop's
// monitors (the placement's desktop on this build) are larger than the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <memory>

#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "quick_access/ui/quick_access_controller.hpp"
#include "quick_access/ui/quick_access_tray.hpp"
#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::QuickAccessTray;

// The tray's 24 px panel along the bottom of the 1280 x 800 screen, its notification area at the right.
QRect const panel(1160, 776, 120, 24);
QRect const x_screen(0, 0, 1280, 800);

class XPlacementTest : public testing::Test {
  protected:
    // A tray icon embedded in the X system tray.
    std::unique_ptr<QuickAccessTray> tray_in_panel() {
        EXPECT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "no X system tray";
        auto tray = quick_access::create_quick_access_tray();
        EXPECT_TRUE(tray.has_value()) << tray.error().message;
        if (!tray) {
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.contains((*tray)->icon_geometry()); }, 10000))
            << "icon at " << (*tray)->icon_geometry().x() << "," << (*tray)->icon_geometry().y();
        return std::move(*tray);
    }

    // The window as the X server shows it, once it is.
    static QRect shown(quick_access::QuickAccessWindow& window) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window.window()));
        return QRect(window.window().position(), window.window().size());
    }
};

// The icon's rectangle places the window above it, 8 px from the tray's panel, over a simulated desktop
// shaped like the X screen.
TEST_F(XPlacementTest, TheIconsRectangleAsTheTrayReportsItPlacesTheWindow) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), x_screen);
    sim::InstalledScene scene;
    scene.display.set_displays({sim::physical_display(0, 0, 0, 1280, 800)});
    scene.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 24);
    ASSERT_TRUE(scene.input.SetCursorPos(10, 10));  // far from the icon: not the anchor
    auto tray = tray_in_panel();
    ASSERT_NE(tray, nullptr);
    QRect const icon = tray->icon_geometry();
    EXPECT_EQ(
        quick_access::tray_icon_rect(tray.get()),
        (platform::Rect{icon.left(), icon.top(), icon.left() + icon.width(), icon.top() + icon.height()}));

    auto window = make_window();
    ASSERT_NE(window, nullptr);
    quick_access::open_quick_access(window->weak_handle(), tray->weak_handle());
    int const centre = icon.left() + icon.width() / 2;
    EXPECT_EQ(shown(*window), QRect(std::min(centre - 192, 1280 - 384), 776 - 360 - 8, 384, 360));
}

// As `norv ui` runs on Linux: the default simulated desktop (a 2560 x 1440 primary monitor with a 48 px
// taskbar, a 1920 x 1080 one to its left) places the window at y 1024, below the 800 px X screen; the window
// the user sees lies on the screen all the same, also where the cursor is the anchor.
TEST_F(XPlacementTest, OverTheDefaultDesktopTheWindowLiesOnTheXScreen) {
    sim::InstalledScene scene;
    scene.display.set_displays(sim::default_displays());
    scene.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 48);
    ASSERT_TRUE(scene.input.SetCursorPos(100, 1430));
    auto tray = tray_in_panel();
    ASSERT_NE(tray, nullptr);
    QRect const icon = tray->icon_geometry();

    auto window = make_window();
    ASSERT_NE(window, nullptr);
    quick_access::toggle_quick_access(window->weak_handle(), tray->weak_handle());
    int const centre = icon.left() + icon.width() / 2;
    QRect const by_icon = shown(*window);
    EXPECT_TRUE(x_screen.contains(by_icon)) << by_icon.x() << "," << by_icon.y();
    EXPECT_EQ(by_icon.topLeft(), QPoint(std::min(centre - 192, 1280 - 384), 800 - 360));

    quick_access::toggle_quick_access(window->weak_handle(), tray->weak_handle());
    ASSERT_FALSE(window->window().isVisible());
    tray.reset();  // no tray: the cursor anchors, at (100 - 192, 1024) on the desktop
    quick_access::toggle_quick_access(window->weak_handle(), {});
    QRect const by_cursor = shown(*window);
    EXPECT_TRUE(x_screen.contains(by_cursor)) << by_cursor.x() << "," << by_cursor.y();
    EXPECT_EQ(by_cursor.topLeft(), QPoint(0, 800 - 360));
}

}  // namespace
}  // namespace norv::testing_ui
