// Software devices (SwDeviceCreate, SwDeviceClose): device nodes that live as long as their handle.
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

struct Guid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

namespace sw_device_capability {
inline constexpr std::uint32_t removable = 0x00000001;
inline constexpr std::uint32_t silent_install = 0x00000002;
inline constexpr std::uint32_t no_display_in_ui = 0x00000004;
inline constexpr std::uint32_t driver_required = 0x00000008;
}  // namespace sw_device_capability

// SW_DEVICE_CREATE_INFO.
struct SwDeviceCreateInfo {
    std::uint32_t cbSize;
    char16_t const* pszInstanceId;
    char16_t const* pszzHardwareIds;    // multi-string: each entry NUL-terminated, one more NUL at the end
    char16_t const* pszzCompatibleIds;  // multi-string or null
    Guid const* pContainerId;
    std::uint32_t CapabilityFlags;
    char16_t const* pszDeviceDescription;
    char16_t const* pszDeviceLocation;
    void const* pSecurityDescriptor;
};

static_assert(sizeof(SwDeviceCreateInfo) == 72);

using SwDeviceHandle = void*;

// SW_DEVICE_CREATE_CALLBACK: called once, on a system thread, when the creation completes.
using SwDeviceCreateCallback = void (*)(SwDeviceHandle device, Hresult createResult, void* context,
                                        char16_t const* deviceInstanceId);

class SoftwareDevices {
  public:
    virtual ~SoftwareDevices() = default;
    // Properties (cPropertyCount, pProperties) are not used by the program and not modelled. On success the
    // handle is written and the callback will run; on failure the callback does not run.
    virtual Hresult SwDeviceCreate(char16_t const* enumeratorName, char16_t const* parentDeviceInstance,
                                   SwDeviceCreateInfo const* createInfo, std::uint32_t propertyCount,
                                   void const* properties, SwDeviceCreateCallback callback, void* context,
                                   SwDeviceHandle* device) = 0;
    virtual void SwDeviceClose(SwDeviceHandle device) = 0;
};

}  // namespace norv::platform
