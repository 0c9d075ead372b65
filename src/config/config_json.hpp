// The JSON form of the configuration: a strict reader for AppConfig and the records nested in it, and the
// writer of the file's pretty layout.
//
// Records are read from an object (keys compared exactly, each at most once, unknown keys rejected except in
// the bodies of dimensions_mm and integer_scale, where they are skipped with their values) or from an array
// of the field values in declared order, whose trailing optional or defaulted elements may be left out.
// Choices are read from a bare name (variants without data), or from an object with exactly one member
// named after the variant. Reading stops at the first problem.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/json_reader.hpp"
#include "mapping/errors.hpp"

namespace norv {

// Reads exactly one JSON value of the shape of AppConfig from the complete file content; only space, tab,
// line feed and carriage return may follow it. A byte-order mark is not skipped.
std::expected<AppConfig, JsonError> deserialize_app_config(std::string_view content);

// A value that the JSON form cannot carry.
struct JsonWriteError {
    std::string message;

    std::string display() const { return message; }
    std::string debug() const { return "JsonWriteError(" + quote_debug(message) + ")"; }
};

// The pretty text of the configuration, every field present (absent values as null), without a final line
// break. Fails only for a target id that is not valid UTF-8, which could not be read back.
std::expected<std::string, JsonWriteError> serialize_app_config(AppConfig const& config);

}  // namespace norv
