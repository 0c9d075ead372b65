/*
 * Maps file calls of the Windows API onto POSIX calls on the host. Paths go from UTF-16 to UTF-8,
 * and errno values become system error codes. Each handle is an entry of `handles_` keyed by the
 * handle's value, and the entry remembers its access and share mode. CreateFileW and the delete,
 * move and replace calls check those entries for sharing conflicts against the file's device and
 * inode id. A delete mark set by SetFileInformationByHandle is carried out by CloseHandle, either
 * at once or through `delete_pending_` once the last handle on that id closes. Every call first
 * asks Faults for a planned failure.
 */
#include "platform/sim/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/sim/last_error.hpp"
#include "platform/text.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;
using platform::Handle;

// Access bits checked besides the platform's named ones. `generic_all` counts as read, write and
// delete access alike in the three tests below.
inline constexpr std::uint32_t generic_all = 0x10000000;
inline constexpr std::uint32_t file_read_data = 0x0001;
inline constexpr std::uint32_t file_write_data = 0x0002;
inline constexpr std::uint32_t file_append_data = 0x0004;
inline constexpr std::uint32_t share_all =
    platform::file_share_read | platform::file_share_write | platform::file_share_delete;

// Error codes this file returns that have no platform name. The constructor registers a message
// text for each of them.
inline constexpr std::uint32_t error_invalid_function = 1;
inline constexpr std::uint32_t error_too_many_open_files = 4;
inline constexpr std::uint32_t error_not_same_device = 17;
inline constexpr std::uint32_t error_write_protect = 19;
inline constexpr std::uint32_t error_bad_length = 24;
inline constexpr std::uint32_t error_disk_full = 112;
inline constexpr std::uint32_t error_dir_not_empty = 145;
inline constexpr std::uint32_t error_filename_exced_range = 206;
inline constexpr std::uint32_t error_io_device = 1117;
inline constexpr std::uint32_t error_cant_resolve_filename = 1921;

// The disposition flags that SetFileInformationByHandle accepts; any other bit makes it fail with
// invalid_parameter.
inline constexpr std::uint32_t disposition_flags_known = 0x1F;

bool reads(std::uint32_t access) {
    return (access & (platform::generic_read | generic_all | file_read_data)) != 0;
}
bool writes(std::uint32_t access) {
    return (access & (platform::generic_write | generic_all | file_write_data | file_append_data)) != 0;
}
bool deletes(std::uint32_t access) {
    return (access & (platform::delete_access | generic_all)) != 0;
}

// A null path becomes the empty string, which every caller turns into path_not_found.
std::string host_path(char16_t const* path) {
    return path == nullptr ? std::string() : platform::utf16_to_utf8(path);
}

// Trailing slashes are ignored before the last slash is looked for. "/a/b/" gives "/a", "/a" gives
// "/", and "/" or "/" repeated gives "/". A bare "file" or an empty path gives ".".
std::string parent_of(std::string const& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    std::size_t const slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name that does not exist: the file itself when its folder is there, a folder on the way otherwise.
std::uint32_t missing_code(std::string const& path) {
    // The parent must exist and be a folder. A parent that is a regular file also gives
    // path_not_found.
    struct stat st {};
    if (::stat(parent_of(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ec::file_not_found;
    }
    return ec::path_not_found;
}

// ENOENT goes through missing_code to tell a missing file from a missing folder. Any errno not
// listed becomes gen_failure.
std::uint32_t code_of_errno(int error, std::string const& path) {
    switch (error) {
        case ENOENT:
            return missing_code(path);
        case ENOTDIR:
            return ec::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ec::access_denied;
        case EEXIST:
            return ec::file_exists;
        case ENOSPC:
        case EDQUOT:
            return error_disk_full;
        case ENAMETOOLONG:
            return error_filename_exced_range;
        case EROFS:
            return error_write_protect;
        case EBUSY:
        case ETXTBSY:
            return ec::sharing_violation;
        case EINVAL:
            return ec::invalid_parameter;
        case EIO:
            return error_io_device;
        case EMFILE:
        case ENFILE:
            return error_too_many_open_files;
        case ENOMEM:
            return ec::not_enough_memory;
        case ELOOP:
            return error_cant_resolve_filename;
        case EXDEV:
            return error_not_same_device;
        case ENOTEMPTY:
            return error_dir_not_empty;
        case EBADF:
            return ec::invalid_handle;
        default:
            return ec::gen_failure;
    }
}

// Read-only means a regular file without the owner's write bit, so directories and other kinds
// never count as read-only.
bool is_read_only(struct stat const& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// Returns FALSE with the last error set, the failure shape of the BOOL calls. `fail_open` below
// returns the invalid handle value instead.
std::int32_t fail(std::uint32_t code) {
    set_last_error(code);
    return 0;
}

Handle fail_open(std::uint32_t code) {
    set_last_error(code);
    return platform::invalid_handle_value;
}

// Whether the caller may remove a name from the folder that holds `path` (write and search access to the
// folder, as the file system will judge the unlink); ERROR_SUCCESS or the code of the refusal.
std::uint32_t folder_delete_refusal(std::string const& path) {
    if (::faccessat(AT_FDCWD, parent_of(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        return ec::success;
    }
    // Only a refusal counts: EACCES, EPERM or EROFS. Any other failure of the check, such as a
    // missing folder, passes as success and is left to the unlink to judge.
    int const error = errno;
    return error == EACCES || error == EPERM || error == EROFS ? code_of_errno(error, path) : ec::success;
}

void sync_folder_of(std::string const& path) {
    // Makes a rename in the folder durable. A failure to open or sync the folder is ignored.
    int const fd = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// The table holds the texts that FormatMessageW will give for the codes this file can set.
SimFiles::SimFiles(Faults& faults, SimSystemErrors& errors) : faults_(faults) {
    struct Message {
        std::uint32_t code;
        char16_t const* text;
    };
    static constexpr Message messages[] = {
        {error_invalid_function, u"Incorrect function.\r\n"},
        {ec::path_not_found, u"The system cannot find the path specified.\r\n"},
        {error_too_many_open_files, u"The system cannot open the file.\r\n"},
        {ec::invalid_drive, u"The system cannot find the drive specified.\r\n"},
        {error_not_same_device, u"The system cannot move the file to a different disk drive.\r\n"},
        {error_write_protect, u"The media is write protected.\r\n"},
        {error_bad_length, u"The program issued a command but the command length is incorrect.\r\n"},
        {ec::sharing_violation,
         u"The process cannot access the file because it is being used by another process.\r\n"},
        {ec::bad_netpath, u"The network path was not found.\r\n"},
        {ec::bad_net_name, u"The network name cannot be found.\r\n"},
        {ec::file_exists, u"The file exists.\r\n"},
        {error_disk_full, u"There is not enough space on the disk.\r\n"},
        {error_dir_not_empty, u"The directory is not empty.\r\n"},
        {ec::envvar_not_found, u"The system could not find the environment option that was entered.\r\n"},
        {error_filename_exced_range, u"The filename or extension is too long.\r\n"},
        {error_io_device, u"The request could not be performed because of an I/O device error.\r\n"},
        {error_cant_resolve_filename, u"The name of the file cannot be resolved by the system.\r\n"},
    };
    for (Message const& m : messages) {
        errors.set_system_message(m.code, m.text);
    }
}

SimFiles::~SimFiles() {
    // Closes the descriptors of handles still open. Delete marks are not acted on here, unlike in
    // CloseHandle.
    for (auto& [value, open] : handles_) {
        ::close(open.fd);
    }
}

void SimFiles::set_environment_variable(std::u16string name, std::optional<std::u16string> value) {
    std::lock_guard lock(mutex_);
    // A stored nullopt makes the variable read as absent even when the host environment has it,
    // since GetEnvironmentVariableW looks here first.
    environment_[std::move(name)] = std::move(value);
}

// The check runs both ways against every handle on the same id. The new access must be allowed by
// the old handle's share mode, and the old handle's access must be allowed by the new share mode.
// For example, a handle opened for reading that shares only reading makes a new open for writing
// conflict.
bool SimFiles::conflicts(FileId id, std::uint32_t access, std::uint32_t share) const {
    for (auto const& [value, open] : handles_) {
        if (open.id != id) {
            continue;
        }
        bool const theirs_refuse = (reads(access) && (open.share & platform::file_share_read) == 0) ||
                                   (writes(access) && (open.share & platform::file_share_write) == 0) ||
                                   (deletes(access) && (open.share & platform::file_share_delete) == 0);
        bool const ours_refuse = (reads(open.access) && (share & platform::file_share_read) == 0) ||
                                 (writes(open.access) && (share & platform::file_share_write) == 0) ||
                                 (deletes(open.access) && (share & platform::file_share_delete) == 0);
        if (theirs_refuse || ours_refuse) {
            return true;
        }
    }
    return false;
}

bool SimFiles::is_open(FileId id) const {
    // A linear scan; true while any handle on the id remains.
    for (auto const& [value, open] : handles_) {
        if (open.id == id) {
            return true;
        }
    }
    return false;
}

SimFiles::OpenFile* SimFiles::find(Handle handle) {
    // The handle value is the map key; a value never handed out gives nullptr.
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handles_.end() ? nullptr : &it->second;
}

void SimFiles::unlink_if_same(std::string const& path, FileId id) const {
    struct stat st {};
    // lstat checks that the path still names the same device and inode. A file that was moved away
    // or replaced meanwhile is therefore not removed in its place. Failures of rmdir and unlink
    // are ignored.
    if (::lstat(path.c_str(), &st) != 0 || FileId{st.st_dev, st.st_ino} != id) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

Handle SimFiles::CreateFileW(char16_t const* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                             platform::SecurityAttributes const*, std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes, Handle templateFile) {
    if (auto code = faults_.take(Call::CreateFileW)) {
        return fail_open(*code);
    }
    // Template files are refused, and so is a disposition outside the range from create_new to
    // truncate_existing. truncate_existing is accepted only with write access.
    if (templateFile != nullptr || creationDisposition < platform::create_new ||
        creationDisposition > platform::truncate_existing ||
        (creationDisposition == platform::truncate_existing && !writes(desiredAccess))) {
        return fail_open(ec::invalid_parameter);
    }
    std::string const path = host_path(fileName);
    if (path.empty()) {
        return fail_open(ec::path_not_found);
    }

    std::lock_guard lock(mutex_);
    // With open_reparse_point, lstat looks at a symbolic link itself rather than at its target.
    bool const no_follow = (flagsAndAttributes & platform::file_flag_open_reparse_point) != 0;
    struct stat st {};
    int const found = no_follow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    bool const exists = found == 0;
    // A stat failure other than a missing name fails the open. Only ENOENT leads to the create
    // branch.
    if (!exists && errno != ENOENT) {
        return fail_open(code_of_errno(errno, path));
    }

    int flags = O_CLOEXEC;
    if (exists) {
        FileId const id{st.st_dev, st.st_ino};
        if (creationDisposition == platform::create_new) {
            return fail_open(ec::file_exists);
        }
        // A directory opens only with backup semantics and never for writing.
        if (S_ISDIR(st.st_mode) &&
            ((flagsAndAttributes & platform::file_flag_backup_semantics) == 0 || writes(desiredAccess))) {
            return fail_open(ec::access_denied);
        }
        // create_always and truncate_existing truncate an existing file, so a read-only file
        // refuses them just as it refuses write access.
        bool const truncates = creationDisposition == platform::create_always ||
                               creationDisposition == platform::truncate_existing;
        if (is_read_only(st) && (writes(desiredAccess) || truncates)) {
            return fail_open(ec::access_denied);
        }
        // A file whose delete is pending still has handles open, and it refuses any new open until
        // the last of them closes.
        if (delete_pending_.contains(id)) {
            return fail_open(ec::access_denied);
        }
        if (conflicts(id, desiredAccess, shareMode)) {
            return fail_open(ec::sharing_violation);
        }
        // A link, reachable here only with no_follow, gets an O_PATH handle that has no data
        // access.
        if (S_ISLNK(st.st_mode)) {
            flags |= O_PATH | O_NOFOLLOW;
        } else if (S_ISDIR(st.st_mode)) {
            flags |= reads(desiredAccess) ? O_RDONLY | O_DIRECTORY : O_PATH;
        } else if (reads(desiredAccess) || writes(desiredAccess) || truncates) {
            bool const for_writing = writes(desiredAccess) || truncates;
            // Read and write access together give O_RDWR. Truncation alone also needs O_WRONLY,
            // because O_TRUNC has no effect on a read-only open.
            flags |= reads(desiredAccess) && for_writing ? O_RDWR : for_writing ? O_WRONLY : O_RDONLY;
            if (truncates) {
                flags |= O_TRUNC;
            }
        } else {
            // An open with no data access, for attributes or delete only, uses O_PATH, which needs
            // no read or write permission on the file.
            flags |= O_PATH;
        }
        // O_NONBLOCK keeps the open of a FIFO from waiting for the other end. The flag is cleared
        // again after the open.
        if (S_ISFIFO(st.st_mode) && (flags & O_PATH) == 0) {
            flags |= O_NONBLOCK;  // cleared once open
        }
    } else {
        // A missing name fails open_existing and truncate_existing with file_not_found or
        // path_not_found, whichever missing_code picks.
        if (creationDisposition == platform::open_existing ||
            creationDisposition == platform::truncate_existing) {
            return fail_open(missing_code(path));
        }
        // O_EXCL makes a file created by someone else between the stat and the open fail with
        // EEXIST, which maps to file_exists, instead of being opened as new. Mode 0666 is reduced
        // by the umask.
        flags |= O_CREAT | O_EXCL;
        flags |= reads(desiredAccess) && writes(desiredAccess) ? O_RDWR
                 : writes(desiredAccess)                       ? O_WRONLY
                                                               : O_RDONLY;
    }

    int const fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return fail_open(code_of_errno(errno, path));
    }
    struct stat opened {};
    // fstat of the descriptor records the id of what was actually opened, which the earlier stat
    // may not match if the name changed meanwhile.
    if (::fstat(fd, &opened) != 0 ||
        ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        int const error = errno;
        ::close(fd);
        return fail_open(code_of_errno(error, path));
    }
    OpenFile entry;
    entry.fd = fd;
    entry.path = path;
    entry.id = FileId{opened.st_dev, opened.st_ino};
    entry.access = desiredAccess;
    entry.share = shareMode;
    // Handle values step by 4 from `next_handle_`, and a closed value is not handed out again by
    // this object.
    std::uintptr_t const value = next_handle_;
    next_handle_ += 4;
    handles_.emplace(value, std::move(entry));

    // A success still sets the last error: already_exists when create_always or open_always found
    // the file, and success otherwise.
    bool const reports_existing =
        creationDisposition == platform::create_always || creationDisposition == platform::open_always;
    set_last_error(exists && reports_existing ? ec::already_exists : ec::success);
    return reinterpret_cast<Handle>(value);
}

std::int32_t SimFiles::ReadFile(Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                                std::uint32_t* numberOfBytesRead, void* overlapped) {
    // The count is zeroed first so that it reads 0 on every failure, including an injected one.
    if (numberOfBytesRead != nullptr) {
        *numberOfBytesRead = 0;
    }
    if (auto code = faults_.take(Call::ReadFile)) {
        return fail(*code);
    }
    // Overlapped input and output are not supported.
    if (overlapped != nullptr) {
        return fail(ec::invalid_parameter);
    }
    std::lock_guard lock(mutex_);
    OpenFile* open = find(file);
    if (open == nullptr) {
        return fail(ec::invalid_handle);
    }
    // The access the handle was opened with decides, not the mode of the descriptor.
    if (!reads(open->access)) {
        return fail(ec::access_denied);
    }
    ssize_t count;
    // Interrupted reads are retried. A short read is returned as it is, and 0 bytes means end of
    // file.
    do {
        count = ::read(open->fd, buffer, numberOfBytesToRead);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        // Reading a directory descriptor gives EISDIR, which is reported as invalid_function.
        return fail(errno == EISDIR ? error_invalid_function : code_of_errno(errno, open->path));
    }
    if (numberOfBytesRead != nullptr) {
        *numberOfBytesRead = static_cast<std::uint32_t>(count);
    }
    return 1;
}

std::int32_t SimFiles::WriteFile(Handle file, void const* buffer, std::uint32_t numberOfBytesToWrite,
                                 std::uint32_t* numberOfBytesWritten, void* overlapped) {
    // Same shape as ReadFile: the count is zeroed first, interruptions are retried, and a partial
    // write is reported as it is rather than continued.
    if (numberOfBytesWritten != nullptr) {
        *numberOfBytesWritten = 0;
    }
    if (auto code = faults_.take(Call::WriteFile)) {
        return fail(*code);
    }
    if (overlapped != nullptr) {
        return fail(ec::invalid_parameter);
    }
    std::lock_guard lock(mutex_);
    OpenFile* open = find(file);
    if (open == nullptr) {
        return fail(ec::invalid_handle);
    }
    if (!writes(open->access)) {
        return fail(ec::access_denied);
    }
    ssize_t count;
    do {
        count = ::write(open->fd, buffer, numberOfBytesToWrite);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return fail(code_of_errno(errno, open->path));
    }
    if (numberOfBytesWritten != nullptr) {
        *numberOfBytesWritten = static_cast<std::uint32_t>(count);
    }
    return 1;
}

std::int32_t SimFiles::FlushFileBuffers(Handle file) {
    if (auto code = faults_.take(Call::FlushFileBuffers)) {
        return fail(*code);
    }
    std::lock_guard lock(mutex_);
    OpenFile* open = find(file);
    if (open == nullptr) {
        return fail(ec::invalid_handle);
    }
    // Flushing needs write access on the handle; fsync then writes the file's data to the device.
    if (!writes(open->access)) {
        return fail(ec::access_denied);
    }
    if (::fsync(open->fd) != 0) {
        return fail(code_of_errno(errno, open->path));
    }
    return 1;
}

// Failure returns file_type_unknown with the last error set, and success leaves the last error
// untouched. Character devices report char, FIFOs and sockets report pipe, and everything else,
// directories included, reports disk.
std::uint32_t SimFiles::GetFileType(Handle file) {
    if (auto code = faults_.take(Call::GetFileType)) {
        set_last_error(*code);
        return platform::file_type_unknown;
    }
    std::lock_guard lock(mutex_);
    OpenFile* open = find(file);
    if (open == nullptr) {
        set_last_error(ec::invalid_handle);
        return platform::file_type_unknown;
    }
    struct stat st {};
    if (::fstat(open->fd, &st) != 0) {
        set_last_error(code_of_errno(errno, open->path));
        return platform::file_type_unknown;
    }
    if (S_ISCHR(st.st_mode)) {
        return platform::file_type_char;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        return platform::file_type_pipe;
    }
    return platform::file_type_disk;
}

std::int32_t SimFiles::CloseHandle(Handle object) {
    if (auto code = faults_.take(Call::CloseHandle)) {
        return fail(*code);
    }
    std::lock_guard lock(mutex_);
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == handles_.end()) {
        return fail(ec::invalid_handle);
    }
    // The entry is moved out and erased before the delete is decided, so that is_open sees only
    // the other handles on the file.
    OpenFile const closed = std::move(it->second);
    handles_.erase(it);
    ::close(closed.fd);

    if (closed.disposition && (*closed.disposition & platform::file_disposition_flag_delete) != 0) {
        // With POSIX semantics the name goes at once, even while other handles stay open.
        // Otherwise the id becomes pending, which blocks new opens.
        if ((*closed.disposition & platform::file_disposition_flag_posix_semantics) != 0) {
            unlink_if_same(closed.path, closed.id);
        } else {
            delete_pending_.insert(closed.id);
        }
    }
    // This step also runs for a handle that carried no mark itself. For example, handles A and B
    // are open on one file, A is marked and closed, and the id is pending. Closing B then finds no
    // handle left and unlinks the file.
    if (delete_pending_.contains(closed.id) && !is_open(closed.id)) {
        delete_pending_.erase(closed.id);
        unlink_if_same(closed.path, closed.id);
    }
    return 1;
}

// Uses stat, so a link reports its target, and it does not take the mutex. A directory reports
// only the directory attribute, and a file reports archive plus read-only when it has no owner
// write bit.
std::uint32_t SimFiles::GetFileAttributesW(char16_t const* fileName) {
    if (auto code = faults_.take(Call::GetFileAttributesW)) {
        set_last_error(*code);
        return platform::invalid_file_attributes;
    }
    std::string const path = host_path(fileName);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        set_last_error(path.empty() ? ec::path_not_found : code_of_errno(errno, path));
        return platform::invalid_file_attributes;
    }
    if (S_ISDIR(st.st_mode)) {
        return platform::file_attribute_directory;
    }
    return platform::file_attribute_archive | (is_read_only(st) ? platform::file_attribute_readonly : 0);
}

std::int32_t SimFiles::SetFileAttributesW(char16_t const* fileName, std::uint32_t fileAttributes) {
    if (auto code = faults_.take(Call::SetFileAttributesW)) {
        return fail(*code);
    }
    std::string const path = host_path(fileName);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return fail(path.empty() ? ec::path_not_found : code_of_errno(errno, path));
    }
    // Only regular files carry a read-only bit here, so any other kind succeeds without a change.
    if (!S_ISREG(st.st_mode)) {
        return 1;
    }
    // Read-only clears every write bit, and clearing it restores only the owner's. For example,
    // 0664 becomes 0444, and then 0644.
    mode_t mode = st.st_mode & 07777;
    if ((fileAttributes & platform::file_attribute_readonly) != 0) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (::chmod(path.c_str(), mode) != 0) {
        return fail(code_of_errno(errno, path));
    }
    return 1;
}

std::int32_t SimFiles::CreateDirectoryW(char16_t const* pathName, platform::SecurityAttributes const*) {
    if (auto code = faults_.take(Call::CreateDirectoryW)) {
        return fail(*code);
    }
    std::string const path = host_path(pathName);
    if (path.empty()) {
        return fail(ec::path_not_found);
    }
    // An existing name gives already_exists rather than file_exists. ENOENT can only mean a
    // missing parent, so it maps straight to path_not_found. Mode 0777 is reduced by the umask.
    if (::mkdir(path.c_str(), 0777) != 0) {
        int const error = errno;
        return fail(error == EEXIST   ? ec::already_exists
                    : error == ENOENT ? ec::path_not_found
                                      : code_of_errno(error, path));
    }
    return 1;
}

std::int32_t SimFiles::ReplaceFileW(char16_t const* replacedFileName, char16_t const* replacementFileName,
                                    char16_t const* backupFileName, std::uint32_t replaceFlags, void* exclude,
                                    void* reserved) {
    if (auto code = faults_.take(Call::ReplaceFileW)) {
        return fail(*code);
    }
    // Backup files, exclude and reserved are not supported.
    if (backupFileName != nullptr || exclude != nullptr || reserved != nullptr) {
        return fail(ec::invalid_parameter);
    }
    std::string const replaced = host_path(replacedFileName);
    std::string const replacement = host_path(replacementFileName);
    if (replaced.empty() || replacement.empty()) {
        return fail(ec::path_not_found);
    }
    std::lock_guard lock(mutex_);
    struct stat old_file {};
    if (::lstat(replaced.c_str(), &old_file) != 0) {
        return fail(code_of_errno(errno, replaced));
    }
    struct stat new_file {};
    if (::lstat(replacement.c_str(), &new_file) != 0) {
        return fail(code_of_errno(errno, replacement));
    }
    // Both names must already exist, neither may be a directory, and the replaced file may not be
    // read-only.
    if (S_ISDIR(old_file.st_mode) || S_ISDIR(new_file.st_mode) || is_read_only(old_file)) {
        return fail(ec::access_denied);
    }
    // Conflicts are checked with full sharing, so only an open handle that does not share delete
    // access blocks the call.
    if (conflicts(FileId{old_file.st_dev, old_file.st_ino}, platform::delete_access, share_all) ||
        conflicts(FileId{new_file.st_dev, new_file.st_ino}, platform::delete_access, share_all)) {
        return fail(ec::sharing_violation);
    }
    // rename swaps the file in as one step and leaves no file under the replacement name.
    if (::rename(replacement.c_str(), replaced.c_str()) != 0) {
        return fail(code_of_errno(errno, replaced));
    }
    if ((replaceFlags & platform::replacefile_write_through) != 0) {
        sync_folder_of(replaced);
    }
    return 1;
}

std::int32_t SimFiles::MoveFileExW(char16_t const* existingFileName, char16_t const* newFileName,
                                   std::uint32_t flags) {
    if (auto code = faults_.take(Call::MoveFileExW)) {
        return fail(*code);
    }
    // Any flag besides replace_existing and write_through is refused.
    if ((flags & ~(platform::movefile_replace_existing | platform::movefile_write_through)) != 0) {
        return fail(ec::invalid_parameter);
    }
    std::string const from = host_path(existingFileName);
    std::string const to = host_path(newFileName);
    if (from.empty() || to.empty()) {
        return fail(ec::path_not_found);
    }
    std::lock_guard lock(mutex_);
    struct stat source {};
    // lstat makes a link move as itself. A directory source may move when the target name is free.
    if (::lstat(from.c_str(), &source) != 0) {
        return fail(code_of_errno(errno, from));
    }
    if (conflicts(FileId{source.st_dev, source.st_ino}, platform::delete_access, share_all)) {
        return fail(ec::sharing_violation);
    }
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) {
        // An existing target is refused unless replace_existing is set. Even then it may not be a
        // directory or read-only, and no handle on it may deny delete sharing.
        if ((flags & platform::movefile_replace_existing) == 0) {
            return fail(ec::already_exists);
        }
        if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) || is_read_only(target)) {
            return fail(ec::access_denied);
        }
        if (conflicts(FileId{target.st_dev, target.st_ino}, platform::delete_access, share_all)) {
            return fail(ec::sharing_violation);
        }
    } else if (errno != ENOENT) {
        return fail(code_of_errno(errno, to));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(code_of_errno(errno, to));
    }
    if ((flags & platform::movefile_write_through) != 0) {
        sync_folder_of(to);
    }
    return 1;
}

std::int32_t SimFiles::DeleteFileW(char16_t const* fileName) {
    if (auto code = faults_.take(Call::DeleteFileW)) {
        return fail(*code);
    }
    std::string const path = host_path(fileName);
    if (path.empty()) {
        return fail(ec::path_not_found);
    }
    std::lock_guard lock(mutex_);
    struct stat st {};
    // lstat means a link is removed, not its target. Directories and read-only files are refused.
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(code_of_errno(errno, path));
    }
    if (S_ISDIR(st.st_mode) || is_read_only(st)) {
        return fail(ec::access_denied);
    }
    // Any handle open without delete sharing blocks the unlink, even when the caller itself holds
    // it.
    if (conflicts(FileId{st.st_dev, st.st_ino}, platform::delete_access, share_all)) {
        return fail(ec::sharing_violation);
    }
    if (::unlink(path.c_str()) != 0) {
        return fail(code_of_errno(errno, path));
    }
    return 1;
}

std::int32_t SimFiles::SetFileInformationByHandle(Handle file, std::uint32_t fileInformationClass,
                                                  void const* fileInformation, std::uint32_t bufferSize) {
    if (auto code = faults_.take(Call::SetFileInformationByHandle)) {
        return fail(*code);
    }
    // Only the extended disposition class is handled. Its flags are copied from the start of the
    // buffer, so the buffer need not be aligned.
    if (fileInformationClass != platform::file_disposition_info_ex || fileInformation == nullptr) {
        return fail(ec::invalid_parameter);
    }
    if (bufferSize < sizeof(platform::FileDispositionInfoEx)) {
        return fail(error_bad_length);
    }
    std::uint32_t flags;
    std::memcpy(&flags, fileInformation, sizeof flags);
    if ((flags & ~disposition_flags_known) != 0) {
        return fail(ec::invalid_parameter);
    }
    std::lock_guard lock(mutex_);
    OpenFile* open = find(file);
    if (open == nullptr) {
        return fail(ec::invalid_handle);
    }
    // Marking needs a handle opened with delete access, or with generic_all.
    if (!deletes(open->access)) {
        return fail(ec::access_denied);
    }
    // A request without the delete bit clears any earlier mark on this handle.
    if ((flags & platform::file_disposition_flag_delete) == 0) {
        open->disposition.reset();
        return 1;
    }
    struct stat st {};
    if (::fstat(open->fd, &st) != 0) {
        return fail(code_of_errno(errno, open->path));
    }
    // The ignore-read-only flag lets a read-only file be marked.
    if (is_read_only(st) && (flags & platform::file_disposition_flag_ignore_readonly_attribute) == 0) {
        return fail(ec::access_denied);
    }
    // The system refuses the mark when the delete would not be allowed, so that closing never fails to
    // delete.
    if (std::uint32_t const refusal = folder_delete_refusal(open->path); refusal != ec::success) {
        return fail(refusal);
    }
    // All the flags are kept so that CloseHandle can see whether POSIX semantics were asked for.
    open->disposition = flags;
    return 1;
}

std::uint32_t SimFiles::GetEnvironmentVariableW(char16_t const* name, char16_t* buffer, std::uint32_t size) {
    if (auto code = faults_.take(Call::GetEnvironmentVariableW)) {
        set_last_error(*code);
        return 0;
    }
    // Overrides set through set_environment_variable come first. Otherwise the host environment is
    // read under the UTF-8 form of the name, and a null name is looked up as the empty name.
    std::u16string const key = name == nullptr ? std::u16string() : std::u16string(name);
    std::optional<std::u16string> value;
    {
        std::lock_guard lock(mutex_);
        auto it = environment_.find(key);
        if (it != environment_.end()) {
            value = it->second;
        } else if (char const* raw = std::getenv(platform::utf16_to_utf8(key).c_str())) {
            value = platform::utf8_to_utf16(raw);
        }
    }
    if (!value) {
        set_last_error(ec::envvar_not_found);
        return 0;
    }
    auto const length = static_cast<std::uint32_t>(value->size());
    // When the buffer is null or too small, the call returns the size needed including the
    // terminator; otherwise it returns the length without it. For "abc", a size of 3 returns 4,
    // and a size of 4 copies the text and returns 3.
    if (buffer == nullptr || size <= length) {
        return length + 1;
    }
    value->copy(buffer, length);
    buffer[length] = u'\0';
    return length;
}

