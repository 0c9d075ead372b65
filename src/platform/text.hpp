// UTF-8 inside the program, UTF-16 at the platform boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv::platform {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Text up to the first NUL of a fixed-size field (the whole field when there is none).
template <std::size_t N>
std::string utf16_field_to_utf8(char16_t const (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != u'\0') {
        ++length;
    }
    return utf16_to_utf8(std::u16string_view(field, length));
}

// Ill-formed sequences become U+FFFD, one for each maximal invalid subpart.
std::u16string utf8_to_utf16(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes the scalar value at `pos` and moves `pos` past it; an ill-formed sequence gives U+FFFD and `pos`
// moves past its maximal invalid subpart.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

// No unpaired surrogates.
bool is_valid_utf16(std::u16string_view text);

inline bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The length of the sequence at the end of `text` that is the start of a well-formed UTF-8 sequence but
// lacks its last bytes (0 to 3); 0 when the text ends in a whole or an ill-formed sequence.
std::size_t cut_utf8_suffix(std::string_view text);

}  // namespace norv::platform
