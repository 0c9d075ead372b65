// The display configuration of the Wine desktop, read through the Win32 backend. Wine's monitors are the X
// server's Xinerama heads, which scripts/with-wine-display.sh passes in NORV_WINE_MONITORS as
// "WxH+X+Y,...", the primary first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "display/display.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "x_monitors.hpp"

namespace norv::win32_tests {
namespace {

using platform::DisplayConfigModeInfo;
using platform::DisplayConfigPathInfo;

// Active paths and the modes they index, as returned by QueryDisplayConfig.
struct Topology {
    std::vector<DisplayConfigPathInfo> paths;
    std::vector<DisplayConfigModeInfo> modes;
};

// The active paths and their modes, as the engine reads them.
Topology query_active_topology() {
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void.
    auto& config = platform::display_config();
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
    EXPECT_EQ(config.GetDisplayConfigBufferSizes(platform::qdc_only_active_paths, &path_count, &mode_count),
              0);
    Topology topology;
    // The sizes from GetDisplayConfigBufferSizes are the capacity passed to QueryDisplayConfig,
    // which overwrites both counts with the entries it actually filled.
    topology.paths.resize(path_count);
    topology.modes.resize(mode_count);
    EXPECT_EQ(config.QueryDisplayConfig(platform::qdc_only_active_paths, &path_count, topology.paths.data(),
                                        &mode_count, topology.modes.data(), nullptr),
              0);
    // Shrinks the vectors to the filled counts, so callers never see trailing value-initialised
    // entries.
    topology.paths.resize(path_count);
    topology.modes.resize(mode_count);
    return topology;
}

class Win32DisplayConfig : public testing::Test {
  protected:
    void SetUp() override {
        // x_monitors reads the expected heads, and an empty result stops every test in the suite.
        expected_ = x_monitors();
        ASSERT_FALSE(expected_.empty())
            << "NORV_WINE_MONITORS is unset: run under scripts/with-wine-display.sh";
    }

