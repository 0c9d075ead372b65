// The configuration file and the config commands on a simulated scene, with real files in a fresh folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "support/file_bytes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/config_command.hpp"
#include "cli/console.hpp"
#include "config/config_file.hpp"
#include "config/config_json.hpp"
#include "geometry/virtual_mode.hpp"
#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"

namespace norv {
namespace {

namespace fs = std::filesystem;
using platform::StdStream;
using sim::Call;

// All three sharing flags together, so the test's own open does not refuse any other handle's
// access to the file.
inline constexpr std::uint32_t share_all =
    platform::file_share_read | platform::file_share_write | platform::file_share_delete;

using test::entries;
using test::read_bytes;
using test::write_bytes;

// Replaces every occurrence of from with to. The search resumes after the inserted text, so a
// replacement that contains from is not replaced again. Example: replacing "\" with "\\" turns
// "a\b" into "a\\b", and the next search starts past both backslashes.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A request that compute_virtual_mode accepts, as LoadReturnsAcceptedContentUnchanged asserts. It
// asks for a 3840x2160 panel given by its diagonal to match a 1920x1080 panel given by width and
// height, with an alignment of 2.
SizingRequest valid_sizing() {
    return SizingRequest{DisplayGeometry{PixelSize{3840, 2160}, DiagonalMm{685.8}, Rotation::Deg0},
                         DisplayGeometry{PixelSize{1920, 1080}, DimensionsMm{597.0, 336.0}, Rotation::Deg0},
                         MatchPhysicalSize{}, 2, 60000};
}

// The valid request with alignment 3, which compute_virtual_mode rejects. Tests compare against
// its message rather than writing the wording out.
SizingRequest rejected_sizing() {
    SizingRequest request = valid_sizing();
    request.alignment = 3;
    return request;
}

// The expected text is taken from compute_virtual_mode itself. "(accepted)" makes a mismatch show
// plainly if the request were unexpectedly accepted.
std::string sizing_message(SizingRequest const& request) {
    auto const mode = compute_virtual_mode(request);
    return mode ? std::string("(accepted)") : mode.error().display();
}

// Serialization failure yields an empty string, which no expected file content equals.
std::string json_of(AppConfig const& config) {
    auto text = serialize_app_config(config);
    return text ? *text : std::string();
}

// Only these three fields are set; every other field keeps AppConfig's default.
AppConfig config_with(std::uint32_t version, std::optional<std::string> target,
                      std::optional<SizingRequest> sizing = std::nullopt) {
    AppConfig config;
    config.version = version;
    config.target_id = std::move(target);
    config.sizing = std::move(sizing);
    return config;
}

// The primary display's id in the default scene, the same id that `norv list` prints first.
std::string const physical_id =
    "\\\\?\\DISPLAY#NRV0010#5&2f1e9a3&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

// Each test gets a fresh temporary folder set as LOCALAPPDATA, on a default scene whose console
// output is captured for out() and err().
class ConfigFileTest : public testing::Test {
  protected:
    ConfigFileTest() {
        // mkdtemp fills in the XXXXXX in place. On failure root_ stays empty, and SetUp then fails
        // the test, because ASSERT cannot be used in a constructor.
        std::string pattern = testing::TempDir() + "norv-config-XXXXXX";
        char const* made = ::mkdtemp(pattern.data());
        root_ = made != nullptr ? fs::path(made) : fs::path();
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        scene.files.set_environment_variable(u"LOCALAPPDATA", platform::utf8_to_utf16(root_.string()));
    }
    ~ConfigFileTest() override {
        // The error_code overload keeps the destructor from throwing when the folder is already
        // gone or cannot be removed.
        std::error_code error;
        fs::remove_all(root_, error);
    }

    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        // The path is resolved through config_path, as the program resolves it, so expected
        // messages use the same string the code puts in them.
        auto const resolved = config_path();
        ASSERT_TRUE(resolved) << resolved.error().message;
        path = *resolved;
    }

    fs::path folder() const { return root_ / "NORV"; }
    fs::path file() const { return folder() / "config-v1.json"; }
    std::string path8() const { return platform::utf16_to_utf8(path); }
    void make_file(std::string_view bytes) {
        fs::create_directories(folder());
        write_bytes(file(), bytes);
    }
    std::string temp_name(std::uint64_t n) {
        // The name save_config would try for counter value n under the simulated process id.
        return platform::utf16_to_utf8(temp_config_name(scene.files.GetCurrentProcessId(), n));
    }
    std::vector<std::string> temp_files() const {
        // Anything left in the folder besides the config file is a temporary that a save left
        // behind.
        std::vector<std::string> names = entries(folder());
        std::erase(names, "config-v1.json");
        return names;
    }

