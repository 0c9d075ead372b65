// Files and the environment.
#include <windows.h>

#include "platform/files.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// The Files interface passes these values straight to the system, so each named constant must
// equal the Win32 value of the same meaning. A mismatch fails the build instead of opening a file
// with the wrong access or disposition.
static_assert(generic_read == GENERIC_READ);
static_assert(generic_write == GENERIC_WRITE);
static_assert(delete_access == DELETE);
static_assert(file_share_read == FILE_SHARE_READ);
static_assert(file_share_write == FILE_SHARE_WRITE);
static_assert(file_share_delete == FILE_SHARE_DELETE);
static_assert(create_new == CREATE_NEW);
static_assert(create_always == CREATE_ALWAYS);
static_assert(open_existing == OPEN_EXISTING);
static_assert(open_always == OPEN_ALWAYS);
static_assert(truncate_existing == TRUNCATE_EXISTING);
static_assert(file_attribute_readonly == FILE_ATTRIBUTE_READONLY);
static_assert(file_attribute_directory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(file_attribute_archive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(file_attribute_normal == FILE_ATTRIBUTE_NORMAL);
// GetFileAttributesW returns this value on failure, so callers compare against it before reading
// any attribute bit.
static_assert(invalid_file_attributes == INVALID_FILE_ATTRIBUTES);
static_assert(file_flag_backup_semantics == FILE_FLAG_BACKUP_SEMANTICS);
static_assert(file_flag_open_reparse_point == FILE_FLAG_OPEN_REPARSE_POINT);
// GetFileType also returns file_type_unknown on failure; only the thread's last error tells the
// two cases apart.
static_assert(file_type_unknown == FILE_TYPE_UNKNOWN);
static_assert(file_type_disk == FILE_TYPE_DISK);
static_assert(file_type_char == FILE_TYPE_CHAR);
static_assert(file_type_pipe == FILE_TYPE_PIPE);
static_assert(replacefile_write_through == REPLACEFILE_WRITE_THROUGH);
static_assert(movefile_replace_existing == MOVEFILE_REPLACE_EXISTING);
static_assert(movefile_write_through == MOVEFILE_WRITE_THROUGH);
// MinGW declares FileDispositionInfoEx only for builds that target a later Windows 10 release than ours; it
// follows FileIdExtdDirectoryRestartInfo.
static_assert(file_disposition_info_ex == FileIdExtdDirectoryRestartInfo + 1);
static_assert(file_disposition_flag_do_not_delete == FILE_DISPOSITION_FLAG_DO_NOT_DELETE);
static_assert(file_disposition_flag_delete == FILE_DISPOSITION_FLAG_DELETE);
static_assert(file_disposition_flag_posix_semantics == FILE_DISPOSITION_FLAG_POSIX_SEMANTICS);
static_assert(file_disposition_flag_ignore_readonly_attribute ==
              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE);
// Only the size is checked, because the whole block is handed to the system by address, with that
// size as bufferSize.
static_assert(sizeof(platform::FileDispositionInfoEx) == sizeof(FILE_DISPOSITION_INFO_EX));
// Callers compare the thread's last error with these codes, so they too must match the system's
// values.
static_assert(error_code::path_not_found == ERROR_PATH_NOT_FOUND);
static_assert(error_code::invalid_drive == ERROR_INVALID_DRIVE);
static_assert(error_code::sharing_violation == ERROR_SHARING_VIOLATION);
static_assert(error_code::bad_netpath == ERROR_BAD_NETPATH);
static_assert(error_code::bad_net_name == ERROR_BAD_NET_NAME);
static_assert(error_code::file_exists == ERROR_FILE_EXISTS);
static_assert(error_code::envvar_not_found == ERROR_ENVVAR_NOT_FOUND);

// char16_t and wchar_t are both 2-byte units on Windows, so the pointer is reinterpreted without a
// copy. A null pointer stays null, which ReplaceFileW's optional backup name relies on.
LPCWSTR wide(char16_t const* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// The system does not write through the attributes.
SECURITY_ATTRIBUTES* system_attributes(SecurityAttributes const* attributes) {
    return const_cast<SECURITY_ATTRIBUTES*>(reinterpret_cast<SECURITY_ATTRIBUTES const*>(attributes));
}

// Unlike the console facility, the read and write calls here accept a null count pointer. The
// system still receives a local count, because its own count parameter may be null only for
// overlapped I/O.
class Win32Files final : public Files {
  public:
    Handle CreateFileW(char16_t const* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                       SecurityAttributes const* securityAttributes, std::uint32_t creationDisposition,
                       std::uint32_t flagsAndAttributes, Handle templateFile) override {
        return ::CreateFileW(wide(fileName), desiredAccess, shareMode, system_attributes(securityAttributes),
                             creationDisposition, flagsAndAttributes, templateFile);
    }

    std::int32_t ReadFile(Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                          std::uint32_t* numberOfBytesRead, void* overlapped) override {
        DWORD read = 0;
        BOOL const ok =
            ::ReadFile(file, buffer, numberOfBytesToRead, &read, static_cast<OVERLAPPED*>(overlapped));
        if (numberOfBytesRead != nullptr) {
            *numberOfBytesRead = read;
        }
        return ok;
    }

    std::int32_t WriteFile(Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                           std::uint32_t* numberOfBytesWritten, void* overlapped) override {
        DWORD written = 0;
        BOOL const ok =
            ::WriteFile(file, buffer, numberOfBytesToWrite, &written, static_cast<OVERLAPPED*>(overlapped));
        if (numberOfBytesWritten != nullptr) {
            *numberOfBytesWritten = written;
        }
        return ok;
    }

    std::int32_t FlushFileBuffers(Handle file) override { return ::FlushFileBuffers(file); }

    // Returns file_type_disk, file_type_char, file_type_pipe or file_type_unknown; for example, a
    // console handle gives char and a redirected pipe gives pipe.
    std::uint32_t GetFileType(Handle file) override { return ::GetFileType(file); }

    std::int32_t CloseHandle(Handle object) override { return ::CloseHandle(object); }

    std::uint32_t GetFileAttributesW(char16_t const* fileName) override {
        return ::GetFileAttributesW(wide(fileName));
    }

    std::int32_t SetFileAttributesW(char16_t const* fileName, std::uint32_t fileAttributes) override {
        return ::SetFileAttributesW(wide(fileName), fileAttributes);
    }

    std::int32_t CreateDirectoryW(char16_t const* pathName,
                                  SecurityAttributes const* securityAttributes) override {
        return ::CreateDirectoryW(wide(pathName), system_attributes(securityAttributes));
    }

    // backupFileName may be null when no backup is wanted; exclude and reserved are passed to the
    // system as given.
    std::int32_t ReplaceFileW(char16_t const* replacedFileName, char16_t const* replacementFileName,
                              char16_t const* backupFileName, std::uint32_t replaceFlags, void* exclude,
                              void* reserved) override {
        return ::ReplaceFileW(wide(replacedFileName), wide(replacementFileName), wide(backupFileName),
                              replaceFlags, exclude, reserved);
    }

    std::int32_t MoveFileExW(char16_t const* existingFileName, char16_t const* newFileName,
                             std::uint32_t flags) override {
        return ::MoveFileExW(wide(existingFileName), wide(newFileName), flags);
    }

    std::int32_t DeleteFileW(char16_t const* fileName) override { return ::DeleteFileW(wide(fileName)); }

    // The integer class becomes FILE_INFO_BY_HANDLE_CLASS without any check. An example call is
    // file_disposition_info_ex with a FileDispositionInfoEx block and bufferSize equal to its
    // size.
    std::int32_t SetFileInformationByHandle(Handle file, std::uint32_t fileInformationClass,
                                            void const* fileInformation, std::uint32_t bufferSize) override {
        // The system reads the information block only.
        return ::SetFileInformationByHandle(file,
                                            static_cast<FILE_INFO_BY_HANDLE_CLASS>(fileInformationClass),
                                            const_cast<void*>(fileInformation), bufferSize);
    }

    // Returns the value's length without the terminator when it fits, otherwise the size needed
    // including the terminator, and 0 when the variable is absent (last error envvar_not_found).
    // For the value "abc", a size of 4 returns 3 and a size of 3 returns 4.
    std::uint32_t GetEnvironmentVariableW(char16_t const* name, char16_t* buffer,
                                          std::uint32_t size) override {
        return ::GetEnvironmentVariableW(wide(name), reinterpret_cast<LPWSTR>(buffer), size);
    }

    std::uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }

    // A null module names the executable. When size is too small the path is truncated and the
    // return equals size, so a return equal to size means the buffer was too small.
    std::uint32_t GetModuleFileNameW(void* module, char16_t* fileName, std::uint32_t size) override {
        return ::GetModuleFileNameW(static_cast<HMODULE>(module), reinterpret_cast<LPWSTR>(fileName), size);
    }
};

}  // namespace

// Constructed on the first call; every later call returns the same object.
Files& files_facility() {
    static Win32Files instance;
    return instance;
}

}  // namespace norv::platform::win32
