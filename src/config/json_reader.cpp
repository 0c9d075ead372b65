/*
 * Scanning for the JSON token reader: JsonReader keeps the document and a byte position, pos_,
 * which is the only state its methods share and move forward. A caller first asks peek_value what
 * kind of value comes next, then calls the matching read_string, read_number, consume_literal or
 * skip_value; expect_colon and expect_end check the separators and the end of the document around
 * them. Every failure is built by error_at, which turns a byte offset into a line and a code-point
 * column. The UTF-8 check of one sequence is shared by string scanning and whole-text validation,
 * and skip_value walks nested containers with an explicit stack instead of recursion.
 */
#include "config/json_reader.hpp"

#include <vector>

#include "platform/text.hpp"

namespace norv {

namespace {

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A continuation byte has the bit pattern 10xxxxxx, which is 0x80 to 0xBF.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// Returns -1 for a byte that is not a hexadecimal digit, which read_hex4 turns into an invalid
// escape error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// The lead byte fixes the length, and some lead bytes narrow the allowed range of the second byte
// only. For example, E0 A0 80 gives 3, while E0 9F BF gives 0 because 0x9F is below 0xA0 (an
// overlong form). Lead bytes 0xC0, 0xC1 and 0xF5 and above fall into the final else branch.
std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto const lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // A truncated sequence counts as malformed, and this check keeps the reads of text[1] and
    // later within bounds.
    if (text.size() < length) {
        return 0;
    }
    auto const second = static_cast<unsigned char>(text[1]);
    if (second < low || second > high) {
        return 0;
    }
    // From the third byte on, no lead byte narrows the range, so any continuation byte is
    // accepted.
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
    }
    return length;
}

