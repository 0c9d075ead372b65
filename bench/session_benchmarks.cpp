// The cost of a whole mapping session on the default scene: start and stop in process, and the peak memory
// of a running `norv map`.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "display/display.hpp"
#include "mapping/session.hpp"
#include "platform/sim/scene.hpp"

extern char** environ;

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The default scene, its driver answering at once; the session maps the display left of the primary.
void BM_SessionStartStop(benchmark::State& state) {
    sim::InstalledScene scene;
    sim::populate_default_scene(scene);
    scene.console.capture_output(true);
    sim::DeviceBehaviour behaviour;
    behaviour.completion = sim::DeviceBehaviour::Completion::before_return;
    scene.devices.set_behaviour(behaviour);
    std::string target;
    for (ActiveDisplay const& d : read_active_displays().value_or(std::vector<ActiveDisplay>{})) {
        if (!d.is_primary) {
            target = d.id;
        }
    }
    double start_total = 0;
    double stop_total = 0;
    for (auto _ : state) {
        auto const started = Clock::now();
        auto session = start_mapping_session(target);
        start_total += ms_since(started);
        if (!session) {
            state.SkipWithError(session.error().display().c_str());
            return;
        }
        auto const stopping = Clock::now();
        auto const stopped = stop_mapping_session(*session);
        stop_total += ms_since(stopping);
        if (!stopped) {
            state.SkipWithError(stopped.error().display().c_str());
            return;
        }
    }
    auto const runs = static_cast<double>(state.iterations());
    state.counters["start_ms"] = start_total / runs;
    state.counters["stop_ms"] = stop_total / runs;
}
BENCHMARK(BM_SessionStartStop)->Unit(benchmark::kMillisecond)->Iterations(5);

// A `norv map` process held for two seconds: its peak resident memory.
void BM_MapProcessMemory(benchmark::State& state) {
    std::string target;
    {
        sim::InstalledScene scene;
        sim::populate_default_scene(scene);
        for (ActiveDisplay const& d : read_active_displays().value_or(std::vector<ActiveDisplay>{})) {
            if (!d.is_primary) {
                target = d.id;
            }
        }
    }
    double peak = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {NORV_BINARY, "map", "--target", target, "--hold-ms", "2000"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, NORV_BINARY, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("norv could not be started");
            return;
        }
        // The system keeps the child's peak resident set for whoever reaps it.
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("norv map failed");
            return;
        }
        peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);  // KiB
    }
    state.counters["rss_mb"] = peak;
}
BENCHMARK(BM_MapProcessMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace norv
