// Stop requests from console control events, over the console control facility, the same on every backend.
#include "platform/console_control.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

namespace norv::platform {

namespace {

// The stop request of the live ConsoleStopRequests. Never destroyed: a control thread may still be in the
// handler while the process ends.
struct StopSlot {
    std::mutex mutex;
    std::optional<std::function<void()>> request_stop;
};

StopSlot& stop_slot() {
    static auto* const slot = new StopSlot;
    return *slot;
}

std::int32_t on_console_control(std::uint32_t ctrl_type) {
    {
        // Under the lock, so that the request is never made after its ConsoleStopRequests has gone.
        std::lock_guard const guard(stop_slot().mutex);
        if (stop_slot().request_stop) {
            (*stop_slot().request_stop)();
        }
    }
    if (ends_process_after_handlers(ctrl_type)) {
        // Returning would let the system end the process now, in the middle of its stop.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    return 1;
}

}  // namespace

ConsoleStopRequests::ConsoleStopRequests(std::function<void()> request_stop) {
    {
        std::lock_guard const guard(stop_slot().mutex);
        stop_slot().request_stop = std::move(request_stop);
    }
    ConsoleControl* const control = platform::installed().console_control;
    if (control != nullptr && control->SetConsoleCtrlHandler(&on_console_control, 1) != 0) {
        control_ = control;
    }
}

ConsoleStopRequests::~ConsoleStopRequests() {
    // The facility it was added to, whatever backend is installed by now.
    if (control_ != nullptr) {
        control_->SetConsoleCtrlHandler(&on_console_control, 0);
    }
    std::lock_guard const guard(stop_slot().mutex);
    stop_slot().request_stop.reset();
}

}  // namespace norv::platform
