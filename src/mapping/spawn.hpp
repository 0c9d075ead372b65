// Threads whose faults reach whoever joins them. A body that lets an exception escape ends its thread by a
// fault: the exception is caught at the thread boundary and `join` reports it. A handle that is dropped or
// given up without a join detaches its thread, which then runs on alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "mapping/sync.hpp"

namespace norv {

// The thread's body ended by a fault.
struct ThreadPanicked {};

namespace spawn_detail {
inline std::atomic<std::size_t> live_threads{0};
}  // namespace spawn_detail

// Threads started by spawn_thread whose body (with everything it holds) has not been released yet, joined or
// not: lets a caller wait until a thread it gave up is done.
inline std::size_t live_spawned_threads() {
    return spawn_detail::live_threads.load(std::memory_order_acquire);
}

// What the process end for a thread that cannot be created writes: the fixed text alone, or followed by ": "
// and the system's error.
enum class SpawnFailureText { fixed, with_system_error };

template <typename T>
class JoinHandle {
  public:
    using Outcome = std::expected<T, ThreadPanicked>;

    JoinHandle(JoinHandle&& other) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        give_up();
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
        return *this;
    }
    ~JoinHandle() { give_up(); }

    bool joinable() const { return thread_.joinable(); }

    // Waits for the thread: its body's value, or ThreadPanicked when the body ended by a fault.
    Outcome join() {
        thread_.join();
        Outcome outcome = std::move(**outcome_);
        outcome_.reset();
        return outcome;
    }

    // Lets the thread run on without anyone waiting for it; its outcome is dropped.
    void give_up() {
        if (thread_.joinable()) {
            thread_.detach();
        }
        outcome_.reset();
    }

  private:
    template <typename F>
    friend auto try_spawn_thread(F&& body)
        -> std::expected<JoinHandle<std::invoke_result_t<std::decay_t<F>&>>, std::string>;

    JoinHandle() = default;

    std::thread thread_;
    // Written by the thread before it ends; read after the join.
    std::shared_ptr<std::optional<Outcome>> outcome_;
};

// Starts `body` on a new thread with the default stack size, or gives the system's error text when no thread
// can be created (the body is then released unrun).
template <typename F>
auto try_spawn_thread(F&& body)
    -> std::expected<JoinHandle<std::invoke_result_t<std::decay_t<F>&>>, std::string> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    using Outcome = typename JoinHandle<T>::Outcome;
    JoinHandle<T> handle;
    handle.outcome_ = std::make_shared<std::optional<Outcome>>();
    spawn_detail::live_threads.fetch_add(1, std::memory_order_acq_rel);
    try {
        handle.thread_ =
            std::thread([outcome = handle.outcome_, body = std::forward<F>(body)]() mutable noexcept {
                {
                    auto run = std::move(body);
                    try {
                        if constexpr (std::is_void_v<T>) {
                            run();
                            outcome->emplace();
                        } else {
                            outcome->emplace(run());
                        }
                    } catch (...) {
                        outcome->emplace(std::unexpected(ThreadPanicked{}));
                    }
                }
                outcome.reset();
                spawn_detail::live_threads.fetch_sub(1, std::memory_order_acq_rel);
            });
    } catch (std::system_error const& error) {
        spawn_detail::live_threads.fetch_sub(1, std::memory_order_acq_rel);
        return std::unexpected(std::string(error.what()));
    }
    return handle;
}

// Starts `body` on a new thread with the default stack size. A thread that cannot be created ends the process
// with "failed to spawn thread" (and the system's error, if asked).
template <typename F>
auto spawn_thread(F&& body, SpawnFailureText failure_text)
    -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
    auto handle = try_spawn_thread(std::forward<F>(body));
    if (!handle) {
        if (failure_text == SpawnFailureText::with_system_error) {
            fatal_fault("failed to spawn thread: " + handle.error());
        }
        fatal_fault("failed to spawn thread");
    }
    return std::move(*handle);
}

template <typename F>
auto spawn_thread(F&& body) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
    return spawn_thread(std::forward<F>(body), SpawnFailureText::fixed);
}

}  // namespace norv
