/*
 * Turns doubles and strings into JSON text and assembles them into a pretty-printed tree of
 * objects. format_json_double and quote_json_string are free helpers, and JsonPrettyWriter appends
 * their output to its buffer out_. has_members_ keeps one flag per open object, so its size is the
 * indentation depth, and its last entry decides whether a key needs a leading comma and whether
 * end_object breaks the line. Calls must nest: begin_object comes before key, one value follows
 * each key, and each begin_object is closed by an end_object.
 */
#include "config/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace norv {

std::string format_json_double(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buffer[64];
    // Scientific form puts the exponent in a fixed place, so the code can split the digits from
    // the exponent by reading the text alone.
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view const scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // Scientific output of a finite non-zero value always contains an 'e', so find never returns
    // npos here.
    std::size_t const e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // digits holds the significant digits without the point. The mantissa's point always follows
    // its first digit, so digits[0] has place value 10^exponent. For example, 6.858e+02 gives
    // "6858" with exponent 2.
    std::string digits;
    for (char const c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // Keeps at least one digit, so a mantissa of 1 stays "1".
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    bool const negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
    int magnitude = 0;
    // Only the magnitude is parsed here; the sign was read on its own just above.
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), magnitude);
    int const exponent = negative_exponent ? -magnitude : magnitude;
    auto const n = static_cast<int>(digits.size());

    if (exponent >= -5 && exponent <= 15) {
        // All the digits fall left of the point. For 597, the digits are "597", the exponent is 2
        // and n - 1 = 2, so no zeros are padded and the result is 597.0. For 1e+15, 15 zeros are
        // padded.
        if (n - 1 <= exponent) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
            out += ".0";
        } else if (exponent >= 0) {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // Outside the plain range, one digit is written first, then a point and the remaining digits
    // only if there are any. The exponent keeps its sign but loses leading zeros, so 1.5e-07
    // becomes 1.5e-7.
    out.push_back(digits.front());
    if (n >= 2) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(magnitude);
    return out;
}

std::string quote_json_string(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char const c : text) {
        // byte is the unsigned value, so bytes at 0x80 and above skip the control-character escape
        // and are copied as they are, even where char is signed.
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex_digits[byte >> 4]);
                    out.push_back(hex_digits[byte & 0x0F]);
                } else {
                    out.push_back(c);
                }
                break;
        }
    }
    out.push_back('"');
    return out;
}

// Indents two spaces per open object, so a key at nesting depth two is preceded by four spaces.
void JsonPrettyWriter::newline_and_indent() {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
}

void JsonPrettyWriter::begin_object() {
    out_.push_back('{');
    has_members_.push_back(false);
}

// An empty object closes right after its brace as {}. Otherwise the closing brace goes on its own
// line at the parent's depth, which is why the entry is popped before indenting.
void JsonPrettyWriter::end_object() {
    bool const had_members = has_members_.back();
    has_members_.pop_back();
    if (had_members) {
        newline_and_indent();
    }
    out_.push_back('}');
}

// The comma is written before the line break, so each member but the last ends its line with a
// comma and no line carries trailing space. An object must be open here.
void JsonPrettyWriter::key(std::string_view name) {
    if (has_members_.back()) {
        out_.push_back(',');
    }
    has_members_.back() = true;
    newline_and_indent();
    out_ += quote_json_string(name);
    out_ += ": ";
}

void JsonPrettyWriter::null_value() {
    out_ += "null";
}

void JsonPrettyWriter::unsigned_value(std::uint64_t value) {
    out_ += std::to_string(value);
}

void JsonPrettyWriter::double_value(double value) {
    out_ += format_json_double(value);
}

void JsonPrettyWriter::string_value(std::string_view text) {
    out_ += quote_json_string(text);
}

}  // namespace norv
