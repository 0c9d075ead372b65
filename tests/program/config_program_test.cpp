// `norv config` run as a process on the default scene, with LOCALAPPDATA pointing to a fresh folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include "support/file_bytes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "config/config_json.hpp"
#include "support/child_process.hpp"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Display id that `set-target` accepts on the default scene; its letters include upper case, so
// lowercasing it (below) gives a different string that must still be accepted.
std::string const primary_id =
    "\\\\?\\DISPLAY#NRV0010#5&2f1e9a3&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
// Exact bytes of the default configuration: two-space indent, null target and sizing, and a
// trailing newline; `show` prints it when there is no file, and `clear-target` writes it when
// there is none.
std::string const default_json = "{\n  \"version\": 1,\n  \"target_id\": null,\n  \"sizing\": null\n}\n";

using test::entries;
using test::read_bytes;
using test::write_bytes;

// Expected file bytes for a config: the serializer's text plus one trailing newline, as the
// program's output is compared; an empty string when serialization fails, so the comparison fails
// instead of throwing.
std::string json_of(AppConfig const& config) {
    auto text = serialize_app_config(config);
    return text ? *text + "\n" : std::string();
}

// Every test gets its own fresh temporary root as LOCALAPPDATA, so the config file is always at
// <root>/NORV/config-v1.json and no state passes between tests.
class ConfigProgram : public testing::Test {
  protected:
    ConfigProgram() {
        std::string pattern = testing::TempDir() + "norv-config-program-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
        // on failure it returns null and root_ stays empty.
        char const* made = ::mkdtemp(pattern.data());
        root_ = made != nullptr ? fs::path(made) : fs::path();
    }
    // The error_code overload puts failures into `error` rather than throwing, so cleanup still
    // runs when root_ is empty or a test left read-only files.
    ~ConfigProgram() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    // The check sits here because a constructor cannot ASSERT; an empty root would turn every path
    // below into a relative one.
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    test::RunResult norv(std::vector<std::string> args) { return norv_with(std::move(args), root_.string()); }
    // Prepends the binary and "config", so callers pass only the subcommand and its operands;
    // std::nullopt is the case the tests label unset, and "" is the empty case.
    test::RunResult norv_with(std::vector<std::string> args, std::optional<std::string> local_app_data) {
        args.insert(args.begin(), {NORV_BINARY, "config"});
        test::SpawnOptions options;
        options.environment["LOCALAPPDATA"] = std::move(local_app_data);
        return test::run(args, {}, test::generous_timeout, options);
    }

    fs::path folder() const { return root_ / "NORV"; }
    fs::path file() const { return folder() / "config-v1.json"; }
    std::string path() const { return file().string(); }
    // Creates the NORV folder first because each test starts from an empty root.
    void make_file(std::string_view bytes) {
        fs::create_directories(folder());
        write_bytes(file(), bytes);
    }

    fs::path root_;
};

TEST_F(ConfigProgram, PathPrintsTheFileUnderLocalAppData) {
    auto const r = norv({"path"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, path() + "\n");
    EXPECT_EQ(r.err, "");
    // A trailing separator on LOCALAPPDATA must give the same path, with no doubled separator.
    auto const slash = norv_with({"path"}, root_.string() + "/");
    EXPECT_EQ(slash.out, path() + "\n");
    // Printing the path never creates the folder.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ConfigProgram, MalformedSubcommandsPrintUsage) {
    // Subcommands match only exactly and in lower case, and each rejects an extra operand; every
    // case must exit with 2 and print usage to stderr only.
    std::vector<std::vector<std::string>> const cases{
        {},
        {"Path"},
        {"SHOW"},
        {"paths"},
        {""},
        {"path", "extra"},
        {"show", "extra"},
        {"clear-target", "extra"},
        {"reset", "extra"},
        {"set-target", primary_id, "extra"},
    };
    for (auto const& args : cases) {
        auto const r = norv(args);
        // Label for failure messages, so a failing case can be told apart.
        std::string const shown = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, usage_text) << shown;
    }
    EXPECT_FALSE(fs::exists(folder()));
}

