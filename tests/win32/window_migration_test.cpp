// The window migration against Wine's window manager: a helper process shows a normal and a maximized
// window on the secondary Xinerama monitor; the migration moves them to the primary one (standing in for the
// virtual display), then the return pass and the final restore bring them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_windows.hpp"
#include "child_process.hpp"
#include "display/display.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "window_migration/window_migration.hpp"
#include "x_monitors.hpp"

namespace norv::win32_tests {
namespace {

using platform::Hwnd;
using platform::Rect;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The X monitors as displays.
std::vector<ActiveDisplay> wine_monitors() {
    std::vector<ActiveDisplay> displays;
    for (XMonitor const& monitor : x_monitors()) {
        platform::Rect const rect = monitor.rect();
        ActiveDisplay display;
        display.left = rect.left;
        display.top = rect.top;
        display.right = rect.right;
        display.bottom = rect.bottom;
        displays.push_back(display);
    }
    return displays;
}

class Win32WindowMigration : public ::testing::Test {
  protected:
    Win32WindowMigration() : displays(wine_monitors()) {}

    // Starts the helper with `kinds` of windows on the target and gives its windows as the filter finds
    // them there, with what the window manager reports of each.
    std::vector<Hwnd> show_helper_windows(std::u16string const& kinds) {
        EXPECT_GE(displays.size(), 2u) << "the Wine session has two Xinerama monitors";
        if (displays.size() < 2) {
            return {};
        }
        // The helper's windows stand on the second monitor; the primary stands in for the virtual display.
        target = displays[1];
        virtual_display = displays[0];
        Rect const target_rect = rect_of(target);
        Rect const virtual_rect = rect_of(virtual_display);
        target_monitor = platform::windows().MonitorFromRect(&target_rect, platform::monitor_defaulttonull);
        virtual_monitor = platform::windows().MonitorFromRect(&virtual_rect, platform::monitor_defaulttonull);
        app.emplace(target_rect, kinds);
        if (!app->failure().empty()) {
            ADD_FAILURE() << app->failure();
            return {};
        }
        std::vector<Hwnd> helper;
        for (MigratedWindow const& window : app->windows_on(target_monitor)) {
            helper.push_back(window.hwnd);
            before.push_back(seen(window.hwnd));
            EXPECT_EQ(before.back().monitor, target_monitor);
        }
        return helper;
    }

    // The window context of the helper's window in error texts.
    std::string context(bool maximized) const {
        return " (pid " + std::to_string(app->process_id()) + ", class " +
               platform::utf16_to_utf8(app_window_class) + ", maximized=" + (maximized ? "true" : "false") +
               ")";
    }

    std::vector<ActiveDisplay> const displays;
    std::optional<AppWindows> app;
    ActiveDisplay target;
    ActiveDisplay virtual_display;
    platform::Hmonitor target_monitor = nullptr;
    platform::Hmonitor virtual_monitor = nullptr;
    std::vector<Seen> before;
};

TEST_F(Win32WindowMigration, NormalWindowMovesToTheOtherMonitorAndComesBack) {
    std::vector<Hwnd> const helper = show_helper_windows(u"normal");
    ASSERT_EQ(helper.size(), 1u);
    Hwnd const window = helper[0];
    ASSERT_FALSE(before[0].zoomed);
    Rect const target_rect = rect_of(target);
    Rect const virtual_rect = rect_of(virtual_display);

    auto migration = start_window_migration(target, virtual_display);
    ASSERT_TRUE(migration.has_value()) << migration.error();
    Seen const moved = seen(window);
    EXPECT_EQ(moved.monitor, virtual_monitor);
    EXPECT_FALSE(moved.zoomed);
    // Same offset from the display's corner, same size.
    EXPECT_EQ(moved.rect.left - virtual_rect.left, before[0].rect.left - target_rect.left);
    EXPECT_EQ(moved.rect.top - virtual_rect.top, before[0].rect.top - target_rect.top);
    EXPECT_EQ(moved.rect.right - moved.rect.left, before[0].rect.right - before[0].rect.left);
    EXPECT_EQ(moved.rect.bottom - moved.rect.top, before[0].rect.bottom - before[0].rect.top);

    auto const expect_back = [&](char const* pass) {
        SCOPED_TRACE(pass);
        Seen const now = seen(window);
        EXPECT_EQ(now.rect, before[0].rect);
        EXPECT_EQ(now.normal, before[0].normal);
        EXPECT_EQ(now.show_command, before[0].show_command);
        EXPECT_FALSE(now.zoomed);
        EXPECT_EQ(now.monitor, target_monitor);
    };
    auto const returned = return_migrated_windows(*migration);
    EXPECT_TRUE(returned.has_value()) << returned.error();
    expect_back("return");
    // Wine refuses SetWindowPlacement on a window of another process and leaves the last error as it was, so
    // the final restore reports its first step (with whatever code was there) and leaves the window where the
    // return pass put it.
    auto const restored = restore_windows_final(*migration, target);
    ASSERT_FALSE(restored.has_value());
    EXPECT_THAT(restored.error(),
                AllOf(StartsWith("final SetWindowPlacement failed: "), EndsWith(context(false))));
    expect_back("final restore");
}

TEST_F(Win32WindowMigration, WineRefusesThePlacementOfAWindowOfAnotherProcess) {
    std::vector<Hwnd> const helper = show_helper_windows(u"maximized");
    ASSERT_EQ(helper.size(), 1u);
    ASSERT_TRUE(before[0].zoomed);
    platform::WindowPlacement placement{};
    placement.length = sizeof placement;
    ASSERT_NE(platform::windows().GetWindowPlacement(helper[0], &placement), 0);
    platform::system_errors().SetLastError(5);
    EXPECT_EQ(platform::windows().SetWindowPlacement(helper[0], &placement), 0);
    EXPECT_EQ(platform::system_errors().GetLastError(), 5u);

    // A maximized window moves through its placement: the start fails, and its rollback too, and the window
    // stays on the target.
    auto const migration = start_window_migration(target, virtual_display);
    ASSERT_FALSE(migration.has_value());
    EXPECT_THAT(
        migration.error(),
        AllOf(StartsWith("restored window move failed: "),
              HasSubstr(context(true) + "; rollback was incomplete: maximized placement restore failed: "),
              EndsWith(context(true))));
    EXPECT_EQ(seen(helper[0]).monitor, target_monitor);
}

}  // namespace
}  // namespace norv::win32_tests
