#include "platform/sim/process_parts.hpp"

#include <unistd.h>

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

}  // namespace norv::sim
