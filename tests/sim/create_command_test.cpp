#include <gtest/gtest.h>

#include "cli/console.hpp"
#include "cli/hold.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/console_run.hpp"

namespace norv {
namespace {

using platform::StdStream;
using sim::Call;

class CreateCommandTest : public testing::Test {
  protected:
    CreateCommandTest() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        scene.clock.use_virtual_time(true);
    }

    int run(std::vector<std::string> words) {
        words.insert(words.begin(), "create");
        return test::run_console(scene, words);
    }

    std::string out() const { return scene.console.captured(StdStream::output); }
    std::string err() const { return scene.console.captured(StdStream::error); }

    sim::InstalledScene scene;
};

TEST_F(CreateCommandTest, HoldsForTheGivenTimeThenRemoves) {
    EXPECT_EQ(run({"--hold-ms", "+2500"}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nremoved\n");
    EXPECT_EQ(err(), "");
    EXPECT_EQ(scene.clock.sleeps(), std::vector<std::uint32_t>{2500});
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
}

TEST_F(CreateCommandTest, HoldZeroDoesNotSleep) {
    EXPECT_EQ(run({"--hold-ms", "0"}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nremoved\n");
    EXPECT_TRUE(scene.clock.sleeps().empty());
}

TEST_F(CreateCommandTest, WithoutHoldWaitsForOneLineOfInput) {
    scene.console.script_input("\nnot read\n");
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(out(), "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\nremoved\n");
    std::string rest;
    scene.console.ReadStdInLine(rest);
    EXPECT_EQ(rest, "not read\n");
}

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
    scene.devices.set_behaviour({.refuse = static_cast<platform::Hresult>(0x80070005)});
    EXPECT_EQ(run({"--hold-ms", "1"}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "Error: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }\n");
}

TEST(HoldUntilStop, LongHoldsSleepInPiecesThatNeverMeanForever) {
    sim::InstalledScene scene;
    scene.clock.use_virtual_time(true);
    ASSERT_TRUE(hold_until_stop((std::uint64_t{1} << 33) + 5));
    EXPECT_EQ(scene.clock.sleeps(), (std::vector<std::uint32_t>{0xFFFFFFFE, 0xFFFFFFFE, 9}));
}

TEST(HoldUntilStop, InputAtItsEndReturnsAtOnce) {
    sim::InstalledScene scene;
    scene.console.capture_output(true);
    scene.console.script_input("");
    EXPECT_TRUE(hold_until_stop(std::nullopt));
    EXPECT_EQ(scene.console.captured(StdStream::output), "Press Enter to stop.\n");
}

using CreateCommandDeathTest = CreateCommandTest;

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
