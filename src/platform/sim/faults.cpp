/*
 * Keeps for each call at most one planned failure and at most one hook, both guarded by one mutex.
 * `take` is what every simulated call runs first: it runs the hook, then uses up skips, then hands
 * out the planned code until the count runs out.
 */
#include "platform/sim/faults.hpp"

#include <stdexcept>

namespace norv::sim {

void Faults::fail(Call call, std::uint32_t code, int times, int skip) {
    std::lock_guard lock(mutex_);
    if (times == 0) {
        plans_.erase(call);
        return;
    }
    plans_[call] = Plan{code, times, skip};
}

void Faults::throw_once(Call call, int skip) {
    std::lock_guard lock(mutex_);
    plans_[call] = Plan{0, 1, skip, true};
}

void Faults::clear(Call call) {
    std::lock_guard lock(mutex_);
    plans_.erase(call);
}

void Faults::set_call_hook(Call call, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    if (hook) {
        hooks_[call] = std::move(hook);
    } else {
        hooks_.erase(call);
    }
}

std::optional<std::uint32_t> Faults::take(Call call) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and run after it is released, so a hook that blocks or
        // calls `fail` or `clear` does not deadlock on the mutex, which is not recursive.
        if (auto const found = hooks_.find(call); found != hooks_.end()) {
            hook = found->second;
        }
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(mutex_);
    auto it = plans_.find(call);
    if (it == plans_.end()) {
        return std::nullopt;
    }
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    if (it->second.throws) {
        plans_.erase(it);
        throw std::runtime_error("planned fault");
    }
    std::uint32_t const code = it->second.code;
    // With `forever` (-1) the count is never decremented, so the plan stays. With times 2, the
    // code is returned twice and the plan is then erased.
    if (it->second.remaining != forever && --it->second.remaining == 0) {
        plans_.erase(it);
    }
    return code;
}

}  // namespace norv::sim
