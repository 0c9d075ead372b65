// A strict JSON reader over UTF-8 bytes (RFC 8259 syntax): the tokens that the configuration records are
// read from, and errors that name the line and column of the problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "mapping/errors.hpp"

namespace norv {

enum class JsonErrorKind {
    Syntax,          // not JSON, or not only one value
    WrongType,       // a value of another type than the one expected
    InvalidLength,   // an array form with too few or too many elements
    MissingField,    // a required field left out of an object
    DuplicateField,  // a key given twice in one object
    UnknownField,    // a key that the record does not have
    UnknownVariant,  // a name that the choice does not have
    InvalidValue,    // a number of the right type outside the range of the field
    ChoiceObject,    // a choice object without exactly one member
};

// A reading error: its kind, its message and where it was found. Lines count from 1; columns count the
// characters (code points) of the line from 1 up to and including the one where the problem was found; a
// problem at the end of the input is placed just after the last character.
class JsonError {
  public:
    JsonError(JsonErrorKind kind, std::string message, std::size_t line, std::size_t column)
        : kind_(kind), message_(std::move(message)), line_(line), column_(column) {}

    JsonErrorKind kind() const { return kind_; }
    std::string const& message() const { return message_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

    // The message, " at line ", the line, " column " and the column.
    std::string display() const {
        return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
    }
    std::string debug() const {
        return "JsonError(" + quote_debug(message_) + ", line: " + std::to_string(line_) +
               ", column: " + std::to_string(column_) + ")";
    }

  private:
    JsonErrorKind kind_;
    std::string message_;
    std::size_t line_;
    std::size_t column_;
};

// The kind of value that starts at a position, known from its first byte (literals are checked whole).
enum class JsonValueKind { Object, Array, String, Number, True, False, Null };

// A number token as it stands in the text.
struct JsonNumber {
    std::string_view text;
    bool negative = false;
    bool integral = false;  // no fraction and no exponent, and not -0 (the floating point -0.0)
};

// The length of the UTF-8 sequence at the start of `text` when it is a well-formed scalar value (no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 otherwise.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8_text(std::string_view text);

// Reads tokens from a complete document. Every operation that fails leaves the position where the problem
// was found; the caller gives up at the first error.
class JsonReader {
  public:
    explicit JsonReader(std::string_view document) : text_(document) {}

    std::size_t offset() const { return pos_; }

    // Skips space, tab, line feed and carriage return.
    void skip_whitespace();

    // Skips white space and tells which value starts there; fails at the end of the input or at a byte that
    // starts no value. Nothing is consumed.
    std::expected<JsonValueKind, JsonError> peek_value();

    // Skips white space and consumes `c` when it is the next byte.
    bool consume(char c);

    // Skips white space; true when the next byte is `c` (not consumed).
    bool next_is(char c);

    bool at_end() const { return pos_ >= text_.size(); }

    // A string at the current position (after white space), decoded; a \u escape of a surrogate must be
    // a leading one followed by a trailing one.
    std::expected<std::string, JsonError> read_string();

    // A number at the current position (after white space), checked against the number grammar.
    std::expected<JsonNumber, JsonError> read_number();

    // Consumes the literal (true, false or null) that peek_value reported.
    void consume_literal(JsonValueKind kind);

    // Skips one value of any type, however deeply it nests (no recursion). Its strings are checked for
    // their syntax only: a \u escape needs four hexadecimal digits, whichever code unit they give.
    std::expected<void, JsonError> skip_value();

    // The ":" between a key and its value.
    std::expected<void, JsonError> expect_colon();

    // Nothing but white space may follow the value.
    std::expected<void, JsonError> expect_end();

    // An error at a byte offset of the document.
    JsonError error_at(std::size_t offset, JsonErrorKind kind, std::string message) const;
    JsonError syntax_error(std::string message) const {
        return error_at(pos_, JsonErrorKind::Syntax, std::move(message));
    }
    // The end of the input where more was expected: "EOF while parsing " and `what`.
    JsonError eof_error(std::string_view what) const;

  private:
    std::expected<void, JsonError> scan_string(std::string* out);
    // Four hexadecimal digits of the \u escape that starts at `escape_start`.
    std::expected<char32_t, JsonError> read_hex4(std::size_t escape_start);

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace norv