// Empty text is valid. Otherwise every sequence must pass utf8_sequence_length, with no
// resynchronisation after a bad byte.
bool is_valid_utf8_text(std::string_view text) {
    while (!text.empty()) {
        std::size_t const length = utf8_sequence_length(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

// The offset is clamped so that an error at the end of input falls just after the last character.
// Only bytes that are not continuation bytes advance the column, so a multi-byte character counts
// once. For example, in "aé!" the '!' at byte offset 3 gets column 3. A carriage return counts as
// a column and does not start a line. The rescan from the start runs only when an error is built.
JsonError JsonReader::error_at(std::size_t offset, JsonErrorKind kind, std::string message) const {
    if (offset > text_.size()) {
        offset = text_.size();
    }
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        auto const byte = static_cast<unsigned char>(text_[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if (!is_continuation(byte)) {
            ++column;
        }
    }
    return JsonError(kind, std::move(message), line, column);
}

JsonError JsonReader::eof_error(std::string_view what) const {
    return error_at(text_.size(), JsonErrorKind::Syntax, "EOF while parsing " + std::string(what));
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) {
        ++pos_;
    }
}

// White space is skipped even when `c` does not match, so pos_ can move on a false result.
bool JsonReader::consume(char c) {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool JsonReader::next_is(char c) {
    skip_whitespace();
    return pos_ < text_.size() && text_[pos_] == c;
}

// The literal lambda compares the word byte by byte without moving pos_. If the input ends partway
// through the word, "nul" for example, the result is an EOF error. A mismatch such as "nulx"
// reports the error at the first differing byte, the 'x'.
std::expected<JsonValueKind, JsonError> JsonReader::peek_value() {
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(eof_error("a value"));
    }
    auto literal = [&](std::string_view word, JsonValueKind kind) -> std::expected<JsonValueKind, JsonError> {
        std::size_t matched = 0;
        while (matched < word.size() && pos_ + matched < text_.size() &&
               text_[pos_ + matched] == word[matched]) {
            ++matched;
        }
        if (matched == word.size()) {
            return kind;
        }
        if (pos_ + matched >= text_.size()) {
            return std::unexpected(eof_error("a value"));
        }
        return std::unexpected(error_at(pos_ + matched, JsonErrorKind::Syntax,
                                        "invalid literal, expected `" + std::string(word) + "`"));
    };
    char const c = text_[pos_];
    switch (c) {
        case '{':
            return JsonValueKind::Object;
        case '[':
            return JsonValueKind::Array;
        case '"':
            return JsonValueKind::String;
        case 't':
            return literal("true", JsonValueKind::True);
        case 'f':
            return literal("false", JsonValueKind::False);
        case 'n':
            return literal("null", JsonValueKind::Null);
        default:
            // Only the first byte is checked here. A '+' or a leading '.' is not a number start,
            // and the rest of the grammar is left to read_number.
            if (c == '-' || is_digit(c)) {
                return JsonValueKind::Number;
            }
            return std::unexpected(syntax_error("expected value"));
    }
}

// This relies on peek_value having checked the whole literal at the same position. It only
// advances pos_ by the word length, 4 or 5, and does nothing for other kinds.
void JsonReader::consume_literal(JsonValueKind kind) {
    skip_whitespace();
    switch (kind) {
        case JsonValueKind::True:
        case JsonValueKind::Null:
            pos_ += 4;
            break;
        case JsonValueKind::False:
            pos_ += 5;
            break;
        default:
            break;
    }
}

// The digits are read most significant first, so "00e9" gives 0xE9. A bad digit is reported at the
// backslash of the escape, not at the digit itself.
std::expected<char32_t, JsonError> JsonReader::read_hex4(std::size_t escape_start) {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) {
            return std::unexpected(eof_error("a string"));
        }
        int const digit = hex_value(text_[pos_]);
        if (digit < 0) {
            return std::unexpected(error_at(escape_start, JsonErrorKind::Syntax, "invalid escape"));
        }
        value = value * 16 + static_cast<char32_t>(digit);
        ++pos_;
    }
    return value;
}

// With out null, the string is only checked and nothing is stored. The first byte is skipped
// unchecked, so the caller must already know that a quote is there.
std::expected<void, JsonError> JsonReader::scan_string(std::string* out) {
    // The opening quote is at pos_.
    ++pos_;
    for (;;) {
        if (at_end()) {
            return std::unexpected(eof_error("a string"));
        }
        auto const byte = static_cast<unsigned char>(text_[pos_]);
        if (byte == '"') {
            ++pos_;
            return {};
        }
        // Raw bytes below 0x20, a line feed for example, must be written as escapes inside a
        // string.
        if (byte < 0x20) {
            return std::unexpected(
                syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte == '\\') {
            std::size_t const escape_start = pos_;
            ++pos_;
            if (at_end()) {
                return std::unexpected(eof_error("a string"));
            }
            char const e = text_[pos_];
            char simple = 0;
            switch (e) {
                case '"':
                    simple = '"';
                    break;
                case '\\':
                    simple = '\\';
                    break;
                case '/':
                    simple = '/';
                    break;
                case 'b':
                    simple = '\b';
                    break;
                case 'f':
                    simple = '\f';
                    break;
                case 'n':
                    simple = '\n';
                    break;
                case 'r':
                    simple = '\r';
                    break;
                case 't':
                    simple = '\t';
                    break;
                case 'u':
                    break;
                default:
                    return std::unexpected(error_at(escape_start, JsonErrorKind::Syntax, "invalid escape"));
            }
            // This steps past the escape letter; after 'u', pos_ is at the first hexadecimal
            // digit.
            ++pos_;
            if (e != 'u') {
                if (out != nullptr) {
                    out->push_back(simple);
                }
                continue;
            }
            auto const first = read_hex4(escape_start);
            if (!first) {
                return std::unexpected(first.error());
            }
            char32_t cp = *first;
            if (out == nullptr) {
                // A skipped string is only checked for its syntax: four hexadecimal digits, whatever they
                // encode.
                continue;
            }
            // A trailing surrogate is rejected unless it directly follows a leading one.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return std::unexpected(
                    error_at(escape_start, JsonErrorKind::Syntax, "lone trailing surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                for (char const expected : {'\\', 'u'}) {
                    if (at_end()) {
                        return std::unexpected(eof_error("a string"));
                    }
                    if (text_[pos_] != expected) {
                        return std::unexpected(error_at(escape_start, JsonErrorKind::Syntax,
                                                        "lone leading surrogate in hex escape"));
                    }
                    ++pos_;
                }
                auto const second = read_hex4(pos_ - 2);
                if (!second) {
                    return std::unexpected(second.error());
                }
                if (*second < 0xDC00 || *second > 0xDFFF) {
                    return std::unexpected(error_at(escape_start, JsonErrorKind::Syntax,
                                                    "lone leading surrogate in hex escape"));
                }
                // The pair is combined into one code point. For example, D83D and DE00 give
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
            }
            platform::append_utf8(*out, cp);
            continue;
        }
        if (byte < 0x80) {
            if (out != nullptr) {
                out->push_back(static_cast<char>(byte));
            }
            ++pos_;
            continue;
        }
        // A non-ASCII byte must start a well-formed sequence, which is then copied unchanged
        // rather than re-encoded.
        std::size_t const length = utf8_sequence_length(text_.substr(pos_));
        if (length == 0) {
            return std::unexpected(syntax_error("invalid UTF-8 in string"));
        }
        if (out != nullptr) {
            out->append(text_.substr(pos_, length));
        }
        pos_ += length;
    }
}

// White space is skipped first because scan_string takes the byte at pos_ as the opening quote
// without checking it.
std::expected<std::string, JsonError> JsonReader::read_string() {
    skip_whitespace();
    std::string value;
    auto const scanned = scan_string(&value);
    if (!scanned) {
        return std::unexpected(scanned.error());
    }
    return value;
}

// The number is only checked against the grammar, not converted. The result's text is a view into
// the document, so it stays usable only while the document's storage lives.
std::expected<JsonNumber, JsonError> JsonReader::read_number() {
    skip_whitespace();
    std::size_t const start = pos_;
    JsonNumber number;
    auto digits_required = [&]() -> std::expected<void, JsonError> {
        if (at_end()) {
            return std::unexpected(eof_error("a value"));
        }
        if (!is_digit(text_[pos_])) {
            return std::unexpected(syntax_error("invalid number"));
        }
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        return {};
    };
    if (pos_ < text_.size() && text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    // A leading zero may not be followed by more digits, so "01" and "-01" fail. A lone "-" fails
    // in digits_required, with an EOF error at the end of input.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) {
            return std::unexpected(syntax_error("invalid number"));
        }
    } else if (auto const integer = digits_required(); !integer) {
        return std::unexpected(integer.error());
    }
    // Negative zero has no integer form: it is the floating point number -0.0.
    number.integral = !(number.negative && text_[start + 1] == '0');
    if (pos_ < text_.size() && text_[pos_] == '.') {
        number.integral = false;
        ++pos_;
        if (auto const fraction = digits_required(); !fraction) {
            return std::unexpected(fraction.error());
        }
    }
    // The exponent sign is optional but at least one digit is required, so "1e" fails while "1e+5"
    // passes and is not integral.
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        number.integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (auto const exponent = digits_required(); !exponent) {
            return std::unexpected(exponent.error());
        }
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}

