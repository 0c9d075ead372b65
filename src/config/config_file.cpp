/*
 * Locates, loads, saves and removes the norv configuration file through the platform file layer.
 * config_path builds the name under LOCALAPPDATA. load_config reads at most max_config_bytes from
 * a regular file. Content that fails to parse or breaks a rule (a version other than 1, a blank
 * target id, sizing that compute_virtual_mode rejects) yields the defaults with a warning; a
 * missing file yields the defaults with none. save_config checks the same rules, writes JSON and a
 * line feed to a new temporary file in the same folder, flushes it and swaps it in, deleting the
 * temporary file on any failure after its creation.
 */
#include "config/config_file.hpp"

#include <algorithm>
#include <utility>

#include "config/config_json.hpp"
#include "geometry/virtual_mode.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

// The atomic counter gives concurrent saves in one process distinct numbers; the process id in the
// name keeps the names of different processes apart.
std::atomic<std::uint64_t> temp_file_counter{0};

namespace {

namespace ec = platform::error_code;
using platform::Handle;

// Files opened here let others read, write or delete them at the same time, so an open does not
// fail while another process holds the file.
inline constexpr std::uint32_t share_all =
    platform::file_share_read | platform::file_share_write | platform::file_share_delete;
// POSIX semantics removes the name at once even while other handles stay open; ignoring the
// read-only attribute lets a read-only file go.
inline constexpr std::uint32_t delete_disposition = platform::file_disposition_flag_delete |
                                                    platform::file_disposition_flag_posix_semantics |
                                                    platform::file_disposition_flag_ignore_readonly_attribute;
inline constexpr std::uint32_t read_chunk = 64 * 1024;
// 1 GiB per WriteFile call keeps each count within the 32-bit size the call takes.
inline constexpr std::uint32_t write_chunk = 1u << 30;

std::string utf8(std::u16string_view path) {
    return platform::utf16_to_utf8(path);
}

std::uint32_t last_error() {
    return platform::system_errors().GetLastError();
}

ConfigError config_error(std::string message) {
    return ConfigError{std::move(message)};
}

// The file or a folder on its path does not exist.
bool is_not_found(std::uint32_t code) {
    // A missing drive or network share counts like a missing file, so loading gives the defaults
    // and reset succeeds.
    return code == ec::file_not_found || code == ec::path_not_found || code == ec::invalid_drive ||
           code == ec::bad_netpath || code == ec::bad_net_name;
}

bool is_valid(Handle handle) {
    return handle != nullptr && handle != platform::invalid_handle_value;
}

// Closes an open file handle once.
class FileHandle {
  public:
    // Takes ownership of the handle. An invalid handle is kept but never closed.
    explicit FileHandle(Handle handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;

    Handle get() const { return handle_; }
    // The handle is nulled after closing, so the destructor's second close does nothing. Callers
    // close early so the file can be renamed or deleted.
    void close() {
        if (is_valid(handle_)) {
            platform::files().CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    Handle handle_;
};

// The whole content of a file on disk of at most `max_config_bytes`. A device or a pipe is refused before
// anything is read: it may never end, or never answer.
std::expected<std::string, IoError> read_config_bytes(Handle file) {
    auto& files = platform::files();
    // GetFileType returns the unknown type both for an unknown device and on failure; clearing the
    // last error first tells the two apart.
    platform::system_errors().SetLastError(ec::success);
    std::uint32_t const type = files.GetFileType(file);
    if (type != platform::file_type_disk) {
        if (type == platform::file_type_unknown && last_error() != ec::success) {
            return std::unexpected(IoError::from_os(last_error()));
        }
        return std::unexpected(IoError::fixed("InvalidInput", "not a regular file"));
    }
    std::string content;
    std::string chunk(read_chunk, '\0');
    for (;;) {
        // One byte beyond the limit tells a file of the limit's size from a larger one.
        auto const wanted = static_cast<std::uint32_t>(
            std::min<std::size_t>(read_chunk, max_config_bytes + 1 - content.size()));
        std::uint32_t read = 0;
        if (files.ReadFile(file, chunk.data(), wanted, &read, nullptr) == 0) {
            return std::unexpected(IoError::from_os(last_error()));
        }
        // A read of zero bytes is the end of the file. When content already holds exactly
        // max_config_bytes, wanted is 1: zero bytes returns the file, and one more byte makes it
        // too large.
        if (read == 0) {
            return content;
        }
        content.append(chunk, 0, read);
        if (content.size() > max_config_bytes) {
            return std::unexpected(IoError::fixed(
                "FileTooLarge", "file is larger than " + std::to_string(max_config_bytes >> 20) + " MiB"));
        }
    }
}

std::expected<void, IoError> write_all(Handle file, std::string_view bytes) {
    while (!bytes.empty()) {
        auto const size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), write_chunk));
        std::uint32_t written = 0;
        if (platform::files().WriteFile(file, bytes.data(), size, &written, nullptr) == 0) {
            return std::unexpected(IoError::from_os(last_error()));
        }
        // WriteFile succeeding with nothing written would loop forever, so it is treated as a
        // failure.
        if (written == 0) {
            return std::unexpected(IoError::fixed("WriteZero", "failed to write the whole buffer"));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// The line feed follows the JSON. The flush puts the data on disk before the caller renames the
// file into place.
std::expected<void, IoError> write_config_text(Handle file, std::string_view text) {
    if (auto written = write_all(file, text); !written) {
        return written;
    }
    if (auto written = write_all(file, "\n"); !written) {
        return written;
    }
    if (platform::files().FlushFileBuffers(file) == 0) {
        return std::unexpected(IoError::from_os(last_error()));
    }
    return {};
}

// Deletes a file; a read-only one through its delete disposition. ERROR_SUCCESS or the Win32 error code of
// the failed delete.
std::uint32_t delete_file(std::u16string const& path) {
    auto& files = platform::files();
    // DeleteFileW refuses a read-only file with access denied; only that code leads to the
    // delete-disposition attempt below.
    if (files.DeleteFileW(path.c_str()) != 0) {
        return ec::success;
    }
    std::uint32_t const code = last_error();
    if (code != ec::access_denied) {
        return code;
    }
    // Opening the reparse point itself means a link is removed, not the file it points to.
    Handle const handle =
        files.CreateFileW(path.c_str(), platform::delete_access, share_all, nullptr, platform::open_existing,
                          platform::file_flag_open_reparse_point, nullptr);
    if (!is_valid(handle)) {
        // When the fallback cannot open or mark the file, the caller gets the original
        // access-denied code.
        return code;
    }
    platform::FileDispositionInfoEx const info{delete_disposition};
    bool const marked =
        files.SetFileInformationByHandle(handle, platform::file_disposition_info_ex, &info, sizeof info) != 0;
    files.CloseHandle(handle);
    return marked ? ec::success : code;
}

bool is_folder(std::u16string const& path) {
    std::uint32_t const attributes = platform::files().GetFileAttributesW(path.c_str());
    return attributes != platform::invalid_file_attributes &&
           (attributes & platform::file_attribute_directory) != 0;
}

// Creates `folder` and every missing folder above it. ERROR_SUCCESS, also when it exists as a folder, or
// the Win32 error code of the creation that failed.
std::uint32_t create_folder_chain(std::u16string const& folder) {
    auto& files = platform::files();
    // An empty folder has nothing to create and counts as success; a non-zero result means the
    // folder was created.
    if (folder.empty() || files.CreateDirectoryW(folder.c_str(), nullptr) != 0) {
        return ec::success;
    }
    std::uint32_t code = last_error();
    // A missing parent is created first and the folder is then retried. For example, with A
    // absent, A\NORV fails, A is created, and then A\NORV succeeds.
    if (code == ec::path_not_found || code == ec::file_not_found) {
        std::optional<std::u16string> const parent = platform::parent_path(folder);
        // A path with no parent left, such as a missing drive root, returns its error code.
        if (!parent) {
            return code;
        }
        if (std::uint32_t const above = create_folder_chain(*parent); above != ec::success) {
            return above;
        }
        if (files.CreateDirectoryW(folder.c_str(), nullptr) != 0) {
            return ec::success;
        }
        code = last_error();
    }
    // An already-existing name, or one created meanwhile by someone else, is success when it is a
    // folder. A file of that name gives the error code.
    return is_folder(folder) ? ec::success : code;
}

// The value of an environment variable; nullopt when it is not set.
std::optional<std::u16string> environment_variable(char16_t const* name) {
    auto& files = platform::files();
    // GetEnvironmentVariableW returns the length without the NUL when the value fits, and the size
    // needed with the NUL when it does not, so the buffer grows at most once per change of the
    // value.
    std::u16string buffer(256, u'\0');
    for (;;) {
        platform::system_errors().SetLastError(ec::success);
        std::uint32_t const length =
            files.GetEnvironmentVariableW(name, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        // Zero with an error set means the variable is unset; zero with no error means it is set
        // to an empty string.
        if (length == 0) {
            if (last_error() != ec::success) {
                return std::nullopt;
            }
            return std::u16string();
        }
        // A length below the buffer size means the value fitted, and it excludes the NUL.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: `length` is the size needed, terminating NUL included.
        buffer.assign(length, u'\0');
    }
}

bool is_white_space(char16_t c) {
    // Every code point tested here is in the Basic Multilingual Plane, so checking single UTF-16
    // units is enough.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
    // Ill-formed bytes become U+FFFD, which is not white space.
    std::u16string const units = platform::utf8_to_utf16(text);
    // all_of is true for an empty range, so "" is blank, as are " " and "\t\r\n".
    return std::all_of(units.begin(), units.end(), is_white_space);
}

std::u16string temp_config_name(std::uint32_t process_id, std::uint64_t n) {
    // For example, process 42 with counter 7 gives ".config-v1.json.42.7.tmp", in the same folder
    // as the configuration.
    return platform::utf8_to_utf16(".config-v1.json." + std::to_string(process_id) + "." + std::to_string(n) +
                                   ".tmp");
}

std::expected<std::u16string, ConfigError> config_path() {
    std::optional<std::u16string> const folder = environment_variable(u"LOCALAPPDATA");
    // An unset and an empty LOCALAPPDATA are both refused; an empty one would turn the result into
    // a relative path.
    if (!folder || folder->empty()) {
        return std::unexpected(config_error("LOCALAPPDATA is not available"));
    }
    return platform::join_path(platform::join_path(*folder, u"NORV"), u"config-v1.json");
}

std::expected<LoadedConfig, ConfigError> load_config(std::u16string const& path) {
    // Read-only access with full sharing, so another process holding the file does not make the
    // load fail.
    FileHandle file(platform::files().CreateFileW(path.c_str(), platform::generic_read, share_all, nullptr,
                                                  platform::open_existing, 0, nullptr));
    if (!is_valid(file.get())) {
        std::uint32_t const code = last_error();
        // A missing file is not an error: it yields the defaults with no warning.
        if (is_not_found(code)) {
            return LoadedConfig{default_app_config(), std::nullopt};
        }
        return std::unexpected(
            config_error("could not open " + utf8(path) + ": " + IoError::from_os(code).display()));
    }
    auto content = read_config_bytes(file.get());
    // The handle is closed before parsing; nothing after this point touches the file.
    file.close();
    if (!content) {
        return std::unexpected(
            config_error("could not read " + utf8(path) + ": " + content.error().display()));
    }

    // A rejected file yields the defaults together with the reason. The file itself is not
    // modified.
    auto const rejected = [&](std::string warning) {
        return LoadedConfig{default_app_config(), std::move(warning)};
    };
    auto config = deserialize_app_config(*content);
    if (!config) {
        return rejected(utf8(path) + " is invalid and was left unchanged: " + config.error().display());
    }
    if (config->version != 1) {
        return rejected(utf8(path) + " uses unsupported config version " + std::to_string(config->version) +
                        " and was left unchanged");
    }
    // A target id that is empty or only white space, such as " ", is rejected.
    if (config->target_id && is_blank(*config->target_id)) {
        return rejected(utf8(path) + " contains an empty target id and was left unchanged");
    }
    if (config->sizing) {
        // Sizing is validated by computing the mode; the computed mode is discarded.
        if (auto mode = compute_virtual_mode(*config->sizing); !mode) {
            return rejected(utf8(path) + " contains invalid sizing parameters and was left unchanged: " +
                            mode.error().display());
        }
    }
    return LoadedConfig{std::move(*config), std::nullopt};
}

std::expected<void, ConfigError> save_config(std::u16string const& path, AppConfig const& config) {
    // These are the rules load_config applies, so a configuration it would reject for version,
    // target id or sizing is not written.
    if (config.version != 1) {
        return std::unexpected(
            config_error("refusing to save unsupported config version " + std::to_string(config.version)));
    }
    if (config.target_id && is_blank(*config.target_id)) {
        return std::unexpected(config_error("target id cannot be empty"));
    }
    if (config.sizing) {
        if (auto mode = compute_virtual_mode(*config.sizing); !mode) {
            return std::unexpected(config_error("invalid sizing parameters: " + mode.error().display()));
        }
    }
    // The parent folder holds the temporary file, which keeps the final rename within one folder.
    std::optional<std::u16string> const folder = platform::parent_path(path);
    if (!folder) {
        return std::unexpected(config_error("config path has no parent directory"));
    }
    if (std::uint32_t const code = create_folder_chain(*folder); code != ec::success) {
        return std::unexpected(
            config_error("could not create " + utf8(*folder) + ": " + IoError::from_os(code).display()));
    }

    auto& files = platform::files();
    std::uint32_t const process_id = files.GetCurrentProcessId();
    std::u16string temp;
    Handle created = nullptr;
    // Creation fails when the name already exists, and the loop then tries the next counter value,
    // up to temp_name_attempts times. Any other creation error fails at once.
    for (int attempt = 0; attempt < temp_name_attempts && !is_valid(created); ++attempt) {
        temp = platform::join_path(*folder, temp_config_name(process_id, temp_file_counter.fetch_add(1)));
        created = files.CreateFileW(temp.c_str(), platform::generic_write, share_all, nullptr,
                                    platform::create_new, 0, nullptr);
        if (!is_valid(created)) {
            std::uint32_t const code = last_error();
            if (code != ec::file_exists && code != ec::already_exists) {
                return std::unexpected(config_error("could not create temporary config " + utf8(temp) + ": " +
                                                    IoError::from_os(code).display()));
            }
        }
    }
    if (!is_valid(created)) {
        return std::unexpected(config_error("could not allocate a unique temporary config file"));
    }
    // The FileHandle now owns the handle, so it is closed on every return below.
    FileHandle file(created);

    // From here on the temporary file exists: every failure closes and deletes it before it is reported.
    auto const discard = [&](std::string message) {
        file.close();
        delete_file(temp);
        return std::unexpected(config_error(std::move(message)));
    };
    auto text = serialize_app_config(config);
    if (!text) {
        return discard("could not serialize config: " + text.error().display());
    }
    if (auto written = write_config_text(file.get(), *text); !written) {
        return discard("could not write temporary config " + utf8(temp) + ": " + written.error().display());
    }
    file.close();

    // ReplaceFileW needs an existing destination, so the first save renames the temporary file
    // with MoveFileExW instead; both are asked to write through.
    bool const exists = files.GetFileAttributesW(path.c_str()) != platform::invalid_file_attributes;
    bool const replaced =
        exists
            ? files.ReplaceFileW(path.c_str(), temp.c_str(), nullptr, platform::replacefile_write_through,
                                 nullptr, nullptr) != 0
            : files.MoveFileExW(temp.c_str(), path.c_str(),
                                platform::movefile_replace_existing | platform::movefile_write_through) != 0;
    // The message takes its error text from the last error of whichever call failed.
    if (!replaced) {
        return discard("could not atomically replace " + utf8(path) + ": " +
                       HresultError::from_last_error().display());
    }
    return {};
}

std::expected<void, ConfigError> reset_config(std::u16string const& path) {
    std::uint32_t const code = delete_file(path);
    // A missing file counts as already removed; any other failure is reported with its code.
    if (code == ec::success || is_not_found(code)) {
        return {};
    }
    return std::unexpected(
        config_error("could not remove " + utf8(path) + ": " + IoError::from_os(code).display()));
}

}  // namespace norv
