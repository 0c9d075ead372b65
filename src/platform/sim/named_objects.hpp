// Named kernel objects of the simulated desktop, shared between the processes of a scene.
//
// A namespace is a directory on tmpfs. Each named object is one file in it: a header page (magic, kind, name,
// state size) followed by the object's shared state, which every holder maps MAP_SHARED. The file name is
// derived from the object name so that no name can leave the directory (see object_file_name).
//
// Lifetime: every reference to an object (one per handle) is an open file description holding flock(LOCK_SH)
// on the object file, and is counted in the object's table of holding processes (pid and start time, up to
// max_holder_processes of them). "The object exists" means "the file exists and a process that still runs
// holds it". Creating, opening and dropping references happen under an exclusive flock on the namespace lock
// file, and there an object file is free when a non-blocking LOCK_EX probe on it succeeds, or when no process
// in its table runs any more: the kernel drops the flocks of a process that dies, but those on files that the
// process had mapped only a moment later, after its parent may already have reaped it, and a holder that has
// ended must hold nothing, as on Windows. A free file is not reused: create replaces it with a new file, open
// removes it and reports it missing, and the last reference to go removes the file.
//
// A holder that is killed drops its references but cannot remove the file; sweep_unheld() removes such files
// (the scene does so whenever a process joins a shared namespace), so that what a killed process held does
// not stay on tmpfs for good.
//
// The name lives as long as the references, the memory as long as anything maps it: a mapping of the state
// made from fd() (a view) is no reference, and it keeps the memory of a removed file, which no later object
// of that name shares.
//
// Object names share one space across kinds, as on Windows: a name taken by an object of another kind is
// refused with ERROR_INVALID_HANDLE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace norv::sim {

enum class ObjectKind : std::uint32_t {
    event = 1,
    file_mapping = 2,
    mutex = 3,
    // Parts of the simulated desktop itself that the processes of a scene share: the display topology, and
    // one object per software device while a process holds its handle.
    display_topology = 4,
    software_device = 5,
};

// Object names are limited to MAX_PATH UTF-16 units.
inline constexpr std::size_t max_object_name_length = 260;

// Processes that may hold one object at a time; a further one is refused with ERROR_NOT_ENOUGH_MEMORY.
inline constexpr std::size_t max_holder_processes = 128;

// The file in every namespace directory that serialises creating, opening and dropping references.
inline constexpr char const namespace_lock_file_name[] = "namespace.lock";

// One reference to a kernel object and its mapped shared state. Destroying it drops the reference; the last
// reference anywhere removes the object.
class SharedObject {
  public:
    ~SharedObject();
    SharedObject(SharedObject const&) = delete;
    SharedObject& operator=(SharedObject const&) = delete;

    ObjectKind kind() const { return kind_; }
    // The shared state: page aligned, zero-filled when the object was created, `state_size` bytes as the
    // creator asked.
    std::span<std::byte> state() const {
        return {static_cast<std::byte*>(base_) + state_offset_, state_size_};
    }
    // The object file (anonymous memory for an unnamed object), for further mappings of the state. The state
    // starts at state_offset() in it.
    int fd() const { return fd_; }
    std::size_t state_offset() const { return state_offset_; }

  private:
    friend class ObjectNamespace;
    SharedObject() = default;

    ObjectKind kind_ = ObjectKind::event;
    std::filesystem::path namespace_dir_;  // empty for an unnamed object
    std::filesystem::path file_;
    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t length_ = 0;
    std::size_t state_offset_ = 0;
    std::size_t state_size_ = 0;
};

struct CreatedObject {
    std::shared_ptr<SharedObject> object;
    bool already_existed = false;
};

// Initialises the zero-filled state of a new object. Runs under the namespace lock, before any other process
// can reach the object; it must not create, open or drop objects itself.
using StateInit = std::function<void(std::span<std::byte>)>;

