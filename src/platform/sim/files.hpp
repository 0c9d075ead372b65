// The simulated desktop's files: real files on disk through POSIX, answered with the Win32 error codes the
// system gives. Share modes are kept per instance (a scene is one process): an open that conflicts with the
// access or the sharing of a handle already open on the same file fails with ERROR_SHARING_VIOLATION, and so
// do a delete, a move or a replace of a file held open without delete sharing. The read-only attribute is the
// owner-write permission bit of a regular file, checked here rather than left to the file system (which lets
// root write anyway). Paths are UTF-16 at the boundary and UTF-8 on disk.
//
// The environment is the process's own, so that a program started with a variable set sees it; a test can
// override single variables for its scene.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/files.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/system_errors.hpp"

namespace norv::sim {

class SimFiles final : public platform::Files {
  public:
    // Adds the system messages of the error codes that file operations give to `errors`; every call first
    // consults `faults`.
    SimFiles(Faults& faults, SimSystemErrors& errors);
    // Closes every handle still open.
    ~SimFiles() override;
    SimFiles(SimFiles const&) = delete;
    SimFiles& operator=(SimFiles const&) = delete;

    // From now on the scene's environment has `name` set to `value` (nullopt: not set), whatever the
    // process environment holds.
    void set_environment_variable(std::u16string name, std::optional<std::u16string> value);

    // Access rights GENERIC_READ, GENERIC_WRITE and DELETE; a folder opens only with
    // FILE_FLAG_BACKUP_SEMANTICS, and not for writing. Security attributes are not modelled. A FIFO opens
    // without waiting for its other end, as a pipe's client end does; reading it waits for data.
    platform::Handle CreateFileW(char16_t const* fileName, std::uint32_t desiredAccess,
                                 std::uint32_t shareMode,
                                 platform::SecurityAttributes const* securityAttributes,
                                 std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                                 platform::Handle templateFile) override;
    std::int32_t ReadFile(platform::Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                          std::uint32_t* numberOfBytesRead, void* overlapped) override;
    std::int32_t WriteFile(platform::Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                           std::uint32_t* numberOfBytesWritten, void* overlapped) override;
    std::int32_t FlushFileBuffers(platform::Handle file) override;
    // FILE_TYPE_DISK for a regular file, a folder, a link or a block device; FILE_TYPE_CHAR for a character
    // device; FILE_TYPE_PIPE for a FIFO or a socket.
    std::uint32_t GetFileType(platform::Handle file) override;
    // Carries out a delete disposition set on the handle.
    std::int32_t CloseHandle(platform::Handle object) override;

    // FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_ARCHIVE, with FILE_ATTRIBUTE_READONLY when it is
    // set, for anything else.
    std::uint32_t GetFileAttributesW(char16_t const* fileName) override;
    // Only FILE_ATTRIBUTE_READONLY of a regular file has an effect.
    std::int32_t SetFileAttributesW(char16_t const* fileName, std::uint32_t fileAttributes) override;
    std::int32_t CreateDirectoryW(char16_t const* pathName,
                                  platform::SecurityAttributes const* securityAttributes) override;

    // Backup files are not modelled: a backup name fails with ERROR_INVALID_PARAMETER.
    std::int32_t ReplaceFileW(char16_t const* replacedFileName, char16_t const* replacementFileName,
                              char16_t const* backupFileName, std::uint32_t replaceFlags, void* exclude,
                              void* reserved) override;
    // MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH; moves within one file system only.
    std::int32_t MoveFileExW(char16_t const* existingFileName, char16_t const* newFileName,
                             std::uint32_t flags) override;
    std::int32_t DeleteFileW(char16_t const* fileName) override;
    // FileDispositionInfoEx only. With POSIX semantics the name goes when this handle closes; without, when
    // the file's last handle closes. Marking for deletion fails with ERROR_ACCESS_DENIED when the folder
    // does not let the caller remove the name (no write or search permission for it).
    std::int32_t SetFileInformationByHandle(platform::Handle file, std::uint32_t fileInformationClass,
                                            void const* fileInformation, std::uint32_t bufferSize) override;

    std::uint32_t GetEnvironmentVariableW(char16_t const* name, char16_t* buffer,
                                          std::uint32_t size) override;
    std::uint32_t GetCurrentProcessId() override;
    // The process's executable (/proc/self/exe); another module than the program's own fails with
    // ERROR_INVALID_HANDLE.
    std::uint32_t GetModuleFileNameW(void* module, char16_t* fileName, std::uint32_t size) override;

  private:
    using FileId = std::pair<dev_t, ino_t>;

    struct OpenFile {
        int fd = -1;
        std::string path;  // as opened, to carry out a delete disposition
        FileId id{};
        std::uint32_t access = 0;
        std::uint32_t share = 0;
        std::optional<std::uint32_t> disposition;  // FileDispositionInfoEx flags, when set
    };

    // With mutex_ held.
    bool conflicts(FileId id, std::uint32_t access, std::uint32_t share) const;
    bool is_open(FileId id) const;
    OpenFile* find(platform::Handle handle);
    void unlink_if_same(std::string const& path, FileId id) const;

    Faults& faults_;
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenFile> handles_;
    std::set<FileId> delete_pending_;
    std::uintptr_t next_handle_ = 0x10004;
    std::map<std::u16string, std::optional<std::u16string>> environment_;
};

}  // namespace norv::sim
