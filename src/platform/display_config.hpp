// Display configuration: the active display paths, their modes and their device names
// (GetDisplayConfigBufferSizes, QueryDisplayConfig, DisplayConfigGetDeviceInfo).
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

// Flag for GetDisplayConfigBufferSizes and QueryDisplayConfig that limits both calls to the paths
// currently in use.
inline constexpr std::uint32_t qdc_only_active_paths = 0x00000002;
// A path's modeInfoIdx holds this when the path has no entry in the mode array. Check it before
// indexing modeInfoArray.
inline constexpr std::uint32_t displayconfig_path_mode_idx_invalid = 0xFFFFFFFF;

namespace mode_info_type {
// Values of DisplayConfigModeInfo::infoType. Only source selects the sourceMode member of its
// union.
inline constexpr std::uint32_t source = 1;
inline constexpr std::uint32_t target = 2;
inline constexpr std::uint32_t desktop_image = 3;
}  // namespace mode_info_type

namespace device_info_type {
// Values of DisplayConfigDeviceInfoHeader::type, each naming the structure the request packet must
// be: 1 a DisplayConfigSourceDeviceName, 2 a DisplayConfigTargetDeviceName, 4 a
// DisplayConfigAdapterName.
inline constexpr std::uint32_t get_source_name = 1;
inline constexpr std::uint32_t get_target_name = 2;
inline constexpr std::uint32_t get_adapter_name = 4;
}  // namespace device_info_type

// A refresh rate as a fraction, e.g. 60000/1001 for about 59.94 Hz.
struct DisplayConfigRational {
    std::uint32_t Numerator;
    std::uint32_t Denominator;
};

// adapterId with id names the source. Pass them in a device info header to ask for its GDI name.
// modeInfoIdx points into the mode array or holds displayconfig_path_mode_idx_invalid.
struct DisplayConfigPathSourceInfo {
    Luid adapterId;
    std::uint32_t id;
    std::uint32_t modeInfoIdx;
    std::uint32_t statusFlags;
};

struct DisplayConfigPathTargetInfo {
    Luid adapterId;
    std::uint32_t id;
    std::uint32_t modeInfoIdx;
    std::uint32_t outputTechnology;
    std::uint32_t rotation;
    std::uint32_t scaling;
    DisplayConfigRational refreshRate;
    std::uint32_t scanLineOrdering;
    std::int32_t targetAvailable;
    std::uint32_t statusFlags;
};

// One path links a source to a target. The layout mirrors the system's record so that whole arrays
// pass to QueryDisplayConfig unchanged.
struct DisplayConfigPathInfo {
    DisplayConfigPathSourceInfo sourceInfo;
    DisplayConfigPathTargetInfo targetInfo;
    std::uint32_t flags;
};

struct PointL {
    std::int32_t x;
    std::int32_t y;
};

// A source's size in pixels and its top-left corner in desktop coordinates.
struct DisplayConfigSourceMode {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t pixelFormat;
    PointL position;
};

// The 48-byte union makes every record the 64 bytes asserted below, whatever infoType says. Read
// sourceMode only when infoType is mode_info_type::source.
struct DisplayConfigModeInfo {
    std::uint32_t infoType;
    std::uint32_t id;
    Luid adapterId;
    union {
        DisplayConfigSourceMode sourceMode;
        // Target modes and desktop image records share this space; the engine reads only source modes.
        std::uint64_t otherMode[6];
    };
};

// size must be the byte size of the whole enclosing structure (e.g. 84 for a source name).
// adapterId and id are taken from a path's sourceInfo or targetInfo.
struct DisplayConfigDeviceInfoHeader {
    std::uint32_t type;
    std::uint32_t size;
    Luid adapterId;
    std::uint32_t id;
};

struct DisplayConfigSourceDeviceName {
    DisplayConfigDeviceInfoHeader header;
    char16_t viewGdiDeviceName[32];
};

struct DisplayConfigTargetDeviceName {
    DisplayConfigDeviceInfoHeader header;
    std::uint32_t flags;
    std::uint32_t outputTechnology;
    std::uint16_t edidManufactureId;
    std::uint16_t edidProductCodeId;
    std::uint32_t connectorInstance;
    char16_t monitorFriendlyDeviceName[64];
    char16_t monitorDevicePath[128];
};

struct DisplayConfigAdapterName {
    DisplayConfigDeviceInfoHeader header;
    char16_t adapterDevicePath[128];
};

// These sizes match the system's own layouts, so pointers to these types go straight to the calls
// below.
static_assert(sizeof(DisplayConfigPathInfo) == 72);
static_assert(sizeof(DisplayConfigModeInfo) == 64);
static_assert(sizeof(DisplayConfigSourceDeviceName) == 84);
static_assert(sizeof(DisplayConfigTargetDeviceName) == 420);
static_assert(sizeof(DisplayConfigAdapterName) == 276);

// Results are Win32 error codes (ERROR_SUCCESS on success), as the system returns them.
class DisplayConfig {
  public:
    virtual ~DisplayConfig() = default;
    // Gives the element counts needed to size the two arrays passed to QueryDisplayConfig.
    virtual std::int32_t GetDisplayConfigBufferSizes(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                                     std::uint32_t* numModeInfoArrayElements) = 0;
    // The counts are in-out: on entry the array capacities, on return the elements filled. A
    // change of configuration between the two calls can leave the arrays too small.
    virtual std::int32_t QueryDisplayConfig(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                            DisplayConfigPathInfo* pathArray,
                                            std::uint32_t* numModeInfoArrayElements,
                                            DisplayConfigModeInfo* modeInfoArray,
                                            std::uint32_t* currentTopologyId) = 0;
    // requestPacket points at the header of a full structure chosen by its type and sized by its
    // size field.
    virtual std::int32_t DisplayConfigGetDeviceInfo(DisplayConfigDeviceInfoHeader* requestPacket) = 0;
};

}  // namespace norv::platform
