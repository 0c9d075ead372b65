/*
 * Pins parse_hold_ms to unsigned decimal parsing into 64 bits: one optional plus sign, ASCII
 * digits only with leading zeros allowed, and the three ParseIntError kinds with their debug text.
 */
#include "cli/hold.hpp"

#include <gtest/gtest.h>

namespace norv {
namespace {

using Kind = ParseIntError::Kind;

struct HoldCase {
    std::string text;
    std::expected<std::uint64_t, ParseIntError> parsed;
};

void PrintTo(HoldCase const& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseHoldTest : public testing::TestWithParam<HoldCase> {};

// Overflow is reported as soon as the digits read so far exceed UINT64_MAX. So twenty nines
// followed by x give PosOverflow, while in the last case the x is reached before any overflow and
// gives InvalidDigit. A lone sign is InvalidDigit, not Empty.
TEST_P(ParseHoldTest, FollowsUnsignedDecimalRules) {
    EXPECT_EQ(parse_hold_ms(GetParam().text), GetParam().parsed);
}

std::unexpected<ParseIntError> fails(Kind kind) {
    return std::unexpected(ParseIntError{kind});
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseHoldTest,
    testing::Values(HoldCase{"0", 0}, HoldCase{"1500", 1500}, HoldCase{"+250", 250}, HoldCase{"007", 7},
                    HoldCase{"18446744073709551615", UINT64_MAX},
                    HoldCase{"+18446744073709551615", UINT64_MAX}, HoldCase{"", fails(Kind::Empty)},
                    HoldCase{"+", fails(Kind::InvalidDigit)}, HoldCase{"-", fails(Kind::InvalidDigit)},
                    HoldCase{"-5", fails(Kind::InvalidDigit)}, HoldCase{"++5", fails(Kind::InvalidDigit)},
                    HoldCase{" 5", fails(Kind::InvalidDigit)}, HoldCase{"5 ", fails(Kind::InvalidDigit)},
                    HoldCase{"5ms", fails(Kind::InvalidDigit)}, HoldCase{"1e3", fails(Kind::InvalidDigit)},
                    HoldCase{"\xd9\xa3", fails(Kind::InvalidDigit)},  // ARABIC-INDIC THREE
                    HoldCase{"18446744073709551616", fails(Kind::PosOverflow)},
                    HoldCase{"99999999999999999999x", fails(Kind::PosOverflow)},
                    HoldCase{"1844674407370955161x9", fails(Kind::InvalidDigit)}));

TEST(ParseIntError, DebugNamesTheKind) {
    EXPECT_EQ(ParseIntError{Kind::Empty}.debug(), "ParseIntError { kind: Empty }");
    EXPECT_EQ(ParseIntError{Kind::InvalidDigit}.debug(), "ParseIntError { kind: InvalidDigit }");
    EXPECT_EQ(ParseIntError{Kind::PosOverflow}.debug(), "ParseIntError { kind: PosOverflow }");
}

}  // namespace
}  // namespace norv