    // The command as the console dispatch runs it, and the process end's report (the DPI step of the entry
    // runs once per process, so it is left out here).
    int run(std::vector<std::string> const& words) {
        std::vector<std::u16string> args;
        for (auto const& w : words) {
            args.push_back(platform::utf8_to_utf16(w));
        }
        // finish_console turns the command's result into the exit code and writes any error to the
        // captured standard error. For example, a refused reset returns 1 and prints "Error:
        // ConfigError(...)".
        return finish_console(run_config_command(args));
    }
    std::string out() const { return scene.console.captured(StdStream::output); }
    std::string err() const { return scene.console.captured(StdStream::error); }

    fs::path root_;
    sim::InstalledScene scene;
    std::u16string path;
};

TEST_F(ConfigFileTest, PathJoinsNorvAndTheFileNameToLocalAppData) {
    std::string const base = root_.string();
    std::string const long_base = base + "/" + std::string(300, 'd');
    struct Case {
        std::string value;
        std::string expected;
    };
    // A trailing slash is not doubled. A value longer than the first buffer must still be read in
    // full, and a relative value is joined as it stands.
    std::vector<Case> const cases{
        {base, base + "/NORV/config-v1.json"},
        {base + "/", base + "/NORV/config-v1.json"},
        {long_base, long_base + "/NORV/config-v1.json"},  // longer than the first buffer
        {"relative", "relative/NORV/config-v1.json"},
    };
    for (Case const& c : cases) {
        scene.files.set_environment_variable(u"LOCALAPPDATA", platform::utf8_to_utf16(c.value));
        auto const resolved = config_path();
        ASSERT_TRUE(resolved) << c.value;
        EXPECT_EQ(platform::utf16_to_utf8(*resolved), c.expected);
    }
    // Resolving the path creates nothing on disk.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ConfigFileTest, PathWithoutLocalAppDataFails) {
    // An unset variable and an empty one fail alike. A failing GetEnvironmentVariableW call also
    // makes config_path fail.
    for (std::optional<std::u16string> value :
         {std::optional<std::u16string>(), std::optional(std::u16string())}) {
        scene.files.set_environment_variable(u"LOCALAPPDATA", value);
        auto const resolved = config_path();
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message, "LOCALAPPDATA is not available");
    }
    scene.files.set_environment_variable(u"LOCALAPPDATA", u"/somewhere");
    scene.faults.fail(Call::GetEnvironmentVariableW, platform::error_code::not_enough_memory, 1);
    EXPECT_FALSE(config_path());
}

TEST_F(ConfigFileTest, LoadRejectsUnusableContentWithAWarningAndTheDefaults) {
    // A byte-order mark before valid JSON makes the file invalid, not skipped.
    std::string const bom_json = "\xEF\xBB\xBF" + json_of(config_with(1, physical_id));
    struct Case {
        std::string name;
        std::string content;
        std::string warning;  // after the path
    };
    // The expected detail is deserialize_app_config's own error for the same bytes.
    auto const invalid = [](std::string const& content) {
        auto const parsed = deserialize_app_config(content);
        return " is invalid and was left unchanged: " +
               (parsed ? std::string("(accepted)") : parsed.error().display());
    };
    std::string const empty_target = " contains an empty target id and was left unchanged";
    // The version is checked before the target: version 3 with a blank target reports the version.
    // Blank targets include tabs and ideographic spaces (U+3000). Every case loads the defaults,
    // carries a warning that starts with the path, and leaves the file byte for byte as it was.
    std::vector<Case> const cases{
        {"white space only", " \n\t\r\n ", invalid(" \n\t\r\n ")},
        {"byte-order mark", bom_json, invalid(bom_json)},
        {"not JSON", "{\"version\": 1,", invalid("{\"version\": 1,")},
        {"version 2", json_of(config_with(2, physical_id)),
         " uses unsupported config version 2 and was left unchanged"},
        {"version before target", json_of(config_with(3, " \t")),
         " uses unsupported config version 3 and was left unchanged"},
        {"empty target", json_of(config_with(1, "")), empty_target},
        {"spaces and tabs", json_of(config_with(1, "  \t \t")), empty_target},
        {"ideographic spaces", json_of(config_with(1, "\u3000\u3000")), empty_target},
        {"bad sizing", json_of(config_with(1, physical_id, rejected_sizing())),
         " contains invalid sizing parameters and was left unchanged: " + sizing_message(rejected_sizing())},
    };
    for (Case const& c : cases) {
        make_file(c.content);
        auto const loaded = load_config(path);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
        EXPECT_EQ(loaded->config, default_app_config()) << c.name;
        EXPECT_EQ(loaded->warning, path8() + c.warning) << c.name;
        EXPECT_EQ(read_bytes(file()), c.content) << c.name;
    }
}

