// The Linux programs run on the default simulated scene.
#include "platform/native_backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sim/png_file.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"

namespace norv::platform {

namespace {

// Finds the standard descriptors (0, 1, 2) that the process was started without and puts /dev/null on each:
// a closed descriptor would otherwise be the next file the process opens, and that file would be read and
// written as the stream. The result says which were closed; the console gives no handle for them.
std::array<bool, 3> occupy_closed_std_descriptors() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closed[static_cast<std::size_t>(fd)] = true;
        int const null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    return closed;
}

}  // namespace

void install_native_backend(int argc, char** argv) {
    // Before anything opens a file.
    std::array<bool, 3> const closed = occupy_closed_std_descriptors();
    // A closed pipe on standard output is a write error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::filesystem::path const desktop = sim::default_namespace_dir();
    if (desktop.empty()) {
        std::fputs(
            "norv: the shared simulated desktop is not available (check NORV_SIM_DESKTOP and the "
            "per-user folder); this process runs on a desktop of its own\n",
            stderr);
    }
    static sim::Scene scene(sim::SceneOptions{desktop});
    sim::populate_default_scene(scene);
    // NORV_SIM_MIRROR_PNG names the file that gets what the mirror window showed when it closed.
    if (char const* const picture = std::getenv("NORV_SIM_MIRROR_PNG");
        picture != nullptr && *picture != '\0') {
        sim::save_windows_on_destroy(scene, u"NORVMirrorWindow", picture);
    }
    // NORV_SIM_WINDOWS_AT_EXIT names the file that gets the application windows as the process ends
    // normally (describe_app_windows).
    if (char const* const file = std::getenv("NORV_SIM_WINDOWS_AT_EXIT"); file != nullptr && *file != '\0') {
        static std::string const path = file;
        static sim::Scene* const described = &scene;
        std::atexit([] {
            if (std::FILE* const out = std::fopen(path.c_str(), "w")) {
                std::string const text = sim::describe_app_windows(described->windows);
                std::fwrite(text.data(), 1, text.size(), out);
                std::fclose(out);
            }
        });
    }
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8_to_utf16(argv[i]));
    }
    scene.console.set_command_line(std::move(args));
    // A stream the process was started without is none, as on Windows: input at its end at once, output
    // dropped.
    for (sim::StdSlot const slot : {sim::StdSlot::input, sim::StdSlot::output, sim::StdSlot::error}) {
        if (closed[static_cast<std::size_t>(slot)]) {
            scene.console.connect(slot, sim::StdTarget::none);
        }
    }
    // The Linux programs are real processes: SIGINT, SIGHUP and SIGTERM are their control events.
    scene.console_control.connect_host_signals();
    install(scene.backend());
}

}  // namespace norv::platform
