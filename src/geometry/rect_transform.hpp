// Maps a point of one rectangle (the target: the mirror window, in its client coordinates) onto the
// corresponding point of another (the source: the virtual display, in desktop coordinates). Pure 32-bit
// integer arithmetic: no allocation, no state, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "geometry/rotation.hpp"

namespace norv {

// Origin plus extent.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(PixelRect const&) const = default;
};

struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(PixelPoint const&) const = default;
};

// Both rectangles have a positive width and height. With Deg90, Deg180 and Deg270 the target shows the
// source turned clockwise by that angle, and the mapping turns the point back.
struct RectTransform {
    PixelRect target;
    PixelRect source;
    Rotation rotation = Rotation::Deg0;
};

// The target is checked first, then the source; the first failing check gives the text.
std::expected<RectTransform, std::string> build_rect_transform(PixelRect target, PixelRect source,
                                                               Rotation rotation);

// nullopt for a point outside the target (right and bottom edges exclusive), also when its offset does not
// fit in 32 bits. Results saturate at the 32-bit limits.
std::optional<PixelPoint> map_point(RectTransform const& transform, std::int32_t x, std::int32_t y);

}  // namespace norv
