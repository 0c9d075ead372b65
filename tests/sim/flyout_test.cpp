// The flyout placement and the foreground checks on the simulated desktop (the default monitors: the primary
// 2560 x 1440 monitor with a 48 px taskbar at the bottom, a 1920 x 1080 monitor at (-1920, 180) without one):
// the tray icon found under this process's message-only owner window, the cursor fallback, unreadable cursor
// or monitor, and foreground windows of this and other processes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/sim/scene.hpp"
#include "win32_flyout/flyout.hpp"

namespace norv::flyout {
namespace {

using platform::Hwnd;
using platform::Point;
using platform::Rect;

constexpr char16_t owner_class[] = u"NORVTrayOwner";
constexpr std::uint32_t other_process = 4242;

class RecordingWindow final : public FlyoutWindow {
  public:
    WindowSize physical_size() const override { return {384, 360}; }
    void move_to(Point top_left) override { moves.push_back(top_left); }

    std::vector<Point> moves;
};

class FlyoutSceneTest : public testing::Test {
  protected:
    FlyoutSceneTest() { scene_.display.set_displays(sim::default_displays()); }

    Hwnd owner_with_icon(Rect icon) {
        Hwnd const owner = scene_.windows.create_message_window(owner_class);
        scene_.notification_area.add_icon(owner, tray_icon_id, icon);
        return owner;
    }
    std::vector<Point> placed() {
        place_near_tray(window_, owner_class);
        return window_.moves;
    }

    sim::InstalledScene scene_;
    RecordingWindow window_;
};

TEST_F(FlyoutSceneTest, OpensNextToTheIconOfThisProcess) {
    // Another process's owner window of the same class comes first and is skipped, as is a window of
    // another class and another icon of the owner.
    Hwnd const foreign =
        scene_.windows.create_message_window(owner_class, {}, other_process, other_process + 1);
    scene_.notification_area.add_icon(foreign, tray_icon_id, Rect{100, 1400, 124, 1424});
    Hwnd const other_class = scene_.windows.create_message_window(u"SomethingElse");
    scene_.notification_area.add_icon(other_class, tray_icon_id, Rect{200, 1400, 224, 1424});
    Hwnd const owner = owner_with_icon(Rect{2500, 1400, 2524, 1424});
    scene_.notification_area.add_icon(owner, tray_icon_id + 1, Rect{900, 1400, 924, 1424});
    ASSERT_TRUE(scene_.input.SetCursorPos(5, 5));
    // Centred on x 2512, kept inside the right edge; 8 px above the taskbar.
    EXPECT_EQ(placed(), (std::vector<Point>{{2560 - 384, 1392 - 360 - 8}}));
}

TEST_F(FlyoutSceneTest, TaskbarOnTheLeftKeepsTheMarginFromIt) {
    scene_.windows.set_taskbar(sim::SimWindows::TaskbarEdge::left, 48);
    owner_with_icon(Rect{10, 700, 34, 724});
    EXPECT_EQ(placed(), (std::vector<Point>{{56, 712 - 180}}));
}

TEST_F(FlyoutSceneTest, IconOnTheSecondaryMonitorPlacesOnThatMonitor) {
    // No taskbar there: the bottom and right edges are equally near, and bottom wins.
    owner_with_icon(Rect{-30, 1230, -6, 1254});
    EXPECT_EQ(placed(), (std::vector<Point>{{-384, 1260 - 360 - 8}}));
}

TEST_F(FlyoutSceneTest, IconOffEveryMonitorUsesTheNearestOne) {
    owner_with_icon(Rect{2600, 1500, 2624, 1524});
    EXPECT_EQ(placed(), (std::vector<Point>{{2176, 1024}}));
}

TEST_F(FlyoutSceneTest, WithoutAnIconTheCursorIsTheAnchor) {
    ASSERT_TRUE(scene_.input.SetCursorPos(1000, 1400));
    place_near_tray(window_, owner_class);  // no owner window
    Hwnd const owner = scene_.windows.create_message_window(owner_class);
    place_near_tray(window_, owner_class);  // an owner window without the icon
    scene_.notification_area.add_icon(owner, tray_icon_id, Rect{2500, 1400, 2524, 1424});
    scene_.faults.fail(sim::Call::Shell_NotifyIconGetRect, 0x80004005, 1);
    place_near_tray(window_, owner_class);  // the icon's rectangle cannot be read
    ASSERT_TRUE(scene_.windows.destroy_window(owner));
    place_near_tray(window_, owner_class);  // the owner window is gone
    EXPECT_EQ(window_.moves, (std::vector<Point>(4, Point{1000 - 192, 1024})));
}

TEST_F(FlyoutSceneTest, UnreadableCursorOrMonitorLeavesTheWindowWhereItIs) {
    scene_.faults.fail(sim::Call::GetCursorPos, platform::error_code::access_denied, 1);
    place_near_tray(window_, owner_class);
    owner_with_icon(Rect{2500, 1400, 2524, 1424});
    scene_.faults.fail(sim::Call::GetMonitorInfoW, platform::error_code::invalid_parameter, 1);
    place_near_tray(window_, owner_class);
    EXPECT_TRUE(window_.moves.empty());
    EXPECT_EQ(placed().size(), 1u);
}

TEST_F(FlyoutSceneTest, ForegroundOfAnotherProcessIsTold) {
    EXPECT_FALSE(foreground_belongs_to_another_process());  // no foreground window

    sim::NewWindow mine;
    mine.class_name = u"Mine";
    mine.style = platform::ws_visible;
    mine.rect = {0, 0, 100, 100};
    Hwnd const own = scene_.windows.create_top_level(mine);
    sim::NewWindow theirs = mine;
    theirs.process_id = other_process;
    theirs.thread_id = other_process + 1;
    Hwnd const other = scene_.windows.create_top_level(theirs);

    bring_to_foreground(own);
    EXPECT_EQ(scene_.windows.GetForegroundWindow(), own);
    EXPECT_EQ(scene_.windows.z_order().front(), own);
    EXPECT_FALSE(foreground_belongs_to_another_process());

    scene_.windows.user_activate(other);  // another program takes the foreground
    EXPECT_TRUE(foreground_belongs_to_another_process());

    bring_to_foreground(std::nullopt);  // a window without a Win32 handle: nothing
    bring_to_foreground(nullptr);
    EXPECT_EQ(scene_.windows.GetForegroundWindow(), other);
    scene_.faults.fail(sim::Call::SetForegroundWindow, platform::error_code::access_denied, 1);
    bring_to_foreground(own);  // refused: ignored
    EXPECT_TRUE(foreground_belongs_to_another_process());
    ASSERT_TRUE(scene_.windows.destroy_window(other));
    EXPECT_FALSE(foreground_belongs_to_another_process());
}

}  // namespace
}  // namespace norv::flyout
