// Display configuration: the project's records have the layout of the Win32 ones, so the calls pass them
// straight through.
#include <windows.h>

#include <cstddef>

#include "platform/display_config.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// Layout checks: sizes, alignment and the fields the engine reads.
#define NORV_SAME_OFFSET(ours, theirs, field) static_assert(offsetof(ours, field) == offsetof(theirs, field))
// Equal size matters for arrays: QueryDisplayConfig fills arrays of these records, and only a
// matching stride keeps element i of ours at the address where the system writes its element i.
#define NORV_SAME_SHAPE(ours, theirs)              \
    static_assert(sizeof(ours) == sizeof(theirs)); \
    static_assert(alignof(ours) == alignof(theirs))

// Luid appears as adapterId in the records below, so its layout feeds every later offset check.
NORV_SAME_SHAPE(Luid, LUID);
NORV_SAME_OFFSET(Luid, LUID, LowPart);
NORV_SAME_OFFSET(Luid, LUID, HighPart);

// Only Denominator's offset is asserted; the other field is held in place by the size match alone.
// This record is nested as refreshRate in the target info.
NORV_SAME_SHAPE(DisplayConfigRational, DISPLAYCONFIG_RATIONAL);
NORV_SAME_OFFSET(DisplayConfigRational, DISPLAYCONFIG_RATIONAL, Denominator);

NORV_SAME_SHAPE(DisplayConfigPathSourceInfo, DISPLAYCONFIG_PATH_SOURCE_INFO);
NORV_SAME_OFFSET(DisplayConfigPathSourceInfo, DISPLAYCONFIG_PATH_SOURCE_INFO, adapterId);
NORV_SAME_OFFSET(DisplayConfigPathSourceInfo, DISPLAYCONFIG_PATH_SOURCE_INFO, id);
NORV_SAME_OFFSET(DisplayConfigPathSourceInfo, DISPLAYCONFIG_PATH_SOURCE_INFO, modeInfoIdx);
NORV_SAME_OFFSET(DisplayConfigPathSourceInfo, DISPLAYCONFIG_PATH_SOURCE_INFO, statusFlags);

// refreshRate's offset, together with the rational's own checks, fixes where the engine reads the
// refresh rate.
NORV_SAME_SHAPE(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, adapterId);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, id);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, modeInfoIdx);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, outputTechnology);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, refreshRate);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, targetAvailable);
NORV_SAME_OFFSET(DisplayConfigPathTargetInfo, DISPLAYCONFIG_PATH_TARGET_INFO, statusFlags);

// A path record holds a source info and a target info record. Their offsets, plus the checks on
// those two records, cover every field the engine reads through a path.
NORV_SAME_SHAPE(DisplayConfigPathInfo, DISPLAYCONFIG_PATH_INFO);
NORV_SAME_OFFSET(DisplayConfigPathInfo, DISPLAYCONFIG_PATH_INFO, sourceInfo);
NORV_SAME_OFFSET(DisplayConfigPathInfo, DISPLAYCONFIG_PATH_INFO, targetInfo);
NORV_SAME_OFFSET(DisplayConfigPathInfo, DISPLAYCONFIG_PATH_INFO, flags);

// PointL sits inside the source mode as position, so any shift of y would misplace the desktop
// position read from it.
NORV_SAME_SHAPE(PointL, POINTL);
NORV_SAME_OFFSET(PointL, POINTL, y);

NORV_SAME_SHAPE(DisplayConfigSourceMode, DISPLAYCONFIG_SOURCE_MODE);
NORV_SAME_OFFSET(DisplayConfigSourceMode, DISPLAYCONFIG_SOURCE_MODE, width);
NORV_SAME_OFFSET(DisplayConfigSourceMode, DISPLAYCONFIG_SOURCE_MODE, height);
NORV_SAME_OFFSET(DisplayConfigSourceMode, DISPLAYCONFIG_SOURCE_MODE, pixelFormat);
NORV_SAME_OFFSET(DisplayConfigSourceMode, DISPLAYCONFIG_SOURCE_MODE, position);

// sourceMode and otherMode are both pinned to the offset of the system's union, so ours overlays
// the same bytes that infoType selects among.
NORV_SAME_SHAPE(DisplayConfigModeInfo, DISPLAYCONFIG_MODE_INFO);
NORV_SAME_OFFSET(DisplayConfigModeInfo, DISPLAYCONFIG_MODE_INFO, infoType);
NORV_SAME_OFFSET(DisplayConfigModeInfo, DISPLAYCONFIG_MODE_INFO, id);
NORV_SAME_OFFSET(DisplayConfigModeInfo, DISPLAYCONFIG_MODE_INFO, adapterId);
NORV_SAME_OFFSET(DisplayConfigModeInfo, DISPLAYCONFIG_MODE_INFO, sourceMode);
// otherMode must be at least as large as each of the other union alternatives, the target mode and
// the desktop image info, so whichever one the system writes for a given infoType lies inside our
// record.
static_assert(offsetof(DisplayConfigModeInfo, otherMode) == offsetof(DISPLAYCONFIG_MODE_INFO, targetMode));
static_assert(sizeof(DisplayConfigModeInfo::otherMode) >= sizeof(DISPLAYCONFIG_TARGET_MODE));
static_assert(sizeof(DisplayConfigModeInfo::otherMode) >= sizeof(DISPLAYCONFIG_DESKTOP_IMAGE_INFO));

