// The simulated desktop's kernel objects: events, mutexes and page-file-backed file mappings shared between
// the processes of a scene through the scene's object namespace (see named_objects.hpp), handles and views
// per instance as a process's handle table and address space.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/kernel_objects.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/named_objects.hpp"

namespace norv::sim {

// The granularity of view offsets, as the system's allocation granularity.
inline constexpr std::uint64_t allocation_granularity = 0x10000;

// One WaitForSingleObject of a process as it returned: the handle and time-out it was given, and its result.
struct WaitRecord {
    platform::Handle handle = nullptr;
    std::uint32_t milliseconds = 0;
    std::uint32_t result = 0;
    friend bool operator==(WaitRecord const&, WaitRecord const&) = default;
};

// The shared state of a mutex: the process and thread that own it (0 when none does), and how often.
struct MutexState {
    std::uint32_t owner_process;
    std::uint32_t owner_thread;
    std::uint32_t recursion;
};

// The shared state of an event.
struct EventState {
    // Auto-reset: (waiters << 16) | releases, where releases is how many waits the event will still satisfy
    // (at most one more than the waiters, so that a SetEvent while threads wait releases exactly one of them
    // and one while none waits leaves the event signalled). Manual-reset: 1 when signalled, 0 when not.
    // Waits sleep on this word with a futex shared between processes. A process killed in the middle of an
    // auto-reset wait stays counted as a waiter while the event lives, so the event may then bank one more
    // release than Windows would.
    std::uint32_t word;
    std::uint32_t manual_reset;
};

class SimKernelObjects final : public platform::KernelObjects {
  public:
    // Named objects live in `namespace_dir`, which the scene provides (default_namespace_dir(),
    // fresh_namespace_dir()); every call first consults `faults`.
    SimKernelObjects(std::filesystem::path namespace_dir, Faults& faults);
    // Closes every handle still open.
    ~SimKernelObjects() override;
    SimKernelObjects(SimKernelObjects const&) = delete;
    SimKernelObjects& operator=(SimKernelObjects const&) = delete;

    // A null or empty name makes an event of this process only. A security descriptor in the attributes must
    // be one that SimSecurity made (ERROR_INVALID_SECURITY_DESCR otherwise); its access rules are not
    // enforced, only recorded (see sddl_of).
    platform::Handle CreateEventW(platform::SecurityAttributes const* eventAttributes,
                                  std::int32_t manualReset, std::int32_t initialState,
                                  char16_t const* name) override;
    // The handle has exactly `desiredAccess`: SetEvent needs EVENT_MODIFY_STATE, waits need SYNCHRONIZE
    // (ERROR_ACCESS_DENIED otherwise).
    platform::Handle OpenEventW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                                char16_t const* name) override;
    std::int32_t SetEvent(platform::Handle event) override;
    // Timed waits use real time. Every call is recorded when it returns (see waits()).
    std::uint32_t WaitForSingleObject(platform::Handle handle, std::uint32_t milliseconds) override;
    // A null or empty name makes a mutex of this process only. The creating thread owns a new mutex when
    // `initialOwner` is nonzero; ownership is recorded, not enforced, and waits on a mutex are not modelled
    // (WaitForSingleObject takes events only). Attributes as for CreateEventW.
    platform::Handle CreateMutexW(platform::SecurityAttributes const* mutexAttributes,
                                  std::int32_t initialOwner, char16_t const* name) override;
    // Page-file-backed only (`file` must be INVALID_HANDLE_VALUE, else ERROR_INVALID_HANDLE); PAGE_READONLY
    // or PAGE_READWRITE; a size of 0 is ERROR_INVALID_PARAMETER. The memory is zero-filled. A null or empty
    // name makes a mapping of this process only. The handle has every access (FILE_MAP_ALL_ACCESS).
    platform::Handle CreateFileMappingW(platform::Handle file, platform::SecurityAttributes const* attributes,
                                        std::uint32_t protect, std::uint32_t maximumSizeHigh,
                                        std::uint32_t maximumSizeLow, char16_t const* name) override;
    // The handle has exactly `desiredAccess`: write views need FILE_MAP_WRITE, read views FILE_MAP_READ.
    platform::Handle OpenFileMappingW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                                      char16_t const* name) override;
    // FILE_MAP_WRITE maps for reading and writing, FILE_MAP_READ for reading only (writing through such a
    // view faults). The offset must be a multiple of allocation_granularity (ERROR_MAPPED_ALIGNMENT); the
    // view must lie inside the mapping (ERROR_ACCESS_DENIED otherwise), 0 bytes meaning up to its end. A
    // view keeps the mapping's memory, not its name: when the last handle of the mapping in any process has
    // closed, the name is free, and a create of that name makes a new mapping while the view still reaches
    // the old memory.
    void* MapViewOfFile(platform::Handle fileMappingObject, std::uint32_t desiredAccess,
                        std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                        std::size_t numberOfBytesToMap) override;
    // `baseAddress` must be the start of a view of this process (ERROR_INVALID_ADDRESS otherwise).
    std::int32_t UnmapViewOfFile(void const* baseAddress) override;
    std::int32_t CloseHandle(platform::Handle object) override;

    std::filesystem::path const& namespace_dir() const { return namespace_.dir(); }

    // Handles open in this process, of every kind.
    std::size_t handle_count() const;
    // Views mapped in this process and not yet unmapped.
    std::size_t view_count() const;
    // The SDDL text of the security descriptor that this process last created the named object `name` with
    // (a creation that opened an existing object does not count); nullopt when it never created one of that
    // name, or created it without a descriptor.
    std::optional<std::string> sddl_of(std::u16string const& name) const;

    // The waits of this process that have returned, oldest first: the last `kept_waits` of them (a loop that
    // waits in short slices would otherwise fill the memory of a long-running program).
    static constexpr std::size_t kept_waits = 4096;
    std::vector<WaitRecord> waits() const;
    // Waits until `count` waits in all have returned in this process; false when `timeout` passes first.
    bool wait_for_waits(std::uint64_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Entry {
        std::shared_ptr<SharedObject> object;
        std::uint32_t access = 0;
    };
    // The mapping itself keeps the memory; a view is no reference to the object.
    struct View {
        std::size_t length = 0;
    };

    std::uint32_t wait_for_single_object(platform::Handle handle, std::uint32_t milliseconds);
    platform::Handle add_handle(std::shared_ptr<SharedObject> object, std::uint32_t access);
    // A new named (or, without a name, unnamed) object, or the live one of that name with
    // ERROR_ALREADY_EXISTS; the handle gets `access`. A security descriptor that `attributes` gives is
    // checked first, and kept for a new named object.
    platform::Handle create_object(ObjectKind kind, std::u16string_view name, std::size_t state_size,
                                   StateInit const& init, platform::SecurityAttributes const* attributes,
                                   std::uint32_t access);
    platform::Handle open_object(ObjectKind kind, std::u16string_view name, std::uint32_t access);
    std::optional<Entry> find_handle(platform::Handle handle);
    void record_sddl(std::u16string_view name, std::optional<std::string> sddl);

    ObjectNamespace namespace_;
    Faults& faults_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, Entry> handles_;
    std::unordered_map<std::uintptr_t, View> views_;
    std::unordered_map<std::u16string, std::optional<std::string>> sddl_by_name_;
    std::uintptr_t next_handle_ = 4;

    mutable std::mutex waits_mutex_;
    mutable std::condition_variable waited_;
    std::deque<WaitRecord> waits_;
    std::uint64_t wait_count_ = 0;
};

}  // namespace norv::sim
