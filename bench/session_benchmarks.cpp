// The cost of a whole mapping session on the default scene: start and stop in process, and the peak memory
// of a running `norv map`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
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

// The resident memory of a process from its /proc/<pid>/smaps: the whole resident set, and the part of it in
// a second view of a large file mapping that the process maps twice (the same file, offset and length).
struct ResidentMemory {
    double total_kib = 0;
    double second_view_kib = 0;
};

std::optional<ResidentMemory> read_resident_memory(pid_t pid, std::size_t large_view_bytes) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    if (!smaps) {
        return std::nullopt;
    }
    struct View {
        std::string file;  // offset, device, inode and path
        std::uint64_t length = 0;
        double rss_kib = 0;
    };
    std::vector<View> views;
    ResidentMemory memory;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            double kib = 0;
            fields >> kib;
            memory.total_kib += kib;
            if (!views.empty()) {
                views.back().rss_kib = kib;
            }
            continue;
        }
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        char dash = 0;
        std::istringstream range(first);
        if (!(range >> std::hex >> begin >> dash >> end) || dash != '-') {
            continue;  // another field of the current mapping
        }
        std::string permissions;
        std::string offset;
        std::string device;
        std::string inode;
        std::string path;
        fields >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        views.push_back(
            {path.empty() || inode == "0" ? std::string() : offset + " " + device + " " + inode + " " + path,
             end - begin, 0});
    }
    // A file viewed twice, whole and alike: one of the two views is counted as the second.
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i].file.empty() || views[i].length < large_view_bytes) {
            continue;
        }
        for (std::size_t j = i + 1; j < views.size(); ++j) {
            if (views[j].file == views[i].file && views[j].length == views[i].length) {
                memory.second_view_kib += std::min(views[i].rss_kib, views[j].rss_kib);
            }
        }
    }
    return memory;
}

// A `norv map` process held for two seconds: its peak resident memory (`rss_mb`), and the largest resident
// set while it runs without the simulated driver's view of the frame mapping (`own_mb`). On the simulated
// desktop the driver runs inside the process and maps the frame mapping a second time, the same file whole;
// on Windows that view is the driver's, in the driver's process. Its output goes to a pipe that the benchmark
// reads, not to the benchmark's own output.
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
    constexpr std::size_t frame_mapping_bytes = 66'355'224;
    double peak = 0;
    double own_peak = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {NORV_BINARY, "map", "--target", target, "--hold-ms", "2000"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe for the output of norv");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        pid_t pid = 0;
        int const spawned = posix_spawn(&pid, NORV_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (spawned != 0) {
            ::close(output[0]);
            state.SkipWithError("norv could not be started");
            return;
        }
        // While it runs ("running=" written, "stopped" not yet), its resident memory every 100 ms.
        std::string text;
        for (;;) {
            pollfd readable{output[0], POLLIN, 0};
            int const ready = ::poll(&readable, 1, 100);
            if (ready > 0) {
                char buffer[256];
                ssize_t const n = ::read(output[0], buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
            bool const running =
                text.find("running=") != std::string::npos && text.find("stopped") == std::string::npos;
            if (running) {
                if (auto const memory = read_resident_memory(pid, frame_mapping_bytes)) {
                    own_peak = std::max(own_peak, (memory->total_kib - memory->second_view_kib) / 1024.0);
                }
            }
        }
        ::close(output[0]);
        // The system keeps the child's peak resident set for whoever reaps it.
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            text.find("stopped") == std::string::npos) {
            state.SkipWithError("norv map failed");
            return;
        }
        peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);  // KiB
    }
    state.counters["rss_mb"] = peak;
    state.counters["own_mb"] = own_peak;
}
BENCHMARK(BM_MapProcessMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace norv
