// Software devices. MinGW's headers do not declare the software-device API, and some systems (Wine among
// them) do not export it from cfgmgr32.dll, so it is declared here from its documented signature and looked
// up at run time; when it is absent SwDeviceCreate fails as an ordinary HRESULT.
#include <windows.h>

#include <cstddef>

#include "platform/software_devices.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// The documented types, declared the way the system declares them.
using HSWDEVICE = HANDLE;

struct SW_DEVICE_CREATE_INFO {
    ULONG cbSize;
    PCWSTR pszInstanceId;
    PCWSTR pszzHardwareIds;
    PCWSTR pszzCompatibleIds;
    GUID const* pContainerId;
    ULONG CapabilityFlags;
    PCWSTR pszDeviceDescription;
    PCWSTR pszDeviceLocation;
    SECURITY_DESCRIPTOR const* pSecurityDescriptor;
};

using SW_DEVICE_CREATE_CALLBACK = VOID(WINAPI*)(HSWDEVICE hSwDevice, HRESULT CreateResult, PVOID pContext,
                                                PCWSTR pszDeviceInstanceId);
using SwDeviceCreateFn = HRESULT(WINAPI*)(PCWSTR pszEnumeratorName, PCWSTR pszParentDeviceInstance,
                                          SW_DEVICE_CREATE_INFO const* pCreateInfo, ULONG cPropertyCount,
                                          void const* pProperties, SW_DEVICE_CREATE_CALLBACK pCallback,
                                          PVOID pContext, HSWDEVICE* phSwDevice);
using SwDeviceCloseFn = VOID(WINAPI*)(HSWDEVICE hSwDevice);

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
static_assert(sizeof(SwDeviceHandle) == sizeof(HSWDEVICE));
static_assert(sizeof(char16_t) == sizeof(WCHAR));

template <typename Function>
Function resolve(char const* name) {
    HMODULE const cfgmgr32 = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cfgmgr32 == nullptr) {
        return nullptr;
    }
    // The library stays loaded for the life of the process. Through void(*)(): the one function pointer type
    // that any other converts from without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(cfgmgr32, name)));
}

class Win32SoftwareDevices final : public SoftwareDevices {
  public:
    Hresult SwDeviceCreate(char16_t const* enumeratorName, char16_t const* parentDeviceInstance,
                           SwDeviceCreateInfo const* createInfo, std::uint32_t propertyCount,
                           void const* properties, SwDeviceCreateCallback callback, void* context,
                           SwDeviceHandle* device) override {
        static SwDeviceCreateFn const create = resolve<SwDeviceCreateFn>("SwDeviceCreate");
        if (create == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        return create(reinterpret_cast<PCWSTR>(enumeratorName),
                      reinterpret_cast<PCWSTR>(parentDeviceInstance),
                      reinterpret_cast<SW_DEVICE_CREATE_INFO const*>(createInfo), propertyCount, properties,
                      reinterpret_cast<SW_DEVICE_CREATE_CALLBACK>(reinterpret_cast<void (*)()>(callback)),
                      context, reinterpret_cast<HSWDEVICE*>(device));
    }

    void SwDeviceClose(SwDeviceHandle device) override {
        static SwDeviceCloseFn const close = resolve<SwDeviceCloseFn>("SwDeviceClose");
        if (close != nullptr && device != nullptr) {
            close(device);
        }
    }
};

}  // namespace

SoftwareDevices& software_devices_facility() {
    static Win32SoftwareDevices instance;
    return instance;
}

}  // namespace norv::platform::win32
