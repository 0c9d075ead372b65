/*
 * Reads and writes the application configuration as JSON. Reading walks a JsonReader by hand. A
 * record is accepted either as an object keyed by field name or as an array in field order. A
 * choice is accepted as a bare string for a variant without data, or as an object with one member.
 * Numbers are checked for kind and range, and errors are worded "invalid type: …, expected …".
 * Each deserialize function fills a local value through a closure called by read_record or
 * read_choice, so a field that is left out keeps the value its type starts with. Writing emits
 * every field in a fixed order through JsonPrettyWriter.
 */
#include "config/config_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <system_error>

#include "config/json_writer.hpp"

namespace norv {

namespace {

using Status = std::expected<void, JsonError>;

// A name as it is shown in a message: in backticks, with control characters escaped so that the message
// stays on one line.
std::string code(std::string_view name) {
    // The piece from index 1 with length size-2 drops the first and last characters of the quoted
    // form, which this code takes to be the surrounding quotes; the escapes in between are kept.
    std::string const quoted = quote_json_string(name);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about the insert that
    // "`" + std::string&& makes.
    std::string out = "`";
    out.append(quoted, 1, quoted.size() - 2);
    out += '`';
    return out;
}

// Builds the list part of an unknown-field or unknown-variant message, e.g. {"deg0", "deg90"}
// gives "one of `deg0`, `deg90`"; an empty span gives just "one of ".
std::string one_of(std::span<std::string_view const> names) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += code(names[i]);
    }
    return out;
}

// Linear search that returns the position of the first equal name. That position is the field or
// variant index used by `seen`, `required`, the array position and the read callbacks.
std::optional<std::size_t> index_of(std::span<std::string_view const> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Keeps messages short for huge literals: text of up to 40 characters is shown whole, longer text
// becomes its first 37 characters plus "...", 40 in all.
std::string number_for_message(std::string_view text) {
    constexpr std::size_t limit = 40;
    if (text.size() <= limit) {
        return std::string(text);
    }
    return std::string(text.substr(0, limit - 3)) + "...";
}

// The wrong-type error for the value of `kind` that starts at the current position. A number is scanned
// first to show it, so a malformed number reports its syntax error instead.
JsonError wrong_type(JsonReader& in, JsonValueKind kind, std::string_view expecting) {
    // Whitespace is skipped first so that `at`, the error position, is the first character of the
    // value itself.
    in.skip_whitespace();
    std::size_t const at = in.offset();
    std::string found;
    switch (kind) {
        case JsonValueKind::Object:
            found = "object";
            break;
        case JsonValueKind::Array:
            found = "array";
            break;
        case JsonValueKind::String:
            found = "string";
            break;
        case JsonValueKind::True:
            found = "boolean `true`";
            break;
        case JsonValueKind::False:
            found = "boolean `false`";
            break;
        case JsonValueKind::Null:
            found = "null";
            break;
        case JsonValueKind::Number: {
            // The number is consumed here only to quote it in the message; a token that fails to
            // parse returns the reader's own error instead.
            auto const number = in.read_number();
            if (!number) {
                return number.error();
            }
            // E.g. 1.5 where a string is wanted gives "invalid type: floating point `1.5`,
            // expected a string".
            found = (number->integral ? "integer `" : "floating point `") + number_for_message(number->text) +
                    "`";
            break;
        }
    }
    return in.error_at(at, JsonErrorKind::WrongType,
                       "invalid type: " + found + ", expected " + std::string(expecting));
}

// Moves a successful result into `field`; on failure `field` is left untouched and the error is
// passed up as the record's status.
template <typename T>
Status assign(std::expected<T, JsonError> result, T& field) {
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    field = std::move(*result);
    return {};
}

// An optional field: null leaves it absent, any other value is read by `read`.
template <typename T, typename Read>
Status read_optional(JsonReader& in, std::optional<T>& field, Read read) {
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind == JsonValueKind::Null) {
        // Consumes the `null` literal, because no reader is called for it.
        in.consume_literal(*kind);
        field.reset();
        return {};
    }
    std::expected<T, JsonError> value = read(in);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    field = std::move(*value);
    return {};
}

