// The configuration file on a real Win32 implementation: saving by MoveFileExW and by ReplaceFileW, the
// delete of a read-only file, sharing, the temporary-name limit, and loads that refuse a device or a file
// over the size limit.
#include <gtest/gtest.h>

#include "support/file_bytes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "config/config_json.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv::win32_tests {
namespace {

namespace fs = std::filesystem;

// Copies each wchar_t unit into a char16_t; on Windows both are 16-bit UTF-16 units, so the path's
// text carries over unchanged, including characters outside the BMP.
std::u16string wide(fs::path const& path) {
    std::wstring const text = path.wstring();
    return std::u16string(text.begin(), text.end());
}

using test::entries;
using test::read_bytes;
using test::write_bytes;

// The bytes a save is expected to leave in the file: the serialized config and one line feed. A
// failed serialization gives an empty string, so the comparison with the file fails instead of
// dereferencing an empty result.
std::string json_line(AppConfig const& config) {
    auto const text = serialize_app_config(config);
    return text ? *text + "\n" : std::string();
}

// Each test gets a fresh root under the temporary directory. The config path points into a NORV
// folder that is not created here, so the first save has to create it.
class Win32ConfigFile : public testing::Test {
  protected:
    Win32ConfigFile() {
        // The process id and this counter keep the roots apart, both across test processes and
        // across tests in one process: process 1234's second test gets norv-config-1234-2.
        static int count = 0;
        root_ = fs::temp_directory_path() /
                ("norv-config-" + std::to_string(platform::files().GetCurrentProcessId()) + "-" +
                 std::to_string(++count));
        std::error_code error;
        // The error_code overload keeps a leftover root, or a missing one, from throwing; the root
        // is emptied before use and removed again in the destructor.
        fs::remove_all(root_, error);
        fs::create_directories(root_);
        path = wide(file());
    }
    ~Win32ConfigFile() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }

    fs::path folder() const { return root_ / "NORV"; }
    fs::path file() const { return folder() / "config-v1.json"; }
    // The UTF-8 form of the path, as it appears in expected error messages.
    std::string path8() const { return platform::utf16_to_utf8(path); }

    fs::path root_;
    std::u16string path;
};

TEST_F(Win32ConfigFile, PathIsUnderLocalAppDataWithBackslashes) {
    char16_t buffer[1024] = {};
    std::uint32_t const length = platform::files().GetEnvironmentVariableW(u"LOCALAPPDATA", buffer, 1024);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 1024u);
    std::u16string const folder(buffer, length);
    auto const resolved = config_path();
    ASSERT_TRUE(resolved) << resolved.error().message;
    std::u16string const separator = folder.back() == u'\\' ? u"" : u"\\";
    EXPECT_EQ(*resolved, folder + separator + u"NORV\\config-v1.json");
}

TEST_F(Win32ConfigFile, SavesByMoveFirstAndByReplaceAfterwards) {
    AppConfig first;
    // A target id with backslashes, braces and ampersands, so the written JSON must carry them
    // through serialization.
    first.target_id = "\\\\?\\DISPLAY#ABC#1&2&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    ASSERT_TRUE(save_config(path, first));  // no folder, no file: MoveFileExW
    EXPECT_EQ(read_bytes(file()), json_line(first));
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});

    // A reader that shares everything does not stand in the way of the replacement, and keeps reading the
    // old content.
    platform::Handle const reader = platform::files().CreateFileW(
        path.c_str(), platform::generic_read,
        platform::file_share_read | platform::file_share_write | platform::file_share_delete, nullptr,
        platform::open_existing, 0, nullptr);
    ASSERT_NE(reader, platform::invalid_handle_value);

    AppConfig second;
    second.sizing =
        SizingRequest{DisplayGeometry{PixelSize{3840, 2160}, DiagonalMm{685.8}, Rotation::Deg0},
                      DisplayGeometry{PixelSize{1920, 1080}, DimensionsMm{597.0, 336.0}, Rotation::Deg0},
                      MatchPhysicalSize{}, 2, std::nullopt};
    auto const replaced = save_config(path, second);  // the file exists: ReplaceFileW
    EXPECT_TRUE(replaced) << (replaced ? "" : replaced.error().message);

    char old_text[64] = {};
    std::uint32_t read = 0;
    EXPECT_NE(platform::files().ReadFile(reader, old_text, 1, &read, nullptr), 0);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(old_text[0], '{');
    EXPECT_NE(platform::files().CloseHandle(reader), 0);

    // Exactly one entry afterwards: the replacement left no temporary or backup file beside the
    // config.
    EXPECT_EQ(read_bytes(file()), json_line(second));
    EXPECT_EQ(entries(folder()), std::vector<std::string>{"config-v1.json"});
    auto const loaded = load_config(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, second);
    EXPECT_EQ(loaded->warning, std::nullopt);
}

// Whether the system takes FileDispositionInfoEx (Windows 10 1809 and later do; Wine 8 answers
// ERROR_INVALID_PARAMETER). Asked with the do-not-delete flag, on a scratch file.
bool takes_disposition_info_ex(fs::path const& scratch) {
    // Opened with delete access only, and the flag asks the system not to delete, so the probe
    // changes nothing. The file is removed afterwards either way.
    write_bytes(scratch, "scratch");
    auto& files = platform::files();
    platform::Handle const handle = files.CreateFileW(
        wide(scratch).c_str(), platform::delete_access,
        platform::file_share_read | platform::file_share_write | platform::file_share_delete, nullptr,
        platform::open_existing, 0, nullptr);
    // A scratch file that cannot be opened counts as no support, which sends the reset test down
    // its skip branch.
    if (handle == platform::invalid_handle_value) {
        return false;
    }
    platform::FileDispositionInfoEx const keep{platform::file_disposition_flag_do_not_delete};
    bool const taken =
        files.SetFileInformationByHandle(handle, platform::file_disposition_info_ex, &keep, sizeof keep) != 0;
    files.CloseHandle(handle);
    std::error_code error;
    fs::remove(scratch, error);
    return taken;
}

