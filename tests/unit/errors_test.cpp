/*
 * Pins the exact text of the error types: quote_debug's escaping, the display and debug forms of
 * DisplayError, ConfigError, MappingError and the owning Error, the Win32-to-HRESULT conversion
 * with its hex form, and id comparison that folds ASCII letters only. Every expectation is
 * byte-exact, so any change to an escape or format rule fails here.
 */
#include "mapping/errors.hpp"

#include <gtest/gtest.h>

#include "display/display.hpp"

namespace norv {
namespace {

struct QuoteCase {
    std::string text;
    std::string quoted;
};

// Prints the expected quoted form, which names a failing case without writing raw control bytes.
void PrintTo(QuoteCase const& c, std::ostream* os) {
    *os << c.quoted;
}

class QuoteDebugTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteDebugTest, EscapesLikeTheErrorReportExpects) {
    EXPECT_EQ(quote_debug(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteDebugTest,
    testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"plain text", "\"plain text\""},
                    QuoteCase{"a \"quoted\" word", R"("a \"quoted\" word")"},
                    QuoteCase{R"(C:\Users\x)", R"("C:\\Users\\x")"},
                    QuoteCase{"tab\tcr\rlf\nnul" + std::string(1, '\0'), R"("tab\tcr\rlf\nnul\0")"},
                    QuoteCase{"it's", "\"it's\""}, QuoteCase{"bell\x07", R"("bell\u{7}")"},
                    QuoteCase{"del\x7f", R"("del\u{7f}")"},
                    QuoteCase{"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                              "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
                    QuoteCase{"nbsp\xc2\xa0", R"("nbsp\u{a0}")"},
                    QuoteCase{"zw\xe2\x80\x8b", R"("zw\u{200b}")"}, QuoteCase{"c1\xc2\x85", R"("c1\u{85}")"},
                    QuoteCase{"bom\xef\xbb\xbf", R"("bom\u{feff}")"},
                    QuoteCase{"nonchar\xef\xbf\xbf", R"("nonchar\u{ffff}")"}));

// display() returns the message unchanged, while debug() wraps it as TypeName("...") with
// quote_debug's escaping, so the backslash in C:\x is doubled only there.
TEST(ErrorForms, DisplayAndConfigErrorsShowRawTextAndDebugQuoted) {
    DisplayError const display{R"(bad "path" C:\x)"};
    EXPECT_EQ(display.display(), R"(bad "path" C:\x)");
    EXPECT_EQ(display.debug(), R"(DisplayError("bad \"path\" C:\\x"))");
    ConfigError const config{"line 1"};
    EXPECT_EQ(config.display(), "line 1");
    EXPECT_EQ(config.debug(), R"(ConfigError("line 1"))");
}

// The stage label prefixes the message in display() and becomes its own quoted field in debug(); a
// DisplayError given as the cause contributes only its text as the message.
TEST(ErrorForms, MappingErrorNamesItsStage) {
    MappingError const error(stage::target, "active display id not found: X");
    EXPECT_EQ(error.display(), "target: active display id not found: X");
    EXPECT_EQ(error.debug(),
              R"(MappingError { stage: "target", message: "active display id not found: X" })");

    MappingError const from_display(stage::topology,
                                    DisplayError{"QueryDisplayConfig failed with Win32 error 5"});
    EXPECT_EQ(from_display.message, "QueryDisplayConfig failed with Win32 error 5");
    EXPECT_EQ(MappingError(stage::topology, "NORV virtual display did not become active within 15 seconds")
                  .display(),
              "topology: NORV virtual display did not become active within 15 seconds");
}

TEST(ErrorForms, OwnedErrorKeepsBothFormsOfItsValue) {
    // stage::first_frame is spelled first-frame; the tab stays raw in display() and is escaped in
    // debug().
    Error const mapping = MappingError(stage::first_frame, "x\ty");
    EXPECT_EQ(mapping.display(), "first-frame: x\ty");
    EXPECT_EQ(mapping.debug(), R"(MappingError { stage: "first-frame", message: "x\ty" })");
    Error const text = Error::text("--target requires a display id");
    EXPECT_EQ(text.display(), "--target requires a display id");
    // A plain text Error carries no type name, so its debug form is just the quoted string.
    EXPECT_EQ(text.debug(), "\"--target requires a display id\"");
}

struct Win32Case {
    std::uint32_t code;
    platform::Hresult hresult;
};

// A code that is zero or negative as a signed 32-bit value is returned as is, so 0x80004005 stays
// and 0xFFFFFFFF gives -1. Any other code keeps only its low 16 bits under 0x8007, so 0x12345
// gives 0x80072345 and 0x100005 gives 0x80070005.
TEST(HresultFromWin32, FollowsTheStandardRule) {
    for (Win32Case const c :
         {Win32Case{0, 0}, Win32Case{2, static_cast<platform::Hresult>(0x80070002)},
          Win32Case{1460, static_cast<platform::Hresult>(0x800705B4)},
          Win32Case{0x12345, static_cast<platform::Hresult>(0x80072345)},
          Win32Case{0x100005, static_cast<platform::Hresult>(0x80070005)},
          Win32Case{0x80004005, static_cast<platform::Hresult>(0x80004005)}, Win32Case{0xFFFFFFFF, -1}}) {
        EXPECT_EQ(hresult_from_win32(c.code), c.hresult) << c.code;
    }
    EXPECT_EQ(hresult_hex(static_cast<platform::Hresult>(0x800705B4)), "0x800705B4");
    EXPECT_EQ(hresult_hex(0), "0x00000000");
    EXPECT_EQ(hresult_hex(0x1A), "0x0000001A");
}

TEST(IdComparison, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(ids_equal_ignoring_ascii_case("\\\\?\\DISPLAY#ABZ", "\\\\?\\display#abz"));  // A to Z
    EXPECT_FALSE(ids_equal_ignoring_ascii_case("abc", "abcd"));
    EXPECT_FALSE(ids_equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));  // no folding beyond ASCII
    // '[' and '{' differ only in the bit that separates ASCII case, but they are not letters and
    // must not match.
    EXPECT_FALSE(ids_equal_ignoring_ascii_case("a[", "A{"));
}

}  // namespace
}  // namespace norv