// An unsigned integer field: integers from 0 to the type's maximum; a fraction, an exponent or -0 is a
// wrong type, a negative or larger integer an invalid value.
template <std::unsigned_integral T>
std::expected<T, JsonError> read_unsigned(JsonReader& in, std::string_view expecting) {
    // Checks in order: the value must be a number, the token must be valid, then integral, then
    // non-negative, then not above the type's maximum.
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != JsonValueKind::Number) {
        return std::unexpected(wrong_type(in, *kind, expecting));
    }
    std::size_t const at = in.offset();
    auto const number = in.read_number();
    if (!number) {
        return std::unexpected(number.error());
    }
    if (!number->integral) {
        return std::unexpected(in.error_at(at, JsonErrorKind::WrongType,
                                           "invalid type: floating point `" +
                                               number_for_message(number->text) + "`, expected " +
                                               std::string(expecting)));
    }
    auto const out_of_range = [&] {
        return in.error_at(at, JsonErrorKind::InvalidValue,
                           "invalid value: integer `" + number_for_message(number->text) + "`, expected " +
                               std::string(expecting));
    };
    // Any negative integer, e.g. -1 for a u32, fails before its digits are read.
    if (number->negative) {
        return std::unexpected(out_of_range());
    }
    // Digits are accumulated one by one with a range check after each. For u8, "256" gives 2, 25,
    // then 256 > 255 and stops. For the u8 and u32 used in this file, the value before each step
    // is at most 2^32-1, so value*10+9 cannot wrap in 64 bits.
    std::uint64_t value = 0;
    for (char const c : number->text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<T>::max()) {
            return std::unexpected(out_of_range());
        }
    }
    return static_cast<T>(value);
}

// The scientific exponent of a number token that did not fit a double: positive when it is too large,
// otherwise it was too small. The exponent part saturates.
bool overflows(std::string_view text) {
    // Only the magnitude decides overflow against underflow, so the sign is dropped.
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    // The mantissa is everything before 'e' or 'E', or the whole text when there is no exponent.
    std::size_t const e = text.find_first_of("eE");
    std::string_view const mantissa = text.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        for (char const c : digits) {
            // Saturating at 1e9 keeps a very long exponent from overflowing int64. It is negated
            // afterwards, so a huge negative exponent ends at -1e9.
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    // `leading` is the decimal exponent of the mantissa's first non-zero digit. "123.4e5" gives
    // 2+5=7 > 0, which is too large. "0.00012e-400" finds that digit at fraction index 3, so
    // leading is -4 and the total is -404, which is too small. "1e400" gives 0+400, which is too
    // large.
    std::size_t const point = mantissa.find('.');
    std::string_view const integer = mantissa.substr(0, point);
    std::int64_t leading = 0;  // exponent of the first non-zero digit
    std::size_t const first = integer.find_first_not_of('0');
    if (first != std::string_view::npos) {
        leading = static_cast<std::int64_t>(integer.size() - first) - 1;
    } else if (point != std::string_view::npos) {
        std::string_view const fraction = mantissa.substr(point + 1);
        leading = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
    }
    return leading + exponent > 0;
}

// A millimetre field: any JSON number. A number too small for a double reads as zero of its sign; one too
// large for a double is an invalid value (it has no finite value and could not be written back).
std::expected<double, JsonError> read_f64(JsonReader& in) {
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != JsonValueKind::Number) {
        return std::unexpected(wrong_type(in, *kind, "f64"));
    }
    std::size_t const at = in.offset();
    auto const number = in.read_number();
    if (!number) {
        return std::unexpected(number.error());
    }
    double value = 0.0;
    char const* const first = number->text.data();
    char const* const last = first + number->text.size();
    // The general format accepts both plain and exponent forms. result_out_of_range covers
    // overflow and underflow alike, and `overflows` tells them apart.
    auto const result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(number->text)) {
            return std::unexpected(in.error_at(
                at, JsonErrorKind::InvalidValue,
                "invalid value: number `" + number_for_message(number->text) + "` is out of range of f64"));
        }
        // An underflowing literal keeps its sign: "-1e-400" reads as -0.0 and "1e-400" as 0.0.
        return number->negative ? -0.0 : 0.0;
    }
    // Any other failure, or characters left unparsed after the double, is reported as a syntax
    // error at the number's start.
    if (result.ec != std::errc() || result.ptr != last) {
        return std::unexpected(in.error_at(at, JsonErrorKind::Syntax, "invalid number"));
    }
    return value;
}

