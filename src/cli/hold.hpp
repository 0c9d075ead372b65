// Holding a command's result alive: until Enter, or for a given number of milliseconds. Shared by `create`
// and `map`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mapping/errors.hpp"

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

// No hold: prompts, then reads one line of standard input. A hold: sleeps that many milliseconds.
std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms);

}  // namespace norv
