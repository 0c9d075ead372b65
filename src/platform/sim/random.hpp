// The simulated system random generator: real random bytes, unless a test scripts the next ones.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/random.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

inline constexpr std::int32_t status_invalid_parameter = static_cast<std::int32_t>(0xC000000D);

class SimRandom final : public platform::Random {
  public:
    explicit SimRandom(Faults& faults) : faults_(faults) {}

    // The next calls give these bytes first, in order, then real random bytes once they run out. Scripting
    // the bytes of an earlier call again makes the same names, for example.
    void script_bytes(std::vector<std::uint8_t> const& bytes);
    // Calls so far, failed ones included.
    std::size_t calls() const;

    // Only the system-preferred generator: a null algorithm with BCRYPT_USE_SYSTEM_PREFERRED_RNG, anything
    // else is STATUS_INVALID_PARAMETER (as is a null buffer for a non-empty request). A fault planned for
    // Call::BCryptGenRandom is returned as the NTSTATUS.
    std::int32_t BCryptGenRandom(void* algorithm, std::uint8_t* buffer, std::uint32_t bufferSize,
                                 std::uint32_t flags) override;

  private:
    Faults& faults_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> scripted_;
    std::size_t calls_ = 0;
};

}  // namespace norv::sim
