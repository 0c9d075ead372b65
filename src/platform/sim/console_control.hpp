// Simulated console control events. As on Windows, an event is delivered on a thread started for it, which
// calls the handlers, the one added last first, until one returns nonzero; when none does, or after a close,
// logoff or shutdown event once the handlers have returned, the process ends.
//
// A test scene raises events itself (raise_event) and sees the end of the process as a record. The default
// scene, which the Linux programs run on, is connected to the host process's signals: while a handler is
// added, SIGINT is Ctrl+C, SIGHUP the close of the console (the terminal going away) and SIGTERM a shutdown;
// the end of the process is then the signal's default action (the process ends by the signal), the same as
// without a handler.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/console_control.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

class SimConsoleControl final : public platform::ConsoleControl {
  public:
    explicit SimConsoleControl(Faults& faults);

    std::int32_t SetConsoleCtrlHandler(platform::ConsoleCtrlHandler handler, std::int32_t add) override;

    // Host signals become control events from the first handler added on (the default scene only).
    void connect_host_signals();

    // Delivers `ctrl_type` on a thread of its own, as the system does; returns at once.
    void raise_event(std::uint32_t ctrl_type);
    // Waits (in real time) until `count` raised events have been delivered in all, their handlers returned;
    // false when `timeout` passes first.
    bool wait_for_delivered(std::size_t count, std::chrono::milliseconds timeout) const;
    // The event after which the process would have ended, if any (test scenes).
    std::optional<std::uint32_t> process_end() const;

    struct State {
        std::mutex mutex;
        std::condition_variable delivered_changed;
        std::vector<platform::ConsoleCtrlHandler> handlers;
        std::size_t delivered = 0;
        std::optional<std::uint32_t> process_end;
        bool host_signals = false;
    };

  private:
    Faults& faults_;
    // Shared with the delivery threads, which may outlive the scene.
    std::shared_ptr<State> state_;
};

}  // namespace norv::sim
