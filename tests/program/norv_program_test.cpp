// The built norv program, run as a process on the default simulated scene.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/console.hpp"
#include "support/child_process.hpp"

namespace norv {
namespace {

// The argument vector is taken by value, so putting the built binary's path in front as the
// program name changes only this copy. Callers pass just the words after the program name.
test::RunResult norv(std::vector<std::string> args, std::string_view stdin_text = {}) {
    args.insert(args.begin(), NORV_BINARY);
    return test::run(args, stdin_text);
}

TEST(NorvProgram, VersionPrintsTheVersionLine) {
    auto const r = norv({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "norv 1.0.0\n");
    EXPECT_EQ(r.err, "");
}

// Command words match exactly and case-sensitively. Each malformed line exits with code 2, writes
// nothing to standard output and writes the usage text to standard error. This covers no
// arguments, an empty word, a wrong case, a stray dash form and words left over after a complete
// command.
TEST(NorvProgram, MalformedCommandLinesPrintUsageAndExitTwo) {
    std::vector<std::vector<std::string>> const cases{
        {},
        {""},
        {"LIST"},
        {"List"},
        {"lists"},
        {"--VERSION"},
        {"-version"},
        {"unknown"},
        {"list", "extra"},
        {"--version", "list"},
        {"shutdown", "--force"},
        {"shutdown", ""},
    };
    for (auto const& args : cases) {
        auto const r = norv(args);
        // An empty argument list has no first word to tag its failures with, so "(none)" is shown
        // instead.
        std::string const shown = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, usage_text) << shown;
    }
}

// The default scene has two displays, each printed as one tab-separated line with its flags last.
// The second display's rect starts at -1920,180, which puts it left of the primary. Refresh is
// printed as a fraction such as 143912/1000.
TEST(NorvProgram, ListPrintsTheDefaultScenesDisplays) {
    auto const r = norv({"list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "id=\\\\?\\DISPLAY#NRV0010#5&2f1e9a3&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
              "\tname=NORV Sim Monitor 1\tdevice=\\\\.\\DISPLAY1\trect=0,0,2560,1440\trefresh=143912/1000"
              "\tprimary physical\n"
              "id=\\\\?\\DISPLAY#NRV0020#5&2f1e9a3&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
              "\tname=NORV Sim Monitor 2\tdevice=\\\\.\\DISPLAY2\trect=-1920,180,1920,1080\trefresh=60/1"
              "\tphysical\n");
    EXPECT_EQ(r.err, "");
}

#ifndef NORV_TRAY_BINARY
// Without the toolkit (the UI's programs are in ui_program_test.cpp).
TEST(NorvProgram, UiWithoutTheToolkitReportsIt) {
    // Words after "ui" are ignored. Without the toolkit the command fails with exit code 1 before
    // it looks at them.
    auto const r = norv({"ui", "ignored", "--args"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"this build of norv has no quick-access user interface\"\n");
}
#endif

// With no process holding the shutdown event the command still succeeds; it only reports
// not-running.
TEST(NorvProgram, ShutdownWithNoListenerIsNotRunning) {
    auto const r = norv({"shutdown"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "shutdown=not-running\n");
    EXPECT_EQ(r.err, "");
}

TEST(NorvProgram, ShutdownSignalsAListenerInAnotherProcess) {
    // The helper prints "ready" once it waits on the named event. Waiting for that line first
    // makes sure the event exists when shutdown runs, so shutdown can report signaled.
    auto listener = test::ChildProcess::spawn({NORV_SIM_HELPER, "wait-event", "Local\\NORVShutdown-v1"});
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(listener->wait_for_line("ready"));

    auto const r = norv({"shutdown"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "shutdown=signaled\n");
    EXPECT_EQ(r.err, "");

    EXPECT_TRUE(listener->wait_for_line("signaled"));
    EXPECT_EQ(listener->wait(), 0);
}

TEST(NorvProgram, EventOfAKilledHolderIsGone) {
    auto holder = test::ChildProcess::spawn({NORV_SIM_HELPER, "hold-event", "Local\\NORVShutdown-v1"});
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->wait_for_line("ready"));
    // The event goes away with its last handle, so once the holder is killed, shutdown finds
    // nothing to signal.
    holder->kill();
    EXPECT_EQ(holder->wait(), -9);

    auto const r = norv({"shutdown"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "shutdown=not-running\n");
}

TEST(NorvCreate, HoldsThenRemoves) {
    // "+1" is accepted as a hold, so a leading plus sign parses. Every hold, zero included, ends
    // with the removal line.
    for (std::string const hold : {"0", "+1", "25"}) {
        auto const r = norv({"create", "--hold-ms", hold});
        EXPECT_EQ(r.exit_code, 0) << hold;
        EXPECT_EQ(r.out, "created=SWD\\NORV\\VirtualDisplay-01\nremoved\n") << hold;
        EXPECT_EQ(r.err, "") << hold;
    }
}

TEST(NorvCreate, LargestHoldHoldsInsteadOfOverflowing) {
    // 18446744073709551615 is the largest unsigned 64-bit value; one more is a PosOverflow error
    // in ArgumentErrors. The program must still be holding 300 ms later, not have wrapped round to
    // a short wait.
    auto holder = test::ChildProcess::spawn({NORV_BINARY, "create", "--hold-ms", "18446744073709551615"});
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->wait_for_line("created=SWD\\NORV\\VirtualDisplay-01"));
    EXPECT_EQ(holder->wait(std::chrono::milliseconds(300)), std::nullopt);  // still holding
    holder->kill();
    EXPECT_EQ(holder->wait(), -9);
}

// Without --hold-ms the command prompts and waits on standard input; end of input ends the hold
// just as Enter does.
TEST(NorvCreate, EmptyInputEndsTheHoldAtOnce) {
    auto const r = norv({"create"}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\nremoved\n");
}

TEST(NorvCreate, EnterEndsTheHold) {
    auto const r = norv({"create"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\nremoved\n");
}

TEST(NorvCreate, InputThatIsNotUtf8IsAnErrorAfterTheDeviceClosed) {
    // Bytes that are not UTF-8 make the run exit with code 1. No "removed" line is printed, and
    // the read error goes to standard error.
    auto const r = norv({"create"}, "\xff\xfe\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\n");
    EXPECT_EQ(r.err, "Error: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }\n");
}

TEST(NorvCreate, ArgumentErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    // A value that does not parse exits with code 1 and its parse error. A repeated option, a
    // stray word, an unknown option or a bare number exits with code 2 and usage. The value is
    // parsed before leftover words are checked, so "x" followed by "extra" is a parse error. A
    // leading space counts as an invalid digit.
    std::vector<Case> const cases{
        {{"create", "--hold-ms"}, 1, "Error: \"--hold-ms requires a value\"\n"},
        {{"create", "--hold-ms", "-5"}, 1, "Error: ParseIntError { kind: InvalidDigit }\n"},
        {{"create", "--hold-ms", " 5"}, 1, "Error: ParseIntError { kind: InvalidDigit }\n"},
        {{"create", "--hold-ms", ""}, 1, "Error: ParseIntError { kind: Empty }\n"},
        {{"create", "--hold-ms", "18446744073709551616"}, 1, "Error: ParseIntError { kind: PosOverflow }\n"},
        {{"create", "--hold-ms", "x", "extra"}, 1, "Error: ParseIntError { kind: InvalidDigit }\n"},
        {{"create", "--hold-ms", "1", "--hold-ms", "2"}, 2, std::string(usage_text)},
        {{"create", "--hold-ms", "1", "extra"}, 2, std::string(usage_text)},
        {{"create", "--hold"}, 2, std::string(usage_text)},
        {{"create", "5"}, 2, std::string(usage_text)},
    };
    for (Case const& c : cases) {
        // Standard input carries a newline, so any case that did reach the hold would end at once.
        auto const r = norv(c.args, "\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

}  // namespace
}  // namespace norv
