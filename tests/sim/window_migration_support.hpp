// A scene for the window migration tests: a physical target display, a stand-in for the virtual display,
// application windows of another process and virtual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "display/display.hpp"
#include "platform/sim/scene.hpp"
#include "window_migration/window_migration.hpp"

namespace norv::platform {

// Rectangles in failure messages as left,top,right,bottom.
inline void PrintTo(Rect const& rect, std::ostream* out) {
    *out << rect.left << ',' << rect.top << ',' << rect.right << ',' << rect.bottom;
}

}  // namespace norv::platform

namespace norv::testing {

inline constexpr std::uint32_t app_process = 3000;
inline constexpr std::uint32_t app_thread = 9001;

// A scanner thread that does nothing and reports `texts`, so that a test alone drives the scene.
inline ScannerSpawner quiet_scanner(std::vector<std::string> texts = {}) {
    return [texts](ScannerThread::Body) { return ScannerThread([texts] { return texts; }); };
}

class MigrationDesktop {
  public:
    MigrationDesktop() {
        // The left display of the default scene is the target; a display right of the primary stands in for
        // the virtual one.
        auto displays = sim::default_displays();
        displays.push_back(sim::physical_display(2, 2560, 0, 1920, 1080));
        scene.display.set_displays(displays);
        // Only sleeps and timed waits move the clock: a window thread's delay is then measured against the
        // migration's waits alone, however slowly the machine runs the test.
        scene.clock.use_virtual_time(true);
        scene.clock.leave_out_real_time(true);
        scene.console.capture_output(true);
        target.left = -1920;
        target.top = 180;
        target.right = 0;
        target.bottom = 1260;
        virtual_display.left = 2560;
        virtual_display.top = 0;
        virtual_display.right = 4480;
        virtual_display.bottom = 1080;
        virtual_display.is_virtual = true;
        target_monitor = monitor_of(rect_of(target));
        virtual_monitor = monitor_of(rect_of(virtual_display));
    }

    platform::Hmonitor monitor_of(platform::Rect rect) {
        return scene.windows.MonitorFromRect(&rect, platform::monitor_defaulttonull);
    }

    // An application window of the other process, visible, with a frame.
    static sim::NewWindow app_window(platform::Rect rect, sim::ShowState show = sim::ShowState::normal,
                                     std::u16string class_name = u"App", std::uint32_t ex_style = 0,
                                     std::uint32_t thread_id = app_thread) {
        sim::NewWindow window;
        window.class_name = std::move(class_name);
        window.style = platform::ws_overlappedwindow | platform::ws_visible;
        window.ex_style = ex_style;
        window.rect = rect;
        window.show = show;
        window.process_id = app_process;
        window.thread_id = thread_id;
        return window;
    }

    platform::Hwnd app(platform::Rect rect, sim::ShowState show = sim::ShowState::normal,
                       std::u16string class_name = u"App", std::uint32_t ex_style = 0,
                       std::uint32_t thread_id = app_thread) {
        return scene.windows.create_top_level(
            app_window(rect, show, std::move(class_name), ex_style, thread_id));
    }

    // A window `dx`, `dy` from the target's corner.
    platform::Rect on_target(std::int32_t dx, std::int32_t dy, std::int32_t w, std::int32_t h) const {
        return {target.left + dx, target.top + dy, target.left + dx + w, target.top + dy + h};
    }

    // The same on the virtual display.
    platform::Rect on_virtual(std::int32_t dx, std::int32_t dy, std::int32_t w, std::int32_t h) const {
        return {virtual_display.left + dx, virtual_display.top + dy, virtual_display.left + dx + w,
                virtual_display.top + dy + h};
    }

    // The device path of a monitor of the scene (empty when there is no such monitor).
    std::u16string device_path_of(platform::Hmonitor monitor) {
        for (sim::SimMonitor const& candidate : scene.windows.monitors()) {
            if (candidate.handle == monitor) {
                return candidate.device_path;
            }
        }
        return {};
    }

    platform::Rect rect_now(platform::Hwnd window) { return scene.windows.window(window)->rect; }
    platform::Rect normal_now(platform::Hwnd window) { return scene.windows.window(window)->normal_rect; }
    sim::ShowState state_now(platform::Hwnd window) { return scene.windows.window(window)->show; }

    // The record the filter makes of a window.
    MigratedWindow capture(platform::Hwnd window) {
        auto candidates = enumerate_candidate_windows(target_monitor);
        EXPECT_TRUE(candidates.has_value());
        for (MigratedWindow& candidate : candidates.value_or(std::vector<MigratedWindow>{})) {
            if (candidate.hwnd == window) {
                return candidate;
            }
        }
        ADD_FAILURE() << "window is no candidate";
        return {};
    }

    static std::string context(std::string const& class_name = "App", bool maximized = false) {
        return " (pid 3000, class " + class_name + ", maximized=" + (maximized ? "true" : "false") + ")";
    }

    // Runs the scanner on this thread over `list` until `passes` calls of `counted` have been made, then
    // sets `stop` (which it clears first).
    std::vector<std::string> run_scanner_passes(std::shared_ptr<WindowList> const& list,
                                                std::shared_ptr<ScannerStop> const& stop, int passes,
                                                sim::Call counted = sim::Call::EnumWindows) {
        int seen = 0;
        stop->store(false);
        scene.windows.set_call_hook([&, passes, counted](sim::Call call, platform::Hwnd) {
            if (call == counted && ++seen > passes) {
                stop->store(true);
            }
        });
        auto errors = run_window_scanner(list, stop, rect_of(target), rect_of(virtual_display));
        scene.windows.set_call_hook(nullptr);
        return errors;
    }

    // Runs `action` (a wait on the scene, say) while the window closes during the `nth` sleep of the scene's
    // clock; gives how many sleeps `action` took, the one in which the window closed included.
    template <class Action>
    int closing_during_sleep(platform::Hwnd window, int nth, Action action) {
        int sleeps = 0;
        scene.clock.set_sleep_hook([&, window, nth](std::uint32_t) {
            if (++sleeps == nth) {
                scene.windows.destroy_window(window);
            }
        });
        action();
        scene.clock.set_sleep_hook(nullptr);
        return sleeps;
    }

    std::chrono::milliseconds elapsed_since(std::chrono::nanoseconds start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(scene.clock.now() - start);
    }

    sim::InstalledScene scene;
    ActiveDisplay target;
    ActiveDisplay virtual_display;
    platform::Hmonitor target_monitor = nullptr;
    platform::Hmonitor virtual_monitor = nullptr;
};

class MigrationScene : public ::testing::Test, public MigrationDesktop {};

}  // namespace norv::testing