TEST_F(ConfigFileTest, LoadReturnsAcceptedContentUnchanged) {
    // A target with spaces around it comes back exactly as written, so loading does not trim it. A
    // trailing newline after the JSON is accepted.
    std::vector<AppConfig> const cases{
        default_app_config(),
        config_with(1, "  " + physical_id + " "),
        config_with(1, physical_id, valid_sizing()),
        config_with(1, std::nullopt, valid_sizing()),
    };
    ASSERT_TRUE(compute_virtual_mode(valid_sizing()));
    for (AppConfig const& config : cases) {
        make_file(json_of(config) + "\n");
        auto const loaded = load_config(path);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->config, config);
        EXPECT_EQ(loaded->warning, std::nullopt);
    }
}

TEST_F(ConfigFileTest, LoadOfAMissingFileIsTheDefaultAndCreatesNothing) {
    auto const loaded = load_config(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, default_app_config());
    EXPECT_EQ(loaded->warning, std::nullopt);
    // Loading a missing file does not create the folder.
    EXPECT_FALSE(fs::exists(folder()));

    // Every "does not exist" kind of open failure counts as a missing file.
    make_file(json_of(config_with(1, physical_id)));
    for (std::uint32_t code : {2u, 3u, 15u, 53u, 67u}) {
        // Each code is injected for one CreateFileW call only, so the file itself exists while the
        // open reports that it does not.
        scene.faults.fail(Call::CreateFileW, code, 1);
        auto const again = load_config(path);
        ASSERT_TRUE(again) << code;
        EXPECT_EQ(again->config, default_app_config()) << code;
        EXPECT_EQ(again->warning, std::nullopt) << code;
    }
}

TEST_F(ConfigFileTest, LoadFailuresNameTheFileAndTheSystemError) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
    };
    // Stays invalid unless the "held without sharing" case opens the file; the loop closes the
    // handle after that case.
    platform::Handle held = platform::invalid_handle_value;
    std::vector<Case> const cases{
        {"a folder in its place", [&] { fs::create_directories(file()); },
         "could not open {path}: Access is denied. (os error 5)"},
        {"held without sharing",
         [&] {
             make_file("{}");
             held = scene.files.CreateFileW(path.c_str(), platform::generic_read, 0, nullptr,
                                            platform::open_existing, 0, nullptr);
         },
         "could not open {path}: The process cannot access the file because it is being used by another "
         "process. (os error 32)"},
        {"read fails",
         [&] {
             make_file("{}");
             scene.faults.fail(Call::ReadFile, 1117, 1);
         },
         "could not read {path}: The request could not be performed because of an I/O device error. (os "
         "error "
         "1117)"},
        {"file type unknown",
         [&] {
             make_file("{}");
             scene.faults.fail(Call::GetFileType, 1117, 1);
         },
         "could not read {path}: The request could not be performed because of an I/O device error. (os "
         "error 1117)"},
        {"a link to an endless device",
         [&] {
             fs::create_directories(folder());
             // A link to an endless device, or a FIFO that would block, is refused as not a
             // regular file instead of being read.
             fs::create_symlink("/dev/zero", file());
         },
         "could not read {path}: not a regular file"},
        {"a FIFO in its place",
         [&] {
             fs::create_directories(folder());
             ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
         },
         "could not read {path}: not a regular file"},
        {"one byte over the limit", [&] { make_file(std::string(max_config_bytes + 1, ' ')); },
         "could not read {path}: file is larger than 4 MiB"},
    };
    for (Case const& c : cases) {
        // Each case starts from no folder, so one case's arrangement cannot leak into the next.
        fs::remove_all(folder());
        c.arrange();
        auto const loaded = load_config(path);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().message, replace_all(c.expected, "{path}", path8())) << c.name;
        if (held != platform::invalid_handle_value) {
            EXPECT_NE(scene.files.CloseHandle(held), 0);
            held = platform::invalid_handle_value;
        }
        // The load holds nothing open afterwards: an open that shares nothing succeeds.
        if (!fs::is_directory(file())) {
            platform::Handle const alone = scene.files.CreateFileW(
                path.c_str(), platform::generic_read, 0, nullptr, platform::open_existing, 0, nullptr);
            EXPECT_NE(alone, platform::invalid_handle_value) << c.name;
            scene.files.CloseHandle(alone);
        }
    }
}

