// Runs the norv console entry in-process on a simulated scene.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/scene.hpp"

namespace norv::test {

// The command line `norv` + `words` on `scene`; returns the exit code that the process would end with.
int run_console(sim::Scene& scene, std::vector<std::string> const& words);

// The timed waits of `clock` that ran to their deadline, as the span each was given (to the millisecond,
// rounded up): what a hold waited, in order.
std::vector<std::chrono::milliseconds> timed_out_waits(sim::SimClock const& clock);

}  // namespace norv::test
