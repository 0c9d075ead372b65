/*
 * Hands the console a UTF-16 command line led by the program name and runs the console entry
 * in-process; separately keeps a simulated clock's waits that reached their deadline.
 */
#include "support/console_run.hpp"

#include "cli/console.hpp"
#include "platform/text.hpp"

namespace norv::test {

int run_console(sim::Scene& scene, std::vector<std::string> const& words) {
    // The first entry stands where argv[0] would, so `words` become the arguments proper.
    std::vector<std::u16string> args{u"norv"};
    for (std::string const& word : words) {
        args.push_back(platform::utf8_to_utf16(word));
    }
    scene.console.set_command_line(std::move(args));
    return finish_console(console_main());
}

std::vector<std::chrono::milliseconds> timed_out_waits(sim::SimClock const& clock) {
    std::vector<std::chrono::milliseconds> spans;
    for (sim::ClockWait const& wait : clock.waits()) {
        if (wait.end == sim::ClockWait::End::deadline) {
            spans.push_back(std::chrono::ceil<std::chrono::milliseconds>(wait.deadline - wait.begun));
        }
    }
    return spans;
}

}  // namespace norv::test
