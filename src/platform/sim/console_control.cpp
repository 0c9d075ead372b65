/*
 * Simulates console control events. SetConsoleCtrlHandler keeps a handler list in a State shared
 * with the delivery threads. Each event, whether raised by a test or turned from a host signal, is
 * delivered on a detached thread that walks a copy of that list. Host signals reach delivery
 * through a pipe: the signal handler writes the signal number as one byte, and a listener thread,
 * started once per process, reads it and starts the delivery. The delivered count and its
 * condition variable let a test wait for deliveries to finish.
 */
#include "platform/sim/console_control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

// The host signals that stand for control events, and the event each stands for.
struct HostSignal {
    int signal;
    std::uint32_t ctrl_type;
};
constexpr HostSignal host_signals[] = {
    {SIGINT, platform::ctrl_event::c},
    {SIGHUP, platform::ctrl_event::close},
    {SIGTERM, platform::ctrl_event::shutdown},
};

// The signal handler only passes the signal on, through this pipe, to the thread that delivers it.
int signal_pipe[2] = {-1, -1};

void on_host_signal(int signal) {
    // Only write is called and errno is restored, since the handler can interrupt any code of the
    // process.
    int const saved = errno;
    auto const byte = static_cast<unsigned char>(signal);
    static_cast<void>(::write(signal_pipe[1], &byte, 1));
    errno = saved;
}

// Calls the handlers for one event, then ends the process where the system would: by the host signal's
// default action when the event came from one, else as a record of the scene.
void deliver(std::shared_ptr<SimConsoleControl::State> const& state, std::uint32_t ctrl_type,
             int host_signal) {
    // Handlers run on a copy taken under the lock and are called without it held, so a handler may
    // add or remove handlers itself without deadlocking.
    std::vector<platform::ConsoleCtrlHandler> handlers;
    {
        std::lock_guard const guard(state->mutex);
        handlers = state->handlers;
    }
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
        handled = (*it)(ctrl_type) != 0;
    }
    if (!handled || platform::ends_process_after_handlers(ctrl_type)) {
        if (host_signal != 0) {
            // Restoring the default action and raising the signal again ends the process by that
            // signal, so the lines below run only for a raised event.
            std::signal(host_signal, SIG_DFL);
            std::raise(host_signal);
        }
        std::lock_guard const guard(state->mutex);
        state->process_end = ctrl_type;
    }
    {
        std::lock_guard const guard(state->mutex);
        // Counted for every delivery that returns, whether or not a process end was recorded.
        ++state->delivered;
    }
    state->delivered_changed.notify_all();
}

void start_delivery(std::shared_ptr<SimConsoleControl::State> state, std::uint32_t ctrl_type,
                    int host_signal) {
    std::thread([state = std::move(state), ctrl_type, host_signal] {
        deliver(state, ctrl_type, host_signal);
    }).detach();
}

// Once per process: the host signals go to the pipe, and a thread of its own turns each into an event.
void listen_to_host_signals(std::shared_ptr<SimConsoleControl::State> state) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // If the pipe cannot be made, the once flag still counts as done, so host signals are
        // never connected in this process.
        if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
            return;
        }
        // The listener keeps the state of the first caller for the life of the process.
        std::thread([state] {
            for (;;) {
                unsigned char byte = 0;
                ssize_t const got = ::read(signal_pipe[0], &byte, 1);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got != 1) {
                    return;
                }
                for (HostSignal const& host : host_signals) {
                    if (host.signal == byte) {
                        start_delivery(state, host.ctrl_type, host.signal);
                    }
                }
            }
        }).detach();
        struct sigaction action {};
        action.sa_handler = &on_host_signal;
        // SA_RESTART makes most system calls interrupted by these signals resume rather than fail.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (HostSignal const& host : host_signals) {
            ::sigaction(host.signal, &action, nullptr);
        }
    });
}

}  // namespace

SimConsoleControl::SimConsoleControl(Faults& faults) : faults_(faults), state_(std::make_shared<State>()) {}

std::int32_t SimConsoleControl::SetConsoleCtrlHandler(platform::ConsoleCtrlHandler handler,
                                                      std::int32_t add) {
    if (auto code = faults_.take(Call::SetConsoleCtrlHandler)) {
        set_last_error(*code);
        return 0;
    }
    if (handler == nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::unique_lock lock(state_->mutex);
    if (add != 0) {
        state_->handlers.push_back(handler);
        // host_signals is read under the lock, and the listener is started after the lock is
        // released.
        bool const host = state_->host_signals;
        lock.unlock();
        if (host) {
            listen_to_host_signals(state_);
        }
        return 1;
    }
    // Searches from the end, so for a handler added twice the copy added last is removed. A
    // handler not found fails with invalid_parameter.
    for (auto it = state_->handlers.end(); it != state_->handlers.begin();) {
        if (*--it == handler) {
            state_->handlers.erase(it);
            return 1;
        }
    }
    set_last_error(platform::error_code::invalid_parameter);
    return 0;
}

void SimConsoleControl::connect_host_signals() {
    std::lock_guard const guard(state_->mutex);
    state_->host_signals = true;
}

void SimConsoleControl::raise_event(std::uint32_t ctrl_type) {
    start_delivery(state_, ctrl_type, 0);
}

bool SimConsoleControl::wait_for_delivered(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked under the state's lock, so deliveries that finished before the wait
    // still count.
    return state_->delivered_changed.wait_for(lock, timeout, [&] { return state_->delivered >= count; });
}

std::optional<std::uint32_t> SimConsoleControl::process_end() const {
    std::lock_guard const guard(state_->mutex);
    return state_->process_end;
}

}  // namespace norv::sim
