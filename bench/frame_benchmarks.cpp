// Frame hand-off and idle cost of the draw loop, on the simulated desktop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "idle_cpu.hpp"
#include "platform/sim/scene.hpp"
#include "renderer/frame_drawing.hpp"

namespace norv {
namespace {

using bench::percentile;

// A session's channel with the simulated driver connected and the draw worker running on a small window.
class DrawLoopRig {
  public:
    DrawLoopRig() {
        auto created = create_frame_transport();
        if (!created) {
            throw std::runtime_error(created.error());
        }
        transport_.emplace(std::move(*created));
        if (!scene_.frame_driver.connect()) {
            throw std::runtime_error("the simulated driver could not connect");
        }
        scene_.gdi.set_draw_pixels(false);  // the hand-off is measured, not the copy
        window_ = scene_.windows.create_window(64, 36);
        auto [first_sender, first_receiver] = make_channel<DrawResult>(std::nullopt);
        auto [result_sender, result_receiver] = make_channel<DrawResult>(1);
        first_frame_.emplace(std::move(first_receiver));
        worker_ = std::thread([this, names = clone_frame_channel_names(*transport_),
                               first = std::move(first_sender), result = std::move(result_sender)]() mutable {
            run_draw_worker(window_, 64, 36, std::move(names), stop_, std::move(first), std::move(result));
        });
    }
    ~DrawLoopRig() {
        stop_ = true;
        worker_.join();
    }

    sim::Scene& scene() { return scene_; }

  private:
    sim::InstalledScene scene_;
    std::optional<FrameTransport> transport_;
    platform::Hwnd window_ = nullptr;
    std::atomic<bool> stop_{false};
    std::optional<Receiver<DrawResult>> first_frame_;
    std::thread worker_;
};

// From the driver's SetEvent to the start of StretchDIBits for the frame it published.
void BM_FrameHandoff(benchmark::State& state) {
    DrawLoopRig rig;
    auto& scene = rig.scene();
    std::vector<double> latencies_us;
    std::uint32_t seed = 1;
    for (auto _ : state) {
        std::uint64_t const before = scene.gdi.stretch_calls();
        if (!scene.frame_driver.write_frame(seed++)) {
            state.SkipWithError("the driver could not write a frame");
            break;
        }
        while (scene.gdi.stretch_calls() == before) {
            std::this_thread::yield();
        }
        auto const latency = scene.gdi.last_stretch_entry() - scene.frame_driver.last_signal_time();
        latencies_us.push_back(std::chrono::duration<double, std::micro>(latency).count());
    }
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_FrameHandoff)->Iterations(2000)->UseRealTime();

// The draw loop waiting with no frames: its CPU time as a share of one core.
void BM_DrawLoopIdle(benchmark::State& state) {
    DrawLoopRig rig;
    state.counters["cpu_pct"] = idle_cpu_percent(state, std::chrono::milliseconds(250));
}
BENCHMARK(BM_DrawLoopIdle)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv
