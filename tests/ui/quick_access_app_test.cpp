// Showing, placing and auto-hiding the quick-access window on the offscreen platform (the screens of
// offscreen-screens.json: 1920 x 1080 at (0, 0) and, to its right, 1500 x 900 physical pixels at 150 %) over
// a simulated desktop with one 1920 x 1080 monitor and a 40 px taskbar at the bottom.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>
#include <optional>
#include <thread>

#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using platform::Rect;
using quick_access::hide_when_inactive;
using quick_access::physical_rect;
using quick_access::show_quick_access;

class QuickAccessAppTest : public testing::Test {
  protected:
    QuickAccessAppTest() {
        scene_.display.set_displays({sim::physical_display(0, 0, 0, 1920, 1080)});
        scene_.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 40);
        sim::NewWindow other;
        other.class_name = u"Other";
        other.style = platform::ws_visible;
        other.process_id = 4242;
        other.thread_id = 4243;
        other_ = scene_.windows.create_top_level(other);
    }

    sim::InstalledScene scene_;
    platform::Hwnd other_ = nullptr;
};

TEST_F(QuickAccessAppTest, ShowPlacesNextToTheIconAndPlacesAgainWhenShown) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(scene_.input.SetCursorPos(300, 300));
    show_quick_access(*window, Rect{1000, 1050, 1024, 1074});
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().position(), QPoint(1012 - 192, 1040 - 360 - 8));
    QCoreApplication::processEvents();  // the deferred focus step

    show_quick_access(*window, Rect{200, 1050, 224, 1074});  // placed anew while shown
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().position(), QPoint(20, 672));
}

TEST_F(QuickAccessAppTest, WithoutTheIconsRectangleTheCursorIsTheAnchor) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(scene_.input.SetCursorPos(1500, 1060));
    show_quick_access(*window, std::nullopt);
    EXPECT_EQ(window->window().position(), QPoint(1500 - 192, 672));
    // The tray of the offscreen platform has no notification area, so no rectangle either.
    auto tray = quick_access::create_quick_access_tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(quick_access::tray_icon_rect(tray->get()), std::nullopt);
    EXPECT_EQ(quick_access::tray_icon_rect(nullptr), std::nullopt);
    ASSERT_TRUE(scene_.input.SetCursorPos(400, 1060));
    show_quick_access(*window, quick_access::tray_icon_rect(tray->get()));
    EXPECT_EQ(window->window().position(), QPoint(400 - 192, 672));
}

// The toolkit's rectangles are in its device-independent pixels; the placement's in physical ones, which
// differ on a scaled screen beyond its origin.
TEST_F(QuickAccessAppTest, TheToolkitsRectanglesBecomePhysicalPixels) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::screens().at(1)->devicePixelRatio(), 1.5);
    struct Case {
        QRect logical;
        std::optional<Rect> physical;
    };
    for (Case const& c : {
             Case{QRect(1000, 1050, 24, 24), Rect{1000, 1050, 1024, 1074}},
             Case{QRect(1920 + 100, 200, 16, 16), Rect{1920 + 150, 300, 1920 + 174, 324}},
             Case{QRect(1920, 0, 2, 2), Rect{1920, 0, 1923, 3}},
             Case{QRect(), std::nullopt},
             Case{QRect(5, 5, 0, 0), std::nullopt},
             Case{QRect(5, 5, 10, -1), std::nullopt},
         }) {
        EXPECT_EQ(physical_rect(c.logical), c.physical) << c.logical.x() << "," << c.logical.y();
    }
}

// Where the window is no Win32 window, the placement's desktop need not be the toolkit's: the window stays on
// the toolkit's screen nearest to where the placement put it, within that screen's available area.
TEST_F(QuickAccessAppTest, AWindowPlacedBeyondTheToolkitsScreensIsKeptOnTheNearest) {
    scene_.display.set_displays({sim::physical_display(0, 0, 0, 2560, 1440)});
    using Edge = sim::SimWindows::TaskbarEdge;
    struct Case {
        Edge taskbar;
        Rect icon;
        QPoint position;
    };
    for (Case const& c : {
             // Placed by the desktop at (2176, 1024), off both screens and nearer to the primary one.
             Case{Edge::bottom, Rect{2500, 1400, 2524, 1424}, QPoint(1536, 720)},
             // At (820, 1024) on the primary screen, whose bottom is at 1080.
             Case{Edge::bottom, Rect{1000, 1400, 1024, 1424}, QPoint(820, 720)},
             // At (2120, 620) on the scaled screen, whose origin is its own and whose 1500 x 900 physical
             // pixels
             // are 1000 x 600 of the toolkit's: (1920 + 200 / 1.5, 620 / 1.5), then up to its bottom.
             Case{Edge::right, Rect{2518, 788, 2542, 812}, QPoint(2053, 240)},
             // At (2120, 120) on the scaled screen and inside it: left as placed.
             Case{Edge::right, Rect{2518, 288, 2542, 312}, QPoint(2053, 80)},
         }) {
        scene_.windows.set_taskbar(c.taskbar, 48);
        auto window = make_window();
        ASSERT_NE(window, nullptr);
        QQuickWindow& native = window->window();
        ASSERT_EQ(quick_access::native_win32_handle(native), std::nullopt);
        show_quick_access(*window, c.icon);
        EXPECT_EQ(native.position(), c.position) << c.icon.left << "," << c.icon.top;
        QList<QScreen*> const screens = QGuiApplication::screens();
        bool const on_a_screen = std::any_of(screens.begin(), screens.end(), [&](QScreen* screen) {
            return screen->availableGeometry().contains(QRect(native.position(), native.size()));
        });
        EXPECT_TRUE(on_a_screen) << native.width() << "x" << native.height() << " at " << native.x() << ","
                                 << native.y();
    }
}

TEST_F(QuickAccessAppTest, HidesOnlyWhenAnotherProcessHasTheForeground) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    auto const handle = window->weak_handle();
    show_quick_access(*window, std::nullopt);
    hide_when_inactive(handle);  // no foreground window
    EXPECT_TRUE(window->window().isVisible());

    sim::NewWindow menu;
    menu.class_name = u"OwnMenu";
    menu.style = platform::ws_visible;
    scene_.windows.user_activate(scene_.windows.create_top_level(menu));  // the program's own tray menu
    hide_when_inactive(handle);
    EXPECT_TRUE(window->window().isVisible());

    scene_.windows.user_activate(other_);
    std::thread([&] { hide_when_inactive(handle); }).join();  // off the UI thread: nothing
    EXPECT_TRUE(window->window().isVisible());
    hide_when_inactive(handle);
    EXPECT_FALSE(window->window().isVisible());
    hide_when_inactive(handle);  // hidden: nothing
    EXPECT_FALSE(window->window().isVisible());

    window.reset();
    hide_when_inactive(handle);  // gone: nothing
}

}  // namespace
}  // namespace norv::testing_ui