// Errors are Win32 codes: ERROR_PATH_NOT_FOUND when the namespace directory is missing, ERROR_FILE_NOT_FOUND
// for a missing object, ERROR_INVALID_HANDLE for a name taken by another kind, ERROR_INVALID_PARAMETER for
// an empty name, ERROR_FILENAME_EXCED_RANGE for a name beyond max_object_name_length, ERROR_NOT_ENOUGH_MEMORY
// when the shared memory cannot be had or max_holder_processes processes already hold the object.
class ObjectNamespace {
  public:
    explicit ObjectNamespace(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::filesystem::path const& dir() const { return dir_; }

    // Creates the object, or opens the live one of that name (already_existed, its own state size; `init` is
    // not called).
    std::expected<CreatedObject, std::uint32_t> create(ObjectKind kind, std::u16string_view name,
                                                       std::size_t state_size, StateInit const& init) const;
    std::expected<std::shared_ptr<SharedObject>, std::uint32_t> open(ObjectKind kind,
                                                                     std::u16string_view name) const;

    // Removes every object file that no process holds: the files of objects whose holders are gone without
    // removing them (killed). Objects that anyone holds stay; so does one being created, which holds its file
    // under the namespace lock. Best effort: a namespace that cannot be locked is left as it is.
    void sweep_unheld() const;

    // An object without a name: shared memory of this process only, zero-filled.
    static std::expected<std::shared_ptr<SharedObject>, std::uint32_t> create_unnamed(ObjectKind kind,
                                                                                      std::size_t state_size,
                                                                                      StateInit const& init);

  private:
    // Takes a reference to the live object in `fd` (which it owns from here on). Called under the namespace
    // lock.
    static std::expected<std::shared_ptr<SharedObject>, std::uint32_t> attach(
        std::filesystem::path const& dir, std::filesystem::path const& file, int fd, ObjectKind kind,
        std::u16string_view name);

    std::filesystem::path dir_;
};

// The file name of an object: letters, digits, '-' and '_' stay, every other UTF-16 unit becomes "%XXXX",
// behind the prefix "o-"; a name that would not fit a file name becomes "h-" and a hash of it (the full name
// is kept in the object's header and checked). Never contains '/' and never starts with '.'.
std::string object_file_name(std::u16string_view name);

// The namespace of the default scene: one per user, <runtime dir>/norv-sim-<uid>/default with the runtime dir
// /dev/shm (the temporary directory where there is none), created mode 0700. The variable NORV_SIM_DESKTOP
// puts it under another name beside "default", so that separate test runs of one user each get a desktop of
// their own; the name is 1 to 64 letters, digits, '-' and '_', not starting with "scene-" (anything else
// gives no namespace). Empty when the per-user directory cannot be made private (it exists and belongs to
// another user, or is not a directory).
std::filesystem::path default_namespace_dir();

// The default scene's name within the per-user directory, from the value of NORV_SIM_DESKTOP (null: unset);
// empty when the value is not a valid name.
std::string default_namespace_name(char const* desktop_variable);

// A new, empty namespace for a test scene: <runtime dir>/norv-sim-<uid>/scene-<pid>-XXXXXX, unique per call.
// The caller owns it and removes it when the scene ends (ScopedNamespaceDir does that); processes still
// holding objects of a removed namespace keep them working, but nothing new can be created there. Scene
// directories whose creating process no longer exists are swept away by the next call. Empty on failure.
std::filesystem::path fresh_namespace_dir();

// Owns a fresh namespace directory and removes it, with everything in it, when destroyed.
class ScopedNamespaceDir {
  public:
    ScopedNamespaceDir() : path_(fresh_namespace_dir()) {}
    ~ScopedNamespaceDir();
    ScopedNamespaceDir(ScopedNamespaceDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScopedNamespaceDir& operator=(ScopedNamespaceDir&& other) noexcept;
    ScopedNamespaceDir(ScopedNamespaceDir const&) = delete;
    ScopedNamespaceDir& operator=(ScopedNamespaceDir const&) = delete;

    std::filesystem::path const& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace norv::sim
