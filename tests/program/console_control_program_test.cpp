// Console control events, which the Linux programs get as SIGINT, SIGHUP and SIGTERM: during the hold of
// `norv map` and `norv create` each ends the hold as Enter would, and the command stops as it does after
// Enter; `norv ui` ends as after the shutdown signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/file_bytes.hpp"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string const left_id =
    "\\\\?\\DISPLAY#NRV0020#5&2f1e9a3&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
std::string const virtual_id =
    "\\\\?\\DISPLAY#NRV5644#1&1b2c3d4e&0&UID260#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
std::string const created = "created=SWD\\NORV\\VirtualDisplay-01";

char const* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

class ConsoleControlProgram : public testing::Test {
  protected:
    ConsoleControlProgram() {
        std::string pattern = testing::TempDir() + "norv-control-program-XXXXXX";
        char const* made = ::mkdtemp(pattern.data());
        root_ = made != nullptr ? fs::path(made) : fs::path();
    }
    ~ConsoleControlProgram() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    fs::path windows_file() const { return root_ / "windows.txt"; }

    test::SpawnOptions options() const {
        test::SpawnOptions o;
        o.environment["LOCALAPPDATA"] = root_.string();
        o.environment["NORV_SIM_MIRROR_PNG"] = std::nullopt;
        o.environment["NORV_SIM_WINDOWS_AT_EXIT"] = windows_file().string();
        o.environment["QT_QPA_PLATFORM"] = "offscreen";
#ifdef NORV_LSAN_QT_SUPPRESSIONS
        o.environment["LSAN_OPTIONS"] =
            "suppressions=" NORV_LSAN_QT_SUPPRESSIONS ":fast_unwind_on_malloc=0:print_suppressions=0";
#endif
        return o;
    }

    // The application windows as a process that moved none of them leaves them.
    std::string windows_untouched() {
        fs::remove(windows_file());
        auto const r = test::run({NORV_BINARY, "list"}, {}, test::generous_timeout, options());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_windows();
    }
    std::string read_windows() {
        if (!fs::exists(windows_file())) {
            return "(no windows written: the process did not end normally)";
        }
        return test::read_bytes(windows_file());
    }

    // `norv list` until no virtual display is listed (the driver takes it away a little after the device
    // was closed); the last output.
    std::string list_until_no_virtual() {
        std::string out;
        for (auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            out = test::run({NORV_BINARY, "list"}).out;
            if (out.find("virtual") == std::string::npos) {
                break;
            }
        }
        return out;
    }

    fs::path root_;
};

TEST_F(ConsoleControlProgram, SignalDuringTheHoldStopsMapAndCreateAsEnterWould) {
    std::string const untouched = windows_untouched();
    ASSERT_NE(untouched.find("WebBrowser show=maximized"), std::string::npos) << untouched;
    struct Case {
        std::vector<std::string> args;
        std::string first_line;  // written before the hold
        std::string out;         // everything, after the stop
    };
    std::string const prompt = "Press Enter to stop.\n";
    std::vector<Case> const cases = {
        {{"map", "--target", left_id},
         "running=" + virtual_id,
         "running=" + virtual_id + "\n" + prompt + "stopped\n"},
        {{"map", "--hold-ms", "600000", "--target", left_id},
         "running=" + virtual_id,
         "running=" + virtual_id + "\nstopped\n"},
        {{"create"}, created, created + "\n" + prompt + "removed\n"},
        {{"create", "--hold-ms", "18446744073709551615"}, created, created + "\nremoved\n"},
    };
    for (Case const& c : cases) {
        for (int const signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " with a hold time, " : ", ") +
                         signal_name(signal));
            fs::remove(windows_file());
            std::vector<std::string> argv = c.args;
            argv.insert(argv.begin(), NORV_BINARY);
            auto child = test::ChildProcess::spawn(argv, options());
            ASSERT_TRUE(child) << child.error();
            // Standard input stays open and silent: only the signal can end the hold.
            ASSERT_EQ(child->read_line(), c.first_line) << child->stderr_text();
            if (c.out.find(prompt) != std::string::npos) {
                ASSERT_EQ(child->read_line(), "Press Enter to stop.");
            }
            // Well into the hold.
            std::this_thread::sleep_for(200ms);
            ASSERT_EQ(::kill(child->pid(), signal), 0);
            EXPECT_EQ(child->wait(), 0) << child->stderr_text();
            EXPECT_EQ(child->stdout_text(), c.out);
            EXPECT_EQ(child->stderr_text(), "");
            EXPECT_EQ(read_windows(), untouched);
            EXPECT_EQ(list_until_no_virtual().find("virtual"), std::string::npos);
        }
    }
}

TEST_F(ConsoleControlProgram, SignalDuringTheStartEndsTheHoldAsSoonAsItBegins) {
    std::string const untouched = windows_untouched();
    auto child = test::ChildProcess::spawn({NORV_BINARY, "map", "--target", left_id}, options());
    ASSERT_TRUE(child) << child.error();
    // The virtual display is there while the session still comes up (windows, mirror, first frame): the
    // command has been told how to end by then, whether the hold has begun or not.
    std::string listed;
    for (auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
         listed.find("virtual") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        listed = test::run({NORV_BINARY, "list"}).out;
    }
    ASSERT_NE(listed.find("virtual"), std::string::npos);
    ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
    EXPECT_EQ(child->wait(), 0) << child->stderr_text();
    EXPECT_EQ(child->stdout_text(), "running=" + virtual_id + "\nPress Enter to stop.\nstopped\n");
    EXPECT_EQ(child->stderr_text(), "");
    EXPECT_EQ(read_windows(), untouched);
}

}  // namespace
}  // namespace norv