TEST_F(ConfigFileTest, LoadReadsAFileOfTheLargestSize) {
    std::string const text = json_of(config_with(1, physical_id));
    // Pads the JSON with newlines to exactly max_config_bytes, so a file of the limit's size is
    // read and its trailing white space is accepted.
    make_file(text + std::string(max_config_bytes - text.size(), '\n'));
    auto const loaded = load_config(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->config, config_with(1, physical_id));
    EXPECT_EQ(loaded->warning, std::nullopt);
}

TEST_F(ConfigFileTest, FirstSaveCreatesTheFolderAndMovesTheFileIntoPlace) {
    AppConfig const config = config_with(1, physical_id, valid_sizing());
    // A failing ReplaceFileW proves the save does not take that way when no file exists yet.
    scene.faults.fail(Call::ReplaceFileW, platform::error_code::access_denied);  // not the way taken
    ASSERT_TRUE(save_config(path, config));
    EXPECT_EQ(read_bytes(file()), json_of(config) + "\n");
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
    auto const loaded = load_config(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, config);
}

TEST_F(ConfigFileTest, SaveOverAnExistingFileReplacesIt) {
    make_file("old content");
    // A failing MoveFileExW proves the save replaces an existing file rather than moving onto it.
    scene.faults.fail(Call::MoveFileExW, platform::error_code::access_denied);  // not the way taken
    AppConfig const config = config_with(1, std::nullopt, valid_sizing());
    ASSERT_TRUE(save_config(path, config));
    std::string const written = read_bytes(file());
    EXPECT_EQ(written, json_of(config) + "\n");
    EXPECT_TRUE(written.ends_with("}\n"));
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
}

TEST_F(ConfigFileTest, SaveFailuresLeaveTheFileAsItWasAndNoTemporaryFile) {
    struct Case {
        std::string name;
        bool file_exists;
        AppConfig config;
        std::function<void()> arrange;
        std::string expected;  // {path}, {dir} and {tmp} stand for the paths
        bool folder_made;      // the folder exists afterwards
    };
    // folder_made records whether the folder exists afterwards. Version and sizing checks fail
    // before the folder is made, so those cases leave no folder when none existed. "blank target"
    // shows a folder only because its file was there already.
    AppConfig const good = config_with(1, physical_id);
    // The byte 0xFF is not valid UTF-8, so the target cannot be serialized.
    AppConfig const bad_utf8 = config_with(1, "id \xFF");
    auto const serialize_error = [](AppConfig const& config) {
        auto const text = serialize_app_config(config);
        return text ? std::string("(accepted)") : text.error().display();
    };
    auto const nothing = [] {};
    std::string const denied = "Access is denied. (os error 5)";
    // Even when the first delete of the temporary is refused, no temporary remains afterwards.
    // Replace and move errors show the code as an HRESULT, for example 5 as 0x80070005 and 32 as
    // 0x80070020; the other steps print "os error N".
    std::vector<Case> const cases{
        {"version 2", false, config_with(2, physical_id), nothing,
         "refusing to save unsupported config version 2", false},
        {"blank target", true, config_with(1, " \t "), nothing, "target id cannot be empty", true},
        {"bad sizing", false, config_with(1, physical_id, rejected_sizing()), nothing,
         "invalid sizing parameters: " + sizing_message(rejected_sizing()), false},
        {"folder not made", false, good,
         [&] { scene.faults.fail(Call::CreateDirectoryW, platform::error_code::access_denied, 1); },
         "could not create {dir}: " + denied, false},
        {"temporary not made", true, good,
         [&] { scene.faults.fail(Call::CreateFileW, platform::error_code::access_denied, 1); },
         "could not create temporary config {tmp}: " + denied, true},
        {"not serializable", true, bad_utf8, nothing,
         "could not serialize config: " + serialize_error(bad_utf8), true},
        {"write fails", false, good, [&] { scene.faults.fail(Call::WriteFile, 112, 1); },
         "could not write temporary config {tmp}: There is not enough space on the disk. (os error 112)",
         true},
        {"flush fails", true, good, [&] { scene.faults.fail(Call::FlushFileBuffers, 5, 1); },
         "could not write temporary config {tmp}: " + denied, true},
        {"write fails and the first delete is refused", true, good,
         [&] {
             scene.faults.fail(Call::WriteFile, 112, 1);
             scene.faults.fail(Call::DeleteFileW, platform::error_code::access_denied, 1);
         },
         "could not write temporary config {tmp}: There is not enough space on the disk. (os error 112)",
         true},
        {"replace fails", true, good, [&] { scene.faults.fail(Call::ReplaceFileW, 5, 1); },
         "could not atomically replace {path}: Access is denied. (0x80070005)", true},
        {"move fails", false, good, [&] { scene.faults.fail(Call::MoveFileExW, 32, 1); },
         "could not atomically replace {path}: The process cannot access the file because it is being used "
         "by "
         "another process. (0x80070020)",
         true},
    };
    std::string const previous = json_of(config_with(1, "previous")) + "\n";
    for (Case const& c : cases) {
        fs::remove_all(folder());
        if (c.file_exists) {
            make_file(previous);
        }
        c.arrange();
        // Read before the save, so {tmp} names the first temporary the save tries.
        std::uint64_t const next = temp_file_counter.load();
        auto const saved = save_config(path, c.config);
        ASSERT_FALSE(saved) << c.name;
        std::string expected = replace_all(c.expected, "{path}", path8());
        expected = replace_all(expected, "{dir}", folder().string());
        expected = replace_all(expected, "{tmp}", (folder() / temp_name(next)).string());
        EXPECT_EQ(saved.error().message, expected) << c.name;
        EXPECT_EQ(fs::exists(folder()), c.folder_made) << c.name;
        EXPECT_EQ(temp_files(), std::vector<std::string>{}) << c.name;
        if (c.file_exists) {
            EXPECT_EQ(read_bytes(file()), previous) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(file())) << c.name;
        }
    }
}

