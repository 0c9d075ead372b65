#include "platform/sim/process_parts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {
constexpr std::uint32_t error_no_data = 232;  // the reading end of the pipe is closed
}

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

void SimClock::Sleep(std::uint32_t milliseconds) {
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(milliseconds);
        if (virtual_time_) {
            virtual_offset_ += std::chrono::milliseconds(milliseconds);
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::chrono::nanoseconds SimClock::now() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now().time_since_epoch() + virtual_offset_;
}

bool SimClock::wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          std::chrono::nanoseconds deadline, std::function<bool()> const& ready) {
    {
        std::lock_guard own(mutex_);
        ++waits_begun_;
    }
    wait_begun_.notify_all();
    ClockWait record{deadline, ClockWait::End::at_once, true};
    if (!ready()) {
        record.ready = virtual_time_ ? wait_in_virtual_time(condition, lock, deadline, ready, record)
                                     : wait_in_real_time(condition, lock, deadline, ready, record);
    }
    std::lock_guard own(mutex_);
    waits_.push_back(record);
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
            auto const real_now = std::chrono::steady_clock::now().time_since_epoch();
            virtual_offset_ = std::max(virtual_offset_, deadline - real_now);
            record.end = ClockWait::End::deadline;
            return ready();
        }
        condition.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<ClockWait> SimClock::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

bool SimClock::wait_for_waits_begun(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return wait_begun_.wait_for(lock, timeout, [&] { return waits_begun_ >= count; });
}

std::vector<std::uint32_t> SimClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void SimConsole::set_command_line(std::vector<std::u16string> args) {
    std::lock_guard lock(mutex_);
    args_ = std::move(args);
}

std::string SimConsole::captured(platform::StdStream stream) const {
    std::lock_guard lock(mutex_);
    return stream == platform::StdStream::output ? out_ : err_;
}

std::vector<std::u16string> SimConsole::GetCommandLineArgs() {
    std::lock_guard lock(mutex_);
    return args_;
}

std::uint32_t SimConsole::WriteStd(platform::StdStream stream, std::string_view bytes) {
    bool const to_output = stream == platform::StdStream::output;
    if (auto code = faults_.take(to_output ? Call::WriteStdOutput : Call::WriteStdError)) {
        return *code;
    }
    if (capture_) {
        std::lock_guard lock(mutex_);
        (to_output ? out_ : err_).append(bytes);
        return platform::error_code::success;
    }
    int const fd = to_output ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EPIPE ? error_no_data : platform::error_code::gen_failure;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return platform::error_code::success;
}

void SimConsole::script_input(std::string text) {
    std::lock_guard lock(mutex_);
    input_ = std::move(text);
}

std::uint32_t SimConsole::ReadStdInLine(std::string& line) {
    line.clear();
    if (auto code = faults_.take(Call::ReadStdInput)) {
        return *code;
    }
    {
        std::lock_guard lock(mutex_);
        if (input_) {
            std::size_t const end = input_->find('\n');
            std::size_t const taken = end == std::string::npos ? input_->size() : end + 1;
            line = input_->substr(0, taken);
            input_->erase(0, taken);
            return platform::error_code::success;
        }
    }
    // Byte by byte, so that nothing after the line is taken from the process's input.
    char c = 0;
    for (;;) {
        ssize_t const got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return platform::error_code::gen_failure;
        }
        if (got == 0) {
            return platform::error_code::success;
        }
        line.push_back(c);
        if (c == '\n') {
            return platform::error_code::success;
        }
    }
}

}  // namespace norv::sim