// Only a JSON string is accepted; any other kind gets a wrong-type error expecting "a string".
std::expected<std::string, JsonError> read_text(JsonReader& in) {
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != JsonValueKind::String) {
        return std::unexpected(wrong_type(in, *kind, "a string"));
    }
    return in.read_string();
}

// ---- Records ------------------------------------------------------------------------------------------

struct RecordShape {
    std::string_view expecting;         // names the record in wrong-type errors
    std::string_view expecting_length;  // names it in invalid-length errors
    // The order is the contract: index i is the key's slot in `seen` and the position in array
    // form. There can be at most 8 fields, because read_record_object tracks them in an 8-slot
    // array.
    std::span<std::string_view const> fields;
    std::size_t required;  // the first `required` fields have no default
    bool skip_unknown;     // unknown keys are skipped with their values rather than rejected
};

// Object form. `seen` marks the known fields read, to reject repeats and find missing required
// ones. `unknown_seen` does the same for skipped keys. `after_comma` makes a `}` right after a
// comma a "trailing comma" error instead of a close. The caller has already peeked an object, so
// the first consume takes the `{`.
template <typename ReadField>
Status read_record_object(JsonReader& in, RecordShape const& shape, ReadField& read_field) {
    in.consume('{');
    std::array<bool, 8> seen{};
    std::set<std::string> unknown_seen;
    std::size_t close_at = 0;
    bool after_comma = false;
    for (;;) {
        in.skip_whitespace();
        if (in.at_end()) {
            return std::unexpected(in.eof_error("an object"));
        }
        // Closing is allowed at the start, as in `{}`, or after a member. In `{"width":1,}` the
        // `}` comes after a comma and falls through to the trailing-comma error below.
        if (!after_comma && in.next_is('}')) {
            close_at = in.offset();
            in.consume('}');
            break;
        }
        if (!in.next_is('"')) {
            return std::unexpected(
                in.syntax_error(after_comma && in.next_is('}') ? "trailing comma" : "key must be a string"));
        }
        std::size_t const key_at = in.offset();
        auto const key = in.read_string();
        if (!key) {
            return std::unexpected(key.error());
        }
        auto const duplicate = [&] {
            return in.error_at(key_at, JsonErrorKind::DuplicateField, "duplicate field " + code(*key));
        };
        // A known key is read by `read_field` with its index. A repeat is rejected at the key's
        // offset even when the first value was valid.
        if (auto const index = index_of(shape.fields, *key)) {
            if (seen[*index]) {
                return std::unexpected(duplicate());
            }
            seen[*index] = true;
            if (auto const colon = in.expect_colon(); !colon) {
                return colon;
            }
            if (auto const field = read_field(*index); !field) {
                return field;
            }
        } else {
            if (!shape.skip_unknown) {
                return std::unexpected(
                    in.error_at(key_at, JsonErrorKind::UnknownField,
                                "unknown field " + code(*key) + ", expected " + one_of(shape.fields)));
            }
            // When the key is already in the set, insert reports no insertion, so an unknown key
            // given twice is still a duplicate-field error.
            if (!unknown_seen.insert(*key).second) {
                return std::unexpected(duplicate());
            }
            if (auto const colon = in.expect_colon(); !colon) {
                return colon;
            }
            if (auto const skipped = in.skip_value(); !skipped) {
                return skipped;
            }
        }
        in.skip_whitespace();
        if (in.at_end()) {
            return std::unexpected(in.eof_error("an object"));
        }
        if (in.consume(',')) {
            after_comma = true;
            continue;
        }
        // The `}` is left unconsumed here; the next turn of the loop sees it with `after_comma`
        // false, records `close_at` and closes.
        if (!in.next_is('}')) {
            return std::unexpected(in.syntax_error("expected `,` or `}`"));
        }
        after_comma = false;
    }
    // Missing required fields are reported at the closing brace, first missing field first. For
    // DisplayGeometry, `{"native_pixels":…}` alone fails with "missing field `physical`". Optional
    // fields that are absent keep the value the local record started with.
    for (std::size_t i = 0; i < shape.required; ++i) {
        if (!seen[i]) {
            return std::unexpected(
                in.error_at(close_at, JsonErrorKind::MissingField, "missing field " + code(shape.fields[i])));
        }
    }
    return {};
}

