// System random numbers (BCryptGenRandom with the system-preferred generator).
#pragma once

#include <cstdint>

namespace norv::platform {

inline constexpr std::uint32_t bcrypt_use_system_preferred_rng = 0x00000002;

class Random {
  public:
    virtual ~Random() = default;
    // An NTSTATUS: 0 on success, negative on failure.
    virtual std::int32_t BCryptGenRandom(void* algorithm, std::uint8_t* buffer, std::uint32_t bufferSize,
                                         std::uint32_t flags) = 0;
};

}  // namespace norv::platform
