// norv_sim_helper: plays another process of a simulated scene, for tests that need a second process to meet
// at a named object.
//
//   norv_sim_helper [--namespace DIR] COMMAND ARGS...
//
//   wait-event NAME [--timeout-ms N]  creates the event (auto-reset, not signalled), prints "ready", waits,
//                                     prints "signaled"; exit 3 when the wait times out
//   set-event NAME                    opens the event (EVENT_MODIFY_STATE) and sets it
//   hold-event NAME [--linger-while FILE] [--holder ended]
//                                     creates the event, prints "ready", then sleeps until killed. With
//                                     --linger-while it first forks a process that keeps every descriptor
//                                     (and so the flocks of the event's file) but takes no reference of its
//                                     own, and that ends once FILE is gone (or after a minute): what the
//                                     kernel shows for a moment after a holder that had mapped its objects
//                                     has been killed. With --holder ended a child process creates the event
//                                     (and forks the lingering one), then ends; "ready" comes once it has
//                                     ended, and it is left unreaped
//   hold-mutex NAME                   creates the mutex (initially owned), prints "ready" (or "ready
//                                     existing"), then sleeps until killed
//   query-mutex NAME                  prints "held" when a mutex of that name exists (it opens it as
//                                     CreateMutexW does, not owned, and closes it again), "absent" otherwise
//   hold-mapping NAME SIZE [--fill B] [--keep view]
//                                     creates the page-file-backed mapping (or opens the one there), maps all
//                                     of it, writes byte B (0-255) over it when given, closes its handle when
//                                     it is to keep only the view, prints "ready" (or "ready existing"), then
//                                     sleeps until killed
//   read-mapping NAME LENGTH          opens the mapping for reading and prints its first LENGTH bytes as
//                                     lower-case hex
//   read-gate                         read-mapping of "Global\NORVSession-v3", 24 bytes
//   drive-frames COUNT                the frame side of the driver: connects (prints "connected"), writes
//                                     COUNT full frames with seeds 1 to COUNT, printing "frame SEED BUFFER"
//                                     after each, and disconnects
//
// Without --namespace the default scene's namespace is used. Exit 0 on success, 1 when a call fails (the
// error code is printed on stdout), 2 for a bad command line, 3 for a wait that timed out.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/faults.hpp"
#include "platform/sim/frame_driver.hpp"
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

// Forks a process that keeps this one's descriptors open, without output, until `file` is gone.
int fork_lingering_descriptors(std::string_view file) {
    std::string const path(file);
    std::fflush(stdout);
    pid_t const pid = ::fork();
    if (pid < 0) {
        return usage("fork failed");
    }
    if (pid == 0) {
        int const null = ::open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(null, fd);
        }
        // Polling the file is all this process does; it never outlives the test that made it by more than
        // a minute.
        for (int i = 0; i < 12000 && ::access(path.c_str(), F_OK) == 0; ++i) {
            ::usleep(5000);
        }
        ::_exit(0);
    }
    return exit_ok;
}

int hold_event(SimKernelObjects& objects, std::u16string const& name, Command const& command) {
    std::string_view linger;
    if (auto const it = command.options.find("--linger-while"); it != command.options.end()) {
        linger = it->second;
    }
    bool ended_holder = false;
    if (auto const it = command.options.find("--holder"); it != command.options.end()) {
        if (it->second != "ended") {
            return usage("--holder takes only ended");
        }
        ended_holder = true;
    }
    auto create_and_linger = [&]() -> int {
        if (objects.CreateEventW(nullptr, 1, 0, name.c_str()) == nullptr) {
            return call_failed("CreateEventW");
        }
        return linger.empty() ? exit_ok : fork_lingering_descriptors(linger);
    };
    if (ended_holder) {
        std::fflush(stdout);
        pid_t const holder = ::fork();
        if (holder < 0) {
            return usage("fork failed");
        }
        if (holder == 0) {
            ::_exit(create_and_linger());
        }
        siginfo_t info{};
        // Waits for its end without reaping it.
        if (::waitid(P_PID, static_cast<id_t>(holder), &info, WEXITED | WNOWAIT) != 0 ||
            info.si_status != 0) {
            return usage("the holder failed");
        }
    } else if (int const made = create_and_linger(); made != exit_ok) {
        return made;
    }
    say("ready");
    sleep_until_killed();
}

int hold_mutex(SimKernelObjects& objects, std::u16string const& name, Command const&) {
    if (objects.CreateMutexW(nullptr, 1, name.c_str()) == nullptr) {
        return call_failed("CreateMutexW");
    }
    say(norv::sim::last_error() == platform::error_code::already_exists ? "ready existing" : "ready");
    sleep_until_killed();
}

