#include "platform/sim/faults.hpp"

namespace norv::sim {

void Faults::fail(Call call, std::uint32_t code, int times, int skip) {
    std::lock_guard lock(mutex_);
    if (times == 0) {
        plans_.erase(call);
        return;
    }
    plans_[call] = Plan{code, times, skip};
}

void Faults::clear(Call call) {
    std::lock_guard lock(mutex_);
    plans_.erase(call);
}

std::optional<std::uint32_t> Faults::take(Call call) {
    std::lock_guard lock(mutex_);
    auto it = plans_.find(call);
    if (it == plans_.end()) {
        return std::nullopt;
    }
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    std::uint32_t const code = it->second.code;
    if (it->second.remaining != forever && --it->second.remaining == 0) {
        plans_.erase(it);
    }
    return code;
}

}  // namespace norv::sim
