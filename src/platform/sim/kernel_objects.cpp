/*
 * Implements simulated events, mutexes and file mappings behind Win32-style calls, keeping each
 * object's state in a SharedObject that either comes from the ObjectNamespace (named) or is
 * created on its own (unnamed). Each call first takes any fault planned for it and then reports
 * its outcome through the thread's last error. A per-instance table maps handles to an object
 * reference plus the access the handle was given, and a separate table records the views that
 * MapViewOfFile has mapped. Waits on events run futexes directly on the shared state word, so
 * threads and processes that share an object wake one another.
 */
#include "platform/sim/kernel_objects.hpp"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/security.hpp"
#include "platform/sim/windows.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;
using platform::Handle;

// Auto-reset events pack the banked releases into the low 16 bits of the word and the number of
// registered waiters into the high 16 bits.
inline constexpr std::uint32_t releases_mask = 0xFFFF;
// Adding or subtracting this changes the waiter count by one without touching the releases.
inline constexpr std::uint32_t one_waiter = 0x10000;
// The waiter count is capped below the top of its 16 bits; a wait that would exceed it fails
// instead of overflowing.
inline constexpr std::uint32_t max_waiters = 0x7FFF;

// Last-error codes set by UnmapViewOfFile, MapViewOfFile and descriptor_of, in that order.
inline constexpr std::uint32_t error_invalid_address = 487;
inline constexpr std::uint32_t error_mapped_alignment = 1132;
inline constexpr std::uint32_t error_invalid_security_descr = 1338;

// Larger mappings than this are refused as the system refuses more than it can commit.
inline constexpr std::uint64_t max_mapping_size = std::uint64_t{1} << 44;

// The event word lives in memory shared between processes, so its atomic operations must not fall
// back to a lock that is private to one process.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// The shared state of a file mapping: this record on a page of its own, then the mapped memory, so that
// views (which mmap the object file) start at a page boundary.
struct MappingState {
    // Either page_readonly or page_readwrite; MapViewOfFile refuses write views unless it is
    // page_readwrite.
    std::uint32_t protect;
    // Written as 0 at creation.
    std::uint32_t reserved;
    // The mapping's size in bytes, which every view's offset and length are checked against.
    std::uint64_t size;
};

