// The command line, the standard streams, DPI awareness and the clock through the Win32 backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "platform/win32/testing/console.hpp"

namespace norv::win32_tests {
namespace {

TEST(Win32Console, CommandLineStartsWithThisProgram) {
    std::vector<std::u16string> const args = platform::console().GetCommandLineArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(args[0].ends_with(u"norv_win32_tests.exe")) << "program: " << testing::PrintToString(args[0]);
}

TEST(Win32Console, ChildReceivesQuotedArgumentsUnchanged) {
    ChildProcess child(check_arguments_mode, tricky_arguments());
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), child_exit::success);
}

// Points a standard stream of this process at a file for the lifetime of the value: an output stream at a new
// file, standard input at a file with the given bytes. The C runtime's _dup2 on descriptors 0 to 2 also sets
// the process's standard handle, which the backend uses.
class RedirectedStream {
  public:
    RedirectedStream(int descriptor, std::string path, std::string const* input = nullptr)
        : descriptor_(descriptor), path_(std::move(path)) {
        if (descriptor == 1 || descriptor == 2) {
            std::fflush(descriptor == 1 ? stdout : stderr);
        }
        int flags = _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY;
        if (input != nullptr) {
            std::ofstream(path_, std::ios::binary) << *input;
            flags = _O_RDONLY | _O_BINARY;
        }
        saved_ = _dup(descriptor);
        int const file = _open(path_.c_str(), flags, _S_IREAD | _S_IWRITE);
        if (saved_ != -1 && file != -1 && _dup2(file, descriptor) == 0) {
            active_ = true;
        }
        if (file != -1) {
            _close(file);
        }
    }
    ~RedirectedStream() {
        restore();
        std::remove(path_.c_str());
    }
    RedirectedStream(RedirectedStream const&) = delete;
    RedirectedStream& operator=(RedirectedStream const&) = delete;

    bool active() const { return active_; }

