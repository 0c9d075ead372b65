/*
 * Tests the console entry point against a simulated platform scene. Each fixture test fills the
 * default scene with output capture on, may inject faults into platform calls, runs a command
 * through the shared helper, then compares the exit code with the captured standard output and
 * error text. Usage errors exit the process with code 2, so those cases run as death tests and
 * check the usage text with a pattern.
 */
#include "cli/console.hpp"

#include <gtest/gtest.h>

#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/console_run.hpp"

namespace norv {
namespace {

using platform::StdStream;
using sim::Call;

class ConsoleTest : public testing::Test {
  protected:
    // The default scene must be filled before any run, and capture must be on so that out() and
    // err() can read what the command writes.
    ConsoleTest() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
    }

    // Runs console_main with these arguments after the program path; returns the exit code.
    int run(std::vector<std::string> const& words) { return test::run_console(scene, words); }

    std::string out() const { return scene.console.captured(StdStream::output); }
    std::string err() const { return scene.console.captured(StdStream::error); }

    sim::InstalledScene scene;
};

// The expected text comes from read_active_displays and format_display_line, so list must print
// exactly one formatter line per display, in the same order. The two find calls also pin the rect
// and refresh fields of the two default displays. The final check shows that running a command
// sets per-monitor v2 DPI awareness.
TEST_F(ConsoleTest, ListWritesOneLinePerDisplayInOrder) {
    EXPECT_EQ(run({"list"}), 0);
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays);
    std::string expected;
    for (auto const& d : *displays) {
        expected += format_display_line(d);
    }
    EXPECT_EQ(out(), expected);
    EXPECT_NE(out().find("\trect=-1920,180,1920,1080\trefresh=60/1\tphysical\n"), std::string::npos);
    EXPECT_NE(out().find("\trect=0,0,2560,1440\trefresh=143912/1000\tprimary physical\n"), std::string::npos);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(scene.dpi.awareness(), platform::dpi_awareness_context_per_monitor_aware_v2);
}

TEST_F(ConsoleTest, ListReportsTheReadFailure) {
    scene.clock.use_virtual_time(true);
    // Win32 error 5 from QueryDisplayConfig must appear in the error text, with exit code 1 and
    // nothing on standard output.
    scene.faults.fail(Call::QueryDisplayConfig, 5);
    EXPECT_EQ(run({"list"}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "Error: DisplayError(\"QueryDisplayConfig failed with Win32 error 5\")\n");
}

// --version needs no display data, yet it still fails with nothing printed, so the DPI setup runs
// before any command.
TEST_F(ConsoleTest, DpiFailureStopsEveryCommandBeforeItRuns) {
    scene.faults.fail(Call::SetProcessDpiAwarenessContext, 5);
    EXPECT_EQ(run({"--version"}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "Error: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }\n");
}

// A failed DPI call with last error 0 is still a failure, and it reports HRESULT 0 rather than
// exiting 0.
TEST_F(ConsoleTest, DpiFailureWithLastErrorZeroIsHresultZero) {
    scene.faults.fail(Call::SetProcessDpiAwarenessContext, 0);
    EXPECT_EQ(run({}), 1);  // not even the usage check runs
    EXPECT_EQ(
        err(),
        "Error: Error { code: HRESULT(0x00000000), message: \"The operation completed successfully.\" }\n");
}

// No listener has created the shutdown event here, so shutdown prints not-running and still exits
// 0.
TEST_F(ConsoleTest, ShutdownWithoutAListenerIsNotRunning) {
    EXPECT_EQ(run({"shutdown"}), 0);
    EXPECT_EQ(out(), "shutdown=not-running\n");
}

TEST_F(ConsoleTest, ShutdownSignalsTheListenersEvent) {
    // The listener's named event is created first. A zero-timeout wait returning wait_object_0
    // afterwards proves that the command set it.
    platform::Handle const event = scene.kernel.CreateEventW(nullptr, 0, 0, shutdown_event_name);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run({"shutdown"}), 0);
    EXPECT_EQ(out(), "shutdown=signaled\n");
    EXPECT_EQ(scene.kernel.WaitForSingleObject(event, 0), platform::wait_object_0);
    scene.kernel.CloseHandle(event);
}

TEST_F(ConsoleTest, ShutdownOpenAndSetFailuresAreTextErrors) {
    scene.faults.fail(Call::OpenEventW, 5, 1);
    EXPECT_EQ(run({"shutdown"}), 1);
    EXPECT_EQ(err(), "Error: \"OpenEventW(shutdown) failed: Access is denied. (0x80070005)\"\n");

    // The SetEvent failure is tested through signal_shutdown directly. The event must stay
    // unsignaled, so a zero-timeout wait times out.
    platform::Handle const event = scene.kernel.CreateEventW(nullptr, 0, 0, shutdown_event_name);
    scene.faults.fail(Call::SetEvent, 6, 1);
    auto const result = signal_shutdown();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "SetEvent(shutdown) failed: The handle is invalid. (0x80070006)");
    EXPECT_EQ(scene.kernel.WaitForSingleObject(event, 0), platform::wait_timeout);
    scene.kernel.CloseHandle(event);
}

TEST_F(ConsoleTest, UiWithoutTheToolkitIsAnErrorWhateverFollows) {
    EXPECT_EQ(run({"ui", "--anything", "x"}), 1);
    EXPECT_EQ(err(), "Error: \"this build of norv has no quick-access user interface\"\n");
}

using ConsoleDeathTest = ConsoleTest;

// Capture is off so the usage text reaches the real error stream that EXPECT_EXIT matches. The
// cases cover no command, wrong letter case, a near-miss word, an extra word and an empty extra
// argument.
TEST_F(ConsoleDeathTest, UsageErrorsExitWithCodeTwo) {
    scene.console.capture_output(false);
    for (std::vector<std::string> const& words : std::vector<std::vector<std::string>>{
             {}, {"LIST"}, {"lists"}, {"--Version"}, {"list", "x"}, {"--version", ""}, {"shutdown", "now"}}) {
        EXPECT_EXIT(run(words), testing::ExitedWithCode(2), "^usage:\n  norv --version\n") << words.size();
    }
}

// An empty command line, without even a program path, is also a usage error.
TEST(ConsoleNoArguments, MissingProgramPathIsUsage) {
    sim::InstalledScene scene;
    scene.console.set_command_line({});
    EXPECT_EXIT(console_main(), testing::ExitedWithCode(2), "usage:");
}

}  // namespace
}  // namespace norv