TEST_F(Win32ConfigFile, ResetDeletesAReadOnlyFile) {
    fs::create_directories(folder());
    write_bytes(file(), "{}");
    auto& files = platform::files();
    // The plain DeleteFileW is refused with access denied first, so a reset that succeeds
    // afterwards proves it does more than call DeleteFileW.
    ASSERT_NE(files.SetFileAttributesW(path.c_str(), platform::file_attribute_readonly), 0);
    EXPECT_NE(files.GetFileAttributesW(path.c_str()) & platform::file_attribute_readonly, 0u);
    EXPECT_EQ(files.DeleteFileW(path.c_str()), 0);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::access_denied);

    // Probed before the reset, because its answer decides which outcome the reset must have.
    bool const supported = takes_disposition_info_ex(root_ / "scratch");
    auto const removed = reset_config(path);
    if (!supported) {
        // The marking fails, so the outcome is the access-denied error of the delete itself.
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().message,
                  "could not remove " + path8() + ": " +
                      IoError::from_os(platform::error_code::access_denied).display());
        EXPECT_TRUE(fs::exists(file()));
        // Clears the read-only attribute so that the fixture's cleanup is not left with a
        // read-only file.
        files.SetFileAttributesW(path.c_str(), platform::file_attribute_normal);
        GTEST_SKIP()
            << "this Win32 implementation has no FileDispositionInfoEx, so a read-only file cannot be "
               "deleted through its delete disposition";
    }
    EXPECT_TRUE(removed) << (removed ? "" : removed.error().message);
    EXPECT_FALSE(fs::exists(file()));
    // A second reset finds no file and still succeeds.
    EXPECT_TRUE(reset_config(path));  // and a missing one is fine
}

TEST_F(Win32ConfigFile, ResetFailsWhileAHandleWithoutDeleteSharingIsOpen) {
    fs::create_directories(folder());
    write_bytes(file(), "{}");
    auto& files = platform::files();
    // Read and write sharing but no delete sharing, so removing the file while this handle is open
    // fails with a sharing violation.
    platform::Handle const held = files.CreateFileW(path.c_str(), platform::generic_read,
                                                    platform::file_share_read | platform::file_share_write,
                                                    nullptr, platform::open_existing, 0, nullptr);
    ASSERT_NE(held, platform::invalid_handle_value);

    auto const removed = reset_config(path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message,
              "could not remove " + path8() + ": " +
                  IoError::from_os(platform::error_code::sharing_violation).display());
    EXPECT_TRUE(fs::exists(file()));

    // Once the blocking handle is closed, the same reset succeeds and the file is gone.
    EXPECT_NE(files.CloseHandle(held), 0);
    EXPECT_TRUE(reset_config(path));
    EXPECT_FALSE(fs::exists(file()));
}

// A device opens like a file but is not one: the load looks at the type of what it opened before it reads.
TEST_F(Win32ConfigFile, LoadRefusesADeviceUnread) {
    // The NUL device in its device-namespace form; it opens without error, so only the type check
    // can refuse it.
    std::u16string const device = u"\\\\.\\NUL";
    auto const loaded = load_config(device);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "could not read \\\\.\\NUL: not a regular file");
}

TEST_F(Win32ConfigFile, LoadReadsUpToTheLimitAndRefusesMore) {
    fs::create_directories(folder());
    std::string const text = json_line(AppConfig{});
    // Pads the serialized default config with spaces to exactly max_config_bytes. JSON accepts
    // trailing whitespace, so the file still loads as a valid config and no warning is expected.
    write_bytes(file(), text + std::string(max_config_bytes - text.size(), ' '));
    auto const loaded = load_config(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->warning, std::nullopt);

    // One byte more than the limit; the message gives the limit as 4 MiB.
    write_bytes(file(), text + std::string(max_config_bytes + 1 - text.size(), ' '));
    auto const refused = load_config(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "could not read " + path8() + ": file is larger than 4 MiB");
}

TEST_F(Win32ConfigFile, ThirtyTwoTakenTemporaryNamesStopTheSave) {
    fs::create_directories(folder());
    std::uint32_t const process_id = platform::files().GetCurrentProcessId();
    // The counter value the next save will start from. The 32 names built from it and the process
    // id are exactly the ones the save will try.
    std::uint64_t const first = temp_file_counter.load();
    std::vector<std::string> taken;
    for (std::uint64_t i = 0; i < 32; ++i) {
        taken.push_back(platform::utf16_to_utf8(temp_config_name(process_id, first + i)));
        // Each name is filled with content, so the save finds every one of them taken.
        write_bytes(folder() / taken.back(), "taken");
    }
    std::sort(taken.begin(), taken.end());

    auto const saved = save_config(path, AppConfig{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "could not allocate a unique temporary config file");
    // The counter moved forward by exactly 32, one step per name tried, so the save gives up after
    // 32 attempts.
    EXPECT_EQ(temp_file_counter.load(), first + 32);
    // The folder holds only the pre-made files: the failed save wrote no config file and left no
    // temporary file of its own.
    EXPECT_EQ(entries(folder()), taken);
}

}  // namespace
}  // namespace norv::win32_tests
