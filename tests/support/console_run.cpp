#include "support/console_run.hpp"

#include "cli/console.hpp"
#include "platform/text.hpp"

namespace norv::test {

int run_console(sim::Scene& scene, std::vector<std::string> const& words) {
    std::vector<std::u16string> args{u"norv"};
    for (std::string const& word : words) {
        args.push_back(platform::utf8_to_utf16(word));
    }
    scene.console.set_command_line(std::move(args));
    return finish_console(console_main());
}

}  // namespace norv::test