// LOCALAPPDATA is checked before the subcommand is parsed: even no subcommand or "Path" exits with
// 1 and the config error, not with usage.
TEST_F(ConfigProgram, WithoutLocalAppDataEveryFormFailsFirst) {
    std::string const report = "Error: ConfigError(\"LOCALAPPDATA is not available\")\n";
    // Two passes: the variable unset (nullopt) and set to an empty string.
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{
                 {}, {"Path"}, {"path"}, {"show"}, {"reset"}, {"set-target", primary_id}}) {
            auto const r = norv_with(args, value);
            std::string const shown =
                (value ? "empty, " : "unset, ") + (args.empty() ? "(none)" : args.front());
            EXPECT_EQ(r.exit_code, 1) << shown;
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_EQ(r.err, report) << shown;
        }
    }
}

TEST_F(ConfigProgram, ShowPrintsTheDefaultsWhenThereIsNoFile) {
    auto const r = norv({"show"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, default_json);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(folder()));
}

// The trailing comma makes the JSON invalid; the expected warning is built from the parser's own
// error display, so the test does not fix the parser's wording.
TEST_F(ConfigProgram, ShowWarnsAboutAnInvalidFileAndPrintsTheDefaults) {
    make_file("{ \"version\": 1, }");
    auto const parsed = deserialize_app_config("{ \"version\": 1, }");
    ASSERT_FALSE(parsed);
    auto const r = norv({"show"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, default_json);
    EXPECT_EQ(r.err, "warning: " + path() +
                         " is invalid and was left unchanged: " + parsed.error().display() + "\n");
    // The invalid file is left byte for byte.
    EXPECT_EQ(read_bytes(file()), "{ \"version\": 1, }");
}

TEST_F(ConfigProgram, SetTargetSavesTheIdAsTypedAndKeepsTheSizing) {
    std::string typed = primary_id;
    // ASCII-only lowercase of the id.
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Without a difference the test could not show that the id is saved as typed.
    ASSERT_NE(typed, primary_id);

    AppConfig saved;
    // A non-default sizing, so that its survival through `set-target` and `clear-target` shows in
    // the saved bytes.
    saved.sizing =
        SizingRequest{DisplayGeometry{PixelSize{3840, 2160}, DiagonalMm{685.8}, Rotation::Deg0},
                      DisplayGeometry{PixelSize{1920, 1080}, DimensionsMm{597.0, 336.0}, Rotation::Deg90},
                      IntegerScale{3}, 8, std::nullopt};
    make_file(json_of(saved));

    auto const r = norv({"set-target", typed});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "saved=" + path() + "\n");
    EXPECT_EQ(r.err, "");
    saved.target_id = typed;
    EXPECT_EQ(read_bytes(file()), json_of(saved));
    // No temporary or backup file is left next to the config.
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});

    auto const shown = norv({"show"});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.out, json_of(saved));

    auto const cleared = norv({"clear-target"});
    EXPECT_EQ(cleared.exit_code, 0);
    EXPECT_EQ(cleared.out, "saved=" + path() + "\n");
    saved.target_id.reset();
    EXPECT_EQ(read_bytes(file()), json_of(saved));
    // A cleared target is written as an explicit null, not dropped from the file.
    EXPECT_NE(read_bytes(file()).find("\n  \"target_id\": null,\n"), std::string::npos);
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
}

TEST_F(ConfigProgram, SetTargetErrorsLeaveNoFile) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Missing id, unknown id and empty id each exit with 1 and write no file; the unknown id's
    // backslashes show doubled in the quoted report.
    std::vector<Case> const cases{
        {{"set-target"}, "Error: \"config set-target requires a display id\"\n"},
        {{"set-target", "\\\\?\\DISPLAY#NONE"},
         "Error: \"active physical display id not found: \\\\\\\\?\\\\DISPLAY#NONE\"\n"},
        {{"set-target", ""}, "Error: \"active physical display id not found: \"\n"},
    };
    for (Case const& c : cases) {
        auto const r = norv(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(folder()));
}

