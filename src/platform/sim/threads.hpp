// The simulated threads of this process: the calling thread's pseudo handle and the descriptions that
// SetThreadDescription gives. A description belongs to the thread that was described, by the id that the
// simulated desktop gives threads (SimWindows::current_thread_id), until the thread ends; tests read it
// here. A described thread also gets the description as its system thread name, cut to the 15 bytes that
// Linux keeps, so that debuggers and `ps` show it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/faults.hpp"
#include "platform/threads.hpp"

namespace norv::sim {

// HRESULT_FROM_NT(STATUS_INVALID_HANDLE): what SetThreadDescription returns for a handle that is no thread.
inline constexpr platform::Hresult hresult_invalid_thread_handle = static_cast<platform::Hresult>(0xD0000008);

class SimThreads final : public platform::Threads {
  public:
    explicit SimThreads(Faults& faults);

    // The pseudo handle (HANDLE)-2.
    platform::Handle GetCurrentThread() override;
    // Describes the calling thread when given the pseudo handle; any other handle, null included, is
    // HRESULT_FROM_NT(STATUS_INVALID_HANDLE). A null description is an empty one, as on Windows. A fault
    // planned for Call::SetThreadDescription is returned as the HRESULT and describes nothing.
    platform::Hresult SetThreadDescription(platform::Handle thread,
                                           char16_t const* threadDescription) override;

    // The description of a live thread; nullopt when it has none or has ended.
    std::optional<std::u16string> description(std::uint32_t thread_id) const;
    // Waits (in real time) until a live thread has the description `text`; its id, or nullopt when `timeout`
    // passes first.
    std::optional<std::uint32_t> wait_for_description(std::u16string_view text,
                                                      std::chrono::milliseconds timeout) const;

    // The part of a description that becomes the system thread name: its UTF-8 form cut to at most 15
    // bytes, never inside a character.
    static std::string system_thread_name(std::u16string_view description);

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint32_t, std::u16string> descriptions;
    };

  private:
    Faults& faults_;
    std::shared_ptr<State> state_;
};

}  // namespace norv::sim
