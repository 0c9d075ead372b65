// The standard streams on the simulated desktop: UTF-8 text through a console handle and through a file, a
// character cut between two writes or two reads, and a process without standard handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/console_run.hpp"

namespace norv {
namespace {

using platform::StdStream;
using sim::Call;
using sim::StdSlot;
using sim::StdTarget;

// The same line as UTF-8 bytes, holding a 2-byte, a 4-byte and a 3-byte character, and as UTF-16
// units, where the 4-byte character becomes a surrogate pair.
std::string const unicode_line = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x9D\xB1\n";  // "café 😀 東"
std::u16string const unicode_units = u"caf\u00E9 \U0001F600 \u6771\n";

// Pairs the stream that the program writes to with the slot of the simulated console that carries
// it, so each parameterised test runs once for output and once for error.
struct StreamCase {
    StdStream stream;
    StdSlot slot;
};

class StdStreamsTest : public testing::TestWithParam<StreamCase> {
  protected:
    // Each test gets its own scene, so console connections and screen contents do not carry over
    // between tests.
    sim::InstalledScene scene;
};

TEST_P(StdStreamsTest, UnicodeTextReachesAConsoleAsUtf16) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    // A console target converts UTF-8 to UTF-16 before the text reaches the screen.
    EXPECT_EQ(scene.console.WriteStd(GetParam().stream, unicode_line), platform::error_code::success);
    EXPECT_EQ(scene.console.console_screen(), unicode_units);
}

TEST_P(StdStreamsTest, AFileGetsTheBytesUnchanged) {
    scene.console.connect(GetParam().slot, StdTarget::memory);
    // A cut sequence and ill-formed bytes go out as they are.
    std::vector<std::string> const writes{unicode_line, "caf\xC3", "\xA9 \xFF\xFE\n", std::string("\0x", 2)};
    std::string all;
    for (std::string const& bytes : writes) {
        EXPECT_EQ(scene.console.WriteStd(GetParam().stream, bytes), platform::error_code::success);
        all += bytes;
    }
    EXPECT_EQ(scene.console.captured(GetParam().stream), all);
    // Nothing written to a memory target shows on the console screen.
    EXPECT_EQ(scene.console.console_screen(), u"");
}

// Each character is cut at every inner point: 1 cut for the 2-byte one, 2 for the 3-byte one and 3
// for the 4-byte one. The markers show that the held bytes come out whole and between the two
// writes' own text.
TEST_P(StdStreamsTest, ACharacterCutBetweenTwoWritesReachesTheConsoleWhole) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    std::u16string expected;
    for (std::string const character : {"\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80"}) {
        for (std::size_t cut = 1; cut < character.size(); ++cut) {
            ASSERT_EQ(scene.console.WriteStd(GetParam().stream, "<" + character.substr(0, cut)),
                      platform::error_code::success);
            ASSERT_EQ(scene.console.WriteStd(GetParam().stream, character.substr(cut) + ">"),
                      platform::error_code::success);
            expected += u"<" + platform::utf8_to_utf16(character) + u">";
        }
    }
    // A sequence cut over three writes, too.
    scene.console.WriteStd(GetParam().stream, "\xF0");
    scene.console.WriteStd(GetParam().stream, "\x9F\x98");
    scene.console.WriteStd(GetParam().stream, "\x80");
    expected += u"\U0001F600";
    EXPECT_EQ(scene.console.console_screen(), expected);
}

// The lone 0xC3 is held back while a console is attached. When a memory target replaces the
// console, that byte goes to the file ahead of the next write, so the screen keeps only "caf".
TEST_P(StdStreamsTest, BytesHeldBackForAConsoleGoToAFileThatTakesItsPlace) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    scene.console.WriteStd(GetParam().stream, "caf\xC3");
    scene.console.connect(GetParam().slot, StdTarget::memory);
    scene.console.WriteStd(GetParam().stream, "\xA9\n");
    EXPECT_EQ(scene.console.console_screen(), u"caf");
    EXPECT_EQ(scene.console.captured(GetParam().stream), "\xC3\xA9\n");
}

