#include "geometry/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace norv {
namespace {

constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();

TEST(CheckedSub, GivesTheDifferenceOnlyWhereItFits) {
    struct Case {
        std::int32_t a;
        std::int32_t b;
        std::optional<std::int32_t> expected;
    };
    for (Case const& c : {
             Case{5, 7, -2},
             Case{-1920, -1920, 0},
             Case{high, 0, high},
             Case{low, 0, low},
             Case{-1, high, low},
             Case{0, low + 1, high},
             Case{high, -1, std::nullopt},
             Case{low, 1, std::nullopt},
             Case{0, low, std::nullopt},
             Case{-2, high, std::nullopt},
             Case{high, low, std::nullopt},
             Case{low, high, std::nullopt},
         }) {
        EXPECT_EQ(checked_sub(c.a, c.b), c.expected) << c.a << " - " << c.b;
    }
    static_assert(checked_sub(low, 1) == std::nullopt);
}

}  // namespace
}  // namespace norv
