#include "cli/hold.hpp"

#include <algorithm>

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

// The longest single sleep; INFINITE (0xFFFFFFFF) is never passed, so every sleep ends.
constexpr std::uint64_t longest_sleep_ms = 0xFFFFFFFEu;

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

std::expected<void, IoError> hold_until_stop(std::optional<std::uint64_t> hold_ms) {
    if (!hold_ms) {
        auto& console = platform::console();
        console.WriteStd(platform::StdStream::output, "Press Enter to stop.\n");
        std::string line;
        if (std::uint32_t const code = console.ReadStdInLine(line); code != platform::error_code::success) {
            return std::unexpected(IoError::from_os(code));
        }
        if (!platform::is_valid_utf8(line)) {
            return std::unexpected(IoError::invalid_utf8());
        }
        return {};
    }
    for (std::uint64_t left = *hold_ms; left > 0;) {
        std::uint64_t const chunk = std::min(left, longest_sleep_ms);
        platform::clock().Sleep(static_cast<std::uint32_t>(chunk));
        left -= chunk;
    }
    return {};
}

}  // namespace norv
