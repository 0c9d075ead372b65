// The built `norv ui` and `norv_tray` as processes on the default scene, on Qt's offscreen platform: one
// quick-access instance per logon session, and `norv shutdown` from another process ends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/faults.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "platform/sim/last_error.hpp"
#include "quick_access/ui_command.hpp"
#include "support/child_process.hpp"

#ifdef NORV_TRAY_BINARY

namespace norv {
namespace {

using namespace std::chrono_literals;

// Under LeakSanitizer the toolkit's image caches, which outlive its application object, are not the
// program's leaks (the same suppressions as the UI tests').
test::SpawnOptions const offscreen{{{"QT_QPA_PLATFORM", "offscreen"},
                                    {"LSAN_OPTIONS", "suppressions=" NORV_LSAN_QT_SUPPRESSIONS
                                                     ":fast_unwind_on_malloc=0:print_suppressions=0"}},
                                   {},
                                   {}};

test::RunResult run(std::string const& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return test::run(args, {}, test::generous_timeout, offscreen);
}

// The default scene's named objects, as another process of the logon session sees them.
class UiProgramTest : public testing::Test {
  protected:
    bool mutex_exists() {
        platform::Handle const mutex = kernel_.CreateMutexW(nullptr, 0, u"Local\\NORVTray-v1");
        bool const existed = mutex != nullptr && sim::last_error() == platform::error_code::already_exists;
        kernel_.CloseHandle(mutex);
        return existed;
    }
    bool listener_exists() {
        platform::Handle const event =
            kernel_.OpenEventW(platform::synchronize, 0, u"Local\\NORVShutdown-v1");
        kernel_.CloseHandle(event);
        return event != nullptr;
    }
    // The instance holds the mutex and waits on the shutdown event, which it creates after it took the
    // mutex. Only the event is looked for while the instance starts: looking for the mutex creates it for a
    // moment where it does not exist, and an instance starting at that moment would take it for another
    // one's and end.
    void wait_until_running(test::ChildProcess& child) {
        auto const until = std::chrono::steady_clock::now() + test::generous_timeout;
        while (!listener_exists() && std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(child.wait(10ms), std::nullopt) << child.stderr_text();
        }
        ASSERT_TRUE(listener_exists() && mutex_exists()) << "the instance did not come up";
    }

    test::ChildProcess start(std::string const& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        auto child = test::ChildProcess::spawn(args, offscreen);
        EXPECT_TRUE(child) << child.error();
        return std::move(*child);
    }

    sim::Faults faults_;
    sim::SimKernelObjects kernel_{sim::default_namespace_dir(), faults_};
};

TEST_F(UiProgramTest, OneInstanceAtATimeAndShutdownEndsIt) {
    struct Case {
        char const* first;
        std::vector<std::string> args;
    };
    // norv_tray ignores its arguments, `norv ui` those after "ui".
    for (Case const& c :
         {Case{NORV_BINARY, {"ui", "--ignored", "x"}}, Case{NORV_TRAY_BINARY, {"--bogus", "ui"}}}) {
        SCOPED_TRACE(c.first);
        ASSERT_FALSE(mutex_exists()) << "an instance runs already";
        test::ChildProcess first = start(c.first, c.args);
        wait_until_running(first);

        for (auto const& [program, args] :
             {std::pair<std::string, std::vector<std::string>>{NORV_BINARY, {"ui"}},
              {NORV_TRAY_BINARY, {}}}) {
            auto const second = run(program, args);
            EXPECT_EQ(second.exit_code, 0) << program;
            EXPECT_EQ(second.out, "") << program;
            EXPECT_EQ(second.err, "") << program;
        }
        EXPECT_EQ(first.wait(300ms), std::nullopt) << "the first instance ended";
        EXPECT_TRUE(mutex_exists());

        auto const shutdown = run(NORV_BINARY, {"shutdown"});
        EXPECT_EQ(shutdown.out, "shutdown=signaled\n");
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(first.stdout_text(), "");
        EXPECT_EQ(first.stderr_text(), "");
        EXPECT_FALSE(mutex_exists()) << "the mutex outlived the run";
        EXPECT_EQ(run(NORV_BINARY, {"shutdown"}).out, "shutdown=not-running\n");
    }
}

// A platform that cannot start ends the program with the toolkit's error before anything of the instance
// exists: no abort, no mutex, no shutdown event.
TEST_F(UiProgramTest, APlatformThatCannotStartEndsWithItsErrorAndLeavesNothing) {
    struct Case {
        char const* program;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> environment;
        std::string error_start;
    };
    std::string const no_display =
        "Error: UiError(\"the platform plugin \\\"xcb\\\" cannot start: could not connect to an X display: "
        "DISPLAY is not set\")\n";
    for (Case const& c : {
             Case{NORV_BINARY, {"ui"}, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", std::nullopt}}, no_display},
             Case{NORV_TRAY_BINARY, {}, {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}}, no_display},
             Case{NORV_TRAY_BINARY,
                  {},
                  {{"QT_QPA_PLATFORM", "nosuch"}},
                  "Error: UiError(\"the platform plugin \\\"nosuch\\\" was not found (available: "},
         }) {
        SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args.front()));
        test::SpawnOptions options = offscreen;
        for (auto const& [name, value] : c.environment) {
            options.environment[name] = value;
        }
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), c.program);
        auto const result = test::run(args, {}, test::generous_timeout, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.substr(0, c.error_start.size()), c.error_start) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(mutex_exists()) << "the single-instance mutex was left";
        EXPECT_FALSE(listener_exists()) << "the shutdown event was left";
    }
}

// SIGINT, SIGTERM and SIGHUP are the console's control events: the run ends as after the shutdown signal.
TEST_F(UiProgramTest, ConsoleControlSignalEndsTheRunAsTheShutdownSignalDoes) {
    for (int const signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_FALSE(mutex_exists()) << "an instance runs already";
        test::ChildProcess child = start(NORV_BINARY, {"ui"});
        wait_until_running(child);
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.stdout_text(), "");
        EXPECT_EQ(child.stderr_text(), "");
        EXPECT_FALSE(mutex_exists()) << "the mutex outlived the run";
        // The listener's reference goes with the ended process, which the kernel may finish releasing a
        // moment after the exit was reported.
        auto const until = std::chrono::steady_clock::now() + 3s;
        while (listener_exists() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(listener_exists()) << "the shutdown event outlived the run";
    }
}

}  // namespace
}  // namespace norv

#endif
