// `norv map` run as a process on the default scene: its options and failure table, a full session, the
// picture of the mirror, a killed session that the next one does not meet, and standard streams closed at
// start.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapping/frame_transport.hpp"
#include "platform/sim/named_objects.hpp"
#include "support/child_process.hpp"
#include "support/file_bytes.hpp"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Display id accepted as `--target` on the default scene.
std::string const left_id =
    "\\\\?\\DISPLAY#NRV0020#5&2f1e9a3&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
// Id of the virtual display as `map` prints it in its first line.
std::string const virtual_id =
    "\\\\?\\DISPLAY#NRV5644#1&1b2c3d4e&0&UID260#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
std::string const running = "running=" + virtual_id + "\n";
std::string const no_target = "Error: \"no --target was provided and no target_id is saved in config\"\n";

// ASCII-only uppercase, used to show that target ids match in any letter case.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

class MapProgram : public testing::Test {
  protected:
    MapProgram() {
        std::string pattern = testing::TempDir() + "norv-map-program-XXXXXX";
        char const* made = ::mkdtemp(pattern.data());
        root_ = made != nullptr ? fs::path(made) : fs::path();
    }
    ~MapProgram() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    // LOCALAPPDATA points to the test's own empty root, and the mirror picture variable is left
    // unset except where a test sets it.
    test::SpawnOptions options() const {
        test::SpawnOptions o;
        o.environment["LOCALAPPDATA"] = root_.string();
        o.environment["NORV_SIM_MIRROR_PNG"] = std::nullopt;
        return o;
    }
    // When `with` is given it replaces the default options entirely.
    test::RunResult norv(std::vector<std::string> args, std::string_view input = {},
                         std::optional<test::SpawnOptions> with = std::nullopt) {
        args.insert(args.begin(), NORV_BINARY);
        return test::run(args, input, test::generous_timeout, with.value_or(options()));
    }
    // Writes the text as given, with no validation, so tests can save invalid JSON.
    void save_config(std::string_view json) {
        fs::create_directories(root_ / "NORV");
        test::write_bytes(root_ / "NORV" / "config-v1.json", json);
    }

    fs::path root_;
};

// The files in the desktop's folder of the session objects that norv map makes (frame mapping and frame
// event), of any session.
std::vector<fs::path> session_object_files() {
    // Filename prefixes of the frame mapping and frame event objects; matching by prefix finds the
    // objects of any session.
    std::string const mapping = sim::object_file_name(frame_mapping_prefix);
    std::string const event = sim::object_file_name(frame_event_prefix);
    std::vector<fs::path> files;
    std::error_code error;
    // increment(error) ends the loop on a directory error instead of throwing, so a missing folder
    // gives an empty list.
    for (fs::directory_iterator it(sim::default_namespace_dir(), error), end; !error && it != end;
         it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (name.starts_with(mapping) || name.starts_with(event)) {
            files.push_back(it->path());
        }
    }
    return files;
}