    // Puts the stream back and gives what the file holds.
    std::string restore() {
        if (saved_ != -1) {
            _dup2(saved_, descriptor_);
            _close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    int descriptor_;
    std::string path_;
    int saved_ = -1;
    bool active_ = false;
};

struct StreamCase {
    platform::StdStream stream;
    int descriptor;
    char const* file;
};

class Win32ConsoleStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(Win32ConsoleStreams, WriteStdWritesEveryByte) {
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * 1024 * 1024 + 17; ++i) {
        bytes += "line " + std::to_string(i) + " \xC3\xA9\xE6\x9D\xB1\n";
    }
    bytes.push_back('\0');
    bytes += "after a NUL";

    RedirectedStream redirect(GetParam().descriptor, GetParam().file);
    ASSERT_TRUE(redirect.active());
    std::uint32_t const result = platform::console().WriteStd(GetParam().stream, bytes);
    std::string const written = redirect.restore();
    EXPECT_EQ(result, platform::error_code::success);
    EXPECT_EQ(written.size(), bytes.size());
    EXPECT_TRUE(written == bytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Win32ConsoleStreams,
                         testing::Values(StreamCase{platform::StdStream::output, 1, "norv-win32-stdout.bin"},
                                         StreamCase{platform::StdStream::error, 2, "norv-win32-stderr.bin"}));

struct InputCase {
    char const* name;
    std::string input;
    std::vector<std::string> lines;  // what successive reads give, up to the end of input
};

class Win32ConsoleInput : public testing::TestWithParam<InputCase> {};

TEST_P(Win32ConsoleInput, ReadStdInLineGivesLinesWithTheirLineFeeds) {
    RedirectedStream redirect(0, "norv-win32-stdin.bin", &GetParam().input);
    ASSERT_TRUE(redirect.active());
    std::vector<std::string> lines;
    std::string line = "stale";
    for (int reads = 0; reads < 100; ++reads) {
        ASSERT_EQ(platform::console().ReadStdInLine(line), platform::error_code::success);
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    EXPECT_EQ(lines, GetParam().lines);
    // The end of input stays the end.
    EXPECT_EQ(platform::console().ReadStdInLine(line), platform::error_code::success);
    EXPECT_EQ(line, "");
}

std::string const long_line = std::string(10000, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, Win32ConsoleInput,
    testing::Values(
        InputCase{"empty", "", {}},
        InputCase{"lines", "first\r\nsecond\n\nlast", {"first\r\n", "second\n", "\n", "last"}},
        InputCase{"longer_than_a_read", long_line + "tail\n", {long_line, "tail\n"}},
        // A file's bytes are not converted, whatever they are.
        InputCase{"bytes_unchanged", "caf\xC3\xA9\ncaf\xE9\n\xFF", {"caf\xC3\xA9\n", "caf\xE9\n", "\xFF"}}),
    [](testing::TestParamInfo<InputCase> const& info) { return std::string(info.param.name); });

// Under Wine the test program's standard handles are pipes or files, not a console (GetConsoleMode fails with
// ERROR_INVALID_HANDLE), so a child takes a console of its own: UTF-8 text reaches its screen buffer as
// UTF-16, and text typed at it arrives as UTF-8, also when a read or a write cuts a character.
TEST(Win32ConsoleText, Utf8TextReachesAConsoleAndComesFromItIntact) {
    ChildProcess child(console_text_mode, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), child_exit::success);
}

// A process without standard handles (null, as for a program started without a console and without
// redirection, or INVALID_HANDLE_VALUE) drops its output and is at the end of its input.
TEST(Win32NoStdHandles, OutputGoesNowhereAndInputIsAtItsEnd) {
    for (platform::Handle const missing : {platform::Handle{}, platform::invalid_handle_value}) {
        SCOPED_TRACE(missing == nullptr ? "null" : "INVALID_HANDLE_VALUE");
        platform::win32::testing::ScopedStdHandle const input(platform::std_input_handle, missing);
        platform::win32::testing::ScopedStdHandle const output(platform::std_output_handle, missing);
        platform::win32::testing::ScopedStdHandle const error(platform::std_error_handle, missing);
        ASSERT_TRUE(input.active() && output.active() && error.active());
        EXPECT_EQ(platform::console().WriteStd(platform::StdStream::output, "x\n"),
                  platform::error_code::success);
        EXPECT_EQ(platform::console().WriteStd(platform::StdStream::error, "y\n"),
                  platform::error_code::success);
        std::string line = "stale";
        EXPECT_EQ(platform::console().ReadStdInLine(line), platform::error_code::success);
        EXPECT_EQ(line, "");
    }
}

TEST(Win32Dpi, InvalidAwarenessContextIsInvalidParameter) {
    platform::system_errors().SetLastError(0);
    EXPECT_EQ(platform::dpi().SetProcessDpiAwarenessContext(12345), 0);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::invalid_parameter);
}

// Under Wine the per-monitor v2 context is refused, which is why the program entries cannot run there.
TEST(Win32Dpi, PerMonitorAwareV2IsRefusedUnderWine) {
    platform::system_errors().SetLastError(0);
    EXPECT_EQ(
        platform::dpi().SetProcessDpiAwarenessContext(platform::dpi_awareness_context_per_monitor_aware_v2),
        0);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::invalid_parameter);
}

// The clock's nanoseconds are the C++ steady clock's: an interval measured inside another is not longer, and
// one measured around another is not shorter.
TEST(Win32Clock, NowCountsNanosecondsLikeTheSteadyClock) {
    using std::chrono::steady_clock;
    constexpr std::chrono::nanoseconds tolerance = std::chrono::microseconds(500);
    auto& clock = platform::clock();

    steady_clock::time_point const outer_start = steady_clock::now();
    std::chrono::nanoseconds const start = clock.now();
    steady_clock::time_point const inner_start = steady_clock::now();
    clock.Sleep(30);
    steady_clock::time_point const inner_end = steady_clock::now();
    std::chrono::nanoseconds const end = clock.now();
    steady_clock::time_point const outer_end = steady_clock::now();

    EXPECT_GE(end - start, (inner_end - inner_start) - tolerance);
    EXPECT_LE(end - start, (outer_end - outer_start) + tolerance);
    EXPECT_GT(inner_end, inner_start) << "Sleep(30) let time pass";
}

TEST(Win32Clock, NowNeverGoesBack) {
    auto& clock = platform::clock();
    std::chrono::nanoseconds previous = clock.now();
    for (int i = 0; i < 10000; ++i) {
        std::chrono::nanoseconds const current = clock.now();
        ASSERT_GE(current, previous);
        previous = current;
    }
}

}  // namespace
}  // namespace norv::win32_tests
