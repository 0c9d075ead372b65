// Software devices, through the software-device API that cfgmgr32 exports; where it does not,
// SwDeviceCreate fails as an ordinary HRESULT.
#include <windows.h>

#include <cstddef>
#include <mutex>

#include "platform/software_devices.hpp"
#include "platform/win32/facilities.hpp"
#include "platform/win32/software_device_api.hpp"

namespace norv::platform::win32 {

namespace {

// Guid and SwDeviceCreateInfo must match the system's layouts, because SwDeviceCreate reinterprets
// the caller's structure as SW_DEVICE_CREATE_INFO.
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(offsetof(Guid, Data4) == offsetof(GUID, Data4));

static_assert(sizeof(SwDeviceCreateInfo) == sizeof(SW_DEVICE_CREATE_INFO));
static_assert(alignof(SwDeviceCreateInfo) == alignof(SW_DEVICE_CREATE_INFO));
static_assert(offsetof(SwDeviceCreateInfo, pszInstanceId) == offsetof(SW_DEVICE_CREATE_INFO, pszInstanceId));
static_assert(offsetof(SwDeviceCreateInfo, pszzHardwareIds) ==
              offsetof(SW_DEVICE_CREATE_INFO, pszzHardwareIds));
static_assert(offsetof(SwDeviceCreateInfo, pszzCompatibleIds) ==
              offsetof(SW_DEVICE_CREATE_INFO, pszzCompatibleIds));
static_assert(offsetof(SwDeviceCreateInfo, pContainerId) == offsetof(SW_DEVICE_CREATE_INFO, pContainerId));
static_assert(offsetof(SwDeviceCreateInfo, CapabilityFlags) ==
              offsetof(SW_DEVICE_CREATE_INFO, CapabilityFlags));
static_assert(offsetof(SwDeviceCreateInfo, pszDeviceDescription) ==
              offsetof(SW_DEVICE_CREATE_INFO, pszDeviceDescription));
static_assert(offsetof(SwDeviceCreateInfo, pszDeviceLocation) ==
              offsetof(SW_DEVICE_CREATE_INFO, pszDeviceLocation));
static_assert(offsetof(SwDeviceCreateInfo, pSecurityDescriptor) ==
              offsetof(SW_DEVICE_CREATE_INFO, pSecurityDescriptor));

// On x64 there is one calling convention, so the project's callback type is the system's: same parameters
// (HANDLE, HRESULT, PVOID, and UTF-16 text as char16_t), same convention.
#if !defined(_WIN64)
#error "The software-device pass-through relies on the x64 calling convention"
#endif
// Equal sizes let the device handle and the UTF-16 text pointers be reinterpreted without changing
// their values.
static_assert(sizeof(SwDeviceHandle) == sizeof(HSWDEVICE));
static_assert(sizeof(char16_t) == sizeof(WCHAR));

template <typename Function>
Function resolve(char const* name) {
    // The result is null when cfgmgr32 fails to load or does not export the name, since
    // GetProcAddress then returns null.
    HMODULE const cfgmgr32 = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cfgmgr32 == nullptr) {
        return nullptr;
    }
    // The library stays loaded for the life of the process. Through void(*)(): the one function pointer type
    // that any other converts from without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(cfgmgr32, name)));
}

// Guards replaced_api only. The cfgmgr32 table is a function-local static that C++ initialises
// once on its own.
std::mutex api_mutex;
// Engaged while a test has put its own table in place; nullopt means the system's functions are in
// use.
std::optional<SoftwareDeviceApi> replaced_api;

class Win32SoftwareDevices final : public SoftwareDevices {
  public:
    Hresult SwDeviceCreate(char16_t const* enumeratorName, char16_t const* parentDeviceInstance,
                           SwDeviceCreateInfo const* createInfo, std::uint32_t propertyCount,
                           void const* properties, SwDeviceCreateCallback callback, void* context,
                           SwDeviceHandle* device) override {
        // The table is read anew on every call, so a replacement takes effect from the next call
        // on.
        SwDeviceCreateFn const create = software_device_api().create;
        if (create == nullptr) {
            // A missing export becomes an ordinary failed HRESULT, so callers handle it like any
            // other failed creation.
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        return create(reinterpret_cast<PCWSTR>(enumeratorName),
                      reinterpret_cast<PCWSTR>(parentDeviceInstance),
                      reinterpret_cast<SW_DEVICE_CREATE_INFO const*>(createInfo), propertyCount, properties,
                      reinterpret_cast<SW_DEVICE_CREATE_CALLBACK>(reinterpret_cast<void (*)()>(callback)),
                      context, reinterpret_cast<HSWDEVICE*>(device));
    }

    void SwDeviceClose(SwDeviceHandle device) override {
        SwDeviceCloseFn const close = software_device_api().close;
        // A missing close function or a null handle does nothing. Callers may therefore close a
        // handle that a failed creation never filled.
        if (close != nullptr && device != nullptr) {
            close(device);
        }
    }
};

}  // namespace

SoftwareDeviceApi software_device_api() {
    {
        // The lock covers only the check and copy, and it is released before the one-time lookups
        // below run.
        std::lock_guard const guard(api_mutex);
        if (replaced_api) {
            return *replaced_api;
        }
    }
    // Both names are looked up on the first call made without a replacement. They resolve
    // separately, so one can be null while the other is not.
    static SoftwareDeviceApi const system{resolve<SwDeviceCreateFn>("SwDeviceCreate"),
                                          resolve<SwDeviceCloseFn>("SwDeviceClose")};
    return system;
}

void replace_software_device_api(std::optional<SoftwareDeviceApi> api) {
    std::lock_guard const guard(api_mutex);
    // A nullopt clears the replacement, and later calls fall back to the cfgmgr32 table.
    replaced_api = api;
}

SoftwareDevices& software_devices_facility() {
    static Win32SoftwareDevices instance;
    return instance;
}

}  // namespace norv::platform::win32
