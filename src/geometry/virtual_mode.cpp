/*
 * Computes the pixel size of a virtual display whose pixels come out at the physical size of a
 * reference display's pixels when shown on a target display. compute_virtual_mode validates the
 * request and derives both displays' oriented physical sizes in millimetres. It then expresses the
 * target's physical width in reference pixels and passes that to aligned_dimensions_from_width,
 * which returns the smallest aligned size with the target's aspect ratio. Under an IntegerScale
 * strategy, best_integer_scale_mode replaces that size with the closest aligned whole multiple of
 * the target resolution. Each failing check returns its own SizingError.
 */
#include "geometry/virtual_mode.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

namespace norv {

namespace {

constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

SizingError pixel_error(std::string_view subject) {
    return SizingError{std::string(subject) + " pixel dimensions must be non-zero"};
}

SizingError range_error(std::string_view subject) {
    return SizingError{std::string(subject) + " must be finite and between 10 and 10000 mm"};
}

SizingError alignment_error() {
    return SizingError{"alignment must be a power of two between 1 and 256"};
}

// has_single_bit admits only powers of two, so together with the range this leaves 1, 2, 4 and so
// on up to 256.
bool valid_alignment(std::uint32_t alignment) {
    return alignment >= 1 && alignment <= 256 && std::has_single_bit(alignment);
}

bool in_physical_range(double millimetres) {
    return std::isfinite(millimetres) && millimetres >= 10.0 && millimetres <= 10000.0;
}

// Deg90 and Deg270 swap width and height, so a 1920x1080 panel turned a quarter becomes 1080x1920.
PixelSize oriented_pixels(DisplayGeometry const& geometry) {
    PixelSize const native = geometry.native_pixels;
    return swaps_axes(geometry.rotation) ? PixelSize{native.height, native.width} : native;
}

bool has_pixels(DisplayGeometry const& geometry) {
    return geometry.native_pixels.width != 0 && geometry.native_pixels.height != 0;
}

// Doubles in their total order: negative NaN, negative infinity, ..., -0, +0, ..., infinity, NaN.
bool total_order_less(double a, double b) {
    // For a negative double, the key flips every bit except the sign, so a larger magnitude gives
    // a smaller key. A positive double keeps its bits. Signed comparison of the keys then follows
    // the order described above.
    auto key = [](double value) {
        auto const bits = std::bit_cast<std::int64_t>(value);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

// a * b into `product`; false when it does not fit 64 bits.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    // Tests by division before multiplying, so overflow is detected without ever happening.
    if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) {
        return false;
    }
    product = a * b;
    return true;
}

}  // namespace

SizingError no_integer_scale_candidate_error() {
    return SizingError{"no integer scale candidate"};
}

SizingError dimension_overflow_error() {
    return SizingError{"calculated dimension overflowed"};
}

std::expected<void, SizingError> check_virtual_mode_nonzero(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return std::unexpected(pixel_error("calculated virtual mode"));
    }
    return {};
}

std::expected<PhysicalSizeMm, SizingError> oriented_physical_size_mm(DisplayGeometry const& geometry) {
    if (!has_pixels(geometry)) {
        return std::unexpected(pixel_error("display"));
    }
    PixelSize const pixels = oriented_pixels(geometry);
    auto const ow = static_cast<double>(pixels.width);
    auto const oh = static_cast<double>(pixels.height);
    PhysicalSizeMm size;
    // A diagonal is split in proportion to the oriented pixel counts. For example, 1920x1080 with
    // a 600 mm diagonal gives a hypot of about 2202.9, so about 522.9 mm by 294.2 mm.
    if (auto const* diagonal = std::get_if<DiagonalMm>(&geometry.physical)) {
        double const d = diagonal->value;
        if (!in_physical_range(d)) {
            return std::unexpected(range_error("diagonal"));
        }
        double const c = std::hypot(ow, oh);
        size.width = ow * d / c;
        size.height = d * oh / c;
    } else {
        // Given dimensions are in native orientation and are swapped the same way as the pixels.
        auto const& dimensions = std::get<DimensionsMm>(geometry.physical);
        size = swaps_axes(geometry.rotation) ? PhysicalSizeMm{dimensions.height, dimensions.width}
                                             : PhysicalSizeMm{dimensions.width, dimensions.height};
    }
    // A diagonal inside the range can still give a side below 10 mm on a very elongated panel, so
    // both sides are checked again here.
    if (!in_physical_range(size.width)) {
        return std::unexpected(range_error("physical width"));
    }
    if (!in_physical_range(size.height)) {
        return std::unexpected(range_error("physical height"));
    }
    return size;
}

std::expected<PixelSize, SizingError> aligned_dimensions_from_width(double min_width,
                                                                    std::uint32_t aspect_width,
                                                                    std::uint32_t aspect_height,
                                                                    std::uint32_t alignment) {
    if (!std::isfinite(min_width) || min_width < 1.0 || min_width > static_cast<double>(u32_max)) {
        return std::unexpected(SizingError{"calculated dimension is outside the supported range"});
    }
    // The search below relies on a power-of-two alignment of at most 256 to end within 256 steps.
    if (!valid_alignment(alignment)) {
        return std::unexpected(alignment_error());
    }
    // Reducing by the gcd gives the smallest step pw x ph, for example 16x9 for 1920x1080. gcd(0,
    // 0) is 0, and the fallback of 1 prevents dividing by it.
    std::uint32_t g = std::gcd(aspect_width, aspect_height);
    if (g == 0) {
        g = 1;
    }
    std::uint64_t const pw = aspect_width / g;
    std::uint64_t const ph = aspect_height / g;

    // k starts at the first multiple of pw that reaches min_width. For min_width 1000.4 and pw 16,
    // k is 63, giving a width of 1008.
    double const steps = std::ceil(min_width / static_cast<double>(pw));
    // 2^64 as a double: every value from there up saturates.
    constexpr double two_to_64 = 18446744073709551616.0;
    std::uint64_t k =
        steps >= two_to_64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(steps);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    // k grows until both sides are multiples of alignment, which at the latest is the next
    // multiple of alignment. For example, 16x9 with alignment 8 needs k divisible by 8, so k moves
    // from 63 to 64, giving 1024x576.
    for (;;) {
        if (!multiply(pw, k, w) || !multiply(ph, k, h)) {
            return std::unexpected(dimension_overflow_error());
        }
        if (w % alignment == 0 && h % alignment == 0) {
            break;
        }
        // Stops before ++k could wrap back to zero.
        if (k == std::numeric_limits<std::uint64_t>::max()) {
            return std::unexpected(dimension_overflow_error());
        }
        ++k;
    }
    // The 64-bit result must still fit the 32-bit PixelSize.
    if (w > u32_max || h > u32_max) {
        return std::unexpected(dimension_overflow_error());
    }
    return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<PixelSize> best_integer_scale_mode(std::uint32_t target_width, std::uint32_t target_height,
                                                 std::uint32_t alignment, std::uint8_t max_scale,
                                                 std::uint32_t matched_width, std::uint32_t matched_height) {
    if (alignment == 0) {
        return std::nullopt;  // nothing is a multiple of 0
    }
    std::optional<PixelSize> best;
    double best_score = 0.0;
    // Each whole scale from 1 to max_scale is tried. Products are formed in 64 bits so the 32-bit
    // limit can be tested.
    for (std::uint64_t i = 1; i <= max_scale; ++i) {
        std::uint64_t const w = std::uint64_t{target_width} * i;
        std::uint64_t const h = std::uint64_t{target_height} * i;
        if (w > u32_max || h > u32_max || w % alignment != 0 || h % alignment != 0) {
            continue;
        }
        // The score is the squared relative distance from the matched size on both axes. With
        // target 1920x1080 and matched 2560x1440, scale 1 scores 0.0625 + 0.0625 = 0.125 and scale
        // 2 scores 0.5, so scale 1 wins.
        double const dx = static_cast<double>(w) / static_cast<double>(matched_width) - 1.0;
        double const dy = static_cast<double>(h) / static_cast<double>(matched_height) - 1.0;
        double const score = dx * dx + dy * dy;
        // Strict comparison keeps the smaller scale on ties, and the total order stays defined
        // even for a NaN score.
        if (!best || total_order_less(score, best_score)) {
            best = PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            best_score = score;
        }
    }
    return best;
}

std::expected<VirtualMode, SizingError> compute_virtual_mode(SizingRequest const& request) {
    if (!valid_alignment(request.alignment)) {
        return std::unexpected(alignment_error());
    }
    // An absent refresh is allowed; only a present zero is rejected.
    if (request.preferred_refresh_millihz && *request.preferred_refresh_millihz == 0) {
        return std::unexpected(SizingError{"preferred refresh must be non-zero when present"});
    }
    if (!has_pixels(request.reference)) {
        return std::unexpected(pixel_error("display"));
    }
    // Only the reference's oriented pixel width is used, and its pixel density is rw divided by
    // its physical width.
    std::uint32_t const rw = oriented_pixels(request.reference).width;
    if (!has_pixels(request.target)) {
        return std::unexpected(pixel_error("display"));
    }
    PixelSize const target = oriented_pixels(request.target);

    auto const reference_mm = oriented_physical_size_mm(request.reference);
    if (!reference_mm) {
        return std::unexpected(reference_mm.error());
    }
    auto const target_mm = oriented_physical_size_mm(request.target);
    if (!target_mm) {
        return std::unexpected(target_mm.error());
    }
    // x is the target's physical width measured in reference pixels. For example, a 2560 px, 600
    // mm reference and a 300 mm target give 1280.
    double const x = (static_cast<double>(rw) / reference_mm->width) * target_mm->width;

    auto const matched = aligned_dimensions_from_width(x, target.width, target.height, request.alignment);
    if (!matched) {
        return std::unexpected(matched.error());
    }
    PixelSize mode = *matched;
    if (auto const* scale = std::get_if<IntegerScale>(&request.strategy)) {
        // The max_scale range is checked only under IntegerScale, after the matched size has been
        // computed.
        if (scale->max_scale < 1 || scale->max_scale > 8) {
            return std::unexpected(SizingError{"max integer scale must be between 1 and 8"});
        }
        auto const best = best_integer_scale_mode(target.width, target.height, request.alignment,
                                                  scale->max_scale, matched->width, matched->height);
        if (!best) {
            return std::unexpected(no_integer_scale_candidate_error());
        }
        mode = *best;
    }
    if (auto const nonzero = check_virtual_mode_nonzero(mode.width, mode.height); !nonzero) {
        return std::unexpected(nonzero.error());
    }
    VirtualMode result;
    result.width = mode.width;
    result.height = mode.height;
    result.preferred_refresh_millihz = request.preferred_refresh_millihz;
    result.target_width = target.width;
    result.target_height = target.height;
    // The scales are virtual pixels per target pixel on each axis, for example 2.0 when 3840
    // virtual pixels cover a 1920-wide target.
    result.scale_x = static_cast<double>(mode.width) / static_cast<double>(target.width);
    result.scale_y = static_cast<double>(mode.height) / static_cast<double>(target.height);
    return result;
}

}  // namespace norv
