// Showing and auto-hiding the quick-access window on the offscreen platform over a simulated desktop with
// one 1920 x 1080 monitor and a 40 px taskbar at the bottom.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <thread>

#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::hide_when_inactive;
using quick_access::show_quick_access;

class QuickAccessAppTest : public testing::Test {
  protected:
    QuickAccessAppTest() {
        scene_.display.set_displays({sim::physical_display(0, 0, 0, 1920, 1080)});
        scene_.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 40);
        owner_ =
            scene_.windows.create_message_window(std::u16string(quick_access::tray_owner_window_class()));
        scene_.notification_area.add_icon(owner_, flyout::tray_icon_id,
                                          platform::Rect{1000, 1050, 1024, 1074});
        sim::NewWindow other;
        other.class_name = u"Other";
        other.style = platform::ws_visible;
        other.process_id = 4242;
        other.thread_id = 4243;
        other_ = scene_.windows.create_top_level(other);
    }

    sim::InstalledScene scene_;
    platform::Hwnd owner_ = nullptr;
    platform::Hwnd other_ = nullptr;
};

TEST_F(QuickAccessAppTest, ShowPlacesNextToTheIconAndPlacesAgainWhenShown) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    show_quick_access(*window);
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().position(), QPoint(1012 - 192, 1040 - 360 - 8));
    QCoreApplication::processEvents();  // the deferred focus step

    scene_.notification_area.add_icon(owner_, flyout::tray_icon_id, platform::Rect{200, 1050, 224, 1074});
    show_quick_access(*window);  // placed anew while shown
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().position(), QPoint(20, 672));
}

TEST_F(QuickAccessAppTest, HidesOnlyWhenAnotherProcessHasTheForeground) {
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    auto const handle = window->weak_handle();
    show_quick_access(*window);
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