TEST_P(StdStreamsTest, IllFormedBytesShowOnAConsoleAsReplacementCharacters) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    // A lone byte above 0x7F, an overlong form, and a cut sequence that the next write does not complete.
    scene.console.WriteStd(GetParam().stream,
                           "a\xFF"
                           "b\xC0\xAF"
                           "c\xE6\x9D");
    scene.console.WriteStd(GetParam().stream, "d");
    // 0xFF gives one U+FFFD. Each byte of the overlong 0xC0 0xAF gives its own U+FFFD. The held
    // 0xE6 0x9D cannot be completed by "d", so it becomes one U+FFFD ahead of "d".
    EXPECT_EQ(scene.console.console_screen(), u"a\uFFFDb\uFFFD\uFFFDc\uFFFDd");
}

TEST_P(StdStreamsTest, LongTextReachesTheConsoleWhole) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    // A surrogate pair where one call's share of the text ends.
    std::string text(platform::console_write_units - 1, 'a');
    text += "\xF0\x9F\x98\x80";
    text += std::string(platform::console_write_units * 2, 'b');
    EXPECT_EQ(scene.console.WriteStd(GetParam().stream, text), platform::error_code::success);
    EXPECT_EQ(scene.console.console_screen(), platform::utf8_to_utf16(text));
}

TEST_P(StdStreamsTest, AFailedConsoleWriteIsItsError) {
    scene.console.connect(GetParam().slot, StdTarget::console);
    // Makes the next write call for this stream fail, with 31 as the fault value. WriteStd is
    // expected to report gen_failure for it.
    scene.faults.fail(GetParam().stream == StdStream::output ? Call::WriteStdOutput : Call::WriteStdError, 31,
                      1);
    EXPECT_EQ(scene.console.WriteStd(GetParam().stream, "x\n"), platform::error_code::gen_failure);
}

INSTANTIATE_TEST_SUITE_P(Streams, StdStreamsTest,
                         testing::Values(StreamCase{StdStream::output, StdSlot::output},
                                         StreamCase{StdStream::error, StdSlot::error}),
                         [](testing::TestParamInfo<StreamCase> const& info) {
                             // Gives the instantiated tests readable names instead of index
                             // numbers.
                             return info.param.stream == StdStream::output ? "output" : "error";
                         });

class StdInputTest : public testing::Test {
  protected:
    // Lines read until the end of input.
    std::vector<std::string> read_all() {
        std::vector<std::string> lines;
        std::string line;
        // A read that returns an empty line means end of input. The limit of 10 reads stops a
        // reader that never reports the end from looping forever, and every read must succeed.
        for (int reads = 0; reads < 10; ++reads) {
            EXPECT_EQ(scene.console.ReadStdInLine(line), platform::error_code::success);
            if (line.empty()) {
                break;
            }
            lines.push_back(line);
        }
        return lines;
    }

    sim::InstalledScene scene;
};

TEST_F(StdInputTest, ConsoleInputArrivesAsUtf8) {
    scene.console.connect(StdSlot::input, StdTarget::console);
    // Each typed \r ends a line. A read returns that line as UTF-8 ending in \r\n, and the console
    // echoes the typed text.
    scene.console.type_at_console(u"caf\u00E9 \U0001F600\r\u6771\r");
    EXPECT_EQ(read_all(), (std::vector<std::string>{"caf\xC3\xA9 \xF0\x9F\x98\x80\r\n", "\xE6\x9D\xB1\r\n"}));
    // The console echoed the lines as they were typed.
    EXPECT_EQ(scene.console.console_screen(), u"caf\u00E9 \U0001F600\r\n\u6771\r\n");
}

TEST_F(StdInputTest, ASurrogatePairCutBetweenTwoConsoleReadsArrivesWhole) {
    scene.console.connect(StdSlot::input, StdTarget::console);
    // The first read ends between the two halves of the pair.
    std::u16string const keys = std::u16string(platform::console_read_units - 1, u'a') + u"\U0001F600\r";
    scene.console.type_at_console(keys);
    std::string const expected = std::string(platform::console_read_units - 1, 'a') + "\xF0\x9F\x98\x80\r\n";
    EXPECT_EQ(read_all(), std::vector<std::string>{expected});
}

TEST_F(StdInputTest, UnpairedSurrogatesFromTheConsoleBecomeReplacementCharacters) {
    scene.console.connect(StdSlot::input, StdTarget::console);
    // A lone low surrogate inside the line, and a high surrogate that ends the input.
    scene.console.type_at_console(
        u"a\xDC00"
        u"b\r"
        u"c\xD83D");
    // EF BF BD is U+FFFD in UTF-8. The second line has no \r\n because no Enter followed the
    // trailing high surrogate.
    EXPECT_EQ(read_all(), (std::vector<std::string>{"a\xEF\xBF\xBD"
                                                    "b\r\n",
                                                    "c\xEF\xBF\xBD"}));
}