// The page size is queried once and never taken below 4096. With 4096-byte pages, the header fills
// bytes 0–4095 of the state and the mapped memory begins at 4096.
std::size_t mapping_header_size() {
    static std::size_t const size = [] {
        long const value = ::sysconf(_SC_PAGESIZE);
        return value >= 4096 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

// The header is copied out with memcpy rather than read in place through a cast pointer into the
// byte buffer.
MappingState mapping_state(SharedObject const& object) {
    MappingState state{};
    std::memcpy(&state, object.state().data(), sizeof state);
    return state;
}

// The SDDL of the descriptor in `attributes` (nullopt without one), or ERROR_INVALID_SECURITY_DESCR for a
// pointer that is not a live descriptor of SimSecurity.
std::expected<std::optional<std::string>, std::uint32_t> descriptor_of(
    platform::SecurityAttributes const* attributes) {
    // No attributes, or no descriptor in them, counts as success with nullopt, so a named object
    // records no SDDL.
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return std::optional<std::string>{};
    }
    auto sddl = descriptor_sddl(attributes->lpSecurityDescriptor);
    if (!sddl) {
        return std::unexpected(error_invalid_security_descr);
    }
    return sddl;
}

// Returns the EventState in place in the shared state, so its changes are visible to every handle
// and process that holds the same object.
EventState& event_state(SharedObject const& object) {
    return *reinterpret_cast<EventState*>(object.state().data());
}

// Futexes on shared mappings (no FUTEX_PRIVATE_FLAG): waiters and wakers may be different processes.
long futex_wait(std::uint32_t* word, std::uint32_t expected, timespec const* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so retries need no recomputation.
    return ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// set_event passes INT_MAX for manual-reset events, to wake every sleeper, and 1 for auto-reset
// events.
void futex_wake(std::uint32_t* word, int count) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// For example, now = 5 s + 900,000,000 ns and milliseconds = 1500 gives nanoseconds = 900,000,000
// + 500,000,000 = 1,400,000,000, so tv_sec = 5 + 1 + 1 = 7 and tv_nsec = 400,000,000.
timespec deadline_after(std::uint32_t milliseconds) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = now.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000;
    timespec deadline{};
    deadline.tv_sec =
        now.tv_sec + static_cast<time_t>(milliseconds / 1000) + static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return deadline;
}

enum class Sleep { woken, timed_out, failed };

// Sleeps only if *word still equals expected. Spurious returns count as woken, so callers re-read
// the word and loop; because the deadline is absolute, looping never extends the wait.
Sleep sleep_while(std::uint32_t* word, std::uint32_t expected, timespec const* deadline) {
    if (futex_wait(word, expected, deadline) == 0) {
        return Sleep::woken;
    }
    switch (errno) {
        case EAGAIN:  // the word changed before we slept
        case EINTR:
            return Sleep::woken;
        case ETIMEDOUT:
            return Sleep::timed_out;
        default:
            return Sleep::failed;
    }
}

// Sets the error and returns wait_failed, so a failed wait's error can be set and returned in one
// expression.
std::uint32_t fail_wait(std::uint32_t code) {
    set_last_error(code);
    return platform::wait_failed;
}

// Any non-zero word means signalled, and waiting never clears it. A timeout of 0 polls once and
// never sleeps.
std::uint32_t wait_manual_reset(std::uint32_t& raw, std::uint32_t milliseconds, timespec const* deadline) {
    std::atomic_ref<std::uint32_t> word(raw);
    for (;;) {
        std::uint32_t const current = word.load();
        if (current != 0) {
            return platform::wait_object_0;
        }
        if (milliseconds == 0) {
            return platform::wait_timeout;
        }
        switch (sleep_while(&raw, current, deadline)) {
            case Sleep::woken:
                break;
            case Sleep::timed_out:
                // Checking again after a timeout turns a SetEvent that raced the deadline into
                // success rather than a timeout.
                return word.load() != 0 ? platform::wait_object_0 : platform::wait_timeout;
            case Sleep::failed:
                return fail_wait(ec::gen_failure);
        }
    }
}

// Returns only after taking exactly one release. With a timeout of 0 it never registers as a
// waiter, so it never sleeps.
std::uint32_t wait_auto_reset(std::uint32_t& raw, std::uint32_t milliseconds, timespec const* deadline) {
    std::atomic_ref<std::uint32_t> word(raw);
    std::uint32_t current = word.load();
    // Take a release if there is one; otherwise register as a waiter, so that SetEvent may bank a release for
    // us, and sleep until one appears.
    bool registered = false;
    for (;;) {
        if ((current & releases_mask) != 0) {
            // A registered waiter drops its release and its waiter count in one CAS. For example,
            // 0x00020001 (2 waiters, 1 release) becomes 0x00010000.
            std::uint32_t const next = current - 1 - (registered ? one_waiter : 0);
            if (word.compare_exchange_weak(current, next)) {
                return platform::wait_object_0;
            }
            // A failed compare_exchange_weak has reloaded current, so the loop starts again from
            // the fresh word.
            continue;
        }
        if (!registered) {
            if (milliseconds == 0) {
                return platform::wait_timeout;
            }
            if ((current >> 16) >= max_waiters) {
                return fail_wait(ec::not_enough_memory);
            }
            if (!word.compare_exchange_weak(current, current + one_waiter)) {
                continue;
            }
            // current must match what was stored, so that futex_wait sleeps only while nothing has
            // changed; a SetEvent in between alters the word and the futex returns at once.
            current += one_waiter;
            registered = true;
        }
        Sleep const slept = sleep_while(&raw, current, deadline);
        // After every wake the word is read again, and registered stays true, so the
        // release-taking path also removes this waiter.
        current = word.load();
        if (slept == Sleep::woken) {
            continue;
        }
        // Leaving: a release that arrived meanwhile is still ours to take.
        for (;;) {
            // The release may have been banked while counting this waiter, so taking it succeeds
            // instead of leaving it stranded.
            if ((current & releases_mask) != 0) {
                if (word.compare_exchange_weak(current, current - 1 - one_waiter)) {
                    return platform::wait_object_0;
                }
            } else if (word.compare_exchange_weak(current, current - one_waiter)) {
                return slept == Sleep::timed_out ? platform::wait_timeout : fail_wait(ec::gen_failure);
            }
        }
    }
}

// Manual-reset events store 1 and wake everyone. Auto-reset events bank one more release unless
// releases already exceed waiters, so at most waiters + 1 are ever banked: with no waiters, a
// second SetEvent finds 1 > 0 and does nothing.
void set_event(EventState& state) {
    std::atomic_ref<std::uint32_t> word(state.word);
    if (state.manual_reset != 0) {
        word.store(1);
        futex_wake(&state.word, INT_MAX);
        return;
    }
    std::uint32_t current = word.load();
    for (;;) {
        std::uint32_t const releases = current & releases_mask;
        std::uint32_t const waiters = current >> 16;
        if (releases > waiters) {
            return;  // signalled already, with a release for every waiter
        }
        if (word.compare_exchange_weak(current, current + 1)) {
            futex_wake(&state.word, 1);
            return;
        }
    }
}

// A null name becomes empty, which create_object treats as an unnamed object and open_object
// rejects.
std::u16string_view name_of(char16_t const* name) {
    return name == nullptr ? std::u16string_view{} : name;
}

}  // namespace

