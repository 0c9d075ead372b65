// The configuration of norv and the sizing records nested in it. Plain values; their JSON form lives in
// config/config_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "geometry/rotation.hpp"

namespace norv {

// A pixel count across and down.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(PixelSize const&) const = default;
};

// Physical width and height in millimetres.
struct DimensionsMm {
    double width = 0.0;
    double height = 0.0;

    bool operator==(DimensionsMm const&) const = default;
};

// The physical diagonal in millimetres.
struct DiagonalMm {
    double value = 0.0;

    bool operator==(DiagonalMm const&) const = default;
};

// The physical size of a display, in millimetres.
using PhysicalMeasurement = std::variant<DimensionsMm, DiagonalMm>;

// The virtual display takes the reference's pixel density over the target's physical width.
struct MatchPhysicalSize {
    bool operator==(MatchPhysicalSize const&) const = default;
};

// The virtual display takes the integer multiple (up to max_scale) of the target's resolution closest to
// the matched size.
struct IntegerScale {
    std::uint8_t max_scale = 0;

    bool operator==(IntegerScale const&) const = default;
};

using SizingStrategy = std::variant<MatchPhysicalSize, IntegerScale>;

// One display as the sizing computation sees it: its native, unrotated pixels and physical size, and its
// rotation.
struct DisplayGeometry {
    PixelSize native_pixels;
    PhysicalMeasurement physical;
    Rotation rotation = Rotation::Deg0;

    bool operator==(DisplayGeometry const&) const = default;
};

// The input of compute_virtual_mode.
struct SizingRequest {
    DisplayGeometry reference;
    DisplayGeometry target;
    SizingStrategy strategy = MatchPhysicalSize{};
    std::uint32_t alignment = 2;
    std::optional<std::uint32_t> preferred_refresh_millihz;

    bool operator==(SizingRequest const&) const = default;
};

// The whole configuration. A default-constructed value is the default configuration: version 1, no target
// id, no sizing.
struct AppConfig {
    std::uint32_t version = 1;
    std::optional<std::string> target_id;  // kept exactly as read or set
    std::optional<SizingRequest> sizing;

    bool operator==(AppConfig const&) const = default;
};

inline AppConfig default_app_config() {
    return AppConfig{};
}

}  // namespace norv
