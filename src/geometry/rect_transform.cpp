/*
 * Validates a pair of rectangles into a RectTransform and maps target pixels onto source pixels.
 * build_rect_transform only checks the extents, and map_point relies on that check. map_point
 * takes the point's offset inside the target and scales each axis so both end pixels stay fixed.
 * It then applies the rotation by swapping axes and counting back from the source's last index,
 * and finally adds the source origin.
 */
#include "geometry/rect_transform.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "geometry/checked.hpp"

namespace norv {

namespace {

std::optional<std::string> check_extent(PixelRect const& rect, char const* role) {
    if (rect.width == 0 || rect.height == 0) {
        return std::string(role) + " rectangle dimensions must be non-zero";
    }
    // Tested after the zero check, so a zero extent always gets the first message.
    if (rect.width < 0 || rect.height < 0) {
        return std::string(role) + " rectangle dimensions exceed Win32 coordinate range";
    }
    return std::nullopt;
}

// Offset `d` inside an extent `a`, scaled onto an extent `b`: 0 maps to 0 and a - 1 maps to b - 1.
std::int64_t scale(std::int32_t d, std::int32_t a, std::int32_t b) {
    // n is the destination's last index and m the origin's, with m at least 1 so one-pixel extents
    // never divide by zero. For a = 1920, b = 960 and d = 1919, the result is 1919 * 959 / 1919 =
    // 959, the last pixel.
    std::uint64_t const n = b > 1 ? static_cast<std::uint64_t>(b) - 1 : 0;
    std::uint64_t const m = a > 1 ? static_cast<std::uint64_t>(a) - 1 : 1;
    return static_cast<std::int64_t>(std::min(static_cast<std::uint64_t>(d) * n / m, n));
}

// Clamps to the 32-bit limits instead of wrapping when origin plus offset leaves the range.
std::int32_t saturating_add(std::int32_t base, std::int64_t offset) {
    std::int64_t const sum = static_cast<std::int64_t>(base) + offset;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::expected<RectTransform, std::string> build_rect_transform(PixelRect target, PixelRect source,
                                                               Rotation rotation) {
    if (auto error = check_extent(target, "target")) {
        return std::unexpected(std::move(*error));
    }
    if (auto error = check_extent(source, "source")) {
        return std::unexpected(std::move(*error));
    }
    return RectTransform{target, source, rotation};
}

std::optional<PixelPoint> map_point(RectTransform const& transform, std::int32_t x, std::int32_t y) {
    PixelRect const& t = transform.target;
    PixelRect const& s = transform.source;
    std::optional<std::int32_t> const checked_dx = checked_sub(x, t.x);
    std::optional<std::int32_t> const checked_dy = checked_sub(y, t.y);
    if (!checked_dx || !checked_dy) {
        return std::nullopt;
    }
    std::int32_t const dx = *checked_dx;
    std::int32_t const dy = *checked_dy;
    // The right and bottom edges are exclusive: dx = t.width already lies outside.
    if (dx < 0 || dy < 0 || dx >= t.width || dy >= t.height) {
        return std::nullopt;
    }
    std::int64_t u = 0;
    std::int64_t v = 0;
    std::int64_t const last_u = static_cast<std::int64_t>(s.width) - 1;
    std::int64_t const last_v = static_cast<std::int64_t>(s.height) - 1;
    switch (transform.rotation) {
        case Rotation::Deg0:
            u = scale(dx, t.width, s.width);
            v = scale(dy, t.height, s.height);
            break;
        // The target's vertical offset runs along the source's width, and the horizontal offset
        // counts back from the source's last row.
        case Rotation::Deg90:
            u = scale(dy, t.height, s.width);
            v = last_v - scale(dx, t.width, s.height);
            break;
        case Rotation::Deg180:
            u = last_u - scale(dx, t.width, s.width);
            v = last_v - scale(dy, t.height, s.height);
            break;
        // The vertical offset counts back from the source's last column, and the horizontal offset
        // runs down the source's rows.
        case Rotation::Deg270:
            u = last_u - scale(dy, t.height, s.width);
            v = scale(dx, t.width, s.height);
            break;
    }
    return PixelPoint{saturating_add(s.x, u), saturating_add(s.y, v)};
}

}  // namespace norv
