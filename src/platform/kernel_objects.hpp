// Kernel objects: named events and mutexes, page-file-backed file mappings with their views, waits and
// handles (CreateEventW, OpenEventW, SetEvent, WaitForSingleObject, CreateMutexW, CreateFileMappingW,
// OpenFileMappingW, MapViewOfFile, UnmapViewOfFile, CloseHandle). Failures set the thread's last error as the
// system does.
#pragma once

#include <cstddef>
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
inline constexpr std::uint32_t mutex_all_access = 0x001F0001;

inline constexpr std::uint32_t page_readonly = 0x02;
inline constexpr std::uint32_t page_readwrite = 0x04;
inline constexpr std::uint32_t file_map_write = 0x0002;
inline constexpr std::uint32_t file_map_read = 0x0004;
inline constexpr std::uint32_t file_map_all_access = 0x000F001F;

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
    // Like CreateEventW, an existing mutex of that name is opened with ERROR_ALREADY_EXISTS (its ownership is
    // then not taken).
    virtual Handle CreateMutexW(SecurityAttributes const* mutexAttributes, std::int32_t initialOwner,
                                char16_t const* name) = 0;
    // `file` is INVALID_HANDLE_VALUE for memory backed by the page file (the only kind the program makes).
    // Like CreateEventW, an existing mapping of that name is opened with ERROR_ALREADY_EXISTS.
    virtual Handle CreateFileMappingW(Handle file, SecurityAttributes const* attributes,
                                      std::uint32_t protect, std::uint32_t maximumSizeHigh,
                                      std::uint32_t maximumSizeLow, char16_t const* name) = 0;
    virtual Handle OpenFileMappingW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                                    char16_t const* name) = 0;
    // Null with the last error set on failure. A view outlives the handle it was mapped from.
    virtual void* MapViewOfFile(Handle fileMappingObject, std::uint32_t desiredAccess,
                                std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                                std::size_t numberOfBytesToMap) = 0;
    virtual std::int32_t UnmapViewOfFile(void const* baseAddress) = 0;
    virtual std::int32_t CloseHandle(Handle object) = 0;
};

}  // namespace norv::platform