// Array form: element i is field i, read by position. Unknown fields cannot occur here, so
// `skip_unknown` plays no part. The caller has already peeked an array.
template <typename ReadField>
Status read_record_array(JsonReader& in, RecordShape const& shape, ReadField& read_field) {
    in.consume('[');
    std::size_t count = 0;
    std::size_t close_at = 0;
    in.skip_whitespace();
    if (in.next_is(']')) {
        close_at = in.offset();
        in.consume(']');
    } else {
        for (;;) {
            if (auto const field = read_field(count); !field) {
                return field;
            }
            ++count;
            in.skip_whitespace();
            if (in.at_end()) {
                return std::unexpected(in.eof_error("a list"));
            }
            if (in.next_is(']')) {
                close_at = in.offset();
                in.consume(']');
                break;
            }
            if (!in.consume(',')) {
                return std::unexpected(in.syntax_error("expected `,` or `]`"));
            }
            // A `]` right after a comma, as in `[1,]`, is a syntax error rather than an empty
            // element.
            if (in.next_is(']')) {
                return std::unexpected(in.syntax_error("trailing comma"));
            }
            // With every field already read, another element is too many. For PixelSize, `[1,2,3]`
            // fails at the 3 with "trailing characters in the array, expected struct PixelSize
            // with 2 elements". `[1,2,` at end of input reports end of file instead.
            if (count == shape.fields.size()) {
                if (in.at_end()) {
                    return std::unexpected(in.eof_error("a list"));
                }
                return std::unexpected(in.error_at(
                    in.offset(), JsonErrorKind::InvalidLength,
                    "trailing characters in the array, expected " + std::string(shape.expecting_length)));
            }
        }
    }
    // Too few elements are reported at the `]`. For PixelSize, `[5]` gives "invalid length 1,
    // expected struct PixelSize with 2 elements". Trailing optional elements may be left out.
    if (count < shape.required) {
        return std::unexpected(in.error_at(
            close_at, JsonErrorKind::InvalidLength,
            "invalid length " + std::to_string(count) + ", expected " + std::string(shape.expecting_length)));
    }
    return {};
}

// A record from an object or an array; `read_field(i)` reads the value of field i at the current position.
template <typename ReadField>
Status read_record(JsonReader& in, RecordShape const& shape, ReadField read_field) {
    // Chooses the form by the kind of the next value; anything but an object or an array is a
    // wrong-type error naming the record.
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind == JsonValueKind::Object) {
        return read_record_object(in, shape, read_field);
    }
    if (*kind == JsonValueKind::Array) {
        return read_record_array(in, shape, read_field);
    }
    return std::unexpected(wrong_type(in, *kind, shape.expecting));
}

// ---- Choices ------------------------------------------------------------------------------------------

enum class VariantForm { Unit, Newtype, Struct };

// `names` and `forms` are parallel. forms[i] says whether variant i carries nothing, one value, or
// a record.
struct ChoiceShape {
    std::string_view expecting;  // "enum Rotation"
    std::span<std::string_view const> names;
    std::span<VariantForm const> forms;
};