SimKernelObjects::SimKernelObjects(std::filesystem::path namespace_dir, Faults& faults)
    : namespace_(std::move(namespace_dir)), faults_(faults) {}

// Swapping both tables into locals under the lock lets the munmap calls and the release of object
// references happen after mutex_ is free.
SimKernelObjects::~SimKernelObjects() {
    std::unordered_map<std::uintptr_t, Entry> open;
    std::unordered_map<std::uintptr_t, View> mapped;
    {
        std::lock_guard lock(mutex_);
        open.swap(handles_);
        mapped.swap(views_);
    }
    for (auto const& [base, view] : mapped) {
        ::munmap(reinterpret_cast<void*>(base), view.length);
    }
    // Dropping the references here takes the namespace lock; never under mutex_.
}

std::size_t SimKernelObjects::handle_count() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

std::size_t SimKernelObjects::view_count() const {
    std::lock_guard lock(mutex_);
    return views_.size();
}

// Returns nullopt both for a name never recorded and for a name recorded without a descriptor.
std::optional<std::string> SimKernelObjects::sddl_of(std::u16string const& name) const {
    std::lock_guard lock(mutex_);
    auto const it = sddl_by_name_.find(name);
    if (it == sddl_by_name_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Overwrites any earlier entry for the name.
void SimKernelObjects::record_sddl(std::u16string_view name, std::optional<std::string> sddl) {
    std::lock_guard lock(mutex_);
    sddl_by_name_[std::u16string(name)] = std::move(sddl);
}

// Handle values step by 4 from next_handle_ and are never reused by this instance. Each call adds
// its own entry, so two handles to one object each carry their own reference and access mask.
Handle SimKernelObjects::add_handle(std::shared_ptr<SharedObject> object, std::uint32_t access) {
    std::lock_guard lock(mutex_);
    std::uintptr_t const value = next_handle_;
    next_handle_ += 4;
    handles_.emplace(value, Entry{std::move(object), access});
    return reinterpret_cast<Handle>(value);
}

// Returns a copy, so the caller's shared_ptr keeps the object alive after the lock is released.
std::optional<SimKernelObjects::Entry> SimKernelObjects::find_handle(Handle handle) {
    std::lock_guard lock(mutex_);
    auto const it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The descriptor is validated before anything is created, so a bad descriptor leaves no object
// behind. SDDL is recorded only for a newly created named object, so a later create of the same
// name keeps the first creator's descriptor. It still returns a handle, with ERROR_ALREADY_EXISTS
// as the last error.
Handle SimKernelObjects::create_object(ObjectKind kind, std::u16string_view name, std::size_t state_size,
                                       StateInit const& init, platform::SecurityAttributes const* attributes,
                                       std::uint32_t access) {
    auto sddl = descriptor_of(attributes);
    if (!sddl) {
        set_last_error(sddl.error());
        return nullptr;
    }
    if (name.empty()) {
        auto object = ObjectNamespace::create_unnamed(kind, state_size, init);
        if (!object) {
            set_last_error(object.error());
            return nullptr;
        }
        Handle const handle = add_handle(std::move(*object), access);
        set_last_error(ec::success);
        return handle;
    }
    auto created = namespace_.create(kind, name, state_size, init);
    if (!created) {
        set_last_error(created.error());
        return nullptr;
    }
    if (!created->already_existed) {
        record_sddl(name, std::move(*sddl));
    }
    Handle const handle = add_handle(std::move(created->object), access);
    set_last_error(created->already_existed ? ec::already_exists : ec::success);
    return handle;
}

// The handle gets exactly the requested access; SetEvent, WaitForSingleObject and MapViewOfFile
// check it later.
Handle SimKernelObjects::open_object(ObjectKind kind, std::u16string_view name, std::uint32_t access) {
    if (name.empty()) {
        set_last_error(ec::invalid_parameter);
        return nullptr;
    }
    auto opened = namespace_.open(kind, name);
    if (!opened) {
        set_last_error(opened.error());
        return nullptr;
    }
    return add_handle(std::move(*opened), access);
}

// For an auto-reset event, an initial word of 1 is one banked release with no waiters, the same
// state a SetEvent would leave.
Handle SimKernelObjects::CreateEventW(platform::SecurityAttributes const* eventAttributes,
                                      std::int32_t manualReset, std::int32_t initialState,
                                      char16_t const* name) {
    if (auto const code = faults_.take(Call::CreateEventW)) {
        set_last_error(*code);
        return nullptr;
    }
    auto const init = [&](std::span<std::byte> state) {
        auto& event = *reinterpret_cast<EventState*>(state.data());
        event.word = initialState != 0 ? 1 : 0;
        event.manual_reset = manualReset != 0 ? 1 : 0;
    };
    return create_object(ObjectKind::event, name_of(name), sizeof(EventState), init, eventAttributes,
                         platform::event_all_access);
}

Handle SimKernelObjects::OpenEventW(std::uint32_t desiredAccess, std::int32_t /*inheritHandle*/,
                                    char16_t const* name) {
    if (auto const code = faults_.take(Call::OpenEventW)) {
        set_last_error(*code);
        return nullptr;
    }
    return open_object(ObjectKind::event, name_of(name), desiredAccess);
}

// Requires event_modify_state on the handle. A handle opened with only synchronize can wait on the
// event but gets ERROR_ACCESS_DENIED here.
std::int32_t SimKernelObjects::SetEvent(Handle event) {
    if (auto const code = faults_.take(Call::SetEvent)) {
        set_last_error(*code);
        return 0;
    }
    auto const entry = find_handle(event);
    if (!entry || entry->object->kind() != ObjectKind::event) {
        set_last_error(ec::invalid_handle);
        return 0;
    }
    if ((entry->access & platform::event_modify_state) == 0) {
        set_last_error(ec::access_denied);
        return 0;
    }
    set_event(event_state(*entry->object));
    return 1;
}

// Every wait is recorded, failures included, in a history that keeps only the latest kept_waits
// entries. wait_count_ counts every wait ever made, so wait_for_waits still works after old
// records are dropped. Waiters are notified after the lock is released.
std::uint32_t SimKernelObjects::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
    std::uint32_t const result = wait_for_single_object(handle, milliseconds);
    {
        std::lock_guard lock(waits_mutex_);
        if (waits_.size() == kept_waits) {
            waits_.pop_front();
        }
        waits_.push_back(WaitRecord{handle, milliseconds, result});
        ++wait_count_;
    }
    waited_.notify_all();
    return result;
}

std::vector<WaitRecord> SimKernelObjects::waits() const {
    std::lock_guard lock(waits_mutex_);
    return {waits_.begin(), waits_.end()};
}

// count is the total number of waits since construction, not the number of new ones.
bool SimKernelObjects::wait_for_waits(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(waits_mutex_);
    return waited_.wait_for(lock, timeout, [&] { return wait_count_ >= count; });
}

// Only event handles can be waited on here; a mutex or mapping handle fails with
// ERROR_INVALID_HANDLE.
std::uint32_t SimKernelObjects::wait_for_single_object(Handle handle, std::uint32_t milliseconds) {
    if (auto const code = faults_.take(Call::WaitForSingleObject)) {
        return fail_wait(*code);
    }
    // The entry keeps the object mapped for the whole wait, even if another thread closes the handle.
    auto const entry = find_handle(handle);
    if (!entry || entry->object->kind() != ObjectKind::event) {
        return fail_wait(ec::invalid_handle);
    }
    if ((entry->access & platform::synchronize) == 0) {
        return fail_wait(ec::access_denied);
    }
    std::optional<timespec> deadline;
    // infinite gets no deadline, and the null pointer makes the futex sleep without a time limit.
    if (milliseconds != platform::infinite) {
        deadline = deadline_after(milliseconds);
    }
    timespec const* const until = deadline ? &*deadline : nullptr;
    EventState& state = event_state(*entry->object);
    if (state.manual_reset != 0) {
        return wait_manual_reset(state.word, milliseconds, until);
    }
    return wait_auto_reset(state.word, milliseconds, until);
}

// With initialOwner, the state records the calling process and thread as owner with a recursion
// count of 1.
Handle SimKernelObjects::CreateMutexW(platform::SecurityAttributes const* mutexAttributes,
                                      std::int32_t initialOwner, char16_t const* name) {
    if (auto const code = faults_.take(Call::CreateMutexW)) {
        set_last_error(*code);
        return nullptr;
    }
    auto const init = [&](std::span<std::byte> state) {
        auto& mutex = *reinterpret_cast<MutexState*>(state.data());
        if (initialOwner != 0) {
            mutex.owner_process = SimWindows::current_process_id();
            mutex.owner_thread = SimWindows::current_thread_id();
            mutex.recursion = 1;
        }
    };
    return create_object(ObjectKind::mutex, name_of(name), sizeof(MutexState), init, mutexAttributes,
                         platform::mutex_all_access);
}

// Only page-file-backed mappings are accepted. The state holds a one-page header followed by the
// mapping's bytes.
Handle SimKernelObjects::CreateFileMappingW(Handle file, platform::SecurityAttributes const* attributes,
                                            std::uint32_t protect, std::uint32_t maximumSizeHigh,
                                            std::uint32_t maximumSizeLow, char16_t const* name) {
    if (auto const code = faults_.take(Call::CreateFileMappingW)) {
        set_last_error(*code);
        return nullptr;
    }
    if (file != platform::invalid_handle_value) {
        set_last_error(ec::invalid_handle);  // no files in this model: page-file-backed memory only
        return nullptr;
    }
    // For example, high 1 and low 0 give 4 GiB.
    std::uint64_t const size = std::uint64_t{maximumSizeHigh} << 32 | maximumSizeLow;
    if ((protect != platform::page_readonly && protect != platform::page_readwrite) || size == 0) {
        set_last_error(ec::invalid_parameter);
        return nullptr;
    }
    if (size > max_mapping_size) {
        set_last_error(ec::not_enough_memory);
        return nullptr;
    }
    auto const init = [&](std::span<std::byte> state) {
        MappingState const header{protect, 0, size};
        std::memcpy(state.data(), &header, sizeof header);
    };
    std::size_t const state_size = mapping_header_size() + static_cast<std::size_t>(size);
    return create_object(ObjectKind::file_mapping, name_of(name), state_size, init, attributes,
                         platform::file_map_all_access);
}

Handle SimKernelObjects::OpenFileMappingW(std::uint32_t desiredAccess, std::int32_t /*inheritHandle*/,
                                          char16_t const* name) {
    if (auto const code = faults_.take(Call::OpenFileMappingW)) {
        set_last_error(*code);
        return nullptr;
    }
    return open_object(ObjectKind::file_mapping, name_of(name), desiredAccess);
}

// A write view needs file_map_write on the handle and a page_readwrite mapping; a read-only view
// needs file_map_read. The offset must be a multiple of allocation_granularity.
void* SimKernelObjects::MapViewOfFile(Handle fileMappingObject, std::uint32_t desiredAccess,
                                      std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                                      std::size_t numberOfBytesToMap) {
    if (auto const code = faults_.take(Call::MapViewOfFile)) {
        set_last_error(*code);
        return nullptr;
    }
    auto const entry = find_handle(fileMappingObject);
    if (!entry || entry->object->kind() != ObjectKind::file_mapping) {
        set_last_error(ec::invalid_handle);
        return nullptr;
    }
    bool const write = (desiredAccess & platform::file_map_write) != 0;
    if (!write && (desiredAccess & platform::file_map_read) == 0) {
        set_last_error(ec::invalid_parameter);
        return nullptr;
    }
    MappingState const state = mapping_state(*entry->object);
    std::uint32_t const needed = write ? platform::file_map_write : platform::file_map_read;
    if ((entry->access & needed) == 0 || (write && state.protect != platform::page_readwrite)) {
        set_last_error(ec::access_denied);
        return nullptr;
    }
    std::uint64_t const offset = std::uint64_t{fileOffsetHigh} << 32 | fileOffsetLow;
    if (offset % allocation_granularity != 0) {
        set_last_error(error_mapped_alignment);
        return nullptr;
    }
    // A view that does not fit the mapping is refused as the system refuses it (an invalid view size).
    if (offset >= state.size || numberOfBytesToMap > state.size - offset) {
        set_last_error(ec::access_denied);
        return nullptr;
    }
    std::size_t const length =
        numberOfBytesToMap == 0 ? static_cast<std::size_t>(state.size - offset) : numberOfBytesToMap;
    // The view skips the header page to reach the mapping's bytes, which keeps its file offset on
    // the page boundary that mmap needs.
    off_t const file_offset =
        static_cast<off_t>(entry->object->state_offset() + mapping_header_size() + offset);
    void* const base = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                              entry->object->fd(), file_offset);
    if (base == MAP_FAILED) {
        set_last_error(ec::not_enough_memory);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Keyed by base address; only this exact address can later be passed to UnmapViewOfFile.
    views_.emplace(reinterpret_cast<std::uintptr_t>(base), View{length});
    return base;
}

// An address inside a view, rather than its base, fails with ERROR_INVALID_ADDRESS.
std::int32_t SimKernelObjects::UnmapViewOfFile(void const* baseAddress) {
    if (auto const code = faults_.take(Call::UnmapViewOfFile)) {
        set_last_error(*code);
        return 0;
    }
    std::lock_guard lock(mutex_);
    auto const it = views_.find(reinterpret_cast<std::uintptr_t>(baseAddress));
    if (it == views_.end()) {
        set_last_error(error_invalid_address);
        return 0;
    }
    ::munmap(const_cast<void*>(baseAddress), it->second.length);
    views_.erase(it);
    return 1;
}

// Closing a handle leaves any views mapped through it in place, since views_ is tracked separately
// from handles_.
std::int32_t SimKernelObjects::CloseHandle(Handle object) {
    if (auto const code = faults_.take(Call::CloseHandle)) {
        set_last_error(*code);
        return 0;
    }
    std::shared_ptr<SharedObject> closing;
    {
        std::lock_guard lock(mutex_);
        auto const it = handles_.find(reinterpret_cast<std::uintptr_t>(object));
        if (it == handles_.end()) {
            set_last_error(ec::invalid_handle);
            return 0;
        }
        closing = std::move(it->second.object);
        handles_.erase(it);
    }
    // The reference goes here, outside mutex_ (dropping it takes the namespace lock).
    return 1;
}

}  // namespace norv::sim
