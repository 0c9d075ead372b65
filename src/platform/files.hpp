// Files and the environment: opening, reading, writing and flushing files, the type of an open file, their
// attributes, folders, replacing, moving and deleting files, a file's delete disposition, the process
// environment and the process id (CreateFileW, ReadFile, WriteFile, FlushFileBuffers, GetFileType,
// GetFileAttributesW, SetFileAttributesW, CreateDirectoryW, ReplaceFileW, MoveFileExW, DeleteFileW,
// SetFileInformationByHandle, CloseHandle, GetEnvironmentVariableW, GetCurrentProcessId). Failures set the
// thread's last error as the system does.
//
// Paths are UTF-16 text in the host's notation; the helpers at the end join and split them by the host's
// rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel_objects.hpp"
#include "platform/types.hpp"

namespace norv::platform {

// Access rights.
inline constexpr std::uint32_t generic_read = 0x80000000;
inline constexpr std::uint32_t generic_write = 0x40000000;
inline constexpr std::uint32_t delete_access = 0x00010000;  // DELETE

// Share modes.
inline constexpr std::uint32_t file_share_read = 0x00000001;
inline constexpr std::uint32_t file_share_write = 0x00000002;
inline constexpr std::uint32_t file_share_delete = 0x00000004;

// Creation dispositions.
inline constexpr std::uint32_t create_new = 1;
inline constexpr std::uint32_t create_always = 2;
inline constexpr std::uint32_t open_existing = 3;
inline constexpr std::uint32_t open_always = 4;
inline constexpr std::uint32_t truncate_existing = 5;

// Attributes and flags.
inline constexpr std::uint32_t file_attribute_readonly = 0x00000001;
inline constexpr std::uint32_t file_attribute_directory = 0x00000010;
inline constexpr std::uint32_t file_attribute_archive = 0x00000020;
inline constexpr std::uint32_t file_attribute_normal = 0x00000080;
inline constexpr std::uint32_t invalid_file_attributes = 0xFFFFFFFF;
inline constexpr std::uint32_t file_flag_backup_semantics = 0x02000000;
inline constexpr std::uint32_t file_flag_open_reparse_point = 0x00200000;

// GetFileType results.
inline constexpr std::uint32_t file_type_unknown = 0x0000;
inline constexpr std::uint32_t file_type_disk = 0x0001;
inline constexpr std::uint32_t file_type_char = 0x0002;
inline constexpr std::uint32_t file_type_pipe = 0x0003;

// ReplaceFileW and MoveFileExW flags.
inline constexpr std::uint32_t replacefile_write_through = 0x00000001;
inline constexpr std::uint32_t movefile_replace_existing = 0x00000001;
inline constexpr std::uint32_t movefile_write_through = 0x00000008;

// SetFileInformationByHandle with FileDispositionInfoEx.
inline constexpr std::uint32_t file_disposition_info_ex = 21;  // FILE_INFO_BY_HANDLE_CLASS value
inline constexpr std::uint32_t file_disposition_flag_do_not_delete = 0x00000000;
inline constexpr std::uint32_t file_disposition_flag_delete = 0x00000001;
inline constexpr std::uint32_t file_disposition_flag_posix_semantics = 0x00000002;
inline constexpr std::uint32_t file_disposition_flag_ignore_readonly_attribute = 0x00000010;

struct FileDispositionInfoEx {
    std::uint32_t Flags;
};

// Win32 error codes of file operations.
namespace error_code {
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t invalid_drive = 15;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t bad_netpath = 53;
inline constexpr std::uint32_t bad_net_name = 67;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t envvar_not_found = 203;
}  // namespace error_code

class Files {
  public:
    virtual ~Files() = default;

    // INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with the
    // last error ERROR_ALREADY_EXISTS (otherwise ERROR_SUCCESS). `templateFile` must be null.
    virtual Handle CreateFileW(char16_t const* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                               SecurityAttributes const* securityAttributes,
                               std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                               Handle templateFile) = 0;
    // Synchronous only: `overlapped` must be null. A read at the end of the file succeeds with 0 bytes.
    virtual std::int32_t ReadFile(Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                                  std::uint32_t* numberOfBytesRead, void* overlapped) = 0;
    virtual std::int32_t WriteFile(Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                                   std::uint32_t* numberOfBytesWritten, void* overlapped) = 0;
    virtual std::int32_t FlushFileBuffers(Handle file) = 0;
    // FILE_TYPE_DISK, FILE_TYPE_CHAR (a character device or a console), FILE_TYPE_PIPE (a pipe or a socket),
    // or FILE_TYPE_UNKNOWN: with the last error ERROR_SUCCESS for a type of no other kind, otherwise a
    // failure (ERROR_INVALID_HANDLE for a handle that is not open).
    virtual std::uint32_t GetFileType(Handle file) = 0;
    virtual std::int32_t CloseHandle(Handle object) = 0;