TEST_F(ConfigFileTest, SaveBelowAnOrdinaryFileCannotCreateTheFolder) {
    // A regular file named like the folder makes CreateDirectoryW answer already-exists, and that
    // file is left untouched.
    write_bytes(folder(), "not a folder");
    auto const saved = save_config(path, default_app_config());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "could not create " + folder().string() +
                  ": Cannot create a file when that file already exists. (os error 183)");
    EXPECT_EQ(read_bytes(folder()), "not a folder");
}

TEST_F(ConfigFileTest, TemporaryNamesCarryTheProcessIdAndTheCounter) {
    // Names have the form ".config-v1.json.<process id>.<counter>.tmp".
    EXPECT_EQ(temp_config_name(4242, 17), u".config-v1.json.4242.17.tmp");
    // Taken names are skipped; the 32nd name is the last one tried.
    for (int taken : {31, 32}) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::uint64_t const first = temp_file_counter.load();
        std::vector<std::string> names;
        // Pre-creates the next taken names. The counter advances once per name tried: with 31
        // taken, the 32nd try succeeds; with 32 taken, the save gives up. Either way the counter
        // moves by 32, and the taken files stay.
        for (int i = 0; i < taken; ++i) {
            names.push_back(temp_name(first + static_cast<std::uint64_t>(i)));
            write_bytes(folder() / names.back(), "taken");
        }
        std::sort(names.begin(), names.end());
        auto const saved = save_config(path, default_app_config());
        EXPECT_EQ(temp_file_counter.load(), first + 32) << taken;
        EXPECT_EQ(temp_files(), names) << taken;
        if (taken == 32) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, "could not allocate a unique temporary config file");
            EXPECT_FALSE(fs::exists(file()));
        } else {
            EXPECT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(read_bytes(file()), json_of(default_app_config()) + "\n");
        }
    }
}

TEST_F(ConfigFileTest, BothAlreadyExistsCodesMoveOnToTheNextName) {
    fs::create_directories(folder());
    std::uint64_t const first = temp_file_counter.load();
    // Two refused creates plus the one that succeeds advance the counter by 3. One more refusal
    // with the other already-exists code and a success make 5 in all.
    scene.faults.fail(Call::CreateFileW, platform::error_code::already_exists, 2);
    ASSERT_TRUE(save_config(path, default_app_config()));
    EXPECT_EQ(temp_file_counter.load(), first + 3);
    scene.faults.fail(Call::CreateFileW, platform::error_code::file_exists, 1);
    ASSERT_TRUE(save_config(path, default_app_config()));
    EXPECT_EQ(temp_file_counter.load(), first + 5);
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
}

TEST_F(ConfigFileTest, ResetDeletesTheFileAndAcceptsAMissingOne) {
    // Both a missing folder and a missing file count as success.
    EXPECT_TRUE(reset_config(path));  // no folder
    fs::create_directories(folder());
    EXPECT_TRUE(reset_config(path));  // no file
    make_file("{}");
    EXPECT_TRUE(reset_config(path));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFileTest, ResetDeletesAReadOnlyFile) {
    make_file("{}");
    ASSERT_NE(scene.files.SetFileAttributesW(path.c_str(), platform::file_attribute_readonly), 0);
    // A plain DeleteFileW is refused on a read-only file with access denied, yet reset_config
    // still removes it.
    ASSERT_EQ(scene.files.DeleteFileW(path.c_str()), 0);
    EXPECT_EQ(scene.errors.GetLastError(), platform::error_code::access_denied);
    EXPECT_TRUE(reset_config(path));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFileTest, ResetFailsWhileTheFileIsHeldWithoutDeleteSharing) {
    make_file("{}");
    // The handle shares reading and writing but not deletion, so the delete gets a sharing
    // violation. Once the handle is closed the reset succeeds.
    platform::Handle const held = scene.files.CreateFileW(
        path.c_str(), platform::generic_read, platform::file_share_read | platform::file_share_write, nullptr,
        platform::open_existing, 0, nullptr);
    ASSERT_NE(held, platform::invalid_handle_value);
    auto const removed = reset_config(path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "could not remove " + path8() +
                                           ": The process cannot access the file because it is being used by "
                                           "another process. (os error 32)");
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_NE(scene.files.CloseHandle(held), 0);
    EXPECT_TRUE(reset_config(path));
    EXPECT_FALSE(fs::exists(file()));
}

