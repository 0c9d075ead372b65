#include "platform/sim/process_parts.hpp"

#include <algorithm>
#include <thread>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

template <typename T>
void keep_record(std::deque<T>& records, T const& record) {
    if (records.size() == SimClock::kept_records) {
        records.pop_front();
    }
    records.push_back(record);
}

}  // namespace

std::int32_t SimDpi::SetProcessDpiAwarenessContext(platform::DpiAwarenessContext value) {
    if (auto code = faults_.take(Call::SetProcessDpiAwarenessContext)) {
        set_last_error(*code);
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (value > -1 || value < -5) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    if (awareness_) {
        // The system refuses to change a process's awareness once it is set.
        set_last_error(platform::error_code::access_denied);
        return 0;
    }
    awareness_ = value;
    return 1;
}

std::optional<platform::DpiAwarenessContext> SimDpi::awareness() const {
    std::lock_guard lock(mutex_);
    return awareness_;
}

void SimClock::set_sleep_hook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(mutex_);
    sleep_hook_ =
        hook ? std::make_shared<std::function<void(std::uint32_t)> const>(std::move(hook)) : nullptr;
}

void SimClock::Sleep(std::uint32_t milliseconds) {
    std::shared_ptr<std::function<void(std::uint32_t)> const> hook;
    {
        std::lock_guard lock(mutex_);
        hook = sleep_hook_;
    }
    if (hook) {
        (*hook)(milliseconds);
    }
    {
        std::lock_guard lock(mutex_);
        keep_record(sleeps_, milliseconds);
        if (virtual_time_) {
            virtual_offset_ += std::chrono::milliseconds(milliseconds);
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SimClock::leave_out_real_time(bool on) {
    std::lock_guard lock(mutex_);
    auto const real_now = std::chrono::steady_clock::now().time_since_epoch();
    if (on && !frozen_real_time_) {
        frozen_real_time_ = real_now;
    } else if (!on && frozen_real_time_) {
        // The clock goes on from where it stands.
        virtual_offset_ += *frozen_real_time_ - real_now;
        frozen_real_time_.reset();
    }
}

std::chrono::nanoseconds SimClock::real_time() const {
    return frozen_real_time_.value_or(std::chrono::steady_clock::now().time_since_epoch());
}

std::chrono::nanoseconds SimClock::now() {
    std::lock_guard lock(mutex_);
    return real_time() + virtual_offset_;
}

bool SimClock::wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          std::chrono::nanoseconds deadline, std::function<bool()> const& ready) {
    {
        std::lock_guard own(mutex_);
        ++waits_begun_;
    }
    wait_begun_.notify_all();
    ClockWait record{deadline, now(), ClockWait::End::at_once, true};
    if (!ready()) {
        record.ready = virtual_time_ ? wait_in_virtual_time(condition, lock, deadline, ready, record)
                                     : wait_in_real_time(condition, lock, deadline, ready, record);
    }
    std::lock_guard own(mutex_);
    keep_record(waits_, record);
    return record.ready;
}

bool SimClock::wait_in_real_time(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                 std::chrono::nanoseconds deadline, std::function<bool()> const& ready,
                                 ClockWait& record) {
    record.end = ClockWait::End::woken;
    while (!ready()) {
        std::chrono::nanoseconds const left = deadline - now();
        if (left <= std::chrono::nanoseconds::zero() ||
            condition.wait_for(lock, left) == std::cv_status::timeout) {
            record.end = ClockWait::End::deadline;
            return ready();
        }
    }
    return true;
}

bool SimClock::wait_in_virtual_time(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                    std::chrono::nanoseconds deadline, std::function<bool()> const& ready,
                                    ClockWait& record) {
    record.end = ClockWait::End::woken;
    while (!ready()) {
        if (!work_in_flight_ || !work_in_flight_()) {
            std::lock_guard own(mutex_);
            virtual_offset_ = std::max(virtual_offset_, deadline - real_time());
            record.end = ClockWait::End::deadline;
            return ready();
        }
        condition.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<ClockWait> SimClock::waits() const {
    std::lock_guard lock(mutex_);
    return {waits_.begin(), waits_.end()};
}

bool SimClock::wait_for_waits_begun(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return wait_begun_.wait_for(lock, timeout, [&] { return waits_begun_ >= count; });
}

std::vector<std::uint32_t> SimClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return {sleeps_.begin(), sleeps_.end()};
}

}  // namespace norv::sim
