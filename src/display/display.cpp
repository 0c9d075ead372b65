/*
 * Reads the active display paths through the platform's display configuration calls and selects
 * among them. read_once sizes and queries the paths. For each path it then fetches the source,
 * target and adapter names and pairs the path with its source mode to fill an ActiveDisplay.
 * read_active_displays repeats read_once on failure and keeps the last error. find_displays_by_id
 * and select_target_display search such a list by id, ignoring ASCII case.
 * clone_next_virtual_display walks a span of it one virtual record per call.
 */
#include "display/display.hpp"

#include <algorithm>
#include <array>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

// read_active_displays makes up to this many read_once calls and sleeps retry_delay_ms after every
// failure, the last one included.
constexpr int read_attempts = 5;
constexpr std::uint32_t retry_delay_ms = 20;
// The number of size-then-query rounds one read_once allows while the query keeps reporting an
// insufficient buffer.
constexpr int queries_per_attempt = 3;

// Both markers are lower case because they are matched against a lowered path. They differ only in
// the separator, '#' or backslash.
constexpr std::array<std::string_view, 2> virtual_adapter_markers{"swd#norv#virtualdisplay-01",
                                                                  "swd\\norv\\virtualdisplay-01"};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
    return text;
}

// The code is printed as unsigned, so a negative 32-bit result shows its unsigned value.
DisplayError call_failed(std::string_view label, std::int32_t result) {
    return DisplayError{std::string(label) + " failed with Win32 error " +
                        std::to_string(static_cast<std::uint32_t>(result))};
}

// Matches a substring after ASCII lowering, so a marker can sit anywhere in the adapter path and
// in any case.
bool is_virtual_adapter(std::string const& adapter_device_path) {
    std::string const lowered = ascii_lowered(adapter_device_path);
    return std::any_of(virtual_adapter_markers.begin(), virtual_adapter_markers.end(),
                       [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

// Adds in unsigned 32-bit arithmetic and converts back, so the sum wraps instead of overflowing a
// signed int. For example, base 2147483000 plus extent 1920 comes back as -2147482376.
std::int32_t add_wrapping(std::int32_t base, std::uint32_t extent) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + extent);
}

// Zero-fills the whole request and sets only the header. The size field holds the full request
// type, header included.
template <typename Request>
Request device_info_request(std::uint32_t type, platform::Luid adapter, std::uint32_t id) {
    Request request{};
    request.header.type = type;
    request.header.size = sizeof(Request);
    request.header.adapterId = adapter;
    request.header.id = id;
    return request;
}

std::expected<std::vector<ActiveDisplay>, DisplayError> read_once() {
    auto& config = platform::display_config();
    std::vector<platform::DisplayConfigPathInfo> paths;
    std::vector<platform::DisplayConfigModeInfo> modes;
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
    // Each round asks for fresh sizes because the path and mode counts can change between the size
    // call and the query. An insufficient_buffer result starts another round, and any other
    // failure ends the attempt.
    for (int query = 1;; ++query) {
        std::int32_t const sized =
            config.GetDisplayConfigBufferSizes(platform::qdc_only_active_paths, &path_count, &mode_count);
        if (sized != platform::error_code::success) {
            return std::unexpected(call_failed("GetDisplayConfigBufferSizes", sized));
        }
        // The arrays are never null, not even for an empty topology: the system rejects null arrays.
        paths.assign(std::max<std::uint32_t>(path_count, 1), platform::DisplayConfigPathInfo{});
        modes.assign(std::max<std::uint32_t>(mode_count, 1), platform::DisplayConfigModeInfo{});
        std::int32_t const queried = config.QueryDisplayConfig(
            platform::qdc_only_active_paths, &path_count, paths.data(), &mode_count, modes.data(), nullptr);
        if (queried == platform::error_code::success) {
            break;
        }
        if (queried != platform::error_code::insufficient_buffer) {
            return std::unexpected(call_failed("QueryDisplayConfig", queried));
        }
        if (query == queries_per_attempt) {
            return std::unexpected(DisplayError{"display topology kept changing while it was read"});
        }
    }
    // Keeps the loops below within the arrays, whatever counts the query wrote back.
    path_count = std::min<std::uint32_t>(path_count, static_cast<std::uint32_t>(paths.size()));
    mode_count = std::min<std::uint32_t>(mode_count, static_cast<std::uint32_t>(modes.size()));

    std::vector<ActiveDisplay> displays;
    for (std::uint32_t i = 0; i < path_count; ++i) {
        platform::DisplayConfigPathInfo const& path = paths[i];

        auto source = device_info_request<platform::DisplayConfigSourceDeviceName>(
            platform::device_info_type::get_source_name, path.sourceInfo.adapterId, path.sourceInfo.id);
        // A failed name lookup ends the whole attempt instead of skipping the path, so
        // read_active_displays retries from the start.
        if (std::int32_t r = config.DisplayConfigGetDeviceInfo(&source.header); r != 0) {
            return std::unexpected(call_failed("DisplayConfigGetDeviceInfo(source)", r));
        }
        auto target = device_info_request<platform::DisplayConfigTargetDeviceName>(
            platform::device_info_type::get_target_name, path.targetInfo.adapterId, path.targetInfo.id);
        if (std::int32_t r = config.DisplayConfigGetDeviceInfo(&target.header); r != 0) {
            return std::unexpected(call_failed("DisplayConfigGetDeviceInfo(target)", r));
        }
        // The adapter is looked up by the source's adapter id with id 0. Only its device path is
        // used, to detect the virtual adapter.
        auto adapter = device_info_request<platform::DisplayConfigAdapterName>(
            platform::device_info_type::get_adapter_name, path.sourceInfo.adapterId, 0);
        if (std::int32_t r = config.DisplayConfigGetDeviceInfo(&adapter.header); r != 0) {
            return std::unexpected(call_failed("DisplayConfigGetDeviceInfo(adapter)", r));
        }

        // A path whose mode index is out of range, or points at a mode that is not a source mode,
        // is silently skipped. The result can therefore hold fewer records than there are active
        // paths.
        std::uint32_t const mode_index = path.sourceInfo.modeInfoIdx;
        if (mode_index >= mode_count || modes[mode_index].infoType != platform::mode_info_type::source) {
            continue;
        }
        platform::DisplayConfigSourceMode const& mode = modes[mode_index].sourceMode;

        ActiveDisplay display;
        display.id = platform::utf16_field_to_utf8(target.monitorDevicePath);
        display.name = platform::utf16_field_to_utf8(target.monitorFriendlyDeviceName);
        display.device = platform::utf16_field_to_utf8(source.viewGdiDeviceName);
        display.left = mode.position.x;
        display.top = mode.position.y;
        // right and bottom are origin plus extent, one past the last pixel: a 1920-wide mode at x
        // = -1920 gives right = 0.
        display.right = add_wrapping(mode.position.x, mode.width);
        display.bottom = add_wrapping(mode.position.y, mode.height);
        display.refresh_numerator = path.targetInfo.refreshRate.Numerator;
        display.refresh_denominator = path.targetInfo.refreshRate.Denominator;
        // A display counts as primary when its source sits at the desktop origin (0, 0).
        display.is_primary = mode.position.x == 0 && mode.position.y == 0;
        display.is_virtual = is_virtual_adapter(platform::utf16_field_to_utf8(adapter.adapterDevicePath));
        displays.push_back(std::move(display));
    }
    return displays;
}

}  // namespace

