/*
 * Serves BCryptGenRandom from bytes a test scripted first and then from the kernel's getrandom,
 * counting every call under one mutex and letting a planned fault answer before any argument
 * check.
 */
#include "platform/sim/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace norv::sim {

namespace {

inline constexpr std::int32_t status_unsuccessful = static_cast<std::int32_t>(0xC0000001);

// Loops because getrandom may return fewer bytes than asked or be interrupted by a signal; EINTR
// retries, and any other error gives false with the buffer only partly filled.
bool fill_random(std::uint8_t* buffer, std::size_t size) {
    while (size > 0) {
        ssize_t const got = ::getrandom(buffer, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

void SimRandom::script_bytes(std::vector<std::uint8_t> const& bytes) {
    std::lock_guard lock(mutex_);
    scripted_.insert(scripted_.end(), bytes.begin(), bytes.end());
}

std::size_t SimRandom::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::int32_t SimRandom::BCryptGenRandom(void* algorithm, std::uint8_t* buffer, std::uint32_t bufferSize,
                                        std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (auto const code = faults_.take(Call::BCryptGenRandom)) {
        return static_cast<std::int32_t>(*code);
    }
    if (algorithm != nullptr || flags != platform::bcrypt_use_system_preferred_rng ||
        (buffer == nullptr && bufferSize != 0)) {
        return status_invalid_parameter;
    }
    std::uint32_t taken = 0;
    // Scripted bytes go first: a 3-byte script with a 5-byte request fills bytes 0 to 2 from it
    // and bytes 3 and 4 from getrandom.
    for (; taken < bufferSize && !scripted_.empty(); ++taken) {
        buffer[taken] = scripted_.front();
        scripted_.pop_front();
    }
    if (!fill_random(buffer + taken, bufferSize - taken)) {
        return status_unsuccessful;
    }
    return 0;
}

}  // namespace norv::sim
