// Holding a command's result alive: until Enter, or for a given number of milliseconds. Shared by `create`
// and `map`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mapping/errors.hpp"
#include "platform/console_control.hpp"

namespace norv {

// The failure of parsing an unsigned decimal number.
struct ParseIntError {
    enum class Kind { Empty, InvalidDigit, PosOverflow };
    Kind kind;

    std::string display() const;
    std::string debug() const;
    bool operator==(ParseIntError const&) const = default;
};

// Unsigned 64-bit decimal: one leading '+' allowed, nothing else but digits.
std::expected<std::uint64_t, ParseIntError> parse_hold_ms(std::string_view text);

// The early end of a hold: while it lives, a console control event (Ctrl+C, Ctrl+Break, the console's close,
// logoff, shutdown; SIGINT, SIGHUP and SIGTERM on the simulated desktop) ends the hold as Enter or the hold
// time would, so that the command runs its normal stop. A command makes it before its first step: an event
// during the start ends the hold as soon as it begins.
class HoldStop {
  public:
    HoldStop();

    // Ends the hold (at once, or as soon as it begins). From any thread.
    void request();

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool requested = false;
        // What the read of standard input gave, once it has ended.
        std::optional<std::expected<void, IoError>> line;
    };

  private:
    friend std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t>, HoldStop&);

    // Shared with the thread that reads standard input, which a stop leaves blocked in its read.
    std::shared_ptr<State> state_;
    platform::ConsoleStopRequests requests_;
};

// No hold: prompts, then waits for one line of standard input (read on a thread of its own) or a stop
// request. A hold: waits that many milliseconds, or until a stop request.
std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms, HoldStop& stop);
// The same with a stop of its own.
std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms);

}  // namespace norv
