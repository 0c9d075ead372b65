// The pixel size of the virtual display, derived from a sizing request: the reference display's pixel
// density over the target's physical width, in the target's aspect ratio, or the integer multiple of the
// target's resolution closest to that. Pure computation in IEEE double precision.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "mapping/errors.hpp"

namespace norv {

struct VirtualMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint32_t> preferred_refresh_millihz;  // as requested
    std::uint32_t target_width = 0;                          // the target's oriented native pixels
    std::uint32_t target_height = 0;
    double scale_x = 0.0;  // width / target_width
    double scale_y = 0.0;  // height / target_height

    bool operator==(VirtualMode const&) const = default;
};

// Why a sizing request was refused: one message text.
struct SizingError {
    std::string message;

    std::string display() const { return message; }
    std::string debug() const { return "SizingError(" + quote_debug(message) + ")"; }
};

// Oriented physical width and height in millimetres.
struct PhysicalSizeMm {
    double width = 0.0;
    double height = 0.0;
};

// Checks the request (alignment, refresh, pixel sizes, physical sizes, then the computed sizes) and
// computes the mode; the first failed check is the result.
std::expected<VirtualMode, SizingError> compute_virtual_mode(SizingRequest const& request);

// The geometry's physical size turned like its pixels; a diagonal is split in the pixel aspect ratio. Both
// sides must be finite and between 10 and 10000 mm.
std::expected<PhysicalSizeMm, SizingError> oriented_physical_size_mm(DisplayGeometry const& geometry);

// The smallest size in exactly the aspect ratio aspect_width : aspect_height whose width is at least
// `min_width` and whose sides are both multiples of `alignment` (a power of two up to 256).
std::expected<PixelSize, SizingError> aligned_dimensions_from_width(double min_width,
                                                                    std::uint32_t aspect_width,
                                                                    std::uint32_t aspect_height,
                                                                    std::uint32_t alignment);

// Of the multiples 1 to max_scale of the target's size that fit 32 bits and the alignment, the one with the
// smallest squared relative deviation from the matched size (the smaller multiple on equal scores).
std::optional<PixelSize> best_integer_scale_mode(std::uint32_t target_width, std::uint32_t target_height,
                                                 std::uint32_t alignment, std::uint8_t max_scale,
                                                 std::uint32_t matched_width, std::uint32_t matched_height);

SizingError no_integer_scale_candidate_error();
SizingError dimension_overflow_error();

// Fails with "calculated virtual mode pixel dimensions must be non-zero" unless both are non-zero.
std::expected<void, SizingError> check_virtual_mode_nonzero(std::uint32_t width, std::uint32_t height);

}  // namespace norv
