// JSON text in the configuration file's fixed pretty layout: every member on a line of its own, indented by
// two spaces for each level of nesting, line feeds only, no trailing white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// A 64-bit floating point number as JSON: null for not-a-number and the infinities, 0.0 and -0.0 for the
// zeros, otherwise the shortest digits that read back as the same value, in plain notation for decimal
// exponents from -5 to 15 (always with a point: 597.0, 685.8, 0.00001) and as d.ddde+X / d.ddde-X outside.
std::string format_json_double(double value);

// A string as JSON: in double quotes, with the quote, the backslash and the control characters below 0x20
// escaped (\b \t \n \f \r, the others as \u00xx); every other byte as it is.
std::string quote_json_string(std::string_view text);

// Builds a document of nested objects. Members are written in the order given.
class JsonPrettyWriter {
  public:
    void begin_object();
    void end_object();
    // Starts a member of the innermost open object; its value follows.
    void key(std::string_view name);

    void null_value();
    void unsigned_value(std::uint64_t value);
    void double_value(double value);
    void string_value(std::string_view text);

    std::string const& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void newline_and_indent();

    std::string out_;
    std::vector<bool> has_members_;  // one entry per open object
};

}  // namespace norv
