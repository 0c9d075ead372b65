// The quick-access UI: the idle cost of a running `norv ui` with its window hidden, and the controller's
// round trip to the UI thread (a command to the worker, its status update posted through the toolkit's event
// loop and written into the window's properties on the UI thread).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "mapping/channel.hpp"
#include "mapping/spawn.hpp"
#include "platform/sim/scene.hpp"
#include "quick_access/ui/callback.hpp"
#include "quick_access/ui/quick_access_controller.hpp"
#include "quick_access/ui/quick_access_run.hpp"
#include "quick_access/ui_command.hpp"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop for `duration`.
void turn_loop_for(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

QQuickWindow* run_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            return quick;
        }
    }
    return nullptr;
}

// The run as `norv ui` runs it, on the offscreen platform over the default scene, its window shown, then
// hidden (Escape) once the display list has arrived; then the process's CPU time over `slices` one-second
// turns of the idle event loop (the 150 ms auto-hide check, the tray icon, the controller and the shutdown
// listener waiting). Writes "cpu wall" in seconds to `out`.
int measure_idle_run(int slices, int out) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    sim::InstalledScene scene;
    sim::populate_default_scene(scene);
    double cpu = 0;
    double wall = 0;
    bool hidden = false;
    scene.faults.set_call_hook(sim::Call::CreateMutexW, [&] {
        QTimer::singleShot(0, QCoreApplication::instance(), [&] {
            for (auto const until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
                QQuickWindow* window = run_window();
                if (window != nullptr && window->isVisible() &&
                    !window->property("display_labels").toStringList().isEmpty()) {
                    QMetaObject::invokeMethod(window, "escape_pressed");
                    hidden = !window->isVisible();
                    break;
                }
                turn_loop_for(std::chrono::milliseconds(10));
            }
            if (hidden) {
                turn_loop_for(std::chrono::milliseconds(300));
                double const cpu_start = bench::process_cpu_seconds();
                auto const wall_start = Clock::now();
                turn_loop_for(std::chrono::milliseconds(1000) * slices);
                cpu = bench::process_cpu_seconds() - cpu_start;
                wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
            }
            quick_access::quit_ui_loop();
        });
    });
    auto const result = quick_access::run_quick_access(true);
    std::string const line = std::to_string(cpu) + " " + std::to_string(wall) + "\n";
    bool const written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return result && hidden && written ? 0 : 1;
}

// The idle cost of a running `norv ui` with its window hidden, as a share of one core. The run makes its own
// application object, which a process makes once: it runs in a child process of its own.
void BM_QuickAccessIdle(benchmark::State& state) {
    constexpr int slices = 5;
    double cpu_pct = 0;
    for (auto _ : state) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        pid_t const child = ::fork();
        if (child == 0) {
            ::close(pipe_ends[0]);
            std::_Exit(measure_idle_run(slices, pipe_ends[1]));
        }
        ::close(pipe_ends[1]);
        std::string text;
        char buffer[128];
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_ends[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the run did not show, hide and idle");
            return;
        }
        double cpu = 0;
        double wall = 0;
        if (std::sscanf(text.c_str(), "%lf %lf", &cpu, &wall) != 2 || wall <= 0) {
            state.SkipWithError("no measure from the run");
            return;
        }
        cpu_pct = 100.0 * cpu / wall;
    }
    state.counters["cpu_pct"] = cpu_pct;
}
BENCHMARK(BM_QuickAccessIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The toolkit's application object on the offscreen platform, made once for the whole run and destroyed
// when the benchmarks end, while the toolkit's own static objects (its themes and plugins) still exist.
void ensure_application() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "norv_benchmarks";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> application;
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    bench::at_benchmarks_end([] { application.reset(); });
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
