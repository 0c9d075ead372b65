// The flyout placement and the foreground checks on the simulated desktop (the default monitors: the primary
// 2560 x 1440 monitor with a 48 px taskbar at the bottom, a 1920 x 1080 monitor at (-1920, 180) without one):
// the tray icon's rectangle as the anchor, the cursor fallback, unreadable cursor or monitor, and foreground
// windows of this and other processes.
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

    std::vector<Point> placed(std::optional<Rect> icon) {
        place_near_tray(window_, icon);
        return window_.moves;
    }

    sim::InstalledScene scene_;
    RecordingWindow window_;
};

TEST_F(FlyoutSceneTest, OpensNextToTheIcon) {
    ASSERT_TRUE(scene_.input.SetCursorPos(5, 5));
    // Centred on x 2512, kept inside the right edge; 8 px above the taskbar. The cursor plays no part.
    EXPECT_EQ(placed(Rect{2500, 1400, 2524, 1424}), (std::vector<Point>{{2560 - 384, 1392 - 360 - 8}}));
}

TEST_F(FlyoutSceneTest, TaskbarOnTheLeftKeepsTheMarginFromIt) {
    scene_.windows.set_taskbar(sim::SimWindows::TaskbarEdge::left, 48);
    EXPECT_EQ(placed(Rect{10, 700, 34, 724}), (std::vector<Point>{{56, 712 - 180}}));
}

TEST_F(FlyoutSceneTest, IconOnTheSecondaryMonitorPlacesOnThatMonitor) {
    // No taskbar there: the bottom and right edges are equally near, and bottom wins.
    EXPECT_EQ(placed(Rect{-30, 1230, -6, 1254}), (std::vector<Point>{{-384, 1260 - 360 - 8}}));
}

TEST_F(FlyoutSceneTest, IconOffEveryMonitorUsesTheNearestOne) {
    EXPECT_EQ(placed(Rect{2600, 1500, 2624, 1524}), (std::vector<Point>{{2176, 1024}}));
}

TEST_F(FlyoutSceneTest, WithoutAnIconRectangleTheCursorIsTheAnchor) {
    ASSERT_TRUE(scene_.input.SetCursorPos(1000, 1400));
    // No rectangle, an empty one (as a toolkit reports an icon it cannot locate), one without width or
    // without height, and an inverted one.
    for (std::optional<Rect> const icon : {std::optional<Rect>{}, std::optional<Rect>{Rect{0, 0, 0, 0}},
                                           std::optional<Rect>{Rect{2500, 1400, 2500, 1424}},
                                           std::optional<Rect>{Rect{2500, 1400, 2524, 1400}},
                                           std::optional<Rect>{Rect{2524, 1424, 2500, 1400}}}) {
        place_near_tray(window_, icon);
    }
    EXPECT_EQ(window_.moves, (std::vector<Point>(5, Point{1000 - 192, 1024})));
    // A one-pixel rectangle is an icon's.
    window_.moves.clear();
    EXPECT_EQ(placed(Rect{2500, 1400, 2501, 1401}), (std::vector<Point>{{2560 - 384, 1024}}));
}

TEST_F(FlyoutSceneTest, UnreadableCursorOrMonitorLeavesTheWindowWhereItIs) {
    scene_.faults.fail(sim::Call::GetCursorPos, platform::error_code::access_denied, 1);
    place_near_tray(window_, std::nullopt);
    scene_.faults.fail(sim::Call::GetMonitorInfoW, platform::error_code::invalid_parameter, 1);
    place_near_tray(window_, Rect{2500, 1400, 2524, 1424});
    EXPECT_TRUE(window_.moves.empty());
    EXPECT_EQ(placed(Rect{2500, 1400, 2524, 1424}).size(), 1u);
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
