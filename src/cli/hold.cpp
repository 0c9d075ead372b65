#include "cli/hold.hpp"

#include <algorithm>
#include <chrono>

#include "mapping/spawn.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

char const* kind_name(ParseIntError::Kind kind) {
    switch (kind) {
        case ParseIntError::Kind::Empty:
            return "Empty";
        case ParseIntError::Kind::InvalidDigit:
            return "InvalidDigit";
        case ParseIntError::Kind::PosOverflow:
            return "PosOverflow";
    }
    return "InvalidDigit";
}

// ERROR_OPERATION_ABORTED: what a console read gives when Ctrl+C interrupts it.
constexpr std::uint32_t operation_aborted = 995;
// How long an aborted read waits for the stop request of the Ctrl+C that aborted it.
constexpr std::chrono::milliseconds aborted_read_grace{1000};

// The longest single wait of a hold; a hold of 2^64 - 1 ms is waited in pieces that fit a duration.
constexpr std::uint64_t longest_sleep_ms = 0xFFFFFFFEu;

// One line of standard input, which must be UTF-8; what it says does not matter.
std::expected<void, IoError> read_one_line() {
    std::string line;
    if (std::uint32_t const code = platform::console().ReadStdInLine(line);
        code != platform::error_code::success) {
        return std::unexpected(IoError::from_os(code));
    }
    if (!platform::is_valid_utf8(line)) {
        return std::unexpected(IoError::invalid_utf8());
    }
    return {};
}

}  // namespace

std::string ParseIntError::display() const {
    switch (kind) {
        case Kind::Empty:
            return "cannot parse integer from empty string";
        case Kind::InvalidDigit:
            return "invalid digit found in string";
        case Kind::PosOverflow:
            return "number too large to fit in target type";
    }
    return {};
}

std::string ParseIntError::debug() const {
    return std::string("ParseIntError { kind: ") + kind_name(kind) + " }";
}

std::expected<std::uint64_t, ParseIntError> parse_hold_ms(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(ParseIntError{ParseIntError::Kind::Empty});
    }
    if (text == "+" || text == "-") {
        return std::unexpected(ParseIntError{ParseIntError::Kind::InvalidDigit});
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected(ParseIntError{ParseIntError::Kind::InvalidDigit});
        }
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::unexpected(ParseIntError{ParseIntError::Kind::PosOverflow});
        }
        value = value * 10 + digit;
    }
    return value;
}

HoldStop::HoldStop()
    : state_(std::make_shared<State>()), requests_([state = state_] {
          {
              std::lock_guard const guard(state->mutex);
              state->requested = true;
          }
          state->changed.notify_all();
      }) {}

void HoldStop::request() {
    {
        std::lock_guard const guard(state_->mutex);
        state_->requested = true;
    }
    state_->changed.notify_all();
}

std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms, HoldStop& stop) {
    std::shared_ptr<HoldStop::State> const state = stop.state_;
    if (!hold_ms) {
        platform::console().WriteStd(platform::StdStream::output, "Press Enter to stop.\n");
        auto reader = try_spawn_thread([state] {
            std::expected<void, IoError> result = read_one_line();
            {
                std::unique_lock lock(state->mutex);
                if (!result && result.error().code() == operation_aborted) {
                    // Ctrl+C at a console aborts its read before the control handler's thread has run: the
                    // stop request, not the aborted read, ends the hold, unless none comes.
                    state->changed.wait_for(lock, aborted_read_grace, [&] { return state->requested; });
                }
                state->line = std::move(result);
            }
            state->changed.notify_all();
        });
        if (!reader) {
            // Without a thread of its own the read waits here, and only Enter ends it.
            return read_one_line();
        }
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->requested || state->line.has_value(); });
        if (state->requested) {
            // A stop request ends the hold as Enter would; a read still waiting is left to the end of the
            // process.
            bool const read_ended = state->line.has_value();
            lock.unlock();
            if (read_ended) {
                static_cast<void>(reader->join());
            } else {
                reader->give_up();
            }
            return {};
        }
        std::expected<void, IoError> result = std::move(*state->line);
        lock.unlock();
        static_cast<void>(reader->join());
        return result;
    }
    auto& clock = platform::clock();
    std::unique_lock lock(state->mutex);
    for (std::uint64_t left = *hold_ms; left > 0 && !state->requested;) {
        std::uint64_t const chunk = std::min(left, longest_sleep_ms);
        clock.wait_until(state->changed, lock, clock.now() + std::chrono::milliseconds(chunk),
                         [&] { return state->requested; });
        left -= chunk;
    }
    return {};
}

std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms) {
    HoldStop stop;
    return hold_until_stop(hold_ms, stop);
}

}  // namespace norv
