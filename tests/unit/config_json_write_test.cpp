/*
 * Tests the JSON writer for AppConfig by comparing output with exact expected text. The cases
 * cover two-space indentation, null for absent optionals, and rejection of a target id that is not
 * UTF-8. Separate parameterized suites check the double formatter against exact strings and
 * bit-exact parsing, and check string quoting case by case. A final suite serializes each config,
 * reads it back with deserialize_app_config, and requires an equal config and byte-identical
 * rewritten text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "config/config_json.hpp"
#include "config/json_writer.hpp"

namespace norv {
namespace {

TEST(SerializeAppConfig, DefaultConfigurationIsFiveLines) {
    // The default config has version 1 and both optionals empty, and the expected text ends at the
    // closing brace with no trailing newline.
    auto const text = serialize_app_config(default_app_config());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"version\": 1,\n  \"target_id\": null,\n  \"sizing\": null\n}");
}

TEST(SerializeAppConfig, FullConfigurationLayout) {
    AppConfig config;
    // This is a raw string, so each backslash here appears doubled in the expected output because
    // quote_json_string escapes backslash.
    config.target_id = R"(\\?\DISPLAY#DEL41B8#5&1c0bdc&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})";
    // The positional fields map to reference, target, strategy, alignment and
    // preferred_refresh_millihz, in the order they appear in the expected JSON.
    config.sizing = SizingRequest{
        DisplayGeometry{PixelSize{2560, 1440}, DiagonalMm{685.8}, Rotation::Deg0},
        DisplayGeometry{PixelSize{1080, 1920}, DimensionsMm{597.0, 336.2}, Rotation::Deg270},
        IntegerScale{4},
        8,
        59940,
    };
    auto const text = serialize_app_config(config);
    ASSERT_TRUE(text.has_value());
    // The physical variant is told apart by its key: diagonal_mm holds a bare number, while
    // dimensions_mm holds an object. The whole-number 597.0 keeps its ".0" so it still reads as a
    // double.
    EXPECT_EQ(*text, R"({
  "version": 1,
  "target_id": "\\\\?\\DISPLAY#DEL41B8#5&1c0bdc&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
  "sizing": {
    "reference": {
      "native_pixels": {
        "width": 2560,
        "height": 1440
      },
      "physical": {
        "diagonal_mm": 685.8
      },
      "rotation": "deg0"
    },
    "target": {
      "native_pixels": {
        "width": 1080,
        "height": 1920
      },
      "physical": {
        "dimensions_mm": {
          "width": 597.0,
          "height": 336.2
        }
      },
      "rotation": "deg270"
    },
    "strategy": {
      "integer_scale": {
        "max_scale": 4
      }
    },
    "alignment": 8,
    "preferred_refresh_millihz": 59940
  }
})");
}

TEST(SerializeAppConfig, UnitChoicesByNameAndAbsentValuesAsNull) {
    AppConfig config;
    // The checks match substrings rather than the whole text. A data-less MatchPhysicalSize is
    // written as a bare string, unlike integer_scale's object, and a nullopt refresh is written as
    // null.
    config.sizing = SizingRequest{DisplayGeometry{PixelSize{1, 2}, DiagonalMm{3.0}, Rotation::Deg90},
                                  DisplayGeometry{PixelSize{4, 5}, DiagonalMm{6.0}, Rotation::Deg180},
                                  MatchPhysicalSize{}, 2, std::nullopt};
    auto const text = serialize_app_config(config);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\n      \"rotation\": \"deg90\"\n    },\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\n      \"rotation\": \"deg180\"\n    },\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\n    \"strategy\": \"match_physical_size\",\n    \"alignment\": 2,\n"
                         "    \"preferred_refresh_millihz\": null\n  }\n}"),
              std::string::npos)
        << *text;
}

TEST(SerializeAppConfig, RefusesATargetIdThatIsNotUtf8) {
    AppConfig config;
    // Byte 0xff never occurs in valid UTF-8, so serialization returns an error carrying this
    // message instead of text.
    config.target_id = "MON\xff";
    auto const text = serialize_app_config(config);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display(), "target id is not valid UTF-8");
}

struct DoubleCase {
    double value;
    std::string text;
};

// PrintTo makes gtest label a failing parameter by its expected text rather than by raw struct
// bytes.
void PrintTo(DoubleCase const& c, std::ostream* os) {
    *os << c.text;
}

class DoubleFormTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleFormTest, ShortestDigitsInTheFixedForm) {
    DoubleCase const& c = GetParam();
    std::string const text = format_json_double(c.value);
    EXPECT_EQ(text, c.text);
    // Parsing back and comparing bit patterns proves the printed digits round-trip exactly and
    // that -0.0 keeps its sign. Non-finite values are skipped because they print as null.
    if (std::isfinite(c.value)) {
        double back = 0.0;
        auto const result = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(result.ec, std::errc());
        ASSERT_EQ(result.ptr, text.data() + text.size());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value));
    }
}

// Fixed form holds at 0.00001 and 0.000123, while 9.99e-6 uses an exponent. On the high side,
// 1.5e15 stays fixed with ".0" but 1e16 becomes "1e+16". Positive exponents carry "+" and negative
// ones carry only "-".
INSTANTIATE_TEST_SUITE_P(
    Values, DoubleFormTest,
    testing::Values(DoubleCase{597.0, "597.0"}, DoubleCase{685.8, "685.8"}, DoubleCase{-344.16, "-344.16"},
                    DoubleCase{0.1, "0.1"}, DoubleCase{1e-5, "0.00001"}, DoubleCase{1.25e-5, "0.0000125"},
                    DoubleCase{0.000123, "0.000123"}, DoubleCase{9.99e-6, "9.99e-6"},
                    DoubleCase{1.5e-6, "1.5e-6"}, DoubleCase{2.5e-300, "2.5e-300"},
                    DoubleCase{1e15, "1000000000000000.0"}, DoubleCase{1.5e15, "1500000000000000.0"},
                    DoubleCase{1234567.5, "1234567.5"}, DoubleCase{1e16, "1e+16"},
                    DoubleCase{-1.2345678901234568e20, "-1.2345678901234568e+20"},
                    DoubleCase{1e100, "1e+100"}, DoubleCase{5e-324, "5e-324"},
                    DoubleCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                    DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"},
                    DoubleCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                    DoubleCase{std::numeric_limits<double>::infinity(), "null"},
                    DoubleCase{-std::numeric_limits<double>::infinity(), "null"}));

// Only the quote, the backslash and bytes below 0x20 are escaped. Forward slash, 0x7f and higher
// bytes pass through unchanged.
TEST(QuoteJsonString, EscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    for (Case const& c : {
             Case{"", R"("")"},
             Case{R"(say "hi" \ /)", R"("say \"hi\" \\ /")"},
             Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
             Case{std::string("\x01\x1f") + '\0', R"("\u0001\u001f\u0000")"},
             Case{"\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
         }) {
        EXPECT_EQ(quote_json_string(c.text), c.quoted);
    }
}

class RoundTripTest : public testing::TestWithParam<AppConfig> {};

// Reading back must give an equal config, and rewriting must reproduce the same bytes, so the
// writer's output is stable under a second pass.
TEST_P(RoundTripTest, WrittenTextReadsBackEqual) {
    auto const text = serialize_app_config(GetParam());
    ASSERT_TRUE(text.has_value());
    auto const back = deserialize_app_config(*text);
    ASSERT_TRUE(back.has_value()) << back.error().display() << "\n" << *text;
    EXPECT_EQ(*back, GetParam());
    auto const again = serialize_app_config(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *text);
}

// The version defaults to 1 and is overridden only for the maximum-uint32 case.
AppConfig config_of(std::optional<std::string> target, std::optional<SizingRequest> sizing,
                    std::uint32_t version = 1) {
    AppConfig config;
    config.version = version;
    config.target_id = std::move(target);
    config.sizing = std::move(sizing);
    return config;
}

// The edge cases are: an empty id, every escapable byte plus NUL, -0.0, subnormal 1e-320, the
// maximum double, zero alignment and refresh, and uint32 maxima. The sum 0.1 + 0.2 is not exactly
// 0.3, so it needs all its digits to round-trip.
INSTANTIATE_TEST_SUITE_P(
    Configs, RoundTripTest,
    testing::Values(
        default_app_config(), config_of("", std::nullopt, 4294967295U),
        config_of(std::string("\"\\/\b\f\n\r\t\x01\x7f ") + '\0' + "\xe3\x80\x80\xf0\x9f\x98\x80",
                  std::nullopt),
        config_of(R"(\\?\DISPLAY#GSM5B7F#4&2b9d3a&0&UID8388688#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})",
                  SizingRequest{
                      DisplayGeometry{PixelSize{2560, 1440}, DiagonalMm{685.8}, Rotation::Deg0},
                      DisplayGeometry{PixelSize{1920, 1080}, DimensionsMm{344.16, 193.59}, Rotation::Deg90},
                      MatchPhysicalSize{}, 8, std::nullopt}),
        config_of(std::nullopt,
                  SizingRequest{
                      DisplayGeometry{PixelSize{0, 4294967295U}, DimensionsMm{-0.0, 1e-320},
                                      Rotation::Deg180},
                      DisplayGeometry{PixelSize{7, 9}, DiagonalMm{1.7976931348623157e308}, Rotation::Deg270},
                      IntegerScale{255}, 0, 0U}),
        config_of(" x ",
                  SizingRequest{DisplayGeometry{PixelSize{1, 1}, DiagonalMm{0.1 + 0.2}, Rotation::Deg0},
                                DisplayGeometry{PixelSize{3, 4}, DimensionsMm{1e15, 1e16}, Rotation::Deg0},
                                IntegerScale{0}, 4294967295U, 4294967295U})));

}  // namespace
}  // namespace norv
