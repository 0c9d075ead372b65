/*
 * Pins the UTF conversions. Ill-formed input becomes U+FFFD instead of failing, fixed-size UTF-16
 * fields end at their first NUL, and cut_utf8_suffix counts the trailing bytes that form an
 * unfinished sequence.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::platform {
namespace {

// Each unpaired surrogate becomes one replacement character, whether it is a lone high, a lone
// low, or a pair in the wrong order.
TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u"abc"), "abc");
    EXPECT_EQ(utf16_to_utf8(u"\u00e9\u65e5"), "\xc3\xa9\xe6\x97\xa5");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
    std::u16string const lone_high{u'a', char16_t(0xD83D), u'b'};
    EXPECT_EQ(utf16_to_utf8(lone_high),
              "a\xef\xbf\xbd"
              "b");
    std::u16string const lone_low{char16_t(0xDE00)};
    EXPECT_EQ(utf16_to_utf8(lone_low), "\xef\xbf\xbd");
    std::u16string const reversed{char16_t(0xDE00), char16_t(0xD83D)};
    EXPECT_EQ(utf16_to_utf8(reversed), "\xef\xbf\xbd\xef\xbf\xbd");
}

// The array's extent bounds the read, so a field filled to the end without a NUL is read whole.
TEST(Utf16Field, StopsAtTheFirstNulOrTheEnd) {
    char16_t const with_nul[6] = {u'a', u'b', u'\0', u'c', u'd', u'e'};
    EXPECT_EQ(utf16_field_to_utf8(with_nul), "ab");
    char16_t const full[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(utf16_field_to_utf8(full), "xyz");
}

// An encoded surrogate yields one replacement per byte, while a sequence cut short yields a single
// one for its whole prefix.
TEST(Utf8ToUtf16, RoundTripsAndReplacesIllFormedBytes) {
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8_to_utf16("a\xff"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(utf8_to_utf16("\xe6\x97"), u"\uFFFD");                  // truncated sequence
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

// The result is nonzero only when the trailing bytes begin a sequence that could still become
// valid. A complete sequence, a second byte that rules the lead out, a byte that never leads, and
// stray continuation bytes all give 0.
TEST(CutUtf8Suffix, IsTheStartOfAWellFormedSequenceThatLacksItsEnd) {
    struct Case {
        std::string text;
        std::size_t cut;
    };
    for (Case const& c : std::vector<Case>{
             {"", 0},
             {"ab", 0},
             {"a\xc3", 1},
             {"\xe6\x97", 2},
             {"\xe6", 1},
             {"x\xf0\x9f\x98", 3},
             {"\xf0\x9f", 2},
             {"\xf0\x9f\x98\x80", 0},  // whole
             {"caf\xc3\xa9", 0},
             {"\xe0\x80", 0},  // overlong start
             {"\xed\xa0", 0},  // encoded surrogate
             {"\xf4\x90", 0},  // past U+10FFFF
             {"\xc0", 0},      // never a lead
             {"\xff", 0},
             {"\x80", 0},          // continuation without a lead
             {"\x9f\x98\x80", 0},  // three continuations, no lead
             {"\xf0\x9f\x98\x80\x80", 0},
         }) {
        EXPECT_EQ(cut_utf8_suffix(c.text), c.cut) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace norv::platform