// A choice from a bare name or a one-member object; `read_variant(i)` selects variant i and, for a variant
// with data, reads its value at the current position.
template <typename ReadVariant>
Status read_choice(JsonReader& in, ChoiceShape const& shape, ReadVariant read_variant) {
    // A bare string may name only a variant without data, e.g. "deg90". A variant with data needs
    // the object form, e.g. {"integer_scale":{"max_scale":3}}. A unit variant may also appear as
    // an object whose value is null, e.g. {"deg90":null}.
    auto const kind = in.peek_value();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    std::size_t const at = in.offset();
    auto const unknown_variant = [&](std::size_t where, std::string_view name) {
        return in.error_at(where, JsonErrorKind::UnknownVariant,
                           "unknown variant " + code(name) + ", expected " + one_of(shape.names));
    };
    if (*kind == JsonValueKind::String) {
        auto const name = in.read_string();
        if (!name) {
            return std::unexpected(name.error());
        }
        auto const index = index_of(shape.names, *name);
        if (!index) {
            return std::unexpected(unknown_variant(at, *name));
        }
        // E.g. the bare string "integer_scale" fails with "invalid type: unit variant, expected
        // struct variant".
        if (shape.forms[*index] != VariantForm::Unit) {
            return std::unexpected(in.error_at(
                at, JsonErrorKind::WrongType,
                std::string("invalid type: unit variant, expected ") +
                    (shape.forms[*index] == VariantForm::Struct ? "struct variant" : "newtype variant")));
        }
        return read_variant(*index);
    }
    if (*kind != JsonValueKind::Object) {
        return std::unexpected(wrong_type(in, *kind, shape.expecting));
    }
    // Object form: exactly one member, whose key names the variant.
    in.consume('{');
    in.skip_whitespace();
    if (in.at_end()) {
        return std::unexpected(in.eof_error("an object"));
    }
    if (in.next_is('}')) {
        return std::unexpected(in.error_at(in.offset(), JsonErrorKind::ChoiceObject,
                                           "expected one member naming a variant of " +
                                               std::string(shape.expecting) + ", found an empty object"));
    }
    if (!in.next_is('"')) {
        return std::unexpected(in.syntax_error("key must be a string"));
    }
    std::size_t const key_at = in.offset();
    auto const name = in.read_string();
    if (!name) {
        return std::unexpected(name.error());
    }
    auto const index = index_of(shape.names, *name);
    if (!index) {
        return std::unexpected(unknown_variant(key_at, *name));
    }
    if (auto const colon = in.expect_colon(); !colon) {
        return colon;
    }
    // For a unit variant the member's value must be null. It is consumed here, so `read_variant`
    // has nothing left to read.
    if (shape.forms[*index] == VariantForm::Unit) {
        auto const value = in.peek_value();
        if (!value) {
            return std::unexpected(value.error());
        }
        if (*value != JsonValueKind::Null) {
            return std::unexpected(wrong_type(in, *value, "unit variant"));
        }
        in.consume_literal(*value);
    }
    if (auto const variant = read_variant(*index); !variant) {
        return variant;
    }
    in.skip_whitespace();
    if (in.at_end()) {
        return std::unexpected(in.eof_error("an object"));
    }
    // A second member, as in {"deg0":null,"deg90":null}, is refused here because the comma is not
    // the closing brace.
    if (!in.consume('}')) {
        return std::unexpected(
            in.error_at(in.offset(), JsonErrorKind::ChoiceObject,
                        "expected `}` after the one member of " + std::string(shape.expecting)));
    }
    return {};
}

// ---- The configuration records --------------------------------------------------------------------------

constexpr std::array<std::string_view, 2> pixel_size_fields{"width", "height"};
// Both fields are required, and unknown keys are an error.
constexpr RecordShape pixel_size_shape{"struct PixelSize", "struct PixelSize with 2 elements",
                                       pixel_size_fields, 2, false};

