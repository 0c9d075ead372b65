// Locks that remember a fault: a lock is poisoned when its holder left it by an exception, and every later
// attempt to take it sees that. Also the process end for internal faults.
#pragma once

#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace norv {

// Ends the process for an internal fault: writes `text` and a line feed to standard error, then aborts.
[[noreturn]] void fatal_fault(std::string_view text);

struct Poisoned {};

// A value that is only reached with its mutex held.
template <typename T>
class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_ = true;
            }
        }

        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        // For condition-variable waits.
        std::unique_lock<std::mutex>& native() { return lock_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    std::expected<Lock, Poisoned> lock() {
        Lock held(*this);
        if (poisoned_) {
            return std::unexpected(Poisoned{});
        }
        return held;
    }

    // Takes the lock whether or not it is poisoned; `poisoned` tells which.
    Lock lock_even_if_poisoned(bool& poisoned) {
        Lock held(*this);
        poisoned = poisoned_;
        return held;
    }

    // Takes the lock or ends the process with `fault_text` when it is poisoned.
    Lock lock_or_fatal(std::string_view fault_text) {
        auto held = lock();
        if (!held) {
            fatal_fault(fault_text);
        }
        return std::move(*held);
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read with mutex_ held
    T value_;
};

}  // namespace norv