// A version 2 file is well-formed JSON but not accepted; both mutating subcommands refuse to
// overwrite it until `reset` removes it.
TEST_F(ConfigProgram, SetTargetRefusesToReplaceABadFileUntilReset) {
    AppConfig version_two;
    version_two.version = 2;
    version_two.target_id = primary_id;
    std::string const bad = json_of(version_two);
    make_file(bad);

    for (std::string const subcommand : {"set-target", "clear-target"}) {
        std::vector<std::string> args{subcommand};
        if (subcommand == "set-target") {
            args.push_back(primary_id);
        }
        auto const refused = norv(args);
        EXPECT_EQ(refused.exit_code, 1) << subcommand;
        EXPECT_EQ(refused.out, "") << subcommand;
        // The path's backslashes are doubled by the quoted form of the report; the default scene's paths
        // have none.
        EXPECT_EQ(refused.err,
                  "Error: \"" + path() +
                      " uses unsupported config version 2 and was left unchanged; run `norv config "
                      "reset` before replacing a bad config\"\n")
            << subcommand;
        // Each refusal leaves the bad file byte for byte.
        EXPECT_EQ(read_bytes(file()), bad) << subcommand;
    }

    auto const reset = norv({"reset"});
    EXPECT_EQ(reset.exit_code, 0);
    EXPECT_EQ(reset.out, "reset=" + path() + "\n");
    EXPECT_FALSE(fs::exists(file()));

    auto const saved = norv({"set-target", primary_id});
    EXPECT_EQ(saved.exit_code, 0);
    AppConfig expected;
    expected.target_id = primary_id;
    // The new file holds nothing of the version 2 config: the defaults plus the target.
    EXPECT_EQ(read_bytes(file()), json_of(expected));
}

// Unlike `show`, `clear-target` writes the defaults when no file exists.
TEST_F(ConfigProgram, ClearTargetWithoutAFileWritesTheDefaults) {
    auto const r = norv({"clear-target"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "saved=" + path() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(file()), default_json);
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
}

TEST_F(ConfigProgram, ResetWithoutAFileSucceedsAndDeletesAReadOnlyOne) {
    // Resetting with no file is not an error.
    auto const missing = norv({"reset"});
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(missing.out, "reset=" + path() + "\n");
    EXPECT_EQ(missing.err, "");

    make_file(default_json);
    // Mode 0444 removes write permission for everyone; `reset` must still delete the file.
    ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
    auto const read_only = norv({"reset"});
    EXPECT_EQ(read_only.exit_code, 0);
    EXPECT_EQ(read_only.out, "reset=" + path() + "\n");
    EXPECT_FALSE(fs::exists(file()));
    // The folder stays, now empty.
    EXPECT_EQ(entries(folder()), std::vector<std::string>{});
}

TEST_F(ConfigProgram, FileSystemFailuresAreConfigErrors) {
    // A folder where the file should be cannot be opened; an ordinary file where the folder should be cannot
    // hold the file.
    fs::create_directories(file());
    auto const unreadable = norv({"clear-target"});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err,
              "Error: ConfigError(\"could not open " + path() + ": Access is denied. (os error 5)\")\n");

    // An ordinary file takes the folder's place.
    fs::remove_all(folder());
    write_bytes(folder(), "not a folder");
    auto const unsaved = norv({"clear-target"});
    EXPECT_EQ(unsaved.exit_code, 1);
    EXPECT_EQ(unsaved.out, "");
    EXPECT_EQ(unsaved.err, "Error: ConfigError(\"could not create " + folder().string() +
                               ": Cannot create a file when that file already exists. (os error 183)\")\n");
    EXPECT_EQ(read_bytes(folder()), "not a folder");
    // The blocking file is left as it was and nothing else is created under the root.
    EXPECT_EQ(entries(root_), std::vector<std::string>{"NORV"});
}

}  // namespace
}  // namespace norv
