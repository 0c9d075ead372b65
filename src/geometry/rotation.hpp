// The rotation of a display relative to its native, unrotated orientation.
#pragma once

#include <cstdint>

namespace norv {

// Quarter turns clockwise: Deg0 is 0, Deg90 1, Deg180 2, Deg270 3.
enum class Rotation : std::uint8_t { Deg0 = 0, Deg90 = 1, Deg180 = 2, Deg270 = 3 };

constexpr std::uint32_t quarter_turns(Rotation rotation) {
    return static_cast<std::uint32_t>(rotation);
}

// Deg90 and Deg270 exchange the horizontal and the vertical axis.
constexpr bool swaps_axes(Rotation rotation) {
    return (quarter_turns(rotation) & 1U) != 0;
}

}  // namespace norv