// The length test comes first, so std::equal never reads past the end of b.
bool ids_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// When the loop ends without returning, last_failure holds the last attempt's error, since every
// pass either returns or stores one.
std::expected<std::vector<ActiveDisplay>, DisplayError> read_active_displays() {
    DisplayError last_failure;
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        auto displays = read_once();
        if (displays) {
            return displays;
        }
        last_failure = std::move(displays.error());
        platform::clock().Sleep(retry_delay_ms);
    }
    return std::unexpected(std::move(last_failure));
}

std::vector<std::reference_wrapper<ActiveDisplay const>> find_displays_by_id(
    std::span<ActiveDisplay const> displays, std::string_view id) {
    std::vector<std::reference_wrapper<ActiveDisplay const>> matches;
    for (ActiveDisplay const& display : displays) {
        if (ids_equal_ignoring_ascii_case(display.id, id)) {
            matches.emplace_back(display);
        }
    }
    return matches;
}

// Checks run in a fixed order: id missing, id duplicated, match on the virtual adapter, then
// source shared with another path. The first failing check supplies the error.
std::expected<ActiveDisplay, MappingError> select_target_display(std::span<ActiveDisplay const> displays,
                                                                 std::string_view id) {
    auto const matches = find_displays_by_id(displays, id);
    if (matches.empty()) {
        return std::unexpected(
            MappingError(stage::target, "active display id not found: " + std::string(id)));
    }
    if (matches.size() > 1) {
        return std::unexpected(MappingError(stage::target, "display id is ambiguous: " + std::string(id)));
    }
    ActiveDisplay const& match = matches.front();
    if (match.is_virtual) {
        return std::unexpected(
            MappingError(stage::target, "the physical output cannot be the NORV virtual display"));
    }
    // The match always counts itself, so sharing is at least 1. Any higher count means another
    // path uses the same GDI source name.
    auto const sharing = std::count_if(displays.begin(), displays.end(), [&](ActiveDisplay const& display) {
        return ids_equal_ignoring_ascii_case(display.device, match.device);
    });
    if (sharing != 1) {
        return std::unexpected(
            MappingError(stage::target, "cloned outputs sharing one GDI display name are not supported"));
    }
    return match;
}

// rest moves past every record it examines, virtual or not. Repeated calls therefore visit each
// virtual record once and return nullopt when the span is exhausted.
std::optional<ActiveDisplay> clone_next_virtual_display(std::span<ActiveDisplay const>& rest) {
    while (!rest.empty()) {
        ActiveDisplay const& next = rest.front();
        rest = rest.subspan(1);
        if (next.is_virtual) {
            return next;
        }
    }
    return std::nullopt;
}

}  // namespace norv
