// The benchmarks' entry: runs the benchmarks, then what they left for the end, before the static objects go.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench_support.hpp"

namespace norv::bench {

namespace {

std::vector<std::function<void()>>& end_work() {
    static std::vector<std::function<void()>> work;
    return work;
}

}  // namespace

void at_benchmarks_end(std::function<void()> work) {
    end_work().push_back(std::move(work));
}

}  // namespace norv::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    auto& work = norv::bench::end_work();
    while (!work.empty()) {
        auto last = std::move(work.back());
        work.pop_back();
        last();
    }
    benchmark::Shutdown();
    return 0;
}
