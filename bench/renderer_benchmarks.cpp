// The renderer on the simulated desktop: how soon a physical move during capture comes out as the injected
// absolute move, and what the pump and draw loop cost while nothing happens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "idle_cpu.hpp"
#include "platform/sim/scene.hpp"
#include "renderer/renderer.hpp"

namespace norv {
namespace {

using bench::percentile;

ActiveDisplay display_at(std::int32_t left, bool is_virtual) {
    ActiveDisplay display;
    display.id = is_virtual ? "virtual" : "target";
    display.left = left;
    display.right = left + 1920;
    display.bottom = 1080;
    display.is_virtual = is_virtual;
    return display;
}

// A renderer over the physical display at (1920, 0), the virtual display at (0, 0), its first frame drawn.
class RendererRig {
  public:
    RendererRig() {
        scene_.display.set_displays(
            {sim::physical_display(0, 1920, 0, 1920, 1080), sim::physical_display(1, 0, 0, 1920, 1080)});
        scene_.console.capture_output(true);
        scene_.gdi.set_draw_pixels(false);
        auto created = create_frame_transport();
        if (!created) {
            throw std::runtime_error(created.error());
        }
        transport_.emplace(std::move(*created));
        if (!scene_.frame_driver.connect() || !scene_.frame_driver.write_frame(1)) {
            throw std::runtime_error("the simulated driver could not connect");
        }
        auto started = start_renderer(display_at(1920, false), display_at(0, true),
                                      clone_frame_channel_names(*transport_));
        if (!started) {
            throw std::runtime_error(started.error());
        }
        renderer_.emplace(std::move(*started));
    }

    sim::Scene& scene() { return scene_; }

  private:
    sim::InstalledScene scene_;
    std::optional<FrameTransport> transport_;
    std::optional<RendererHandle> renderer_;
};

// From a physical move during capture to the injected absolute move it becomes.
void BM_CaptureMove(benchmark::State& state) {
    RendererRig rig;
    auto& input = rig.scene().input;
    input.SetCursorPos(1920 + 960, 540);
    input.physical_button(sim::MouseButton::left, true);
    input.physical_button(sim::MouseButton::left, false);
    while (input.injected_mouse().size() < 3) {
        std::this_thread::yield();
    }
    input.wait_delivered();
    input.clear_history();
    std::vector<double> latencies_us;
    std::int32_t step = 1;
    for (auto _ : state) {
        std::size_t const before = input.injected_mouse().size();
        auto const start = std::chrono::steady_clock::now();
        input.physical_move(step, 0);
        while (input.injected_mouse().size() == before) {
            std::this_thread::yield();
        }
        latencies_us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        step = -step;
        input.wait_delivered();
    }
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_CaptureMove)->Iterations(2000)->UseRealTime();

// The renderer pump and draw loop with no frames and no input: the process's CPU time as a share of one core.
void BM_RendererIdle(benchmark::State& state) {
    RendererRig rig;
    state.counters["cpu_pct"] = idle_cpu_percent(state, std::chrono::milliseconds(250));
}
BENCHMARK(BM_RendererIdle)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv
