#include "platform/sim/named_objects.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/types.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;

inline constexpr std::uint32_t error_too_many_open_files = 4;
inline constexpr std::uint32_t error_path_not_found = 3;
inline constexpr std::uint32_t error_filename_exced_range = 206;

inline constexpr std::uint64_t header_magic = 0x324A424F56524F4EULL;  // "NORVOBJ2"

// A process that holds references to an object: its pid, and when it started, so that a pid used again by
// a later process does not pass for the holder.
struct HolderSlot {
    std::int32_t pid;
    std::uint32_t references;  // 0: a free slot
    std::uint64_t start_time;  // clock ticks after boot; 0 where /proc cannot tell
};

// The first page of an object file.
struct ObjectHeader {
    std::uint64_t magic;
    std::uint32_t kind;
    std::uint32_t name_length;
    std::uint64_t state_offset;
    std::uint64_t state_size;
    char16_t name[max_object_name_length];
    HolderSlot holders[max_holder_processes];
};
static_assert(sizeof(ObjectHeader) <= 4096);

// Longest file name we make from an object name directly; longer ones are hashed.
inline constexpr std::size_t max_plain_file_name = 200;

std::uint32_t win32_error_from_errno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return error_path_not_found;
        case EACCES:
        case EPERM:
        case ELOOP:
            return ec::access_denied;
        case ENOMEM:
        case ENOSPC:
        case EFBIG:
            return ec::not_enough_memory;
        case EMFILE:
        case ENFILE:
            return error_too_many_open_files;
        default:
            return ec::gen_failure;
    }
}

std::size_t page_size() {
    static std::size_t const size = [] {
        long const value = sysconf(_SC_PAGESIZE);
        return value >= 4096 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

int flock_retrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The exclusive namespace lock, held for the lifetime of the value.
class NamespaceLock {
  public:
    static std::expected<NamespaceLock, std::uint32_t> take(std::filesystem::path const& dir) {
        if (dir.empty()) {
            return std::unexpected(error_path_not_found);
        }
        std::filesystem::path const path = dir / namespace_lock_file_name;
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            return std::unexpected(win32_error_from_errno(errno));
        }
        if (flock_retrying(fd.get(), LOCK_EX) != 0) {
            return std::unexpected(win32_error_from_errno(errno));
        }
        NamespaceLock lock;
        lock.fd_ = std::move(fd);
        return lock;
    }

  private:
    NamespaceLock() = default;
    Fd fd_;  // closing it releases the lock
};

std::expected<void, std::uint32_t> check_name(std::u16string_view name) {
    if (name.empty()) {
        return std::unexpected(ec::invalid_parameter);
    }
    if (name.size() > max_object_name_length) {
        return std::unexpected(error_filename_exced_range);
    }
    return {};
}

void append_hex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(hex[(value >> shift) & 0xF]);
    }
}

bool header_names(ObjectHeader const& header, std::u16string_view name) {
    return header.name_length == name.size() &&
           std::equal(name.begin(), name.end(), static_cast<char16_t const*>(header.name));
}

void* map_shared(int fd, std::size_t length) {
    void* const base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : base;
}

// The state and start time of a process, from /proc/<pid>/stat: the state is the field after the command
// name in parentheses (which may itself hold spaces and parentheses), the start time the 22nd field.
struct ProcessStat {
    char state;
    std::uint64_t start_time;
};

// ENOENT when there is no such process.
std::expected<ProcessStat, int> read_process_stat(pid_t pid) {
    std::string const path = "/proc/" + std::to_string(pid) + "/stat";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno);
    }
    char buffer[1024];
    ssize_t count;
    do {
        count = ::read(fd.get(), buffer, sizeof buffer - 1);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        // A process that is being reaped can leave an empty read behind.
        return std::unexpected(count == 0 ? ENOENT : errno);
    }
    std::string_view const text(buffer, static_cast<std::size_t>(count));
    std::size_t const name_end = text.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= text.size()) {
        return std::unexpected(EINVAL);
    }
    // Fields from the third (the state) on, separated by single spaces.
    std::string_view rest = text.substr(name_end + 2);
    ProcessStat stat{rest.front(), 0};
    for (int field = 3; field < 22; ++field) {
        std::size_t const space = rest.find(' ');
        if (space == std::string_view::npos) {
            return std::unexpected(EINVAL);
        }
        rest.remove_prefix(space + 1);
    }
    auto const [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), stat.start_time);
    if (error != std::errc{} || end == rest.data()) {
        return std::unexpected(EINVAL);
    }
    return stat;
}

// This process as a holder. Read again after a fork, which makes another process.
HolderSlot const& this_process() {
    static HolderSlot self{};
    pid_t const pid = ::getpid();
    if (self.pid != pid) {
        auto const stat = read_process_stat(pid);
        self = HolderSlot{pid, 1, stat ? stat->start_time : 0};
    }
    return self;
}

// Whether the holder of a slot still runs. A process that has ended (its pid gone, only its zombie left, or
// the pid taken by a later process) holds nothing, as on Windows, where ending a process closes its
// handles; Linux may still show the flocks of its mapped files for a moment after its parent has reaped it.
// Where /proc cannot tell (no start time known), only a pid that no process has counts as ended.
bool holder_runs(HolderSlot const& slot) {
    if (slot.start_time == 0) {
        return ::kill(slot.pid, 0) == 0 || errno != ESRCH;
    }
    auto const stat = read_process_stat(slot.pid);
    if (!stat) {
        return stat.error() != ENOENT && stat.error() != ESRCH;
    }
    return stat->state != 'Z' && stat->state != 'X' && stat->state != 'x' &&
           stat->start_time == slot.start_time;
}

bool same_process(HolderSlot const& a, HolderSlot const& b) {
    return a.pid == b.pid && a.start_time == b.start_time;
}

// Frees the slots of holders that no longer run. True when a holder is left.
bool forget_ended_holders(ObjectHeader& header) {
    bool held = false;
    for (HolderSlot& slot : header.holders) {
        if (slot.references == 0) {
            continue;
        }
        if (same_process(slot, this_process()) || holder_runs(slot)) {
            held = true;
        } else {
            slot = HolderSlot{};
        }
    }
    return held;
}

// One more reference of this process. False when every slot is taken by a process that runs.
bool add_reference(ObjectHeader& header) {
    HolderSlot const& self = this_process();
    for (HolderSlot& slot : header.holders) {
        if (slot.references != 0 && same_process(slot, self)) {
            ++slot.references;
            return true;
        }
    }
    forget_ended_holders(header);
    for (HolderSlot& slot : header.holders) {
        if (slot.references == 0) {
            slot = self;
            return true;
        }
    }
    return false;
}

void drop_reference(ObjectHeader& header) {
    for (HolderSlot& slot : header.holders) {
        if (slot.references != 0 && same_process(slot, this_process())) {
            if (--slot.references == 0) {
                slot = HolderSlot{};
            }
            return;
        }
    }
}

bool read_header(int fd, ObjectHeader& header) {
    return ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header.magic == header_magic;
}

// Under the namespace lock: whether a process that runs holds the object in `fd`. Every holder keeps a
// flock on its file, so a LOCK_EX that can be had proves that there is none (and is kept on `fd`). A flock
// that is held may still be that of a holder that has just died, so then the object's table of holders
// decides, and the slots of the holders that have ended are freed. A file whose header was never finished
// is held only by a creator that died under the namespace lock.
bool held_by_running_process(int fd) {
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
        return false;
    }
    ObjectHeader header{};
    if (!read_header(fd, header)) {
        return false;
    }
    ObjectHeader const before = header;
    bool const held = forget_ended_holders(header);
    if (std::memcmp(&before, &header, sizeof header) != 0) {
        // Best effort: a probe that cannot write the table only frees the same slots again next time.
        [[maybe_unused]] ssize_t const written = ::pwrite(fd, &header, sizeof header, 0);
    }
    return held;
}

}  // namespace

std::string object_file_name(std::u16string_view name) {
    std::string plain = "o-";
    for (char16_t const unit : name) {
        bool const keep = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                          (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_';
        if (keep) {
            plain.push_back(static_cast<char>(unit));
        } else {
            plain.push_back('%');
            append_hex(plain, unit, 4);
        }
    }
    if (plain.size() <= max_plain_file_name) {
        return plain;
    }
    // FNV-1a over the UTF-16 units.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char16_t const unit : name) {
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (unit >> (8 * byte)) & 0xFF;
            hash *= 0x100000001B3ULL;
        }
    }
    std::string hashed = "h-";
    append_hex(hashed, hash, 16);
    hashed.push_back('-');
    append_hex(hashed, name.size(), 4);
    return hashed;
}

SharedObject::~SharedObject() {
    if (namespace_dir_.empty()) {
        // Unnamed: nobody else can reach it.
        if (base_ != nullptr) {
            ::munmap(base_, length_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
        return;
    }
    {
        // Dropping a reference is serialised with creating and opening, so that the probe below cannot see a
        // holder that is about to come or miss one that is there.
        auto lock = NamespaceLock::take(namespace_dir_);
        if (lock) {
            drop_reference(*static_cast<ObjectHeader*>(base_));
        }
        if (lock && !held_by_running_process(fd_)) {
            // No other holder: the object goes with us. Remove the file only if it is still ours.
            struct stat ours {};
            struct stat at_path {};
            if (::fstat(fd_, &ours) == 0 && ::lstat(file_.c_str(), &at_path) == 0 &&
                ours.st_dev == at_path.st_dev && ours.st_ino == at_path.st_ino) {
                ::unlink(file_.c_str());
            }
        }
        ::munmap(base_, length_);
        ::close(fd_);
    }
}

std::expected<CreatedObject, std::uint32_t> ObjectNamespace::create(ObjectKind kind, std::u16string_view name,
                                                                    std::size_t state_size,
                                                                    StateInit const& init) const {
    if (auto checked = check_name(name); !checked) {
        return std::unexpected(checked.error());
    }
    auto lock = NamespaceLock::take(dir_);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    std::filesystem::path const path = dir_ / object_file_name(name);
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return std::unexpected(win32_error_from_errno(errno));
    }

    if (held_by_running_process(fd.get())) {
        // Held by someone: the live object.
        auto attached = attach(dir_, path, fd.release(), kind, name);
        if (!attached) {
            return std::unexpected(attached.error());
        }
        return CreatedObject{std::move(*attached), true};
    }

    // No holder: the name is free. A file left by holders that are gone is never built on again, because
    // views of its object may still map its memory (and the flocks of a holder that has just died may still
    // be on it): it makes way for a new file.
    if (struct stat st{};
        ::fstat(fd.get(), &st) != 0 || st.st_size != 0 || flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlink(path.c_str());
        fd = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            return std::unexpected(win32_error_from_errno(errno));
        }
    }
    auto fail = [&](std::uint32_t code) -> std::expected<CreatedObject, std::uint32_t> {
        ::unlink(path.c_str());
        return std::unexpected(code);
    };
    std::size_t const offset = page_size();
    std::size_t const length = offset + state_size;
    // Reserve the memory now, so that a full tmpfs is an error here rather than a SIGBUS later.
    if (int const error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(length)); error != 0) {
        return fail(win32_error_from_errno(error));
    }
    void* const base = map_shared(fd.get(), length);
    if (base == nullptr) {
        return fail(win32_error_from_errno(errno));
    }
    auto object = std::shared_ptr<SharedObject>(new SharedObject());
    object->kind_ = kind;
    object->namespace_dir_ = dir_;
    object->file_ = path;
    object->base_ = base;
    object->length_ = length;
    object->state_offset_ = offset;
    object->state_size_ = state_size;

    auto* const header = static_cast<ObjectHeader*>(base);
    header->magic = header_magic;
    header->kind = static_cast<std::uint32_t>(kind);
    header->name_length = static_cast<std::uint32_t>(name.size());
    header->state_offset = offset;
    header->state_size = state_size;
    std::copy(name.begin(), name.end(), static_cast<char16_t*>(header->name));
    add_reference(*header);
    if (init) {
        init(object->state());
    }
    // Exclusive to shared. Not atomic, but nobody probes while we hold the namespace lock.
    // Until it gets the descriptor, the object only unmaps when it goes, which is all a failure needs.
    if (flock_retrying(fd.get(), LOCK_SH) != 0) {
        return fail(win32_error_from_errno(errno));
    }
    object->fd_ = fd.release();
    return CreatedObject{std::move(object), false};
}

std::expected<std::shared_ptr<SharedObject>, std::uint32_t> ObjectNamespace::open(
    ObjectKind kind, std::u16string_view name) const {
    if (auto checked = check_name(name); !checked) {
        return std::unexpected(checked.error());
    }
    auto lock = NamespaceLock::take(dir_);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    std::filesystem::path const path = dir_ / object_file_name(name);
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) {
            return std::unexpected(ec::file_not_found);
        }
        return std::unexpected(win32_error_from_errno(errno));
    }
    if (!held_by_running_process(fd.get())) {
        // Left behind by holders that are gone.
        ::unlink(path.c_str());
        return std::unexpected(ec::file_not_found);
    }
    return attach(dir_, path, fd.release(), kind, name);
}

void ObjectNamespace::sweep_unheld() const {
    // Every reference is taken and dropped under the namespace lock, and a file being created is held from
    // its open on: while we hold the lock, an object file that no running process holds is one whose holders
    // are gone.
    auto lock = NamespaceLock::take(dir_);
    if (!lock) {
        return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> candidates;
    for (std::filesystem::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (name.starts_with("o-") || name.starts_with("h-")) {
            candidates.push_back(it->path());
        }
    }
    for (auto const& path : candidates) {
        Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (!held_by_running_process(fd.get())) {
            ::unlink(path.c_str());
        }
    }
}

std::expected<std::shared_ptr<SharedObject>, std::uint32_t> ObjectNamespace::attach(
    std::filesystem::path const& dir, std::filesystem::path const& file, int raw_fd, ObjectKind kind,
    std::u16string_view name) {
    // The caller holds the namespace lock, so nothing here may build a SharedObject before every check has
    // passed: its destructor would take that lock again.
    Fd fd(raw_fd);
    if (flock_retrying(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return std::unexpected(ec::gen_failure);
    }
    ObjectHeader header{};
    struct stat st {};
    if (!read_header(fd.get(), header) || ::fstat(fd.get(), &st) != 0 || header.state_offset != page_size() ||
        static_cast<std::uint64_t>(st.st_size) != header.state_offset + header.state_size ||
        !header_names(header, name) || header.kind != static_cast<std::uint32_t>(kind)) {
        return std::unexpected(ec::invalid_handle);
    }
    if (!add_reference(header)) {
        return std::unexpected(ec::not_enough_memory);
    }
    if (::pwrite(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return std::unexpected(win32_error_from_errno(errno));
    }
    std::size_t const length = header.state_offset + header.state_size;
    void* const base = map_shared(fd.get(), length);
    if (base == nullptr) {
        return std::unexpected(win32_error_from_errno(errno));
    }
    auto object = std::shared_ptr<SharedObject>(new SharedObject());
    object->kind_ = kind;
    object->namespace_dir_ = dir;
    object->file_ = file;
    object->base_ = base;
    object->length_ = length;
    object->state_offset_ = header.state_offset;
    object->state_size_ = header.state_size;
    object->fd_ = fd.release();
    return object;
}

std::expected<std::shared_ptr<SharedObject>, std::uint32_t> ObjectNamespace::create_unnamed(
    ObjectKind kind, std::size_t state_size, StateInit const& init) {
    std::size_t const length = state_size == 0 ? page_size() : state_size;
    // Anonymous memory with a descriptor, so that it can be mapped again like a named object's state.
    Fd fd(::memfd_create("norv-sim-object", MFD_CLOEXEC));
    if (!fd) {
        return std::unexpected(win32_error_from_errno(errno));
    }
    if (int const error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(length)); error != 0) {
        return std::unexpected(win32_error_from_errno(error));
    }
    void* const base = map_shared(fd.get(), length);
    if (base == nullptr) {
        return std::unexpected(win32_error_from_errno(errno));
    }
    auto object = std::shared_ptr<SharedObject>(new SharedObject());
    object->kind_ = kind;
    object->fd_ = fd.release();
    object->base_ = base;
    object->length_ = length;
    object->state_offset_ = 0;
    object->state_size_ = state_size;
    if (init) {
        init(object->state());
    }
    return object;
}

namespace {

std::filesystem::path runtime_root() {
    std::error_code error;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) {
        base = std::filesystem::temp_directory_path(error);
        if (error) {
            base = "/tmp";
        }
    }
    return base / ("norv-sim-" + std::to_string(::geteuid()));
}

// Makes `path` a directory of ours that nobody else can enter.
bool ensure_private_dir(std::filesystem::path const& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Removes scene directories whose creating process has exited.
void sweep_stale_scenes(std::filesystem::path const& root) {
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().string();
        std::string_view const prefix = "scene-";
        if (!name.starts_with(prefix)) {
            continue;
        }
        pid_t pid = 0;
        char const* const first = name.data() + prefix.size();
        char const* const last = name.data() + name.size();
        auto const [end_of_pid, parse_error] = std::from_chars(first, last, pid);
        if (parse_error != std::errc{} || end_of_pid == last || *end_of_pid != '-' || pid <= 0 ||
            pid == ::getpid()) {
            continue;
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            stale.push_back(it->path());
        }
    }
    for (auto const& path : stale) {
        std::filesystem::remove_all(path, error);
    }
}

}  // namespace

std::string default_namespace_name(char const* desktop_variable) {
    if (desktop_variable == nullptr) {
        return "default";
    }
    std::string_view const name(desktop_variable);
    // Scene namespaces ("scene-<pid>-...") are swept away once their process is gone.
    if (name.empty() || name.size() > 64 || name.starts_with("scene-")) {
        return {};
    }
    for (char const c : name) {
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed) {
            return {};
        }
    }
    return std::string(name);
}

std::filesystem::path default_namespace_dir() {
    std::string const name = default_namespace_name(std::getenv("NORV_SIM_DESKTOP"));
    if (name.empty()) {
        return {};
    }
    std::filesystem::path const root = runtime_root();
    std::filesystem::path dir = root / name;
    if (!ensure_private_dir(root) || !ensure_private_dir(dir)) {
        return {};
    }
    return dir;
}

std::filesystem::path fresh_namespace_dir() {
    std::filesystem::path const root = runtime_root();
    if (!ensure_private_dir(root)) {
        return {};
    }
    sweep_stale_scenes(root);
    std::string pattern = (root / ("scene-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

ScopedNamespaceDir::~ScopedNamespaceDir() {
    if (!path_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
}

ScopedNamespaceDir& ScopedNamespaceDir::operator=(ScopedNamespaceDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

}  // namespace norv::sim
