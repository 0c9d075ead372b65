// Kernel objects: named events, waits and handles (CreateEventW, OpenEventW, SetEvent, WaitForSingleObject,
// CloseHandle). Failures set the thread's last error as the system does.
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

inline constexpr std::uint32_t infinite = 0xFFFFFFFF;
inline constexpr std::uint32_t wait_object_0 = 0x00000000;
inline constexpr std::uint32_t wait_abandoned = 0x00000080;
inline constexpr std::uint32_t wait_timeout = 0x00000102;
inline constexpr std::uint32_t wait_failed = 0xFFFFFFFF;

inline constexpr std::uint32_t synchronize = 0x00100000;
inline constexpr std::uint32_t event_modify_state = 0x0002;
inline constexpr std::uint32_t event_all_access = 0x001F0003;

struct SecurityAttributes {
    std::uint32_t nLength;
    void* lpSecurityDescriptor;
    std::int32_t bInheritHandle;
};

class KernelObjects {
  public:
    virtual ~KernelObjects() = default;
    // Returns the handle, or null with the last error set. An existing event of that name is opened and the
    // last error is ERROR_ALREADY_EXISTS; a new one leaves it at ERROR_SUCCESS.
    virtual Handle CreateEventW(SecurityAttributes const* eventAttributes, std::int32_t manualReset,
                                std::int32_t initialState, char16_t const* name) = 0;
    virtual Handle OpenEventW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                              char16_t const* name) = 0;
    virtual std::int32_t SetEvent(Handle event) = 0;
    virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
    virtual std::int32_t CloseHandle(Handle object) = 0;
};

}  // namespace norv::platform
