// The idle cost of a part that runs in the background: the process's CPU time while the benchmark sleeps.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench_support.hpp"

namespace norv {

// Sleeps `slice` per iteration of `state`; the process's CPU time over them as a share of one core, in
// percent.
inline double idle_cpu_percent(benchmark::State& state, std::chrono::milliseconds slice) {
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        double const cpu_start = bench::process_cpu_seconds();
        auto const wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(slice);
        cpu += bench::process_cpu_seconds() - cpu_start;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    }
    return wall > 0 ? 100.0 * cpu / wall : 0;
}

}  // namespace norv