constexpr std::array<std::string_view, 2> dimensions_mm_fields{"width", "height"};
// Both sizes are required, and unknown keys in object form are skipped with their values.
constexpr RecordShape dimensions_mm_shape{"struct variant PhysicalMeasurement::DimensionsMm",
                                          "struct variant PhysicalMeasurement::DimensionsMm with 2 elements",
                                          dimensions_mm_fields, 2, true};

// The single field is required, and unknown keys are skipped.
constexpr std::array<std::string_view, 1> integer_scale_fields{"max_scale"};
constexpr RecordShape integer_scale_shape{"struct variant SizingStrategy::IntegerScale",
                                          "struct variant SizingStrategy::IntegerScale with 1 element",
                                          integer_scale_fields, 1, true};

constexpr std::array<std::string_view, 3> display_geometry_fields{"native_pixels", "physical", "rotation"};
// Only native_pixels and physical are required; an absent rotation keeps what the local
// DisplayGeometry started with.
constexpr RecordShape display_geometry_shape{
    "struct DisplayGeometry", "struct DisplayGeometry with 3 elements", display_geometry_fields, 2, false};

constexpr std::array<std::string_view, 5> sizing_request_fields{"reference", "target", "strategy",
                                                                "alignment", "preferred_refresh_millihz"};
// Reference and target are required; strategy, alignment and preferred_refresh_millihz may be left
// out.
constexpr RecordShape sizing_request_shape{"struct SizingRequest", "struct SizingRequest with 5 elements",
                                           sizing_request_fields, 2, false};

constexpr std::array<std::string_view, 3> app_config_fields{"version", "target_id", "sizing"};
// Only version is required; target_id and sizing may be absent.
constexpr RecordShape app_config_shape{"struct AppConfig", "struct AppConfig with 3 elements",
                                       app_config_fields, 1, false};

constexpr std::array<std::string_view, 2> physical_measurement_names{"dimensions_mm", "diagonal_mm"};
// E.g. {"dimensions_mm":{"width":520,"height":290}} or {"diagonal_mm":600.5}.
constexpr std::array<VariantForm, 2> physical_measurement_forms{VariantForm::Struct, VariantForm::Newtype};
constexpr ChoiceShape physical_measurement_shape{"enum PhysicalMeasurement", physical_measurement_names,
                                                 physical_measurement_forms};

constexpr std::array<std::string_view, 2> sizing_strategy_names{"match_physical_size", "integer_scale"};
// E.g. "match_physical_size" as a bare string, or {"integer_scale":{"max_scale":3}}.
constexpr std::array<VariantForm, 2> sizing_strategy_forms{VariantForm::Unit, VariantForm::Struct};
constexpr ChoiceShape sizing_strategy_shape{"enum SizingStrategy", sizing_strategy_names,
                                            sizing_strategy_forms};

// The order matters twice: deserialize_rotation casts index i straight to Rotation, and
// serialize_display_geometry indexes this array by quarter_turns & 3.
constexpr std::array<std::string_view, 4> rotation_names{"deg0", "deg90", "deg180", "deg270"};
constexpr std::array<VariantForm, 4> rotation_forms{VariantForm::Unit, VariantForm::Unit, VariantForm::Unit,
                                                    VariantForm::Unit};
constexpr ChoiceShape rotation_shape{"enum Rotation", rotation_names, rotation_forms};

