// SetWindowPlacement and GetWindowPlacement through the Win32 backend on an application window of this
// process, which Wine places (it refuses the placement of another process's windows): each show state is
// set, then read back with its normal rectangle.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.hpp"
#include "platform/win32/testing/test_window.hpp"

namespace norv::win32_tests {
namespace {

using platform::Rect;
using platform::WindowPlacement;
using platform::win32::testing::TestWindow;

Rect shifted(Rect rect, std::int32_t dx, std::int32_t dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

TEST(Win32WindowPlacement, EachShowStateIsSetAndReadBackWithItsNormalRectangle) {
    auto window = TestWindow::create_app_window(40, 60, 500, 400);
    ASSERT_TRUE(window) << "error " << window.error();
    platform::Hwnd const hwnd = window->handle();
    auto& windows = platform::windows();

    // Placement rectangles are in workspace coordinates: from the corner of the primary monitor's work area.
    platform::Point const origin{0, 0};
    platform::MonitorInfo primary{};
    primary.cbSize = sizeof primary;
    ASSERT_NE(windows.GetMonitorInfoW(windows.MonitorFromPoint(origin, platform::monitor_defaulttoprimary),
                                      &primary),
              0);
    std::int32_t const dx = primary.rcWork.left;
    std::int32_t const dy = primary.rcWork.top;

    struct Case {
        char const* name;
        std::uint32_t show_command;
        Rect normal;  // workspace coordinates, a new one each time
        bool zoomed;
        bool iconic;
    };
    for (Case const& c : {
             Case{"normal", platform::sw_shownormal, {100, 120, 700, 520}, false, false},
             Case{"minimized", platform::sw_showminimized, {60, 140, 560, 440}, false, true},
             Case{"maximized", platform::sw_showmaximized, {150, 90, 850, 590}, true, false},
             Case{"normal again", platform::sw_shownormal, {220, 180, 720, 680}, false, false},
         }) {
        SCOPED_TRACE(c.name);
        WindowPlacement placement{};
        placement.length = sizeof placement;
        placement.showCmd = c.show_command;
        placement.ptMinPosition = {-1, -1};
        placement.ptMaxPosition = {-1, -1};
        placement.rcNormalPosition = c.normal;
        ASSERT_NE(windows.SetWindowPlacement(hwnd, &placement), 0)
            << "error " << platform::system_errors().GetLastError();
        TestWindow::pump_messages();

        WindowPlacement read{};
        read.length = sizeof read;
        ASSERT_NE(windows.GetWindowPlacement(hwnd, &read), 0)
            << "error " << platform::system_errors().GetLastError();
        EXPECT_EQ(read.length, sizeof read);
        EXPECT_EQ(read.showCmd, c.show_command);
        EXPECT_EQ(read.rcNormalPosition, c.normal);
        EXPECT_EQ(windows.IsZoomed(hwnd) != 0, c.zoomed);
        EXPECT_EQ(windows.IsIconic(hwnd) != 0, c.iconic);
        Rect rect{};
        ASSERT_NE(windows.GetWindowRect(hwnd, &rect), 0);
        if (!c.zoomed && !c.iconic) {
            EXPECT_EQ(rect, shifted(c.normal, dx, dy));
        } else if (c.zoomed) {
            // Maximized over the work area of the normal rectangle's monitor (its frame may stand out).
            EXPECT_LE(rect.left, primary.rcWork.left);
            EXPECT_LE(rect.top, primary.rcWork.top);
            EXPECT_GE(rect.right, primary.rcWork.right);
            EXPECT_GE(rect.bottom, primary.rcWork.bottom);
        }
    }
}

}  // namespace
}  // namespace norv::win32_tests
