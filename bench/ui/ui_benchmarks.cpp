// The quick-access controller's round trip to the UI thread: a command to the worker, its status update
// posted through the toolkit's event loop and written into the window's properties on the UI thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "mapping/channel.hpp"
#include "mapping/spawn.hpp"
#include "platform/sim/scene.hpp"
#include "quick_access/ui/callback.hpp"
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

// Each round: a status update posted from another thread the way the controller's worker posts it; the time
// until the UI thread has written it into the window's `busy` property. The rounds alternate between the
// "Starting" row (busy) and the "Stopped" row (not busy), so every round changes the property.
void BM_UiUpdate(benchmark::State& state) {
    ensure_application();
    sim::InstalledScene scene;
    QQmlEngine engine;
    auto window = quick_access::create_quick_access_window(engine);
    if (!window) {
        state.SkipWithError(window.error().message.c_str());
        return;
    }
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::int64_t> posted_ns{0};
    auto [go, rounds] = make_channel<bool>(std::nullopt);
    auto poster = spawn_thread(
        [rounds = std::move(rounds), &posted_ns, counter, handle = (*window)->weak_handle()]() mutable {
            for (auto round = rounds.recv(); round.status == RecvStatus::value; round = rounds.recv()) {
                quick_access::StatusUpdate status = *round.value ? quick_access::start_accepted_status()
                                                                 : quick_access::stop_succeeded_status();
                posted_ns = Clock::now().time_since_epoch().count();
                quick_access::post_ui_update(quick_access::UiUpdate{std::move(status), handle, {}, counter});
            }
        });
    std::optional<Clock::time_point> written;
    quick_access::Callback busy_changed(&(*window)->window(), SIGNAL(busyChanged()), nullptr);
    busy_changed.set_handler([&] { written = Clock::now(); });
    std::vector<double> samples;
    bool busy = false;
    for (auto _ : state) {
        std::uint64_t const base = counter->load();
        written.reset();
        busy = !busy;
        go.send(busy);
        while (counter->load() < base + 1) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (!written || (*window)->busy() != busy) {
            state.SkipWithError("the window did not take the update");
            break;
        }
        Clock::time_point const posted{Clock::duration{posted_ns.load()}};
        samples.push_back(std::chrono::duration<double, std::micro>(*written - posted).count());
    }
    go.release();
    static_cast<void>(poster.join());
    state.counters["p50_us"] = bench::percentile(samples, 0.50);
    state.counters["p99_us"] = bench::percentile(samples, 0.99);
}
BENCHMARK(BM_UiUpdate)->Iterations(2000);

}  // namespace
}  // namespace norv