// Takes from the calling thread the power to write where the permissions do not allow it
// (CAP_DAC_OVERRIDE), which root has, so that a folder's own permissions decide; gives it back at the end.
// Capabilities belong to a thread, so the rest of the process keeps its own.
class PermissionsApply {
  public:
    // A non-root user is already bound by permissions, so applied_ is set with nothing lowered.
    // For root, the saved capabilities are read and then set again without CAP_DAC_OVERRIDE in the
    // effective set. If either call fails, applied_ stays false and the test skips.
    PermissionsApply() {
        if (::geteuid() != 0) {
            applied_ = true;
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        // Version 3 uses two data words. CAP_DAC_OVERRIDE is below 32, so only the first word's
        // effective bits change.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
        lowered_ = applied_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionsApply() {
        // Restores the saved set only when this object lowered it.
        if (lowered_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    PermissionsApply(PermissionsApply const&) = delete;
    PermissionsApply& operator=(PermissionsApply const&) = delete;

    bool applied() const { return applied_; }

  private:
    // A pid of 0 in the header addresses the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
    bool applied_ = false;
};

TEST_F(ConfigFileTest, ResetInAFolderThatForbidsDeletionFailsAndKeepsTheFile) {
    make_file("{}");
    // Read and search only, so no entry in the folder can be removed.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        PermissionsApply const permissions;
        // AT_EACCESS checks with the effective ids. If the folder is still writable, permissions
        // are restored before skipping so the fixture's removal can still clear the folder.
        if (!permissions.applied() || ::faccessat(AT_FDCWD, folder().c_str(), W_OK, AT_EACCESS) == 0) {
            fs::permissions(folder(), fs::perms::owner_all);
            GTEST_SKIP() << "this user may delete in a folder without write permission";
        }
        EXPECT_EQ(run({"reset"}), 1);
    }
    // Write permission is restored before the checks, so a failing expectation does not leave a
    // folder that cannot be cleaned.
    fs::permissions(folder(), fs::perms::owner_all);
    EXPECT_EQ(err(),
              "Error: ConfigError(\"could not remove " + path8() + ": Access is denied. (os error 5)\")\n");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(read_bytes(file()), "{}");
    EXPECT_EQ(run({"reset"}), 0);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFileTest, ResetFallsBackToTheDeleteDispositionOnAccessDenied) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool deleted;
    };
    // After access denied from DeleteFileW, reset opens the file and sets a delete disposition on
    // it. If the open or the disposition fails, the file stays and the error reported is the first
    // delete's.
    std::vector<Case> const cases{
        {"refused delete, disposition works", [&] { scene.faults.fail(Call::DeleteFileW, 5, 1); }, true},
        {"refused delete, disposition refused",
         [&] {
             scene.faults.fail(Call::DeleteFileW, 5, 1);
             scene.faults.fail(Call::SetFileInformationByHandle, 87, 1);
         },
         false},
        {"refused delete, open refused",
         [&] {
             scene.faults.fail(Call::DeleteFileW, 5, 1);
             scene.faults.fail(Call::CreateFileW, 32, 1);
         },
         false},
    };
    for (Case const& c : cases) {
        make_file("{}");
        c.arrange();
        auto const removed = reset_config(path);
        EXPECT_EQ(fs::exists(file()), !c.deleted) << c.name;
        if (c.deleted) {
            EXPECT_TRUE(removed) << c.name;
        } else {
            ASSERT_FALSE(removed) << c.name;
            // The error of the delete itself, not of the fallback.
            EXPECT_EQ(removed.error().message,
                      "could not remove " + path8() + ": Access is denied. (os error 5)")
                << c.name;
        }
    }
}

TEST(FilterDisplaysById, KeepsTheAsciiCaseInsensitiveMatchesInOrder) {
    // Builds a display with just an id and a name; nothing else matters to the filter.
    auto const display = [](std::string id, std::string name) {
        ActiveDisplay d;
        d.id = std::move(id);
        d.name = std::move(name);
        return d;
    };
    // Case folding covers ASCII letters only. "\xC3\x89" matches the same bytes, but "\xC3\xA9"
    // differs and is not matched. A prefix of an id is not a match, and matches keep the list's
    // order.
    std::vector<ActiveDisplay> const list{display("\\\\?\\DISPLAY#Ab#\xC3\x89", "first"),
                                          display("other", "second"),
                                          display("\\\\?\\display#aB#\xC3\x89", "third"),
                                          display("\\\\?\\display#aB#\xC3\xA9", "non-ASCII differs")};
    auto const matches = filter_displays_by_id(list, "\\\\?\\Display#AB#\xC3\x89");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].name, "first");
    EXPECT_EQ(matches[1].name, "third");
    EXPECT_TRUE(filter_displays_by_id(list, "\\\\?\\DISPLAY#AB#").empty());
}

