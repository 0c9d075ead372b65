/*
 * Builds the fixture the renderer tests share and the checks they read the scene with. The
 * constructor puts two 1920 x 1080 physical displays at the target and source rects, captures
 * console output, creates the frame transport, connects the simulated driver and records the
 * kernel handle count that expect_nothing_left compares against. start() passes the renderer the
 * target record, the source record marked virtual, and the transport's channel names; mirror()
 * finds the window by class name in z-order. The destructor holds the scene until every spawned
 * thread has ended.
 */
#include "renderer_test_support.hpp"

#include <algorithm>
#include <thread>

namespace norv::test {

namespace {

// The virtual flag picks the id and device name; the rect is copied as given.
ActiveDisplay display_record(platform::Rect rect, bool is_virtual) {
    ActiveDisplay display;
    display.id = is_virtual ? "virtual" : "target";
    display.device = is_virtual ? "\\\\.\\DISPLAY2" : "\\\\.\\DISPLAY1";
    display.left = rect.left;
    display.top = rect.top;
    display.right = rect.right;
    display.bottom = rect.bottom;
    display.is_virtual = is_virtual;
    return display;
}

}  // namespace

bool eventually(std::function<bool()> const& ready) {
    // Real steady-clock time, not the scene clock, so the 10 s limit holds while the scene clock
    // runs in virtual time.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

RendererTest::RendererTest() {
    scene.display.set_displays(
        {sim::physical_display(0, renderer_target.left, renderer_target.top, 1920, 1080),
         sim::physical_display(1, renderer_source.left, renderer_source.top, 1920, 1080)});
    scene.console.capture_output(true);
    auto created = create_frame_transport();
    EXPECT_TRUE(created) << created.error();
    transport.emplace(std::move(*created));
    EXPECT_TRUE(scene.frame_driver.connect());
    // Taken after the transport exists, so its own handles are part of the baseline and only the
    // renderer's must be gone.
    handles_before = scene.kernel.handle_count();
}

RendererTest::~RendererTest() {
    // A renderer given up must be done before its scene goes.
    EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; })) << "a renderer thread did not end";
}

std::expected<RendererHandle, std::string> RendererTest::start() {
    return start_renderer(display_record(renderer_target, false), display_record(renderer_source, true),
                          clone_frame_channel_names(*transport));
}

platform::Hwnd RendererTest::mirror() const {
    for (platform::Hwnd const window : scene.windows.z_order()) {
        auto const record = scene.windows.window(window);
        if (record && record->class_name == mirror_class_name) {
            return window;
        }
    }
    return nullptr;
}

void RendererTest::expect_nothing_left() {
    EXPECT_EQ(mirror(), nullptr);
    EXPECT_FALSE(scene.window_classes.class_registered(mirror_class_name));
    EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 0u);
    EXPECT_EQ(scene.input.hook_count(platform::wh_keyboard_ll), 0u);
    EXPECT_FALSE(scene.input.raw_mouse_registration());
    EXPECT_FALSE(scene.input.clip());
    EXPECT_EQ(scene.kernel.handle_count(), handles_before);
    EXPECT_EQ(scene.kernel.view_count(), 0u);
}

std::vector<sim::ClockWait::End> RendererTest::wait_ends(std::chrono::nanoseconds from) const {
    std::vector<sim::ClockWait::End> ends;
    for (sim::ClockWait const& wait : scene.clock.waits()) {
        // Half-open window: from t0 + 10 s takes deadlines from 10 s up to, but not including, 11
        // s after t0.
        if (wait.deadline >= from && wait.deadline < from + std::chrono::seconds(1)) {
            ends.push_back(wait.end);
        }
    }
    return ends;
}

bool RendererTest::waited_out(std::chrono::nanoseconds from) const {
    auto const ends = wait_ends(from);
    return std::find(ends.begin(), ends.end(), sim::ClockWait::End::deadline) != ends.end();
}

}  // namespace norv::test
