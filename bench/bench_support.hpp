// Helpers shared by the benchmarks: percentiles of samples and the process's CPU time.
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace norv::bench {

inline double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    auto const index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

inline double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Work that must be done before the process's static objects go (for example the toolkit's application
// object, which the toolkit's own static objects must outlive): run by `main` after the benchmarks, last
// registered first.
void at_benchmarks_end(std::function<void()> work);

}  // namespace norv::bench