// Every device-info request starts with this header, and the name records are sent by the header's
// address, so type, size, adapterId and id must sit exactly where the system reads them.
NORV_SAME_SHAPE(DisplayConfigDeviceInfoHeader, DISPLAYCONFIG_DEVICE_INFO_HEADER);
NORV_SAME_OFFSET(DisplayConfigDeviceInfoHeader, DISPLAYCONFIG_DEVICE_INFO_HEADER, type);
NORV_SAME_OFFSET(DisplayConfigDeviceInfoHeader, DISPLAYCONFIG_DEVICE_INFO_HEADER, size);
NORV_SAME_OFFSET(DisplayConfigDeviceInfoHeader, DISPLAYCONFIG_DEVICE_INFO_HEADER, adapterId);
NORV_SAME_OFFSET(DisplayConfigDeviceInfoHeader, DISPLAYCONFIG_DEVICE_INFO_HEADER, id);
// Both enums are 32-bit, which lets the header's type be a std::uint32_t and lets
// currentTopologyId be cast from std::uint32_t* to DISPLAYCONFIG_TOPOLOGY_ID*.
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_TYPE) == sizeof(std::uint32_t));
static_assert(sizeof(DISPLAYCONFIG_TOPOLOGY_ID) == sizeof(std::uint32_t));

// DisplayConfigGetDeviceInfo fills the name records. Their string fields are WCHAR arrays that are
// read as char16_t, which is why the size check below exists.
NORV_SAME_SHAPE(DisplayConfigSourceDeviceName, DISPLAYCONFIG_SOURCE_DEVICE_NAME);
NORV_SAME_OFFSET(DisplayConfigSourceDeviceName, DISPLAYCONFIG_SOURCE_DEVICE_NAME, viewGdiDeviceName);

NORV_SAME_SHAPE(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, flags);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, outputTechnology);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, edidManufactureId);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, connectorInstance);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorFriendlyDeviceName);
NORV_SAME_OFFSET(DisplayConfigTargetDeviceName, DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorDevicePath);

NORV_SAME_SHAPE(DisplayConfigAdapterName, DISPLAYCONFIG_ADAPTER_NAME);
NORV_SAME_OFFSET(DisplayConfigAdapterName, DISPLAYCONFIG_ADAPTER_NAME, adapterDevicePath);

static_assert(sizeof(char16_t) == sizeof(WCHAR));
// These constants are passed through unchanged, so each must equal the system's value; otherwise a
// flag or type code would select a different query.
static_assert(qdc_only_active_paths == QDC_ONLY_ACTIVE_PATHS);
static_assert(displayconfig_path_mode_idx_invalid == DISPLAYCONFIG_PATH_MODE_IDX_INVALID);
static_assert(mode_info_type::source == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE);
static_assert(mode_info_type::target == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);
static_assert(mode_info_type::desktop_image == DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE);
static_assert(device_info_type::get_source_name == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME);
static_assert(device_info_type::get_target_name == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME);
static_assert(device_info_type::get_adapter_name == DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME);

#undef NORV_SAME_SHAPE
#undef NORV_SAME_OFFSET

class Win32DisplayConfig final : public DisplayConfig {
  public:
    // Returns the system's status code, 0 on success, converted from LONG without change.
    std::int32_t GetDisplayConfigBufferSizes(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                             std::uint32_t* numModeInfoArrayElements) override {
        return ::GetDisplayConfigBufferSizes(flags, numPathArrayElements, numModeInfoArrayElements);
    }

    // The counts are in-out: on entry each gives its array's capacity, and on return the number of
    // elements filled. The casts rely on the layout checks above.
    std::int32_t QueryDisplayConfig(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                    DisplayConfigPathInfo* pathArray, std::uint32_t* numModeInfoArrayElements,
                                    DisplayConfigModeInfo* modeInfoArray,
                                    std::uint32_t* currentTopologyId) override {
        return ::QueryDisplayConfig(
            flags, numPathArrayElements, reinterpret_cast<DISPLAYCONFIG_PATH_INFO*>(pathArray),
            numModeInfoArrayElements, reinterpret_cast<DISPLAYCONFIG_MODE_INFO*>(modeInfoArray),
            reinterpret_cast<DISPLAYCONFIG_TOPOLOGY_ID*>(currentTopologyId));
    }

    // requestPacket points at a header that begins a larger record. The system reads type and size
    // from it to learn which record it has and how much it may write.
    std::int32_t DisplayConfigGetDeviceInfo(DisplayConfigDeviceInfoHeader* requestPacket) override {
        return ::DisplayConfigGetDeviceInfo(
            reinterpret_cast<DISPLAYCONFIG_DEVICE_INFO_HEADER*>(requestPacket));
    }
};

}  // namespace

// Constructed on the first call; every later call returns the same object.
DisplayConfig& display_config_facility() {
    static Win32DisplayConfig instance;
    return instance;
}

}  // namespace norv::platform::win32
