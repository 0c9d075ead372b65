// A stand-in for cfgmgr32's software-device API, for the Windows-target tests: while it is in place the
// Win32 backend's SwDeviceCreate and SwDeviceClose reach it instead of the system, and it records what the
// backend passed, read through the documented layout of SW_DEVICE_CREATE_INFO (x64: cbSize at 0, the
// instance id at 8, hardware ids at 16, compatible ids at 24, the container id at 32, the capability flags
// at 40, description at 48, location at 56, security descriptor at 64). Built into the library that only the
// Windows-target tests link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/software_devices.hpp"
#include "platform/types.hpp"

namespace norv::platform::win32::testing {

// One SwDeviceCreate as the stand-in received it. Texts are nullopt for a null pointer; multi-strings keep
// their inner NULs, up to (not including) the terminating empty entry.
struct RecordedSwDeviceCreate {
    std::optional<std::u16string> enumerator;
    std::optional<std::u16string> parent;
    std::uint32_t cbSize = 0;
    std::optional<std::u16string> instance_id;
    std::optional<std::u16string> hardware_ids;
    std::optional<std::u16string> compatible_ids;
    std::optional<Guid> container_id;
    std::uint32_t capability_flags = 0;
    std::optional<std::u16string> description;
    std::optional<std::u16string> location;
    bool security_descriptor = false;
    std::uint32_t property_count = 0;
    bool properties = false;
    bool callback = false;
    bool device_out = false;
};

struct SwDeviceStandInOptions {
    // What SwDeviceCreate returns. On success it writes a handle of its own and completes the creation on a
    // thread of its own, as the system does: the callback gets S_OK and "SWD\<enumerator>\<instance id>".
    Hresult result = 0;
    // A failing call leaves an error-information object with this description on the calling thread
    // (none when empty).
    std::u16string error_description;
};

// The stand-in, in place for its lifetime (one at a time).
class ScopedSwDeviceStandIn {
  public:
    explicit ScopedSwDeviceStandIn(SwDeviceStandInOptions options = {});
    ~ScopedSwDeviceStandIn();
    ScopedSwDeviceStandIn(ScopedSwDeviceStandIn const&) = delete;
    ScopedSwDeviceStandIn& operator=(ScopedSwDeviceStandIn const&) = delete;

    std::vector<RecordedSwDeviceCreate> creates() const;
    // The handles SwDeviceClose was given, in order.
    std::vector<SwDeviceHandle> closes() const;
    // The handle that a successful SwDeviceCreate wrote.
    static SwDeviceHandle device_handle();
};

}  // namespace norv::platform::win32::testing
