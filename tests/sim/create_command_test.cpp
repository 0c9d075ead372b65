/*
 * Tests the create command and hold_until_stop on the simulated scene. Create makes a virtual
 * display device and prints its id. It then holds for --hold-ms milliseconds, or until a line of
 * input arrives, before it closes the device and prints removed. Virtual time lets a timed hold
 * finish without real sleeping, while timed_out_waits records each wait it made. The hold tests
 * cover splitting very long holds, console control events that end a hold through a live HoldStop,
 * and events that end the process when no HoldStop exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "cli/console.hpp"
#include "cli/hold.hpp"
#include "mapping/spawn.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/console_run.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;
using platform::StdStream;
using sim::Call;

class CreateCommandTest : public testing::Test {
  protected:
    CreateCommandTest() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        scene.clock.use_virtual_time(true);
    }

    // Prepends the create command word, so each test passes only the words that follow it.
    int run(std::vector<std::string> words) {
        words.insert(words.begin(), "create");
        return test::run_console(scene, words);
    }

    std::string out() const { return scene.console.captured(StdStream::output); }
    std::string err() const { return scene.console.captured(StdStream::error); }

    sim::InstalledScene scene;
};

TEST_F(CreateCommandTest, HoldsForTheGivenTimeThenRemoves) {
    // A leading plus sign is accepted, and the hold appears as one 2500 ms timed wait.
    // close_counts of {1} means the one device was closed once.
    EXPECT_EQ(run({"--hold-ms", "+2500"}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nremoved\n");
    EXPECT_EQ(err(), "");
    EXPECT_EQ(test::timed_out_waits(scene.clock), std::vector<std::chrono::milliseconds>{2500ms});
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
}

TEST_F(CreateCommandTest, HoldZeroDoesNotSleep) {
    EXPECT_EQ(run({"--hold-ms", "0"}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nremoved\n");
    EXPECT_TRUE(scene.clock.sleeps().empty());
}

// Only the first line is consumed. The remaining text stays unread on standard input, as the later
// read shows.
TEST_F(CreateCommandTest, WithoutHoldWaitsForOneLineOfInput) {
    scene.console.script_input("\nnot read\n");
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\nremoved\n");
    std::string rest;
    scene.console.ReadStdInLine(rest);
    EXPECT_EQ(rest, "not read\n");
}

// Each case uses a fresh scene. Output stops after the prompt without removed, yet the device is
// still closed once before the error is reported.
TEST_F(CreateCommandTest, InputFailureClosesTheDeviceThenReportsIt) {
    struct Case {
        char const* name;
        std::optional<std::string> input;  // nullopt: the read itself fails
        std::string error;
    };
    for (Case const& c : std::vector<Case>{
             {"invalid UTF-8", std::string("caf\xe9\n"),
              "Error: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }\n"},
             {"read error", std::nullopt,
              "Error: Os { code: 31, kind: Uncategorized, message: \"A device attached to the system is not "
              "functioning.\" }\n"},
         }) {
        SCOPED_TRACE(c.name);
        sim::InstalledScene scene;
        scene.console.capture_output(true);
        if (c.input) {
            scene.console.script_input(*c.input);
        } else {
            scene.faults.fail(Call::ReadStdInput, 31, 1);
        }
        EXPECT_EQ(test::run_console(scene, {"create"}), 1);
        EXPECT_EQ(scene.console.captured(StdStream::output),
                  "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\n");
        EXPECT_EQ(scene.console.captured(StdStream::error), c.error);
        EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
    }
}

// Every bad value gives exit code 1 and leaves no device request behind. 18446744073709551616 is
// 2^64, one past the largest 64-bit unsigned value. With "5s extra" the value fails to parse
// before the trailing word is checked, so it is a parse error rather than a usage error.
TEST_F(CreateCommandTest, BadValuesAreReportedBeforeAnythingIsCreated) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    for (Case const& c : std::vector<Case>{
             {{"--hold-ms"}, "Error: \"--hold-ms requires a value\"\n"},
             {{"--hold-ms", ""}, "Error: ParseIntError { kind: Empty }\n"},
             {{"--hold-ms", "-1"}, "Error: ParseIntError { kind: InvalidDigit }\n"},
             {{"--hold-ms", "18446744073709551616"}, "Error: ParseIntError { kind: PosOverflow }\n"},
             {{"--hold-ms", "5s", "extra"}, "Error: ParseIntError { kind: InvalidDigit }\n"},
         }) {
        sim::InstalledScene scene;
        scene.console.capture_output(true);
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "create");
        EXPECT_EQ(test::run_console(scene, words), 1) << c.error;
        EXPECT_EQ(scene.console.captured(StdStream::output), "");
        EXPECT_EQ(scene.console.captured(StdStream::error), c.error);
        EXPECT_TRUE(scene.devices.requests().empty());
    }
}

TEST_F(CreateCommandTest, DeviceFailureIsTheHresultError) {
    // A refused device request ends the command before anything is printed on standard output, and
    // its HRESULT becomes the error text.
    scene.devices.set_behaviour({.refuse = static_cast<platform::Hresult>(0x80070005)});
    EXPECT_EQ(run({"--hold-ms", "1"}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "Error: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }\n");
}

TEST(HoldUntilStop, LongHoldsWaitInPiecesThatNeverMeanForever) {
    sim::InstalledScene scene;
    scene.clock.use_virtual_time(true);
    // The hold is 8589934597 ms, or 2^33 + 5. Two pieces of 0xFFFFFFFE (4294967294) cover
    // 8589934588 ms, which leaves 9. Each piece stays below 0xFFFFFFFF, the Win32 INFINITE wait
    // value.
    ASSERT_TRUE(hold_until_stop((std::uint64_t{1} << 33) + 5));
    EXPECT_EQ(test::timed_out_waits(scene.clock),
              (std::vector<std::chrono::milliseconds>{0xFFFFFFFEms, 0xFFFFFFFEms, 9ms}));
}

// A console control event during the hold ends it as Enter or the hold time would; the command then runs
// its normal stop.
TEST(HoldUntilStop, ConsoleControlEventEndsTheHold) {
    // Every control event is tried with both an untimed hold and a 600000 ms hold. Either way, the
    // hold must end well within 10 real seconds.
    for (std::uint32_t const event :
         {platform::ctrl_event::c, platform::ctrl_event::break_key, platform::ctrl_event::close,
          platform::ctrl_event::logoff, platform::ctrl_event::shutdown}) {
        for (std::optional<std::uint64_t> const hold :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{600'000}}) {
            SCOPED_TRACE(testing::Message()
                         << "event " << event << (hold ? ", timed hold" : ", until Enter"));
            sim::InstalledScene scene;
            scene.console.capture_output(true);
            scene.console.script_input("\n");
            // The read of standard input waits until the test lets it go: only the event can end the hold.
            auto const release = std::make_shared<std::promise<void>>();
            scene.faults.set_call_hook(Call::ReadStdInput,
                                       [wait = release->get_future().share()] { wait.wait(); });
            std::size_t const threads_before = live_spawned_threads();
            HoldStop stop;
            std::thread raiser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                scene.console_control.raise_event(event);
            });
            auto const start = std::chrono::steady_clock::now();
            EXPECT_TRUE(hold_until_stop(hold, stop));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            raiser.join();
            // The read given up ends once let go, before the scene does.
            release->set_value();
            // Waits until the blocked reader thread has finished, so it cannot outlive the scene
            // it reads from.
            while (live_spawned_threads() > threads_before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // For events the platform does not end the process after handling, the handler must
            // have been delivered and the process must still be running.
            if (!platform::ends_process_after_handlers(event)) {
                ASSERT_TRUE(scene.console_control.wait_for_delivered(1, std::chrono::seconds(10)));
                // Handled: the process goes on.
                EXPECT_EQ(scene.console_control.process_end(), std::nullopt);
            }
        }
    }
}

// An event delivered while a HoldStop exists but before the hold starts makes the hold return true
// at once, with no timed wait at all.
TEST(HoldUntilStop, EventBeforeTheHoldEndsItAsItBegins) {
    sim::InstalledScene scene;
    scene.clock.use_virtual_time(true);
    HoldStop stop;
    scene.console_control.raise_event(platform::ctrl_event::c);
    ASSERT_TRUE(scene.console_control.wait_for_delivered(1, std::chrono::seconds(10)));
    EXPECT_TRUE(hold_until_stop(std::uint64_t{5000}, stop));
    EXPECT_TRUE(test::timed_out_waits(scene.clock).empty());
}

// Once the HoldStop is destroyed, an event is no longer absorbed: the process ends with that event
// as its cause.
TEST(HoldUntilStop, WithoutAStopAnEventEndsTheProcess) {
    sim::InstalledScene scene;
    { HoldStop stop; }
    scene.console_control.raise_event(platform::ctrl_event::c);
    ASSERT_TRUE(scene.console_control.wait_for_delivered(1, std::chrono::seconds(10)));
    EXPECT_EQ(scene.console_control.process_end(), platform::ctrl_event::c);
}

TEST(HoldUntilStop, InputAtItsEndReturnsAtOnce) {
    sim::InstalledScene scene;
    scene.console.capture_output(true);
    // Empty input means standard input is already at its end. The hold prints its prompt and
    // returns true without waiting.
    scene.console.script_input("");
    EXPECT_TRUE(hold_until_stop(std::nullopt));
    EXPECT_EQ(scene.console.captured(StdStream::output), "Press Enter to stop.\n");
}

using CreateCommandDeathTest = CreateCommandTest;

// Each of these is a usage error with exit code 2: a wrong option name, a bare number, a trailing
// word, a repeated option and wrong letter case. No device request is made in any of them.
TEST_F(CreateCommandDeathTest, MisplacedArgumentsAreUsageErrors) {
    scene.console.capture_output(false);
    for (std::vector<std::string> const& words :
         std::vector<std::vector<std::string>>{{"--hold"},
                                               {"5"},
                                               {"--hold-ms", "5", "x"},
                                               {"--hold-ms", "1", "--hold-ms", "2"},
                                               {"--HOLD-MS", "1"}}) {
        EXPECT_EXIT(run(words), testing::ExitedWithCode(2), "^usage:\n") << words.front();
    }
    EXPECT_TRUE(scene.devices.requests().empty());
}

}  // namespace
}  // namespace norv
