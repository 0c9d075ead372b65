// The software-device API (SwDeviceCreate, SwDeviceClose) as the system documents it. MinGW's headers do
// not declare it, and some systems (Wine among them) do not export it from cfgmgr32.dll, so it is declared
// here and looked up at run time. Private to src/platform/win32 and its test aids.
#pragma once

#include <windows.h>

#include <optional>

namespace norv::platform::win32 {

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

// The two functions the backend calls; null where the system does not export them.
struct SoftwareDeviceApi {
    SwDeviceCreateFn create = nullptr;
    SwDeviceCloseFn close = nullptr;
};

// cfgmgr32's functions (looked up once), unless a test has put others in place.
SoftwareDeviceApi software_device_api();
// Puts `api` in place of cfgmgr32's for the backend's later calls; nullopt puts cfgmgr32's back. For tests,
// before and after the calls they watch.
void replace_software_device_api(std::optional<SoftwareDeviceApi> api);

}  // namespace norv::platform::win32