std::uint32_t SimFiles::GetCurrentProcessId() {
    // Returns the host process id.
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t SimFiles::GetModuleFileNameW(void* module, char16_t* fileName, std::uint32_t size) {
    if (auto code = faults_.take(Call::GetModuleFileNameW)) {
        set_last_error(*code);
        return 0;
    }
    // Only a null module, the program itself, is supported. Its path comes from the /proc/self/exe
    // link.
    if (module != nullptr) {
        set_last_error(ec::invalid_handle);
        return 0;
    }
    std::error_code error;
    std::filesystem::path const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        set_last_error(ec::file_not_found);
        return 0;
    }
    std::u16string const path = platform::utf8_to_utf16(program.string());
    if (size == 0) {
        set_last_error(ec::insufficient_buffer);
        return 0;
    }
    // A buffer that is too small gets as much of the path as fits, followed by a terminator, and
    // the call returns `size` with insufficient_buffer. A 10-unit path with a size of 8 gets 7
    // units and the terminator, and returns 8.
    if (path.size() >= size) {
        path.copy(fileName, size - 1);
        fileName[size - 1] = u'\0';
        set_last_error(ec::insufficient_buffer);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = u'\0';
    set_last_error(ec::success);
    return static_cast<std::uint32_t>(path.size());
}

}  // namespace norv::sim