std::expected<void, JsonError> JsonReader::expect_colon() {
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(eof_error("an object"));
    }
    if (text_[pos_] != ':') {
        return std::unexpected(syntax_error("expected `:`"));
    }
    ++pos_;
    return {};
}

// Only trailing white space is allowed. Any other byte gives a "trailing characters" error at its
// position.
std::expected<void, JsonError> JsonReader::expect_end() {
    skip_whitespace();
    if (!at_end()) {
        return std::unexpected(syntax_error("trailing characters"));
    }
    return {};
}

// Each pass of the outer loop starts at one value. Opening a non-empty container pushes its closer
// and returns to the top of the loop. After a scalar or an empty container, the inner loop pops
// closers until a comma asks for the next member. For example, in [1,{"a":[]}], '[' pushes ']' and
// 1 is a number. The comma loops back, '{' pushes '}' and reads "a":, and [] is empty. Then '}'
// and ']' are popped, the stack is empty, and the call returns.
std::expected<void, JsonError> JsonReader::skip_value() {
    // The closers of the open containers, innermost last.
    std::vector<char> open;
    // Reads the key and the colon of an object member.
    auto member_key = [&](bool after_comma) -> std::expected<void, JsonError> {
        skip_whitespace();
        if (at_end()) {
            return std::unexpected(eof_error("an object"));
        }
        if (text_[pos_] != '"') {
            // "trailing comma" is reported only when a comma was followed by '}'. Any other
            // non-string in key position gets "key must be a string".
            return std::unexpected(
                syntax_error(text_[pos_] == '}' && after_comma ? "trailing comma" : "key must be a string"));
        }
        if (auto const key = scan_string(nullptr); !key) {
            return key;
        }
        return expect_colon();
    };
    for (;;) {
        // A value starts here.
        auto const kind = peek_value();
        if (!kind) {
            return std::unexpected(kind.error());
        }
        bool descended = false;
        switch (*kind) {
            case JsonValueKind::Object:
                ++pos_;
                // An empty container is consumed whole and never pushed, so it ends like a scalar.
                if (consume('}')) {
                    break;
                }
                open.push_back('}');
                if (auto const key = member_key(false); !key) {
                    return key;
                }
                descended = true;
                break;
            case JsonValueKind::Array:
                ++pos_;
                if (consume(']')) {
                    break;
                }
                open.push_back(']');
                descended = true;
                break;
            case JsonValueKind::String:
                if (auto const s = scan_string(nullptr); !s) {
                    return s;
                }
                break;
            case JsonValueKind::Number:
                if (auto const n = read_number(); !n) {
                    return std::unexpected(n.error());
                }
                break;
            default:
                // Only true, false and null reach this branch, and peek_value has already checked
                // their full spelling.
                consume_literal(*kind);
                break;
        }
        if (descended) {
            continue;
        }
        // A value has ended: close containers until one takes another member or element.
        for (;;) {
            if (open.empty()) {
                return {};
            }
            char const closer = open.back();
            skip_whitespace();
            if (at_end()) {
                return std::unexpected(eof_error(closer == '}' ? "an object" : "a list"));
            }
            char const c = text_[pos_];
            if (c == closer) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (c != ',') {
                return std::unexpected(
                    syntax_error(closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
            }
            ++pos_;
            // In an object, the comma is followed by the next key and colon. In an array, the
            // outer loop reads the next element, but a ']' directly after the comma is rejected
            // here first.
            if (closer == '}') {
                if (auto const key = member_key(true); !key) {
                    return key;
                }
            } else if (next_is(']')) {
                return std::unexpected(syntax_error("trailing comma"));
            }
            break;
        }
    }
}

}  // namespace norv