TEST_F(StdInputTest, FileInputArrivesUnchanged) {
    // The bytes are the program's to judge (hold_until_stop refuses ill-formed UTF-8).
    scene.console.script_input("caf\xC3\xA9\r\nLatin-1 caf\xE9\n\xF0\x9F");
    // Line ends stay exactly as given, with \r\n and a lone \n. The Latin-1 byte and the
    // incomplete 4-byte start come through as bytes.
    EXPECT_EQ(read_all(), (std::vector<std::string>{"caf\xC3\xA9\r\n", "Latin-1 caf\xE9\n", "\xF0\x9F"}));
}

TEST_F(StdInputTest, AFailedConsoleReadIsItsError) {
    scene.console.connect(StdSlot::input, StdTarget::console);
    scene.console.type_at_console(u"x\r");
    scene.faults.fail(Call::ReadStdInput, 31, 1);
    // Starting with "stale" shows that a failed read clears the line instead of leaving old text
    // in it.
    std::string line = "stale";
    EXPECT_EQ(scene.console.ReadStdInLine(line), platform::error_code::gen_failure);
    EXPECT_EQ(line, "");
}

// A process started without a console and without redirection, and one whose GetStdHandle fails.
class NoStdHandlesTest : public testing::TestWithParam<bool> {
  protected:
    // With the parameter true, GetStdHandle fails. With it false, every slot is connected to
    // nothing, which gives null handles.
    NoStdHandlesTest() {
        if (GetParam()) {
            scene.faults.fail(Call::GetStdHandle, platform::error_code::invalid_handle);
        } else {
            for (StdSlot const slot : {StdSlot::input, StdSlot::output, StdSlot::error}) {
                scene.console.connect(slot, StdTarget::none);
            }
        }
    }

    sim::InstalledScene scene;
};

TEST_P(NoStdHandlesTest, OutputGoesNowhereAndInputIsAtItsEnd) {
    // Writes with no handle behind them report success and the text is dropped. A read reports end
    // of input by returning success with an empty line.
    EXPECT_EQ(scene.console.WriteStd(StdStream::output, "x\n"), platform::error_code::success);
    EXPECT_EQ(scene.console.WriteStd(StdStream::error, "y\n"), platform::error_code::success);
    std::string line = "stale";
    EXPECT_EQ(scene.console.ReadStdInLine(line), platform::error_code::success);
    EXPECT_EQ(line, "");
}

