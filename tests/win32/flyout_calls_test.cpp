// Window and notification-area calls through the Win32 backend under Wine: message-only windows found by
// class, their process, the notification area without a registered icon, and the calls behind the flyout
// placement, monitors by point and the foreground window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"

namespace norv::win32_tests {
namespace {

// One class, registered per fixture, for every window these tests create.
constexpr char16_t owner_class[] = u"NORVFlyoutCallsTestOwner";

// Passes every message on to DefWindowProcW, so the windows have default behaviour only.
platform::Lresult default_procedure(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                    platform::Lparam lParam) {
    return platform::window_classes().DefWindowProcW(window, message, wParam, lParam);
}

class Win32FlyoutCalls : public testing::Test {
  protected:
    Win32FlyoutCalls() {
        auto& classes = platform::window_classes();
        instance_ = classes.GetModuleHandleW(nullptr);
        platform::WndClassW wc{};
        wc.lpfnWndProc = default_procedure;
        wc.hInstance = instance_;
        wc.lpszClassName = owner_class;
        // Failure is not fatal here. Tests that create windows check registered_ before anything
        // else.
        registered_ = classes.RegisterClassW(&wc) != 0;
    }
    // Windows are destroyed before the class is unregistered, because UnregisterClassW fails while
    // windows of the class still exist.
    ~Win32FlyoutCalls() override {
        auto& classes = platform::window_classes();
        for (platform::Hwnd window : windows_) {
            classes.DestroyWindow(window);
        }
        classes.UnregisterClassW(owner_class, instance_);
    }

    // Only windows that were created are recorded, so the destructor destroys only real handles.
    platform::Hwnd create(platform::Hwnd parent, std::uint32_t style) {
        platform::Hwnd const window = platform::window_classes().CreateWindowExW(
            0, owner_class, u"", style, 0, 0, 100, 100, parent, nullptr, instance_, nullptr);
        if (window != nullptr) {
            windows_.push_back(window);
        }
        return window;
    }

    platform::Hinstance instance_ = nullptr;
    bool registered_ = false;
    std::vector<platform::Hwnd> windows_;
};

TEST_F(Win32FlyoutCalls, MessageOnlyWindowsAreFoundByClassAndBelongToThisProcess) {
    ASSERT_TRUE(registered_);
    platform::Hwnd const first = create(platform::hwnd_message, 0);
    platform::Hwnd const second = create(platform::hwnd_message, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto& windows = platform::windows();
    std::vector<platform::Hwnd> found;
    // Passing the previous match as the child-after argument continues the search past it, and a
    // null result ends the walk. Parent hwnd_message limits the search to message-only windows.
    for (platform::Hwnd match = windows.FindWindowExW(platform::hwnd_message, nullptr, owner_class, nullptr);
         match != nullptr;
         match = windows.FindWindowExW(platform::hwnd_message, match, owner_class, nullptr)) {
        found.push_back(match);
    }
    // Exactly two means no other message-only window of this class exists in the session.
    EXPECT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), first), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), second), found.end());
    std::uint32_t process = 0;
    // The return value is the thread id, and it is zero on failure. The process id is written
    // through the out-parameter.
    EXPECT_NE(windows.GetWindowThreadProcessId(first, &process), 0u);
    EXPECT_EQ(process, windows.GetCurrentProcessId());

    // No icon is registered under it.
    platform::NotifyIconIdentifier identifier{};
    identifier.cbSize = sizeof(identifier);
    identifier.hWnd = first;
    identifier.uID = 1;
    platform::Rect rect{};
    // Shell_NotifyIconGetRect returns an HRESULT, and a negative value is a failure. No icon was
    // added for this window and id.
    EXPECT_LT(platform::notification_area().Shell_NotifyIconGetRect(&identifier, &rect), 0);
}

TEST_F(Win32FlyoutCalls, MonitorFromPointHoldsThePointOrIsNearest) {
    auto& windows = platform::windows();
    // With monitor_defaulttonearest the result is non-null even when no monitor contains the
    // point.
    platform::Hmonitor const here = windows.MonitorFromPoint({0, 0}, platform::monitor_defaulttonearest);
    ASSERT_NE(here, nullptr);
    platform::MonitorInfo info{};
    info.cbSize = sizeof(info);
    ASSERT_NE(windows.GetMonitorInfoW(here, &info), 0);
    // left <= 0 < right means the returned monitor spans x = 0.
    EXPECT_LE(info.rcMonitor.left, 0);
    EXPECT_GT(info.rcMonitor.right, 0);
    // A point far outside every monitor tells the two flags apart: defaulttonull gives null, while
    // defaulttonearest still returns a monitor.
    EXPECT_EQ(windows.MonitorFromPoint({-100000, -100000}, platform::monitor_defaulttonull), nullptr);
    EXPECT_NE(windows.MonitorFromPoint({-100000, -100000}, platform::monitor_defaulttonearest), nullptr);
}

TEST_F(Win32FlyoutCalls, SetForegroundWindowMakesTheWindowTheForegroundWindow) {
    ASSERT_TRUE(registered_);
    // A visible popup with no parent is a top-level window, which is what SetForegroundWindow is
    // expected to bring forward.
    platform::Hwnd const window = create(nullptr, platform::ws_popup | platform::ws_visible);
    ASSERT_NE(window, nullptr);
    auto& windows = platform::windows();
    EXPECT_NE(windows.SetForegroundWindow(window), 0);
    EXPECT_EQ(windows.GetForegroundWindow(), window);
}

}  // namespace
}  // namespace norv::win32_tests
