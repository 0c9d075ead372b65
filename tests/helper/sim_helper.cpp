// norv_sim_helper: plays another process of a simulated scene, for tests that need a second process to meet
// at a named object.
//
//   norv_sim_helper [--namespace DIR] COMMAND ARGS...
//
//   wait-event NAME [--timeout-ms N]  creates the event (auto-reset, not signalled), prints "ready", waits,
//                                     prints "signaled"; exit 3 when the wait times out
//   set-event NAME                    opens the event (EVENT_MODIFY_STATE) and sets it
//   hold-event NAME                   creates the event, prints "ready", then sleeps until killed
//
// Without --namespace the default scene's namespace is used. Exit 0 on success, 1 when a call fails (the
// error code is printed on stdout), 2 for a bad command line, 3 for a wait that timed out.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/faults.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "platform/sim/last_error.hpp"
#include "platform/text.hpp"

namespace {

using norv::sim::SimKernelObjects;
namespace platform = norv::platform;

constexpr int exit_ok = 0;
constexpr int exit_call_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_timed_out = 3;

struct Command {
    std::vector<std::string_view> positional;
    std::map<std::string_view, std::string_view> options;  // "--name" -> value
};

int usage(char const* message) {
    std::fprintf(stderr, "norv_sim_helper: %s\n", message);
    return exit_usage;
}

void say(char const* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int call_failed(char const* call) {
    std::uint32_t const code = norv::sim::last_error();
    std::printf("%u\n", static_cast<unsigned>(code));
    std::fflush(stdout);
    std::fprintf(stderr, "norv_sim_helper: %s failed with %u\n", call, static_cast<unsigned>(code));
    return exit_call_failed;
}

[[noreturn]] void sleep_until_killed() {
    for (;;) {
        ::pause();
    }
}

int wait_event(SimKernelObjects& objects, std::u16string const& name, Command const& command) {
    std::uint32_t timeout = platform::infinite;
    if (auto const it = command.options.find("--timeout-ms"); it != command.options.end()) {
        auto const [end, error] =
            std::from_chars(it->second.data(), it->second.data() + it->second.size(), timeout);
        if (error != std::errc{} || end != it->second.data() + it->second.size()) {
            return usage("--timeout-ms needs a number");
        }
    }
    platform::Handle const event = objects.CreateEventW(nullptr, 0, 0, name.c_str());
    if (event == nullptr) {
        return call_failed("CreateEventW");
    }
    say("ready");
    std::uint32_t const result = objects.WaitForSingleObject(event, timeout);
    if (result == platform::wait_timeout) {
        say("timeout");
        return exit_timed_out;
    }
    if (result != platform::wait_object_0) {
        return call_failed("WaitForSingleObject");
    }
    say("signaled");
    objects.CloseHandle(event);
    return exit_ok;
}

int set_event(SimKernelObjects& objects, std::u16string const& name, Command const&) {
    platform::Handle const event = objects.OpenEventW(platform::event_modify_state, 0, name.c_str());
    if (event == nullptr) {
        return call_failed("OpenEventW");
    }
    if (objects.SetEvent(event) == 0) {
        return call_failed("SetEvent");
    }
    objects.CloseHandle(event);
    return exit_ok;
}

int hold_event(SimKernelObjects& objects, std::u16string const& name, Command const&) {
    if (objects.CreateEventW(nullptr, 1, 0, name.c_str()) == nullptr) {
        return call_failed("CreateEventW");
    }
    say("ready");
    sleep_until_killed();
}

using Handler = std::function<int(SimKernelObjects&, std::u16string const&, Command const&)>;

// Every command takes the object name as its one positional argument.
std::map<std::string_view, Handler> const& commands() {
    static std::map<std::string_view, Handler> const table = {
        {"wait-event", wait_event},
        {"set-event", set_event},
        {"hold-event", hold_event},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) {
                return usage("an option needs a value");
            }
            command.options[arg] = argv[++i];
        } else {
            command.positional.push_back(arg);
        }
    }
    if (command.positional.size() != 2) {
        return usage("usage: norv_sim_helper [--namespace DIR] COMMAND NAME [options]");
    }
    auto const handler = commands().find(command.positional[0]);
    if (handler == commands().end()) {
        return usage("unknown command");
    }

    std::filesystem::path dir;
    if (auto const it = command.options.find("--namespace"); it != command.options.end()) {
        dir = std::filesystem::path(std::string(it->second));
    } else {
        dir = norv::sim::default_namespace_dir();
    }
    norv::sim::Faults faults;
    SimKernelObjects objects(dir, faults);
    std::u16string const name = platform::utf8_to_utf16(command.positional[1]);
    return handler->second(objects, name, command);
}