// The config command in-process, for what a program on the default scene cannot show: other topologies.
TEST_F(ConfigFileTest, SetTargetRefusesTheVirtualDisplayAndAmbiguousIds) {
    // Adds the NORV virtual display, found by its software-device adapter path, and two displays
    // whose ids differ only in ASCII case.
    sim::SimDisplay virtual_display = sim::physical_display(7, 2560, 0, 1920, 1080);
    virtual_display.monitor_device_path = u"\\\\?\\DISPLAY#NRV0001#1&virtual#{e6f07b5f}";
    virtual_display.adapter_device_path = u"\\\\?\\SWD#NORV#VirtualDisplay-01#{5b45201d}";
    virtual_display.adapter_id = platform::Luid{0x7000, 0};
    scene.display.add_display(virtual_display);
    sim::SimDisplay twin = sim::physical_display(8, 0, 1440, 1920, 1080);
    twin.monitor_device_path = u"\\\\?\\display#twin";
    scene.display.add_display(twin);
    twin = sim::physical_display(9, 1920, 1440, 1920, 1080);
    twin.monitor_device_path = u"\\\\?\\DISPLAY#TWIN";
    scene.display.add_display(twin);

    struct Case {
        std::string id;
        std::string error;
    };
    // Matching ignores case, so the virtual display is recognised in other case, and
    // "Display#Twin" matches both twins. The quoted messages escape backslashes.
    std::vector<Case> const cases{
        {"\\\\?\\display#nrv0001#1&VIRTUAL#{E6F07B5F}",
         "\"the saved target cannot be the NORV virtual display\""},
        {"\\\\?\\Display#Twin", "\"display id is ambiguous: \\\\\\\\?\\\\Display#Twin\""},
        {"nothing", "\"active physical display id not found: nothing\""},
    };
    for (Case const& c : cases) {
        // err() accumulates across runs, so each case checks only what it added.
        std::size_t const before = err().size();
        EXPECT_EQ(run({"set-target", c.id}), 1) << c.id;
        EXPECT_EQ(err().substr(before), "Error: " + c.error + "\n") << c.id;
        // Refused targets are rejected before anything is written; not even the folder appears.
        EXPECT_FALSE(fs::exists(folder())) << c.id;
    }
    EXPECT_EQ(out(), "");

    // Even the exact spelling of one twin matches both under case folding, so it stays ambiguous.
    EXPECT_EQ(run({"set-target", "\\\\?\\DISPLAY#twin"}), 1);  // still both
    EXPECT_EQ(run({"set-target", physical_id}), 0);
    EXPECT_EQ(out(), "saved=" + path8() + "\n");
    EXPECT_EQ(read_bytes(file()), json_of(config_with(1, physical_id)) + "\n");
}

TEST_F(ConfigFileTest, SetTargetReportsAnUnreadableTopologyBeforeTouchingTheFile) {
    scene.clock.use_virtual_time(true);
    // The topology query is injected to fail with code 5. The error comes before the file is read
    // or written, so its content stays as it was.
    scene.faults.fail(Call::QueryDisplayConfig, 5);
    make_file("not json");
    EXPECT_EQ(run({"set-target", physical_id}), 1);
    EXPECT_EQ(err(), "Error: DisplayError(\"QueryDisplayConfig failed with Win32 error 5\")\n");
    EXPECT_EQ(read_bytes(file()), "not json");
}

