// A channel between threads: any number of senders, one receiver, optionally bounded. Sending fails once the
// receiver is gone; receiving reports when every sender is gone. Timed receives use the platform clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/platform.hpp"

namespace norv {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::optional<std::size_t> capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace channel_detail

enum class RecvStatus { value, timeout, closed };

template <typename T>
struct Received {
    RecvStatus status;
    std::optional<T> value;
};

template <typename T>
class Sender {
  public:
    Sender(Sender const& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone. Waits while a bounded channel is full.
    bool send(T value) {
        if (!state_) {
            return false;
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] {
            return !state_->receiver_alive || !state_->capacity || state_->queue.size() < *state_->capacity;
        });
        if (!state_->receiver_alive) {
            return false;
        }
        state_->queue.push_back(std::move(value));
        state_->changed.notify_all();
        return true;
    }

    // Gives up this end now.
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->changed.notify_all();
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t> capacity);
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
  public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    Receiver(Receiver const&) = delete;
    ~Receiver() { release(); }

    // Waits up to `timeout` on the platform clock; a channel whose senders are all gone ends the wait at
    // once.
    Received<T> recv_for(std::chrono::nanoseconds timeout) {
        auto& clock = platform::clock();
        return recv_until_deadline(clock.now() + timeout);
    }

    // Takes a waiting value without waiting and without the clock.
    Received<T> try_recv() {
        std::unique_lock lock(state_->mutex);
        if (state_->queue.empty()) {
            return {state_->senders == 0 ? RecvStatus::closed : RecvStatus::timeout, std::nullopt};
        }
        return take(lock);
    }

    // Waits without a time limit for a value, or until every sender is gone.
    Received<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        state_->changed.notify_all();
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t> capacity);
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    Received<T> recv_until_deadline(std::chrono::nanoseconds deadline) {
        std::unique_lock lock(state_->mutex);
        bool const ready = platform::clock().wait_until(
            state_->changed, lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) {
            return {RecvStatus::timeout, std::nullopt};
        }
        return take(lock);
    }

    Received<T> take(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) {
            return {RecvStatus::closed, std::nullopt};
        }
        Received<T> received{RecvStatus::value, std::move(state_->queue.front())};
        state_->queue.pop_front();
        state_->changed.notify_all();
        return received;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// `capacity` nullopt: unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<channel_detail::State<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace norv
