// The simulated desktop's kernel objects: events shared between the processes of a scene through the scene's
// object namespace (see named_objects.hpp), handles per instance as a process's handle table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/kernel_objects.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/named_objects.hpp"

namespace norv::sim {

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

    // A null or empty name makes an event of this process only. The security attributes are not modelled.
    platform::Handle CreateEventW(platform::SecurityAttributes const* eventAttributes,
                                  std::int32_t manualReset, std::int32_t initialState,
                                  char16_t const* name) override;
    // The handle has exactly `desiredAccess`: SetEvent needs EVENT_MODIFY_STATE, waits need SYNCHRONIZE
    // (ERROR_ACCESS_DENIED otherwise).
    platform::Handle OpenEventW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                                char16_t const* name) override;
    std::int32_t SetEvent(platform::Handle event) override;
    // Timed waits use real time.
    std::uint32_t WaitForSingleObject(platform::Handle handle, std::uint32_t milliseconds) override;
    std::int32_t CloseHandle(platform::Handle object) override;

    std::filesystem::path const& namespace_dir() const { return namespace_.dir(); }

  private:
    struct Entry {
        std::shared_ptr<SharedObject> object;
        std::uint32_t access = 0;
    };

    platform::Handle add_handle(std::shared_ptr<SharedObject> object, std::uint32_t access);
    std::optional<Entry> find_handle(platform::Handle handle);

    ObjectNamespace namespace_;
    Faults& faults_;
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, Entry> handles_;
    std::uintptr_t next_handle_ = 4;
};

}  // namespace norv::sim
