/*
 * Holds the one installed Backend in a file-local value that install swaps and installed reads,
 * and builds Clock::wait_until on top of the clock's own now().
 */
#include "platform/platform.hpp"

namespace norv::platform {

namespace {
Backend current_backend;
}

Backend install(Backend const& backend) {
    Backend previous = current_backend;
    current_backend = backend;
    return previous;
}

Backend const& installed() {
    return current_backend;
}

// The deadline is a point on now()'s scale, not a span. The loop rechecks ready after every wake
// and recomputes what is left, so early or spurious wakes are absorbed. Ready is tested before the
// deadline, so it wins a tie. Example: deadline 100 ns, now 40 ns, so it waits 60 ns.
bool Clock::wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::nanoseconds deadline, std::function<bool()> const& ready) {
    while (!ready()) {
        std::chrono::nanoseconds const left = deadline - now();
        if (left <= std::chrono::nanoseconds::zero()) {
            return false;
        }
        condition.wait_for(lock, left);
    }
    return true;
}

}  // namespace norv::platform
