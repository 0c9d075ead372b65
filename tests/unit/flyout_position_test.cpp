// Where the quick-access window goes next to the tray icon: the taskbar's side, the margin, the nearest-edge
// rule without a taskbar, the clamping into the work area and the anchor's centre.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "win32_flyout/flyout.hpp"

namespace norv::flyout {
namespace {

using platform::Point;
using platform::Rect;

struct PlacementCase {
    char const* name;
    Rect monitor;
    Rect work;
    Point centre;
    WindowSize size;
    Point expected;
};

void PrintTo(PlacementCase const& c, std::ostream* os) {
    *os << c.name;
}

class FlyoutPositionTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(FlyoutPositionTest, PlacesTheWindow) {
    PlacementCase const& c = GetParam();
    EXPECT_EQ(flyout_position(c.centre, c.monitor, c.work, c.size), c.expected);
}

constexpr Rect full_hd{0, 0, 1920, 1080};
constexpr WindowSize at_100{384, 360};
constexpr WindowSize at_150{576, 540};

INSTANTIATE_TEST_SUITE_P(
    Placements, FlyoutPositionTest,
    testing::Values(
        // Centred on the icon, then kept inside the right edge; 8 px above the taskbar.
        PlacementCase{"BottomTaskbar", full_hd, {0, 0, 1920, 1040}, {1800, 1060}, at_100, {1536, 672}},
        PlacementCase{
            "BottomTaskbarIconInTheMiddle", full_hd, {0, 0, 1920, 1040}, {960, 1060}, at_100, {768, 672}},
        PlacementCase{"TopTaskbar", full_hd, {0, 40, 1920, 1080}, {1000, 20}, at_100, {808, 48}},
        PlacementCase{"LeftTaskbar", full_hd, {48, 0, 1920, 1080}, {24, 500}, at_100, {56, 320}},
        PlacementCase{"RightTaskbar", full_hd, {0, 0, 1872, 1080}, {1896, 500}, at_100, {1480, 320}},
        PlacementCase{"LeftTaskbarIconLowKeptAboveTheBottom",
                      full_hd,
                      {48, 0, 1920, 1080},
                      {24, 1050},
                      at_100,
                      {56, 720}},
        // A secondary monitor left of the primary, with a negative origin.
        PlacementCase{"SecondaryMonitorNegativeOrigin",
                      {-1920, 180, 0, 1260},
                      {-1920, 180, 0, 1220},
                      {-100, 1240},
                      at_100,
                      {-384, 852}},
        PlacementCase{"SecondaryMonitorLeftTaskbar",
                      {-1920, -300, 0, 780},
                      {-1872, -300, 0, 780},
                      {-1896, -250},
                      at_100,
                      {-1864, -300}},
        // The cursor's 1 x 1 anchor at (1000, 1050) above a bottom taskbar.
        PlacementCase{"CursorAnchor", full_hd, {0, 0, 1920, 1040}, {1000, 1050}, at_100, {808, 672}},
        // 150 %: the window is 576 x 540 physical pixels; the margin stays 8.
        PlacementCase{"Scale150", full_hd, {0, 0, 1920, 1040}, {1800, 1060}, at_150, {1344, 492}},
        PlacementCase{"Scale150LeftTaskbar", full_hd, {72, 0, 1920, 1080}, {36, 500}, at_150, {80, 230}},
        // Wider and taller than the work area: the window keeps the work area's left and top edges.
        PlacementCase{
            "LargerThanTheWorkArea", {0, 0, 800, 600}, {0, 0, 800, 560}, {700, 580}, {768, 720}, {32, 0}},
        PlacementCase{"TallerThanTheWorkAreaOnly",
                      {0, 0, 800, 600},
                      {0, 0, 800, 560},
                      {700, 580},
                      {576, 720},
                      {224, 0}},
        PlacementCase{"LargerThanTheWorkAreaNegativeOrigin",
                      {-800, -600, 0, 0},
                      {-800, -600, 0, -40},
                      {-100, -20},
                      {1152, 1080},
                      {-800, -600}},
        // No taskbar (auto-hidden): the nearest monitor edge decides.
        PlacementCase{"AutoHiddenBottomNearest", full_hd, full_hd, {1000, 1070}, at_100, {808, 712}},
        PlacementCase{"AutoHiddenRightNearerStill", full_hd, full_hd, {1915, 1060}, at_100, {1528, 720}},
        PlacementCase{
            "AutoHiddenRightAndBottomTiedGoesBottom", full_hd, full_hd, {1900, 1060}, at_100, {1536, 712}},
        PlacementCase{"AutoHiddenTopAndBottomTiedGoesTop", full_hd, full_hd, {960, 540}, at_100, {768, 8}},
        PlacementCase{"AutoHiddenLeftAndRightTiedGoesLeft",
                      {0, 0, 1000, 2000},
                      {0, 0, 1000, 2000},
                      {500, 1000},
                      at_100,
                      {8, 820}},
        PlacementCase{"AutoHiddenTopTiedWithLeftGoesTop", full_hd, full_hd, {30, 30}, at_100, {0, 8}},
        PlacementCase{"AutoHiddenLeft", full_hd, full_hd, {10, 500}, at_100, {8, 320}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(FlyoutAnchorTest, CentreTruncatesTowardZero) {
    EXPECT_EQ(anchor_centre(Rect{1790, 1050, 1814, 1074}), (Point{1802, 1062}));
    EXPECT_EQ(anchor_centre(Rect{1000, 1050, 1001, 1051}), (Point{1000, 1050}));
    EXPECT_EQ(anchor_centre(Rect{-101, -51, -90, -40}), (Point{-96, -46}));
    EXPECT_EQ(anchor_centre(Rect{-90, -40, -101, -51}), (Point{-95, -45}));
    // No overflow on the way.
    EXPECT_EQ(anchor_centre(Rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), (Point{-1, -1}));
}

}  // namespace
}  // namespace norv::flyout