TEST_P(NoStdHandlesTest, CreateWithoutAHoldTimeEndsAtOnce) {
    sim::populate_default_scene(scene);
    // With no input, the hold of `create` sees end of input at once, so the command exits with 0
    // after closing its one device once.
    EXPECT_EQ(test::run_console(scene, {"create"}), 0);
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(Handles, NoStdHandlesTest, testing::Bool(),
                         [](testing::TestParamInfo<bool> const& info) {
                             return info.param ? "GetStdHandleFails" : "NullHandles";
                         });

// `norv create` waiting for Enter: each standard handle on the console or on a file, chosen by handle.
class CreateOnAConsoleTest : public testing::Test {
  protected:
    CreateOnAConsoleTest() { sim::populate_default_scene(scene); }

    sim::InstalledScene scene;
};

// The text `create` prints before it waits for Enter. Each test below appends what follows it.
std::u16string const create_transcript = u"created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\n";

TEST_F(CreateOnAConsoleTest, AUserWhoTypesNonAsciiTextBeforeEnterStopsTheHold) {
    for (StdSlot const slot : {StdSlot::input, StdSlot::output, StdSlot::error}) {
        scene.console.connect(slot, StdTarget::console);
    }
    scene.console.type_at_console(u"\u00E9\r");
    EXPECT_EQ(test::run_console(scene, {"create"}), 0);
    // The typed "é" and Enter are echoed between the prompt and "removed".
    EXPECT_EQ(scene.console.console_screen(), create_transcript + u"\u00E9\r\nremoved\n");
}

TEST_F(CreateOnAConsoleTest, ConsoleInputWithOutputToAFile) {
    scene.console.connect(StdSlot::input, StdTarget::console);
    // Output goes to memory while input stays on the console, so the console screen holds only the
    // echo of the typed text.
    scene.console.capture_output(true);
    scene.console.type_at_console(u"\u00E9\r");
    EXPECT_EQ(test::run_console(scene, {"create"}), 0);
    EXPECT_EQ(scene.console.captured(StdStream::output),
              "created=SWD\\NORV\\VirtualDisplay-01\nPress Enter to stop.\nremoved\n");
    EXPECT_EQ(scene.console.console_screen(), u"\u00E9\r\n");
}

TEST_F(CreateOnAConsoleTest, FileInputWithOutputToTheConsole) {
    scene.console.connect(StdSlot::output, StdTarget::console);
    scene.console.connect(StdSlot::error, StdTarget::console);
    scene.console.script_input("caf\xE9\n");  // not UTF-8
    // The byte 0xE9 alone is not valid UTF-8, so the command exits with 1. Its error text reaches
    // the console through the error stream, after the normal transcript.
    EXPECT_EQ(test::run_console(scene, {"create"}), 1);
    EXPECT_EQ(scene.console.console_screen(),
              create_transcript +
                  u"Error: Error { kind: InvalidData, message: \"stream did not contain valid "
                  u"UTF-8\" }\n");
}

// The simulated console itself: byte calls on its handles use its code page, and only its handles are console
// handles.
TEST(SimConsole, BytesOnConsoleHandlesUseCodePage437) {
    sim::InstalledScene scene;
    auto& console = scene.console;
    console.connect(StdSlot::input, StdTarget::console);
    console.connect(StdSlot::output, StdTarget::console);
    std::uint32_t count = 0;
    // UTF-8 "é" written as bytes shows as two characters of the page.
    ASSERT_NE(console.WriteFile(console.GetStdHandle(platform::std_output_handle), "caf\xC3\xA9", 5, &count,
                                nullptr),
              0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(console.console_screen(), u"caf\u251C\u2310");
    // Typed text read as bytes comes in the page too; what it lacks is "?".
    console.type_at_console(u"\u00E9\u6771\U0001F600\r");
    char bytes[16] = {};
    ASSERT_NE(console.ReadFile(console.GetStdHandle(platform::std_input_handle), bytes, sizeof bytes, &count,
                               nullptr),
              0);
    // "é" has a byte in the page. "東" and the surrogate pair each become one "?", and Enter
    // arrives as \r\n.
    EXPECT_EQ(std::string(bytes, count), "\x82??\r\n");
}

TEST(SimConsole, OnlyConsoleHandlesHaveAConsoleMode) {
    sim::InstalledScene scene;
    auto& console = scene.console;
    console.connect(StdSlot::input, StdTarget::console);
    console.connect(StdSlot::output, StdTarget::console);
    console.connect(StdSlot::error, StdTarget::memory);
    std::uint32_t mode = 0;
    EXPECT_NE(console.GetConsoleMode(console.GetStdHandle(platform::std_input_handle), &mode), 0);
    // The input and output handles report different fixed modes.
    EXPECT_EQ(mode, 0x1F7u);
    EXPECT_NE(console.GetConsoleMode(console.GetStdHandle(platform::std_output_handle), &mode), 0);
    EXPECT_EQ(mode, 0x3u);
    for (platform::Handle const handle :
         {console.GetStdHandle(platform::std_error_handle), platform::Handle{}}) {
        // Clearing the last error first proves that the failing call itself set invalid_handle.
        // The second handle, Handle{}, checks a null handle.
        sim::set_last_error(0);
        EXPECT_EQ(console.GetConsoleMode(handle, &mode), 0);
        EXPECT_EQ(sim::last_error(), platform::error_code::invalid_handle);
    }
    // The console calls refuse a file handle, and a screen buffer is not an input.
    char16_t units[4] = {u'x'};
    std::uint32_t count = 0;
    sim::set_last_error(0);
    // The error slot is connected to memory, so WriteConsoleW refuses its file handle.
    EXPECT_EQ(
        console.WriteConsoleW(console.GetStdHandle(platform::std_error_handle), units, 1, &count, nullptr),
        0);
    EXPECT_EQ(sim::last_error(), platform::error_code::invalid_handle);
    sim::set_last_error(0);
    // ReadConsoleW refuses the output handle, because a screen buffer is not a console input.
    EXPECT_EQ(
        console.ReadConsoleW(console.GetStdHandle(platform::std_output_handle), units, 4, &count, nullptr),
        0);
    EXPECT_EQ(sim::last_error(), platform::error_code::invalid_handle);
}

}  // namespace
}  // namespace norv
