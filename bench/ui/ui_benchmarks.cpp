// The quick-access controller's round trip to the UI thread: a command to the worker, its status update
// posted through the toolkit's event loop and written into the window's properties on the UI thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_controller.hpp"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

// The toolkit's application object on the offscreen platform, made once for the whole run.
void ensure_application() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "norv_benchmarks";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

// Each round: a Start for a display that does not exist; the time until its first update ("Starting") has
// been applied to the window. The second update (the failed start) is waited for outside the measure.
void BM_UiUpdate(benchmark::State& state) {
    ensure_application();
    sim::InstalledScene scene;
    sim::populate_default_scene(scene);
    QQmlEngine engine;
    auto window = quick_access::create_quick_access_window(engine);
    if (!window) {
        state.SkipWithError(window.error().message.c_str());
        return;
    }
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    quick_access::ControllerHandle controller = quick_access::start_controller(
        quick_access::ControllerContext{(*window)->weak_handle(), {}, counter, {}});
    auto const applied = [&](std::uint64_t count) {
        while (counter->load() < count) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    std::vector<double> samples;
    for (auto _ : state) {
        std::uint64_t const base = counter->load();
        auto const sent = Clock::now();
        controller.sender.send(quick_access::StartCommand{"\\\\?\\DISPLAY#NOSUCH#0"});
        applied(base + 1);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (!(*window)->busy()) {
            state.SkipWithError("the window did not show the start");
            break;
        }
        applied(base + 2);
    }
    quick_access::shutdown_controller(std::move(controller));
    state.counters["p50_us"] = bench::percentile(samples, 0.50);
    state.counters["p99_us"] = bench::percentile(samples, 0.99);
}
BENCHMARK(BM_UiUpdate)->Iterations(2000);

}  // namespace
}  // namespace norv
