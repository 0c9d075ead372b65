// System random numbers.
#include <windows.h>

#include <bcrypt.h>

#include "platform/random.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// The flag must equal the system's. With it, BCryptGenRandom ignores any algorithm object and uses
// the system's preferred generator.
static_assert(bcrypt_use_system_preferred_rng == BCRYPT_USE_SYSTEM_PREFERRED_RNG);

class Win32Random final : public Random {
  public:
    std::int32_t BCryptGenRandom(void* algorithm, std::uint8_t* buffer, std::uint32_t bufferSize,
                                 std::uint32_t flags) override {
        // With that flag the algorithm handle must be null. The result is an NTSTATUS value that
        // is zero on success, with bufferSize bytes filled.
        return ::BCryptGenRandom(static_cast<BCRYPT_ALG_HANDLE>(algorithm), buffer, bufferSize, flags);
    }
};

}  // namespace

Random& random_facility() {
    static Win32Random instance;
    return instance;
}

}  // namespace norv::platform::win32
