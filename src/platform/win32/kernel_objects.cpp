// Kernel objects: events, mutexes, page-file-backed file mappings and their views, waits and handles.
#include <windows.h>

#include <cstddef>

#include "platform/kernel_objects.hpp"
#include "platform/win32/facilities.hpp"
#include "platform/win32/precise_timing.hpp"

namespace norv::platform::win32 {

namespace {

// SecurityAttributes must match SECURITY_ATTRIBUTES in size, alignment and field offsets, because
// system_attributes reinterprets one as the other.
static_assert(sizeof(SecurityAttributes) == sizeof(SECURITY_ATTRIBUTES));
static_assert(alignof(SecurityAttributes) == alignof(SECURITY_ATTRIBUTES));
static_assert(offsetof(SecurityAttributes, nLength) == offsetof(SECURITY_ATTRIBUTES, nLength));
static_assert(offsetof(SecurityAttributes, lpSecurityDescriptor) ==
              offsetof(SECURITY_ATTRIBUTES, lpSecurityDescriptor));
static_assert(offsetof(SecurityAttributes, bInheritHandle) == offsetof(SECURITY_ATTRIBUTES, bInheritHandle));

// The wait results, access rights and page protections must equal the system's. Results of
// WaitForSingleObject can then be compared with the project's names, and rights pass through
// unchanged.
static_assert(infinite == INFINITE);
static_assert(wait_object_0 == WAIT_OBJECT_0);
static_assert(wait_abandoned == WAIT_ABANDONED);
static_assert(wait_timeout == WAIT_TIMEOUT);
static_assert(wait_failed == WAIT_FAILED);
static_assert(synchronize == SYNCHRONIZE);
static_assert(event_modify_state == EVENT_MODIFY_STATE);
static_assert(event_all_access == EVENT_ALL_ACCESS);
static_assert(mutex_all_access == MUTEX_ALL_ACCESS);
static_assert(page_readonly == PAGE_READONLY);
static_assert(page_readwrite == PAGE_READWRITE);
static_assert(file_map_write == FILE_MAP_WRITE);
static_assert(file_map_read == FILE_MAP_READ);
static_assert(file_map_all_access == FILE_MAP_ALL_ACCESS);
// Handle values go to and come from the system calls with no cast, so the two types must be the
// same size.
static_assert(sizeof(Handle) == sizeof(HANDLE));

// char16_t and the system's wchar_t are both 16-bit UTF-16 units here, so only the pointer type
// changes. A null name stays null, which creates or opens an unnamed object.
LPCWSTR wide(char16_t const* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// The system does not write through the attributes.
SECURITY_ATTRIBUTES* system_attributes(SecurityAttributes const* attributes) {
    // A null pointer stays null, which the Create calls take as default security and a handle that
    // is not inherited.
    return const_cast<SECURITY_ATTRIBUTES*>(reinterpret_cast<SECURITY_ATTRIBUTES const*>(attributes));
}

class Win32KernelObjects final : public KernelObjects {
  public:
    Handle CreateEventW(SecurityAttributes const* eventAttributes, std::int32_t manualReset,
                        std::int32_t initialState, char16_t const* name) override {
        // manualReset and initialState go through as BOOL values, and any nonzero value counts as
        // true. The result is null when creation fails.
        return ::CreateEventW(system_attributes(eventAttributes), manualReset, initialState, wide(name));
    }

    Handle OpenEventW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                      char16_t const* name) override {
        return ::OpenEventW(desiredAccess, inheritHandle, wide(name));
    }

    std::int32_t SetEvent(Handle event) override { return ::SetEvent(event); }

    // A time-out of a few milliseconds (the frame wait's slices) lasts what it says, not a timer tick.
    std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        return precise_wait(handle, milliseconds);
    }

    Handle CreateMutexW(SecurityAttributes const* mutexAttributes, std::int32_t initialOwner,
                        char16_t const* name) override {
        return ::CreateMutexW(system_attributes(mutexAttributes), initialOwner, wide(name));
    }

    Handle CreateFileMappingW(Handle file, SecurityAttributes const* attributes, std::uint32_t protect,
                              std::uint32_t maximumSizeHigh, std::uint32_t maximumSizeLow,
                              char16_t const* name) override {
        // Passing INVALID_HANDLE_VALUE as file backs the mapping with the page file. The maximum
        // size is split into 32-bit halves: 5 GiB (0x140000000) is high 1, low 0x40000000.
        return ::CreateFileMappingW(file, system_attributes(attributes), protect, maximumSizeHigh,
                                    maximumSizeLow, wide(name));
    }

    Handle OpenFileMappingW(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                            char16_t const* name) override {
        return ::OpenFileMappingW(desiredAccess, inheritHandle, wide(name));
    }

    void* MapViewOfFile(Handle fileMappingObject, std::uint32_t desiredAccess, std::uint32_t fileOffsetHigh,
                        std::uint32_t fileOffsetLow, std::size_t numberOfBytesToMap) override {
        // The offset is split into halves like the mapping size, and it must be a multiple of the
        // system's allocation granularity. A numberOfBytesToMap of 0 maps from the offset to the
        // end of the mapping.
        return ::MapViewOfFile(fileMappingObject, desiredAccess, fileOffsetHigh, fileOffsetLow,
                               numberOfBytesToMap);
    }

    // baseAddress must be the exact pointer MapViewOfFile returned, not an address inside the
    // view.
    std::int32_t UnmapViewOfFile(void const* baseAddress) override { return ::UnmapViewOfFile(baseAddress); }

    std::int32_t CloseHandle(Handle object) override { return ::CloseHandle(object); }
};

}  // namespace

// One Win32KernelObjects is built on first use and shared by all callers for the life of the
// process.
KernelObjects& kernel_objects_facility() {
    static Win32KernelObjects instance;
    return instance;
}

}  // namespace norv::platform::win32
