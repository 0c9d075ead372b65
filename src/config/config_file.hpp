// The configuration file of norv: "config-v1.json" in the folder "NORV" under the user's local application
// data folder. Loading falls back to the default configuration, with a warning, when the content cannot be
// used, and never changes the file; saving writes a uniquely named temporary file beside it and replaces the
// file in one step; resetting deletes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "mapping/errors.hpp"

namespace norv {

// The result of a load. With a warning, `config` is the default configuration and the warning says why the
// file was not used.
struct LoadedConfig {
    AppConfig config;
    std::optional<std::string> warning;
};

// The largest configuration file that a load reads; a larger one is refused unread.
inline constexpr std::size_t max_config_bytes = 4 * 1024 * 1024;

// How many temporary names a save tries before it gives up.
inline constexpr int temp_name_attempts = 32;

// Advanced by one for every temporary name tried, never reset; the value before the step goes into the name.
extern std::atomic<std::uint64_t> temp_file_counter;

// LOCALAPPDATA, then "NORV" and "config-v1.json", joined by the host's rules. The folder need not exist.
std::expected<std::u16string, ConfigError> config_path();

// A missing file (or folder on its path) is the default configuration without a warning. A device, a pipe or
// a file larger than `max_config_bytes` cannot be read.
std::expected<LoadedConfig, ConfigError> load_config(std::u16string const& path);

// Checks the configuration, creates the missing folders, writes a temporary file and moves it over the file.
// After a failure the file holds what it held before and the temporary file is gone.
std::expected<void, ConfigError> save_config(std::u16string const& path, AppConfig const& config);

// Deletes the file, a read-only one as well. A missing file is success.
std::expected<void, ConfigError> reset_config(std::u16string const& path);

// ".config-v1.json.{process_id}.{n}.tmp": the name of a temporary file, in the configuration's folder.
std::u16string temp_config_name(std::uint32_t process_id, std::uint64_t n);

// Nothing but Unicode White_Space characters (the empty text included).
bool is_blank(std::string_view text);

}  // namespace norv
