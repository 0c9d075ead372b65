// Runs the norv console entry in-process on a simulated scene.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/scene.hpp"

namespace norv::test {

// The command line `norv` + `words` on `scene`; returns the exit code that the process would end with.
int run_console(sim::Scene& scene, std::vector<std::string> const& words);

}  // namespace norv::test