TEST_F(ConfigFileTest, ConfigCommandErrorsUseTheConfigErrorForm) {
    make_file("{}");
    platform::Handle const held = scene.files.CreateFileW(path.c_str(), platform::generic_read, 0, nullptr,
                                                          platform::open_existing, 0, nullptr);
    ASSERT_NE(held, platform::invalid_handle_value);
    // The show error is wrapped as ConfigError, with the path's backslashes doubled inside the
    // quoted text.
    EXPECT_EQ(run({"show"}), 1);
    EXPECT_EQ(err(), "Error: ConfigError(\"could not open " + replace_all(path8(), "\\", "\\\\") +
                         ": The process cannot access the file because it is being used by another process. "
                         "(os error 32)\")\n");
    EXPECT_EQ(out(), "");
    EXPECT_NE(scene.files.CloseHandle(held), 0);
}

TEST(SimFiles, ShareModesAndDispositionsAnswerWithWin32Codes) {
    std::string pattern = testing::TempDir() + "norv-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path const root(pattern);
    sim::Scene scene;
    auto& files = scene.files;
    std::u16string const name = platform::utf8_to_utf16((root / "f").string());
    std::u16string const missing_folder = platform::utf8_to_utf16((root / "no" / "f").string());
    // Reads the simulated last error the file calls set.
    auto const last = [] { return sim::last_error(); };

    // The first handle writes and shares only reading, so the opens and the delete in the cases
    // below conflict with it.
    platform::Handle const first =
        files.CreateFileW(name.c_str(), platform::generic_write, platform::file_share_read, nullptr,
                          platform::create_new, 0, nullptr);
    ASSERT_NE(first, platform::invalid_handle_value);
    EXPECT_EQ(last(), 0u);
    struct Case {
        std::string what;
        std::function<bool()> call;
        std::uint32_t code;
    };
    std::vector<Case> const cases{
        {"create new over a file",
         [&] {
             return files.CreateFileW(name.c_str(), platform::generic_read, share_all, nullptr,
                                      platform::create_new, 0, nullptr) != platform::invalid_handle_value;
         },
         platform::error_code::file_exists},
        {"read while it is written without write sharing",
         [&] {
             return files.CreateFileW(name.c_str(), platform::generic_read, platform::file_share_read,
                                      nullptr, platform::open_existing, 0,
                                      nullptr) != platform::invalid_handle_value;
         },
         platform::error_code::sharing_violation},
        {"delete without delete sharing", [&] { return files.DeleteFileW(name.c_str()) != 0; },
         platform::error_code::sharing_violation},
        {"open in a missing folder",
         [&] {
             return files.CreateFileW(missing_folder.c_str(), platform::generic_read, share_all, nullptr,
                                      platform::open_existing, 0, nullptr) != platform::invalid_handle_value;
         },
         platform::error_code::path_not_found},
        {"folder over a file", [&] { return files.CreateDirectoryW(name.c_str(), nullptr) != 0; },
         platform::error_code::already_exists},
        {"move onto an existing name",
         [&] {
             write_bytes(root / "g", "g");
             return files.MoveFileExW(platform::utf8_to_utf16((root / "g").string()).c_str(), name.c_str(),
                                      0) != 0;
         },
         platform::error_code::already_exists},
    };
    for (Case const& c : cases) {
        // Clears the last error before each call, so a code left from an earlier case cannot pass
        // for this one.
        sim::set_last_error(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(last(), c.code) << c.what;
    }
    std::uint32_t written = 0;
    // The handle still writes after every refused call, so those calls left it intact.
    EXPECT_NE(files.WriteFile(first, "abc", 3, &written, nullptr), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_NE(files.CloseHandle(first), 0);

    // A delete disposition without POSIX semantics waits for the last handle.
    platform::Handle const reader = files.CreateFileW(name.c_str(), platform::generic_read, share_all,
                                                      nullptr, platform::open_existing, 0, nullptr);
    // The deleter opens with every sharing flag, so it can coexist with the reader.
    platform::Handle const deleter = files.CreateFileW(name.c_str(), platform::delete_access, share_all,
                                                       nullptr, platform::open_existing, 0, nullptr);
    ASSERT_NE(reader, platform::invalid_handle_value);
    ASSERT_NE(deleter, platform::invalid_handle_value);
    platform::FileDispositionInfoEx const info{platform::file_disposition_flag_delete};
    EXPECT_NE(
        files.SetFileInformationByHandle(deleter, platform::file_disposition_info_ex, &info, sizeof info), 0);
    EXPECT_NE(files.CloseHandle(deleter), 0);
    // The name persists while the reader is open and goes when its handle closes.
    EXPECT_TRUE(fs::exists(root / "f"));
    EXPECT_NE(files.CloseHandle(reader), 0);
    EXPECT_FALSE(fs::exists(root / "f"));

    // This test made its own folder outside the fixture, so it removes it itself.
    fs::remove_all(root);
}

}  // namespace
}  // namespace norv
