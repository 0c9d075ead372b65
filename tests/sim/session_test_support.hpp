// What the mapping session tests share: the default scene's application windows, the display left of the
// primary that the sessions map, and the check that nothing of a session is left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "display/display.hpp"
#include "platform/input.hpp"
#include "platform/sim/scene.hpp"

namespace norv::test {

struct WindowState {
    platform::Hwnd hwnd = nullptr;
    platform::Rect rect{};
    platform::Rect normal_rect{};
    sim::ShowState show = sim::ShowState::normal;
    bool operator==(WindowState const&) const = default;
};

// The default scene's application windows, in handle order.
inline std::vector<WindowState> app_windows_of(sim::Scene const& scene) {
    std::vector<WindowState> states;
    for (platform::Hwnd const hwnd : scene.windows.z_order()) {
        auto const w = scene.windows.window(hwnd);
        if (w && w->process_id == sim::default_app_process) {
            states.push_back({hwnd, w->rect, w->normal_rect, w->show});
        }
    }
    std::sort(states.begin(), states.end(), [](auto const& a, auto const& b) { return a.hwnd < b.hwnd; });
    return states;
}

// No named object, device, hook, clip, window class or mirror is left, and every window is where it was.
inline void expect_nothing_left(sim::Scene& scene, std::vector<WindowState> const& initial) {
    EXPECT_EQ(scene.kernel.handle_count(), 0u) << "a named object is still held";
    EXPECT_EQ(scene.kernel.view_count(), 0u);
    EXPECT_EQ(scene.devices.open_devices(), 0u);
    EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 0u);
    EXPECT_EQ(scene.input.hook_count(platform::wh_keyboard_ll), 0u);
    EXPECT_EQ(scene.input.clip(), std::nullopt);
    EXPECT_EQ(scene.window_classes.class_count(), 0u);
    EXPECT_EQ(app_windows_of(scene), initial) << "a window is not back where it was";
}

// The default scene's display left of the primary, which holds two of the application windows.
inline ActiveDisplay left_display() {
    auto const displays = read_active_displays();
    EXPECT_TRUE(displays.has_value());
    for (ActiveDisplay const& d : displays.value_or(std::vector<ActiveDisplay>{})) {
        if (!d.is_primary) {
            return d;
        }
    }
    ADD_FAILURE() << "no display left of the primary";
    return {};
}

}  // namespace norv::test
