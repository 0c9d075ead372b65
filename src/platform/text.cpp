/*
 * Converts text between UTF-8 and UTF-16 and checks that either form is well formed. One strict
 * decoder rejects overlong, surrogate and above-U+10FFFF sequences and reports the failure with a
 * sentinel. Conversion turns that failure into U+FFFD, validation stops at it, and the suffix
 * check uses it to tell a cut-off sequence from a broken one. UTF-16 input has its surrogate pairs
 * combined and its unpaired surrogates replaced.
 */
#include "platform/text.hpp"

#include <cstdint>

namespace norv::platform {

namespace {

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // A supplementary code point is split into two 10-bit halves: U+1F600 leaves 0xF600, which
        // gives 0xD83D and then 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

constexpr char32_t replacement = 0xFFFD;

// Decodes one scalar value at `pos`; on an ill-formed sequence returns nullopt-like 0xFFFFFFFF and advances
// past its maximal invalid subpart.
char32_t decode_utf8_strict(std::string_view text, std::size_t& pos) {
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The byte is read without a bound check, so `pos` must be below text.size(); every caller
    // here loops while it is.
    std::uint8_t const lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so they fall to the invalid branch along
    // with 80 to BF and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        // After E0 the first continuation byte must be A0 or more, which rules out overlong forms;
        // after ED it must be at most 9F, which rules out surrogates.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        // After F0 the first continuation byte must be at least 90, which rules out overlong
        // forms; after F4 it must be at most 8F, which rules out anything above U+10FFFF.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        ++pos;
        return 0xFFFFFFFF;
    }
    ++pos;
    for (std::size_t i = 1; i < length; ++i) {
        if (pos >= text.size()) {
            return 0xFFFFFFFF;
        }
        std::uint8_t const b = byte(pos);
        // A failing byte is not consumed, so the next call decodes it again: E2 82 41 skips E2 82
        // as one invalid subpart and then yields 'A'.
        if (b < low || b > high) {
            return 0xFFFFFFFF;
        }
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    char32_t const cp = decode_utf8_strict(text, pos);
    return cp == 0xFFFFFFFF ? replacement : cp;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t const unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is written as F0 9F
            // 98 80.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit, since a four-byte sequence gives two, so
    // this reserve is always enough.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        append_utf16(out, decode_utf8(text, pos));
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (decode_utf8_strict(text, pos) == 0xFFFFFFFF) {
            return false;
        }
    }
    return true;
}

std::size_t cut_utf8_suffix(std::string_view text) {
    auto const is_continuation = [&](std::size_t i) {
        return (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80;
    };
    // A sequence is at most four bytes: its lead is one of the last four.
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 3 && is_continuation(lead - 1)) {
        --lead;
    }
    if (lead == 0) {
        return 0;
    }
    --lead;
    auto const first = static_cast<std::uint8_t>(text[lead]);
    // An ASCII byte, or a fourth continuation byte, at this position means there is no unfinished
    // sequence.
    if (first < 0xC2 || first > 0xF4) {
        return 0;
    }
    // The decoder stops at the end of the text only when every byte it saw was right.
    std::size_t pos = lead;
    bool const ill_formed = decode_utf8_strict(text, pos) == 0xFFFFFFFF;
    // For "a" E2 82, the lead is at 1 and the decoder runs out of text at pos 3, so 2 is returned;
    // for E2 82 AC the decode succeeds and 0 is returned.
    return ill_formed && pos == text.size() ? text.size() - lead : 0;
}

bool is_valid_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t const unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be directly followed by a low one, and a low surrogate met on
            // its own fails.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace norv::platform