TEST_F(MapProgram, MalformedOptionsPrintUsage) {
    // Repeated options, a stray operand and an unknown short option each exit with 2 and print a
    // usage that contains the `map` line.
    for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{
             {"map", "--target", "a", "--target", "b"},
             {"map", "--hold-ms", "1", "--hold-ms", "2"},
             {"map", "--target", "a", "extra"},
             {"map", "-t", "a"},
             {"map", "--target", "--hold-ms", "5"},  // "--hold-ms" is the target, "5" no option
         }) {
        SCOPED_TRACE(args.back());
        auto const r = norv(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("  norv map [--target <monitor-device-path>] [--hold-ms <milliseconds>]\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(MapProgram, FailuresBeforeTheSessionAreReportedWithNothingStarted) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Missing values, a bad number, no target and an unknown target each exit with 1 and print
    // nothing on stdout.
    for (Case const& c : std::vector<Case>{
             {{"map", "--target"}, "Error: \"--target requires a display id\"\n"},
             {{"map", "--target", left_id, "--hold-ms"}, "Error: \"--hold-ms requires a value\"\n"},
             {{"map", "--hold-ms", "1x", "--target"}, "Error: ParseIntError { kind: InvalidDigit }\n"},
             {{"map", "--hold-ms", "5"}, no_target},
             {{"map", "--target", "--hold-ms"},
              "Error: MappingError { stage: \"target\", message: \"active display id not found: --hold-ms\" "
              "}\n"},
         }) {
        SCOPED_TRACE(c.err);
        auto const r = norv(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(MapProgram, AnInvalidConfigurationWarnsAndLeavesNoTarget) {
    save_config("{ \"version\": 1, }");
    auto const r = norv({"map"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("warning: " + (root_ / "NORV" / "config-v1.json").string() +
                                  " is invalid and was left unchanged: "))
        << r.err;
    // After the warning the invalid file counts as no config, so the run ends with the no-target
    // error.
    EXPECT_TRUE(r.err.ends_with("\n" + no_target)) << r.err;
}

TEST_F(MapProgram, RunsAndStopsInEitherOptionOrder) {
    // Option order does not matter and an uppercased target still matches.
    for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{
             {"map", "--target", left_id, "--hold-ms", "200"},
             {"map", "--hold-ms", "0", "--target", upper(left_id)},
         }) {
        auto const r = norv(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // With `--hold-ms` there is no Enter prompt.
        EXPECT_EQ(r.out, running + "stopped\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(MapProgram, TheSavedTargetIsUsedInItsOwnLetterCaseAndEmptyInputStops) {
    // The JSON text of the id doubles its backslashes.
    std::string json_id;
    for (char c : upper(left_id)) {
        json_id += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // No `--hold-ms`, so the prompt appears, and the empty input reaches end of file at once and
    // stops the session.
    save_config("{\"version\": 1, \"target_id\": \"" + json_id + "\", \"sizing\": null}");
    auto const r = norv({"map"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, running + "Press Enter to stop.\nstopped\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(MapProgram, TheMirrorsPictureShowsTheTestCard) {
    fs::path const picture = root_ / "mirror.png";
    auto with = options();
    with.environment["NORV_SIM_MIRROR_PNG"] = picture.string();
    auto const r = norv({"map", "--target", left_id, "--hold-ms", "100"}, {}, with);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, picture.c_str()), 0);
    image.format = PNG_FORMAT_RGB;
    // Byte count of the whole image in RGB format: width × height × 3.
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
    EXPECT_EQ(image.width, 1920u);
    EXPECT_EQ(image.height, 1080u);
    auto const at = [&](std::size_t x, std::size_t y) {
        // Row-major, three bytes per pixel, packed as 0xRRGGBB; for example (120, 300) starts at
        // byte (300 × 1920 + 120) × 3 = 1728360.
        std::size_t const i = (y * image.width + x) * 3;
        return std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
    };
    // Colour bars (white, yellow, ..., black) across the top, stretched from 3840 to 1920 pixels.
    EXPECT_EQ(at(120, 300), 0xFFFFFFu);
    EXPECT_EQ(at(360, 300), 0xFFFF00u);
    EXPECT_EQ(at(1320, 300), 0xFF0000u);
    EXPECT_EQ(at(1800, 300), 0x000000u);
}

TEST_F(MapProgram, AKilledSessionLeavesNothingThatStopsTheNext) {
    std::vector<std::string> const args = {NORV_BINARY, "map", "--target", left_id};
    auto first = test::ChildProcess::spawn(args, options());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->read_line(), "running=" + virtual_id);
    std::vector<fs::path> const session_files = session_object_files();
    // The running session has exactly the frame mapping file and the frame event file.
    EXPECT_EQ(session_files.size(), 2u);
    first->kill();
    EXPECT_EQ(first->wait(), -9);

    // The device went with its holder: the virtual display is gone, and the gate with it.
    auto const listed = norv({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out.find("virtual"), std::string::npos) << listed.out;
    // And the next process on the desktop took away the session's frame mapping and event.
    for (fs::path const& file : session_files) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    // The next process cleaned up the killed session's objects, so the new session meets none of
    // them.
    EXPECT_TRUE(session_object_files().empty());
    auto const next = norv({"map", "--target", left_id, "--hold-ms", "0"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, running + "stopped\n");
}

TEST_F(MapProgram, AStandardStreamClosedAtStartIsNoStream) {
    struct Case {
        int closed;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    // Stdin closed behaves like end of input; a closed stdout still lets the session exit with 0;
    // a closed stderr swallows the no-target error but keeps exit code 1.
    std::vector<Case> const cases{
        // No input: at its end at once, as with </dev/null.
        {STDIN_FILENO, {"map", "--target", left_id}, 0, running + "Press Enter to stop.\nstopped\n", ""},
        {STDOUT_FILENO, {"map", "--target", left_id, "--hold-ms", "0"}, 0, "", ""},
        {STDERR_FILENO, {"map"}, 1, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.closed);
        auto with = options();
        with.closed_std_descriptors = {c.closed};
        auto const r = norv(c.args, {}, with);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The same stop with the input open and empty.
    auto const with_null_input = norv({"map", "--target", left_id});
    EXPECT_EQ(with_null_input.exit_code, 0) << with_null_input.err;
    EXPECT_EQ(with_null_input.out, running + "Press Enter to stop.\nstopped\n");
}

TEST_F(MapProgram, NothingTheSessionOpensIsTakenForAClosedStandardStream) {
    for (int const closed : {STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        auto with = options();
        with.closed_std_descriptors = {closed};
        auto session = test::ChildProcess::spawn({NORV_BINARY, "map", "--target", left_id}, with);
        ASSERT_TRUE(session) << session.error();
        // Running once its frame objects are there (its own output may be the one that is closed).
        auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
        // Polls every 20 ms for both frame objects, because the session's own output may be the
        // closed stream and cannot signal readiness.
        while (session_object_files().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(session_object_files().size(), 2u);
        std::error_code error;
        // On Linux /proc/<pid>/fd/<n> is a link to what the descriptor refers to; it must be
        // /dev/null, not a file the session opened later.
        fs::path const stream = "/proc/" + std::to_string(session->pid()) + "/fd/" + std::to_string(closed);
        EXPECT_EQ(fs::read_symlink(stream, error), "/dev/null") << error.message();
        session->write_stdin("\n");
        EXPECT_EQ(session->wait(), 0) << session->stderr_text();
        // With stdout closed nothing is captured; otherwise the full output is expected.
        std::string const shown = closed == STDOUT_FILENO ? "" : running + "Press Enter to stop.\nstopped\n";
        EXPECT_EQ(session->stdout_text(), shown);
        EXPECT_EQ(session->stderr_text(), "");
    }
}

}  // namespace
}  // namespace norv
