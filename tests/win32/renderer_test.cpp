// The renderer on the Win32 backend under Wine: the mirror popup over the second monitor, its low-level hooks
// fed with input that xdotool sends into the X server Wine draws on, capture begun and released, and the
// cursor clip set and restored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "desktop_probe.hpp"
#include "geometry/rect_transform.hpp"
#include "platform/platform.hpp"
#include "renderer/renderer.hpp"
#include "test_driver.hpp"
#include "wine_desktop.hpp"

namespace norv::win32_tests {
namespace {

using namespace std::chrono_literals;

inline constexpr std::uint32_t ws_clipsiblings = 0x04000000;

ActiveDisplay display_of(platform::Rect rect, bool is_virtual) {
    ActiveDisplay display;
    display.id = is_virtual ? "source" : "target";
    display.left = rect.left;
    display.top = rect.top;
    display.right = rect.right;
    display.bottom = rect.bottom;
    display.is_virtual = is_virtual;
    return display;
}

TEST(Win32FrameRenderer, MirrorOverTheSecondMonitorCapturesXInputAndRestoresTheClip) {
    // The mirror over the second screen of the session's X server, the first standing in for the virtual
    // display.
    auto const screens = x_monitors();
    ASSERT_EQ(screens.size(), 2u) << "run under scripts/with-wine-display.sh, which gives Wine two monitors";
    std::optional<platform::Rect> const target = screens[1].rect();
    std::optional<platform::Rect> const source = screens[0].rect();

    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    TestDriver driver(*transport);
    ASSERT_TRUE(driver.ready());
    driver.fill(0, {0xC01020, 0x20C040, 0x3050E0, 0xF0E0A0});
    driver.publish(0);
    ASSERT_TRUE(driver.signal());
    auto handle = start_renderer(display_of(*target, false), display_of(*source, true),
                                 clone_frame_channel_names(*transport));
    ASSERT_TRUE(handle) << handle.error();

    // The popup covers the target exactly, top-most, never activated, without a taskbar button.
    platform::Hwnd const mirror = find_mirror();
    ASSERT_NE(mirror, nullptr);
    auto& windows = platform::windows();
    auto const style = static_cast<std::uint32_t>(windows.GetWindowLongPtrW(mirror, platform::gwl_style));
    auto const ex_style =
        static_cast<std::uint32_t>(windows.GetWindowLongPtrW(mirror, platform::gwl_exstyle));
    EXPECT_EQ(style & ~ws_clipsiblings, platform::ws_popup | platform::ws_visible) << std::hex << style;
    EXPECT_EQ(ex_style, 0x08000088u) << std::hex << ex_style;
    platform::Rect rect{};
    ASSERT_NE(windows.GetWindowRect(mirror, &rect), 0);
    EXPECT_EQ(rect, *target);

    auto const transform = build_rect_transform(
        {0, 0, target->right - target->left, target->bottom - target->top},
        {source->left, source->top, source->right - source->left, source->bottom - source->top},
        Rotation::Deg0);
    ASSERT_TRUE(transform);
    auto click_and_capture = [&](std::int32_t x, std::int32_t y) {
        auto const mapped = map_point(*transform, x, y);
        return mapped && click_and_watch_capture({target->left + x, target->top + y}, *target, *source,
                                                 {mapped->x, mapped->y})
                             .began();
    };

    // A click on the mirror from the X server: the window begins capture and clips the cursor to the source.
    ASSERT_TRUE(click_and_capture(80, 300)) << "capture did not begin";

    // Another program's injected input during capture: the mouse hook sees it and releases the capture.
    platform::Input foreign{};
    foreign.type = platform::input_mouse;
    foreign.mi.dwFlags = platform::mouseeventf_wheel;
    foreign.mi.mouseData = 120;
    foreign.mi.dwExtraInfo = 0x42;
    ASSERT_EQ(platform::input().SendInput(1, &foreign, sizeof foreign), 1u);
    EXPECT_TRUE(eventually([&] { return clip() == virtual_screen(); })) << "the mouse hook did not release";

    // Captured again; F8 from the X server goes to the keyboard hook. Wine does not always deliver either
    // here (see the notes of the Wine tests), so this part is reported, not asserted.
    bool const again = click_and_capture(400, 500);
    bool released = false;
    if (again) {
        xdotool("key F8");
        released = eventually([&] { return clip() == virtual_screen(); });
    }
    std::printf("[ info ] second capture began: %d, F8 from the X server released it: %d\n", again ? 1 : 0,
                released ? 1 : 0);

    // Stopped (during capture when F8 did not arrive): the clip is restored and the mirror destroyed.
    auto const stopped = stop_renderer(*handle);
    std::printf("[ info ] stop: %s\n", stopped ? "success" : stopped.error().c_str());
    EXPECT_TRUE(eventually([&] { return windows.IsWindow(mirror) == 0; }));
    EXPECT_EQ(clip(), virtual_screen());
}

}  // namespace
}  // namespace norv::win32_tests
