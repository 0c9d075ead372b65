// The window migration on the simulated desktop: the cost of moving windows and bringing them back, and the
// idle cost of the scanner.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

#include "idle_cpu.hpp"
#include "platform/sim/scene.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {
namespace {

constexpr int desktop_windows = 200;

// The default monitors plus a display right of the primary that stands in for the virtual one; the windows
// of another process, whose moves the window manager carries out at once.
class MigrationRig {
  public:
    MigrationRig() {
        auto displays = sim::default_displays();
        displays.push_back(sim::physical_display(2, 2560, 0, 1920, 1080));
        scene_.display.set_displays(displays);
        target_.left = -1920;
        target_.top = 180;
        target_.right = 0;
        target_.bottom = 1260;
        virtual_.left = 2560;
        virtual_.right = 4480;
        virtual_.bottom = 1080;
        virtual_.is_virtual = true;
    }

    // `count` windows at staggered places of the display at (x, y), every fourth maximized.
    void add_windows(int count, std::int32_t x, std::int32_t y) {
        for (int i = 0; i < count; ++i) {
            sim::NewWindow window;
            window.class_name = u"BenchApp";
            window.style = platform::ws_overlappedwindow | platform::ws_visible;
            std::int32_t const left = x + 10 + (i % 40) * 20;
            std::int32_t const top = y + 10 + (i % 25) * 16;
            window.rect = {left, top, left + 800, top + 600};
            window.show = i % 4 == 3 ? sim::ShowState::maximized : sim::ShowState::normal;
            window.process_id = 3000;
            window.thread_id = 9001 + static_cast<std::uint32_t>(i % 8);
            scene_.windows.create_top_level(window);
        }
    }

    ActiveDisplay const& target() const { return target_; }
    ActiveDisplay const& virtual_display() const { return virtual_; }

  private:
    sim::InstalledScene scene_;
    ActiveDisplay target_;
    ActiveDisplay virtual_;
};

// A scanner thread that does nothing: the moves of the start and the return pass are measured alone.
ScannerSpawner idle_scanner() {
    return [](ScannerThread::Body) { return ScannerThread([] { return std::vector<std::string>{}; }); };
}

// The start moving every window of the target to the virtual display, then the return pass, per window.
void BM_MigrateWindows(benchmark::State& state) {
    MigrationRig rig;
    rig.add_windows(desktop_windows, rig.target().left, rig.target().top);
    double seconds = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto migration = start_window_migration(rig.target(), rig.virtual_display(), idle_scanner());
        if (!migration) {
            state.SkipWithError(migration.error().c_str());
            break;
        }
        if ((*migration->windows->lock())->size() != desktop_windows) {
            state.SkipWithError("not every window was moved");
            break;
        }
        auto const returned = return_migrated_windows(*migration);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!returned) {
            state.SkipWithError(returned.error().c_str());
            break;
        }
    }
    double const moves = static_cast<double>(state.iterations()) * desktop_windows;
    state.counters["ms_per_window"] = moves > 0 ? 1000.0 * seconds / moves : 0;
}
BENCHMARK(BM_MigrateWindows)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// A running scanner with 200 windows on the desktop and none on the target: its CPU time as a share of one
// core.
void BM_ScannerIdle(benchmark::State& state) {
    MigrationRig rig;
    rig.add_windows(desktop_windows, 0, 0);
    auto migration = start_window_migration(rig.target(), rig.virtual_display());
    if (!migration) {
        state.SkipWithError(migration.error().c_str());
        return;
    }
    double const cpu_pct = idle_cpu_percent(state, std::chrono::seconds(1));
    auto const returned = return_migrated_windows(*migration);
    if (!returned) {
        state.SkipWithError(returned.error().c_str());
    }
    state.counters["cpu_pct"] = cpu_pct;
}
BENCHMARK(BM_ScannerIdle)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv
