// System random numbers through the Win32 backend.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/platform.hpp"

namespace norv::win32_tests {
namespace {

TEST(Win32Random, SystemPreferredGeneratorFillsTheBuffer) {
    auto& random = platform::random();
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    ASSERT_EQ(random.BCryptGenRandom(nullptr, first.data(), first.size(),
                                     platform::bcrypt_use_system_preferred_rng),
              0);
    ASSERT_EQ(random.BCryptGenRandom(nullptr, second.data(), second.size(),
                                     platform::bcrypt_use_system_preferred_rng),
              0);
    // 512 random bits: all zero, or twice the same, only if the buffer was not written.
    EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));
    EXPECT_NE(first, second);
}

TEST(Win32Random, NoAlgorithmWithoutTheSystemFlagFails) {
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_LT(platform::random().BCryptGenRandom(nullptr, buffer.data(), buffer.size(), 0), 0);
}

}  // namespace
}  // namespace norv::win32_tests