    // INVALID_FILE_ATTRIBUTES on failure.
    virtual std::uint32_t GetFileAttributesW(char16_t const* fileName) = 0;
    virtual std::int32_t SetFileAttributesW(char16_t const* fileName, std::uint32_t fileAttributes) = 0;
    // One folder; its parent must exist. An existing name fails with ERROR_ALREADY_EXISTS.
    virtual std::int32_t CreateDirectoryW(char16_t const* pathName,
                                          SecurityAttributes const* securityAttributes) = 0;

    // `exclude` and `reserved` must be null.
    virtual std::int32_t ReplaceFileW(char16_t const* replacedFileName, char16_t const* replacementFileName,
                                      char16_t const* backupFileName, std::uint32_t replaceFlags,
                                      void* exclude, void* reserved) = 0;
    virtual std::int32_t MoveFileExW(char16_t const* existingFileName, char16_t const* newFileName,
                                     std::uint32_t flags) = 0;
    virtual std::int32_t DeleteFileW(char16_t const* fileName) = 0;
    virtual std::int32_t SetFileInformationByHandle(Handle file, std::uint32_t fileInformationClass,
                                                    void const* fileInformation,
                                                    std::uint32_t bufferSize) = 0;

    // The size protocol of the system: when `size` (in UTF-16 units) holds the value and its terminating
    // NUL, the value is copied and its length without the NUL is returned; otherwise the buffer is left
    // alone and the size needed, NUL included, is returned. 0 with ERROR_ENVVAR_NOT_FOUND when the variable
    // is not set. A variable set to the empty text returns 0 and leaves the last error as it was.
    virtual std::uint32_t GetEnvironmentVariableW(char16_t const* name, char16_t* buffer,
                                                  std::uint32_t size) = 0;
    virtual std::uint32_t GetCurrentProcessId() = 0;

    // The path of the program's own executable file when `module` is null (the only use here). Copies the
    // path and its NUL and returns the path's length; when `size` is too small, copies what fits (NUL-ended),
    // returns `size` and sets ERROR_INSUFFICIENT_BUFFER. 0 on failure.
    virtual std::uint32_t GetModuleFileNameW(void* module, char16_t* fileName, std::uint32_t size) = 0;
};

// Path notation of the host: on Windows a backslash joins components and both slashes separate them; on
// other hosts the slash does both.
#ifdef _WIN32
inline constexpr char16_t path_separator = u'\\';
inline bool is_path_separator(char16_t c) {
    return c == u'\\' || c == u'/';
}
#else
inline constexpr char16_t path_separator = u'/';
inline bool is_path_separator(char16_t c) {
    return c == u'/';
}
#endif

// `component` appended to `folder`, with a separator between them unless `folder` is empty or already ends
// with one.
inline std::u16string join_path(std::u16string_view folder, std::u16string_view component) {
    std::u16string joined(folder);
    if (!joined.empty() && !is_path_separator(joined.back())) {
        joined.push_back(path_separator);
    }
    joined.append(component);
    return joined;
}

// The folder that holds the last component of `path`: the text before that component, without trailing
// separators unless they are the root. Empty for a single relative component; nullopt when the path has no
// last component (empty, a root or a drive alone).
inline std::optional<std::u16string> parent_path(std::u16string_view path) {
    std::size_t prefix = 0;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
        prefix = 2;
    }
#endif
    std::size_t root_end = prefix;
    while (root_end < path.size() && is_path_separator(path[root_end])) {
        ++root_end;
    }
    std::size_t end = path.size();
    while (end > root_end && is_path_separator(path[end - 1])) {
        --end;
    }
    if (end == root_end) {
        return std::nullopt;
    }
    std::size_t start = end;
    while (start > root_end && !is_path_separator(path[start - 1])) {
        --start;
    }
    std::size_t parent_end = start;
    while (parent_end > root_end && is_path_separator(path[parent_end - 1])) {
        --parent_end;
    }
    return std::u16string(path.substr(0, parent_end));
}

}  // namespace norv::platform
