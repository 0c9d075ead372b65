// Checked arithmetic on 32-bit signed coordinates, written in standard C++ so that every compiler of the
// project (GCC, Clang, MSVC) builds it the same.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace norv {

// a - b, or nullopt when the difference does not fit a 32-bit signed integer.
constexpr std::optional<std::int32_t> checked_sub(std::int32_t a, std::int32_t b) {
    std::int64_t const difference = std::int64_t{a} - std::int64_t{b};
    if (difference < std::numeric_limits<std::int32_t>::min() ||
        difference > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(difference);
}

}  // namespace norv
