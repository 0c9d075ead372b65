// Console control events (SetConsoleCtrlHandler): Ctrl+C, Ctrl+Break, the close of the console window,
// logoff and shutdown. The system calls the handlers on a thread that it starts in the process for the
// event, the one added last first, until one returns nonzero; when none does, the default handler ends the
// process at once. After a close, logoff or shutdown event the process ends as soon as the handlers return,
// or when the system's grace time is up (about 5 s for a close), whatever they return.
#pragma once

#include <cstdint>
#include <functional>

namespace norv::platform {

// The control event types that a handler is given.
namespace ctrl_event {
inline constexpr std::uint32_t c = 0;
inline constexpr std::uint32_t break_key = 1;
inline constexpr std::uint32_t close = 2;
inline constexpr std::uint32_t logoff = 5;
inline constexpr std::uint32_t shutdown = 6;
}  // namespace ctrl_event

// True for the events after which the system ends the process once the handlers return.
constexpr bool ends_process_after_handlers(std::uint32_t ctrl_type) {
    return ctrl_type == ctrl_event::close || ctrl_type == ctrl_event::logoff ||
           ctrl_type == ctrl_event::shutdown;
}

// Nonzero when the handler took care of the event.
using ConsoleCtrlHandler = std::int32_t (*)(std::uint32_t ctrlType);

class ConsoleControl {
  public:
    virtual ~ConsoleControl() = default;
    // Adds (`add` nonzero) or removes `handler`. A null handler, or the removal of one that was not added,
    // fails with ERROR_INVALID_PARAMETER.
    virtual std::int32_t SetConsoleCtrlHandler(ConsoleCtrlHandler handler, std::int32_t add) = 0;
};

// While it lives, every console control event calls `request_stop` on the system's control thread, as a
// user's own way of ending a hold or a run would; `request_stop` must return promptly (post or signal).
// Ctrl+C and Ctrl+Break are then handled (the process goes on); after a close, logoff or shutdown event the
// control thread keeps the event until the process ends by itself, so that its own stop gets the system's
// grace time. One at a time per process.
class ConsoleStopRequests {
  public:
    explicit ConsoleStopRequests(std::function<void()> request_stop);
    ~ConsoleStopRequests();
    ConsoleStopRequests(ConsoleStopRequests const&) = delete;
    ConsoleStopRequests& operator=(ConsoleStopRequests const&) = delete;

    // False when the handler could not be added: control events then end the process as by default.
    bool installed() const { return control_ != nullptr; }

  private:
    ConsoleControl* control_ = nullptr;
};

}  // namespace norv::platform
