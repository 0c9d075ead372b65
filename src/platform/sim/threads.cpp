#include "platform/sim/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "platform/sim/windows.hpp"
#include "platform/text.hpp"

namespace norv::sim {

namespace {

constexpr std::size_t system_name_bytes = 15;

// Forgets the calling thread's descriptions when it ends, in every scene that still exists.
class DescribedThread {
  public:
    ~DescribedThread() {
        for (std::weak_ptr<SimThreads::State> const& weak : states_) {
            if (std::shared_ptr<SimThreads::State> const state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->descriptions.erase(thread_id_);
            }
        }
    }

    void remember(std::shared_ptr<SimThreads::State> const& state) {
        bool const known = std::any_of(states_.begin(), states_.end(), [&](auto const& weak) {
            return !weak.owner_before(state) && !state.owner_before(weak);
        });
        if (!known) {
            states_.push_back(state);
        }
    }

  private:
    std::uint32_t thread_id_ = SimWindows::current_thread_id();
    std::vector<std::weak_ptr<SimThreads::State>> states_;
};

thread_local DescribedThread described_thread;

}  // namespace

SimThreads::SimThreads(Faults& faults) : faults_(faults), state_(std::make_shared<State>()) {}

platform::Handle SimThreads::GetCurrentThread() {
    return platform::current_thread_pseudo_handle;
}

platform::Hresult SimThreads::SetThreadDescription(platform::Handle thread,
                                                   char16_t const* threadDescription) {
    if (auto const code = faults_.take(Call::SetThreadDescription)) {
        return static_cast<platform::Hresult>(*code);
    }
    if (thread != platform::current_thread_pseudo_handle) {
        return hresult_invalid_thread_handle;
    }
    std::u16string const description = threadDescription != nullptr ? std::u16string(threadDescription) : u"";
    // Best effort, as a debugging aid: the description stands whatever the system does with its name.
    (void)::pthread_setname_np(::pthread_self(), system_thread_name(description).c_str());
    described_thread.remember(state_);
    {
        std::lock_guard lock(state_->mutex);
        state_->descriptions[SimWindows::current_thread_id()] = description;
    }
    state_->changed.notify_all();
    return 0;
}

std::optional<std::u16string> SimThreads::description(std::uint32_t thread_id) const {
    std::lock_guard lock(state_->mutex);
    auto const found = state_->descriptions.find(thread_id);
    if (found == state_->descriptions.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::uint32_t> SimThreads::wait_for_description(std::u16string_view text,
                                                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    std::optional<std::uint32_t> found;
    state_->changed.wait_for(lock, timeout, [&] {
        for (auto const& [thread_id, description] : state_->descriptions) {
            if (description == text) {
                found = thread_id;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string SimThreads::system_thread_name(std::u16string_view description) {
    std::string name = platform::utf16_to_utf8(description);
    if (name.size() <= system_name_bytes) {
        return name;
    }
    std::size_t end = system_name_bytes;
    // Back to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    name.resize(end);
    return name;
}

}  // namespace norv::sim