    std::vector<XMonitor> expected_;
};

// One active path per X monitor. Without XRandR, Wine takes display modes from its "NoRes" settings, which
// know the size of the primary monitor (the first Xinerama head) only: the other sources have an empty mode
// at the origin.
TEST_F(Win32DisplayConfig, ActivePathsAreTheXMonitorsWithThePrimarySourceMode) {
    Topology const topology = query_active_topology();
    ASSERT_EQ(topology.paths.size(), expected_.size());

    std::vector<XMonitor> seen;
    for (DisplayConfigPathInfo const& path : topology.paths) {
        // modeInfoIdx points into the modes array. ASSERT_LT checks it before the index is used.
        std::uint32_t const index = path.sourceInfo.modeInfoIdx;
        ASSERT_LT(index, topology.modes.size());
        DisplayConfigModeInfo const& mode = topology.modes[index];
        ASSERT_EQ(mode.infoType, platform::mode_info_type::source);
        EXPECT_EQ(mode.id, path.sourceInfo.id);
        EXPECT_EQ(mode.adapterId, path.sourceInfo.adapterId);
        EXPECT_NE(path.targetInfo.targetAvailable, 0);
        // Builds XMonitor from the source mode's width, height and position, in that order, so it
        // compares field by field with the X heads.
        seen.push_back({mode.sourceMode.width, mode.sourceMode.height, mode.sourceMode.position.x,
                        mode.sourceMode.position.y});
    }
    // Only the primary keeps its real geometry; every other head is expected as a
    // value-initialised XMonitor. For example, heads 1920x1080+0+0 and 1280x1024+1920+0 are
    // expected as the first one plus one empty entry, in any order.
    std::vector<XMonitor> wine_modes(expected_.size(), XMonitor{});
    wine_modes[0] = expected_[0];
    EXPECT_THAT(seen, testing::UnorderedElementsAreArray(wine_modes));
}

TEST_F(Win32DisplayConfig, TooSmallPathArrayIsInsufficientBuffer) {
    auto& config = platform::display_config();
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
    ASSERT_EQ(config.GetDisplayConfigBufferSizes(platform::qdc_only_active_paths, &path_count, &mode_count),
              0);
    // A count of at least 1 keeps path_count - 1 from wrapping around to the largest uint32.
    ASSERT_GE(path_count, 1u);
    std::vector<DisplayConfigPathInfo> paths(path_count);
    std::vector<DisplayConfigModeInfo> modes(mode_count);
    // Only the path capacity is one short; the mode array keeps its full size, so the failure
    // comes from the paths alone.
    std::uint32_t too_few = path_count - 1;
    EXPECT_EQ(config.QueryDisplayConfig(platform::qdc_only_active_paths, &too_few, paths.data(), &mode_count,
                                        modes.data(), nullptr),
              static_cast<std::int32_t>(platform::error_code::insufficient_buffer));
}

TEST_F(Win32DisplayConfig, SourceAndTargetNameRequestsNameEveryPath) {
    Topology const topology = query_active_topology();
    ASSERT_FALSE(topology.paths.empty());
    std::set<std::string> gdi_names;
    for (DisplayConfigPathInfo const& path : topology.paths) {
        platform::DisplayConfigSourceDeviceName source{};
        source.header.type = platform::device_info_type::get_source_name;
        // header.size must cover the whole request struct, and type selects which request struct
        // DisplayConfigGetDeviceInfo fills.
        source.header.size = sizeof source;
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        ASSERT_EQ(platform::display_config().DisplayConfigGetDeviceInfo(&source.header), 0);
        std::string const gdi_name = platform::utf16_field_to_utf8(source.viewGdiDeviceName);
        // The literal is \\.\DISPLAY once C++ escapes are removed.
        EXPECT_THAT(gdi_name, testing::StartsWith("\\\\.\\DISPLAY"));
        gdi_names.insert(gdi_name);

        platform::DisplayConfigTargetDeviceName target{};
        target.header.type = platform::device_info_type::get_target_name;
        target.header.size = sizeof target;
        target.header.adapterId = path.targetInfo.adapterId;
        target.header.id = path.targetInfo.id;
        ASSERT_EQ(platform::display_config().DisplayConfigGetDeviceInfo(&target.header), 0);
        EXPECT_FALSE(platform::utf16_field_to_utf8(target.monitorDevicePath).empty());
    }
    // The set drops duplicate names, so an equal size means no two sources share a GDI device.
    EXPECT_EQ(gdi_names.size(), topology.paths.size()) << "every source has its own GDI device";
}

// Wine does not implement the adapter-name request.
TEST_F(Win32DisplayConfig, AdapterNameRequestIsNotSupportedUnderWine) {
    Topology const topology = query_active_topology();
    ASSERT_FALSE(topology.paths.empty());
    platform::DisplayConfigAdapterName adapter{};
    adapter.header.type = platform::device_info_type::get_adapter_name;
    adapter.header.size = sizeof adapter;
    // The adapter is taken from the first path; header.id stays zero.
    adapter.header.adapterId = topology.paths[0].sourceInfo.adapterId;
    EXPECT_EQ(platform::display_config().DisplayConfigGetDeviceInfo(&adapter.header),
              static_cast<std::int32_t>(platform::error_code::not_supported));
}

// So the engine's read of the topology ends at the adapter name, and says so.
TEST_F(Win32DisplayConfig, ReadingTheActiveDisplaysReportsTheAdapterNameFailure) {
    auto const displays = read_active_displays();
    ASSERT_FALSE(displays.has_value());
    // This is the same adapter-name failure as the test above, reported with its Win32 error code.
    EXPECT_EQ(displays.error().display(), "DisplayConfigGetDeviceInfo(adapter) failed with Win32 error 50");
}

}  // namespace
}  // namespace norv::win32_tests