int query_mutex(SimKernelObjects& objects, std::u16string const& name, Command const&) {
    platform::Handle const mutex = objects.CreateMutexW(nullptr, 0, name.c_str());
    if (mutex == nullptr) {
        return call_failed("CreateMutexW");
    }
    bool const held = norv::sim::last_error() == platform::error_code::already_exists;
    objects.CloseHandle(mutex);
    say(held ? "held" : "absent");
    return exit_ok;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int hold_mapping(SimKernelObjects& objects, std::u16string const& name, Command const& command) {
    auto const size = number(command.positional[2]);
    if (!size || *size == 0) {
        return usage("hold-mapping needs a positive size");
    }
    std::optional<std::uint64_t> fill;
    if (auto const it = command.options.find("--fill"); it != command.options.end()) {
        fill = number(it->second);
        if (!fill || *fill > 255) {
            return usage("--fill needs a byte value");
        }
    }
    platform::Handle const mapping = objects.CreateFileMappingW(
        platform::invalid_handle_value, nullptr, platform::page_readwrite,
        static_cast<std::uint32_t>(*size >> 32), static_cast<std::uint32_t>(*size), name.c_str());
    if (mapping == nullptr) {
        return call_failed("CreateFileMappingW");
    }
    bool const existing = norv::sim::last_error() == platform::error_code::already_exists;
    void* const view = objects.MapViewOfFile(mapping, platform::file_map_write, 0, 0, 0);
    if (view == nullptr) {
        return call_failed("MapViewOfFile");
    }
    if (fill) {
        std::memset(view, static_cast<int>(*fill), static_cast<std::size_t>(*size));
    }
    if (auto const it = command.options.find("--keep"); it != command.options.end()) {
        if (it->second != "view") {
            return usage("--keep takes only view");
        }
        if (objects.CloseHandle(mapping) == 0) {
            return call_failed("CloseHandle");
        }
    }
    say(existing ? "ready existing" : "ready");
    sleep_until_killed();
}

int read_mapping_bytes(SimKernelObjects& objects, std::u16string const& name, std::size_t length) {
    platform::Handle const mapping = objects.OpenFileMappingW(platform::file_map_read, 0, name.c_str());
    if (mapping == nullptr) {
        return call_failed("OpenFileMappingW");
    }
    void* const view = objects.MapViewOfFile(mapping, platform::file_map_read, 0, 0, length);
    if (view == nullptr) {
        return call_failed("MapViewOfFile");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t const byte = static_cast<std::uint8_t const*>(view)[i];
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    say(text.c_str());
    objects.UnmapViewOfFile(view);
    objects.CloseHandle(mapping);
    return exit_ok;
}

int read_mapping(SimKernelObjects& objects, std::u16string const& name, Command const& command) {
    auto const length = number(command.positional[2]);
    if (!length || *length == 0) {
        return usage("read-mapping needs a positive length");
    }
    return read_mapping_bytes(objects, name, static_cast<std::size_t>(*length));
}

int read_gate(SimKernelObjects& objects, std::u16string const&, Command const&) {
    return read_mapping_bytes(objects, norv::sim::frame_contract::gate_name,
                              norv::sim::frame_contract::gate_size);
}

int drive_frames(std::filesystem::path const& dir, Command const& command) {
    auto const count = command.positional.size() == 2 ? number(command.positional[1]) : std::nullopt;
    if (!count) {
        return usage("drive-frames COUNT");
    }
    norv::sim::SimFrameDriver driver(dir);
    driver.set_fill(norv::sim::SimFrameDriver::Fill::full);
    auto const connected = driver.connect();
    if (!connected) {
        std::printf("%u\n", static_cast<unsigned>(connected.error().code));
        std::fflush(stdout);
        std::fprintf(stderr, "norv_sim_helper: %s failed with %u\n", connected.error().step.c_str(),
                     static_cast<unsigned>(connected.error().code));
        return exit_call_failed;
    }
    say("connected");
    for (std::uint64_t seed = 1; seed <= *count; ++seed) {
        auto const buffer = driver.write_frame(static_cast<std::uint32_t>(seed));
        if (!buffer) {
            std::printf("%u\n", static_cast<unsigned>(buffer.error().code));
            return exit_call_failed;
        }
        std::printf("frame %llu %u\n", static_cast<unsigned long long>(seed), static_cast<unsigned>(*buffer));
        std::fflush(stdout);
    }
    driver.disconnect();
    return exit_ok;
}

using Handler = std::function<int(SimKernelObjects&, std::u16string const&, Command const&)>;

struct Entry {
    Handler handler;
    std::size_t arguments;  // positional arguments after the command word; the first is the object name
};

std::map<std::string_view, Entry> const& commands() {
    static std::map<std::string_view, Entry> const table = {
        {"wait-event", {wait_event, 1}},     {"set-event", {set_event, 1}},
        {"hold-event", {hold_event, 1}},     {"hold-mapping", {hold_mapping, 2}},
        {"hold-mutex", {hold_mutex, 1}},     {"query-mutex", {query_mutex, 1}},
        {"read-mapping", {read_mapping, 2}}, {"read-gate", {read_gate, 0}},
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
    if (command.positional.empty()) {
        return usage("usage: norv_sim_helper [--namespace DIR] COMMAND ARGS... [options]");
    }

    std::filesystem::path dir;
    if (auto const it = command.options.find("--namespace"); it != command.options.end()) {
        dir = std::filesystem::path(std::string(it->second));
    } else {
        dir = norv::sim::default_namespace_dir();
    }
    if (command.positional[0] == "drive-frames") {
        return drive_frames(dir, command);
    }
    auto const entry = commands().find(command.positional[0]);
    if (entry == commands().end()) {
        return usage("unknown command");
    }
    if (command.positional.size() != entry->second.arguments + 1) {
        return usage("wrong number of arguments for the command");
    }
    norv::sim::Faults faults;
    SimKernelObjects objects(dir, faults);
    std::u16string const name =
        entry->second.arguments > 0 ? platform::utf8_to_utf16(command.positional[1]) : std::u16string();
    return entry->second.handler(objects, name, command);
}