std::expected<PixelSize, JsonError> deserialize_pixel_size(JsonReader& in) {
    PixelSize size;
    auto const read = read_record(in, pixel_size_shape, [&](std::size_t field) -> Status {
        // Field 0 is width and field 1 is height, in both object and array form; both are
        // range-checked as u32.
        return assign(read_unsigned<std::uint32_t>(in, "u32"), field == 0 ? size.width : size.height);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return size;
}

std::expected<DimensionsMm, JsonError> deserialize_dimensions_mm(JsonReader& in) {
    DimensionsMm dimensions;
    auto const read = read_record(in, dimensions_mm_shape, [&](std::size_t field) -> Status {
        // Same mapping as PixelSize, but each value is read as a double by read_f64.
        return assign(read_f64(in), field == 0 ? dimensions.width : dimensions.height);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return dimensions;
}

std::expected<IntegerScale, JsonError> deserialize_integer_scale(JsonReader& in) {
    IntegerScale scale;
    auto const read = read_record(in, integer_scale_shape, [&](std::size_t) -> Status {
        // There is only one field, so the index is not needed. A max_scale above 255 is an invalid
        // value.
        return assign(read_unsigned<std::uint8_t>(in, "u8"), scale.max_scale);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return scale;
}

std::expected<PhysicalMeasurement, JsonError> deserialize_physical_measurement(JsonReader& in) {
    PhysicalMeasurement physical;
    // Variant 0 is a record read in either form. Variant 1 carries one number, the member's value
    // itself.
    auto const read = read_choice(in, physical_measurement_shape, [&](std::size_t variant) -> Status {
        if (variant == 0) {
            auto dimensions = deserialize_dimensions_mm(in);
            if (!dimensions) {
                return std::unexpected(dimensions.error());
            }
            physical = *dimensions;
            return {};
        }
        auto diagonal = read_f64(in);
        if (!diagonal) {
            return std::unexpected(diagonal.error());
        }
        physical = DiagonalMm{*diagonal};
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return physical;
}

std::expected<SizingStrategy, JsonError> deserialize_sizing_strategy(JsonReader& in) {
    SizingStrategy strategy;
    auto const read = read_choice(in, sizing_strategy_shape, [&](std::size_t variant) -> Status {
        if (variant == 0) {
            // Nothing is left to read: read_choice has already consumed the bare name, or the null
            // in object form.
            strategy = MatchPhysicalSize{};
            return {};
        }
        auto scale = deserialize_integer_scale(in);
        if (!scale) {
            return std::unexpected(scale.error());
        }
        strategy = *scale;
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return strategy;
}

std::expected<Rotation, JsonError> deserialize_rotation(JsonReader& in) {
    Rotation rotation = Rotation::Deg0;
    auto const read = read_choice(in, rotation_shape, [&](std::size_t variant) -> Status {
        // Index i becomes the Rotation whose value is i, relying on rotation_names being in the
        // enum's order.
        rotation = static_cast<Rotation>(variant);
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return rotation;
}

std::expected<DisplayGeometry, JsonError> deserialize_display_geometry(JsonReader& in) {
    DisplayGeometry geometry;
    auto const read = read_record(in, display_geometry_shape, [&](std::size_t field) -> Status {
        switch (field) {
            case 0:
                return assign(deserialize_pixel_size(in), geometry.native_pixels);
            case 1:
                return assign(deserialize_physical_measurement(in), geometry.physical);
            default:
                // The default case is index 2, rotation; `read_record` never passes an index
                // beyond the shape's three fields.
                return assign(deserialize_rotation(in), geometry.rotation);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return geometry;
}

std::expected<SizingRequest, JsonError> deserialize_sizing_request(JsonReader& in) {
    SizingRequest request;
    auto const read = read_record(in, sizing_request_shape, [&](std::size_t field) -> Status {
        switch (field) {
            case 0:
                return assign(deserialize_display_geometry(in), request.reference);
            case 1:
                return assign(deserialize_display_geometry(in), request.target);
            case 2:
                return assign(deserialize_sizing_strategy(in), request.strategy);
            case 3:
                return assign(read_unsigned<std::uint32_t>(in, "u32"), request.alignment);
            default:
                // null or absence leaves the rate unset; any other value must be a u32.
                return read_optional(in, request.preferred_refresh_millihz,
                                     [](JsonReader& r) { return read_unsigned<std::uint32_t>(r, "u32"); });
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return request;
}

std::expected<AppConfig, JsonError> read_app_config(JsonReader& in) {
    AppConfig config;
    auto const read = read_record(in, app_config_shape, [&](std::size_t field) -> Status {
        switch (field) {
            case 0:
                return assign(read_unsigned<std::uint32_t>(in, "u32"), config.version);
            case 1:
                return read_optional(in, config.target_id, read_text);
            default:
                // null leaves the whole sizing request absent; an object or array is read as a
                // SizingRequest.
                return read_optional(in, config.sizing, deserialize_sizing_request);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return config;
}

// ---- Writing ------------------------------------------------------------------------------------------

void serialize_display_geometry(JsonPrettyWriter& out, DisplayGeometry const& geometry) {
    // Always writes the object form with all three keys, including rotation. The physical size is
    // written as a one-member object, which read_choice accepts back.
    out.begin_object();
    out.key("native_pixels");
    out.begin_object();
    out.key("width");
    out.unsigned_value(geometry.native_pixels.width);
    out.key("height");
    out.unsigned_value(geometry.native_pixels.height);
    out.end_object();
    out.key("physical");
    out.begin_object();
    if (auto const* dimensions = std::get_if<DimensionsMm>(&geometry.physical)) {
        out.key("dimensions_mm");
        out.begin_object();
        out.key("width");
        out.double_value(dimensions->width);
        out.key("height");
        out.double_value(dimensions->height);
        out.end_object();
    } else if (auto const* diagonal = std::get_if<DiagonalMm>(&geometry.physical)) {
        out.key("diagonal_mm");
        out.double_value(diagonal->value);
    }
    out.end_object();
    out.key("rotation");
    // The mask keeps the index within 0..3, the four names of rotation_names.
    out.string_value(rotation_names[quarter_turns(geometry.rotation) & 3U]);
    out.end_object();
}

void serialize_sizing_request(JsonPrettyWriter& out, SizingRequest const& request) {
    out.begin_object();
    out.key("reference");
    serialize_display_geometry(out, request.reference);
    out.key("target");
    serialize_display_geometry(out, request.target);
    out.key("strategy");
    // IntegerScale is written as a one-member object; any other strategy is written as the bare
    // string "match_physical_size".
    if (auto const* scale = std::get_if<IntegerScale>(&request.strategy)) {
        out.begin_object();
        out.key("integer_scale");
        out.begin_object();
        out.key("max_scale");
        out.unsigned_value(scale->max_scale);
        out.end_object();
        out.end_object();
    } else {
        out.string_value("match_physical_size");
    }
    out.key("alignment");
    out.unsigned_value(request.alignment);
    out.key("preferred_refresh_millihz");
    // null is written explicitly, so the key is present even when no rate is set; reading null
    // back leaves it unset.
    if (request.preferred_refresh_millihz) {
        out.unsigned_value(*request.preferred_refresh_millihz);
    } else {
        out.null_value();
    }
    out.end_object();
}

}  // namespace

// The top-level record is read first. Then the reader's expect_end check must pass, and its error
// replaces the config when content follows the object.
std::expected<AppConfig, JsonError> deserialize_app_config(std::string_view content) {
    JsonReader in(content);
    auto config = read_app_config(in);
    if (!config) {
        return config;
    }
    if (auto const end = in.expect_end(); !end) {
        return std::unexpected(end.error());
    }
    return config;
}

std::expected<std::string, JsonWriteError> serialize_app_config(AppConfig const& config) {
    // target_id is the only text taken from the caller, so it is checked before anything is
    // written. All other strings are fixed names from this file.
    if (config.target_id && !is_valid_utf8_text(*config.target_id)) {
        return std::unexpected(JsonWriteError{"target id is not valid UTF-8"});
    }
    JsonPrettyWriter out;
    out.begin_object();
    out.key("version");
    out.unsigned_value(config.version);
    out.key("target_id");
    if (config.target_id) {
        out.string_value(*config.target_id);
    } else {
        out.null_value();
    }
    out.key("sizing");
    if (config.sizing) {
        serialize_sizing_request(out, *config.sizing);
    } else {
        out.null_value();
    }
    out.end_object();
    // Fields are written in the same order as app_config_fields, with null for absent options.
    return out.take();
}

}  // namespace norv
