#include <gtest/gtest.h>

#include <string>

#include "config/config_json.hpp"

namespace norv {
namespace {

// Parts of documents.
std::string const reference_geometry =
    R"({"native_pixels":{"width":2560,"height":1440},"physical":{"diagonal_mm":685.8}})";
std::string const target_geometry =
    R"({"native_pixels":[1920,1080],"physical":{"dimensions_mm":{"width":344.16,"height":193.59}}})";

std::string with_sizing(std::string const& sizing) {
    return R"({"version":1,"sizing":)" + sizing + "}";
}

std::string with_members(std::string const& members) {
    return with_sizing(R"({"reference":)" + reference_geometry + R"(,"target":)" + target_geometry + "," +
                       members + "}");
}

std::string with_reference_member(std::string const& member) {
    return with_sizing(R"({"reference":{"native_pixels":[2560,1440],)" + member + R"(},"target":)" +
                       target_geometry + "}");
}

DisplayGeometry reference_record() {
    return DisplayGeometry{PixelSize{2560, 1440}, DiagonalMm{685.8}, Rotation::Deg0};
}

DisplayGeometry target_record() {
    return DisplayGeometry{PixelSize{1920, 1080}, DimensionsMm{344.16, 193.59}, Rotation::Deg0};
}

AppConfig with_request(SizingRequest request) {
    AppConfig config;
    config.sizing = request;
    return config;
}

SizingRequest default_request() {
    return SizingRequest{reference_record(), target_record(), MatchPhysicalSize{}, 2, std::nullopt};
}

AppConfig with_reference(DisplayGeometry reference) {
    SizingRequest request = default_request();
    request.reference = reference;
    return with_request(request);
}

struct AcceptCase {
    std::string name;
    std::string document;
    AppConfig expected;
};

void PrintTo(AcceptCase const& c, std::ostream* os) {
    *os << c.name;
}

class AcceptTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTest, ReadsTheRecord) {
    auto const config = deserialize_app_config(GetParam().document);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(*config, GetParam().expected);
}

AppConfig version(std::uint32_t v) {
    AppConfig config;
    config.version = v;
    return config;
}

AppConfig target(std::string id) {
    AppConfig config;
    config.target_id = std::move(id);
    return config;
}

SizingRequest request_with(SizingStrategy strategy, std::uint32_t alignment,
                           std::optional<std::uint32_t> refresh) {
    SizingRequest request = default_request();
    request.strategy = strategy;
    request.alignment = alignment;
    request.preferred_refresh_millihz = refresh;
    return request;
}

std::string deep_value(std::size_t depth) {
    return std::string(depth, '[') + R"({"k":[1,{"x":"\u00e9"}]})" + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Documents, AcceptTest,
    testing::Values(
        AcceptCase{"OnlyVersion", R"({"version":1})", AppConfig{}},
        AcceptCase{"ArrayOfOne", "[1]", AppConfig{}}, AcceptCase{"ArrayOfTwo", "[1, null]", AppConfig{}},
        AcceptCase{"ArrayOfThree", "[1, null, null]", AppConfig{}},
        AcceptCase{"NullOptionals", R"({"target_id":null,"sizing":null,"version":1})", AppConfig{}},
        AcceptCase{"BlankAround", " \t\r\n{ \"version\" : 1 }\n\r\t ", AppConfig{}},
        AcceptCase{"EscapedKey", R"({"vers\u0069on":1})", AppConfig{}},
        AcceptCase{"OtherVersion", R"({"version":2})", version(2)},
        AcceptCase{"LargestVersion", R"({"version":4294967295})", version(4294967295U)},
        AcceptCase{"TargetIdUntouched", R"({"version":1,"target_id":"  \\\\?\\DISPLAY#A  "})",
                   target(R"(  \\?\DISPLAY#A  )")},
        AcceptCase{"TargetIdEscapes", R"({"version":1,"target_id":"\"\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00"})",
                   target(std::string("\"/\b\f\n\r\t") + '\0' + "\xc3\xa9\xf0\x9f\x98\x80")},
        AcceptCase{"TargetIdRawUtf8", "{\"version\":1,\"target_id\":\"\xe6\x97\xa5\x7f\"}",
                   target("\xe6\x97\xa5\x7f")},
        // The first and the last code points of four bytes, U+10000 and U+10FFFF.
        AcceptCase{"TargetIdRawUtf8FourBytes",
                   "{\"version\":1,\"target_id\":\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"}",
                   target("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf")},
        AcceptCase{
            "SizingDefaults",
            with_sizing(R"({"reference":)" + reference_geometry + R"(,"target":)" + target_geometry + "}"),
            with_request(default_request())},
        AcceptCase{"SizingArray", with_sizing("[" + reference_geometry + "," + target_geometry + "]"),
                   with_request(default_request())},
        AcceptCase{"SizingFullArray",
                   with_sizing("[" + reference_geometry + "," + target_geometry +
                               R"(,"match_physical_size",8,60000])"),
                   with_request(request_with(MatchPhysicalSize{}, 8, 60000))},
        AcceptCase{"StrategyUnitInObject", with_members(R"("strategy":{"match_physical_size":null})"),
                   with_request(default_request())},
        AcceptCase{"IntegerScaleArrayBody", with_members(R"("strategy":{"integer_scale":[3]})"),
                   with_request(request_with(IntegerScale{3}, 2, std::nullopt))},
        AcceptCase{
            "SkippedStringsNeedOnlyFourHexDigits",
            with_reference_member(
                R"("physical":{"dimensions_mm":{"width":1,"x":"\ud800","y":["\udc00\ud800\u0041"],"height":2}})"),
            with_reference(DisplayGeometry{PixelSize{2560, 1440}, DimensionsMm{1.0, 2.0}, Rotation::Deg0})},
        AcceptCase{
            "IntegerScaleSkipsUnknown",
            with_members(R"("strategy":{"integer_scale":{"x":{"y":[null]},"max_scale":255}},"alignment":1)"),
            with_request(request_with(IntegerScale{255}, 1, std::nullopt))},
        AcceptCase{"RefreshNullIsAbsent", with_members(R"("preferred_refresh_millihz":null,"alignment":4)"),
                   with_request(request_with(MatchPhysicalSize{}, 4, std::nullopt))},
        AcceptCase{
            "RotationObject",
            with_reference_member(R"("physical":{"diagonal_mm":700},"rotation":{"deg270":null})"),
            with_reference(DisplayGeometry{PixelSize{2560, 1440}, DiagonalMm{700.0}, Rotation::Deg270})},
        AcceptCase{
            "RotationName", with_reference_member(R"("rotation":"deg90","physical":{"diagonal_mm":7e2})"),
            with_reference(DisplayGeometry{PixelSize{2560, 1440}, DiagonalMm{700.0}, Rotation::Deg90})},
        AcceptCase{
            "DimensionsArrayAndNumbers",
            with_reference_member(R"("physical":{"dimensions_mm":[-0.5e1, 1E-400]},"rotation":"deg180")"),
            with_reference(DisplayGeometry{PixelSize{2560, 1440}, DimensionsMm{-5.0, 0.0},
                                           Rotation::Deg180})},
        AcceptCase{
            "DimensionsSkipDeepUnknown",
            with_reference_member(R"("physical":{"dimensions_mm":{"width":1,"deep":)" + deep_value(100000) +
                                  R"(,"height":2,"more":{"":{},"a":[]}}})"),
            with_reference(DisplayGeometry{PixelSize{2560, 1440}, DimensionsMm{1.0, 2.0}, Rotation::Deg0})}),
    [](testing::TestParamInfo<AcceptCase> const& info) { return info.param.name; });

// A rejected document. The marker "<@>" stands where the problem is to be reported and is removed before
// reading.
struct RejectCase {
    std::string name;
    std::string document;
    JsonErrorKind kind;
    std::string message;
};

void PrintTo(RejectCase const& c, std::ostream* os) {
    *os << c.name;
}

class RejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectTest, ReportsTheProblemWhereItIs) {
    std::string document = GetParam().document;
    std::size_t const marker = document.find("<@>");
    ASSERT_NE(marker, std::string::npos);
    document.erase(marker, 3);
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < marker; ++i) {
        if (document[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(document[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }

    auto const config = deserialize_app_config(document);
    ASSERT_FALSE(config.has_value());
    JsonError const& error = config.error();
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_EQ(error.kind(), GetParam().kind);
    EXPECT_EQ(error.line(), line);
    EXPECT_EQ(error.column(), column);
}

using K = JsonErrorKind;

INSTANTIATE_TEST_SUITE_P(
    Syntax, RejectTest,
    testing::Values(
        RejectCase{"Empty", "<@>", K::Syntax, "EOF while parsing a value"},
        RejectCase{"OnlyBlank", " \n\t<@>", K::Syntax, "EOF while parsing a value"},
        RejectCase{"ByteOrderMark", "<@>\xef\xbb\xbf{\"version\":1}", K::Syntax, "expected value"},
        RejectCase{"SecondValue", "{\"version\":1}\n <@>{}", K::Syntax, "trailing characters"},
        RejectCase{"StrayByte", "{\"version\":1} \r\n<@>x", K::Syntax, "trailing characters"},
        RejectCase{"FormFeedAfterValue", "{\"version\":1}<@>\f", K::Syntax, "trailing characters"},
        RejectCase{"NulAfterValue", std::string("{\"version\":1}<@>") + '\0', K::Syntax,
                   "trailing characters"},
        RejectCase{"TrailingComma", R"({"version":1,<@>})", K::Syntax, "trailing comma"},
        RejectCase{"TrailingCommaInArray", "[1,<@>]", K::Syntax, "trailing comma"},
        RejectCase{"MissingColon", R"({"version" <@>1})", K::Syntax, "expected `:`"},
        RejectCase{"MissingComma", R"({"version":1 <@>"target_id":null})", K::Syntax, "expected `,` or `}`"},
        RejectCase{"KeyNotString", "{<@>version:1}", K::Syntax, "key must be a string"},
        RejectCase{"Truncated", R"({"version":1<@>)", K::Syntax, "EOF while parsing an object"},
        RejectCase{"LeadingZero", R"({"version":0<@>1})", K::Syntax, "invalid number"},
        RejectCase{"LoneMinus", R"({"version":-<@>})", K::Syntax, "invalid number"},
        RejectCase{"BareFraction", R"({"version":1.<@>})", K::Syntax, "invalid number"},
        RejectCase{"BadLiteral", R"({"version":1,"sizing":nu<@>x})", K::Syntax,
                   "invalid literal, expected `null`"},
        RejectCase{"BadEscape", R"({"version":1,"target_id":"a<@>\x"})", K::Syntax, "invalid escape"},
        RejectCase{"BadHexEscape", R"({"version":1,"target_id":"<@>\u00g0"})", K::Syntax, "invalid escape"},
        RejectCase{"LoneLeadingSurrogate", R"({"version":1,"target_id":"<@>\ud800x"})", K::Syntax,
                   "lone leading surrogate in hex escape"},
        RejectCase{"LeadingSurrogateWithoutTrail", R"({"version":1,"target_id":"<@>\ud800\u0041"})",
                   K::Syntax, "lone leading surrogate in hex escape"},
        RejectCase{"SkippedBadHexEscape",
                   with_reference_member(R"("physical":{"dimensions_mm":{"x":"<@>\ud80g"}})"), K::Syntax,
                   "invalid escape"},
        RejectCase{"SkippedKeyShortHexEscape",
                   with_reference_member(R"("physical":{"dimensions_mm":{"x":{"<@>\u12"}}})"), K::Syntax,
                   "invalid escape"},
        RejectCase{"LoneTrailingSurrogate", R"({"version":1,"target_id":"<@>\udc00"})", K::Syntax,
                   "lone trailing surrogate in hex escape"},
        RejectCase{"RawControlCharacter", "{\"version\":1,\"target_id\":\"a<@>\tb\"}", K::Syntax,
                   "control character (\\u0000-\\u001F) found while parsing a string"},
        RejectCase{"InvalidUtf8Byte", "{\"version\":1,\"target_id\":\"<@>\xff\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        RejectCase{"OverlongUtf8", "{\"version\":1,\"target_id\":\"<@>\xc0\xaf\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        RejectCase{"EncodedSurrogate", "{\"version\":1,\"target_id\":\"<@>\xed\xa0\x80\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        // Four bytes, past U+10FFFF: U+110000, and a lead byte that only such code points would have.
        RejectCase{"Utf8AboveU10FFFF", "{\"version\":1,\"target_id\":\"<@>\xf4\x90\x80\x80\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        RejectCase{"Utf8LeadAboveU10FFFF", "{\"version\":1,\"target_id\":\"<@>\xf5\x80\x80\x80\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        RejectCase{"TruncatedUtf8", "{\"version\":1,\"target_id\":\"<@>\xe6\x97\"}", K::Syntax,
                   "invalid UTF-8 in string"},
        RejectCase{"ColumnsCountCharacters", "{\"target_id\":\"\xc3\xa9\xe6\x97\xa5\",<@>\"x\":1}",
                   K::UnknownField, "unknown field `x`, expected one of `version`, `target_id`, `sizing`"},
        RejectCase{"LinesCountLineFeeds", "{\n  \"version\": 1,\r\n  <@>\"bogus\": 2\n}", K::UnknownField,
                   "unknown field `bogus`, expected one of `version`, `target_id`, `sizing`"},
        RejectCase{
            "UnterminatedDeepSkip",
            R"({"version":1,"sizing":{"reference":{"native_pixels":[1,1],"physical":{"dimensions_mm":{"x":)" +
                std::string(100000, '[') + "<@>",
            K::Syntax, "EOF while parsing a value"},
        RejectCase{"BadByteInDeepSkip",
                   with_reference_member(R"("physical":{"dimensions_mm":{"x":[[{"a":[1 <@>2]}]]}})"),
                   K::Syntax, "expected `,` or `]`"}),
    [](testing::TestParamInfo<RejectCase> const& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Records, RejectTest,
    testing::Values(
        RejectCase{"EmptyObject", "{<@>}", K::MissingField, "missing field `version`"},
        RejectCase{"EmptyArray", "[<@>]", K::InvalidLength,
                   "invalid length 0, expected struct AppConfig with 3 elements"},
        RejectCase{"ArrayTooLong", "[1, null, null, <@>2]", K::InvalidLength,
                   "trailing characters in the array, expected struct AppConfig with 3 elements"},
        RejectCase{"NotARecord", R"(<@>"config")", K::WrongType,
                   "invalid type: string, expected struct AppConfig"},
        RejectCase{"NullDocument", "<@>null", K::WrongType, "invalid type: null, expected struct AppConfig"},
        RejectCase{"NumberDocument", " <@>12.5", K::WrongType,
                   "invalid type: floating point `12.5`, expected struct AppConfig"},
        RejectCase{"UnknownKey", R"({"version":1,<@>"Version":1})", K::UnknownField,
                   "unknown field `Version`, expected one of `version`, `target_id`, `sizing`"},
        RejectCase{"UnknownKeyEscapedInMessage", R"({<@>"a\nb":1})", K::UnknownField,
                   "unknown field `a\\nb`, expected one of `version`, `target_id`, `sizing`"},
        RejectCase{"DuplicateBeforeItsValue", R"({"version":1,<@>"version":)", K::DuplicateField,
                   "duplicate field `version`"},
        RejectCase{"DuplicateAfterNull", R"({"target_id":null,"version":1,<@>"target_id":"a"})",
                   K::DuplicateField, "duplicate field `target_id`"},
        RejectCase{"UnknownKeyBeforeItsValue", R"({"version":1,<@>"x":)", K::UnknownField,
                   "unknown field `x`, expected one of `version`, `target_id`, `sizing`"},
        RejectCase{"VersionFraction", R"({"version":<@>1.0})", K::WrongType,
                   "invalid type: floating point `1.0`, expected u32"},
        RejectCase{"VersionExponent", R"({"version":<@>1e0})", K::WrongType,
                   "invalid type: floating point `1e0`, expected u32"},
        RejectCase{"VersionString", R"({"version":<@>"1"})", K::WrongType,
                   "invalid type: string, expected u32"},
        RejectCase{"VersionNull", R"({"version":<@>null})", K::WrongType, "invalid type: null, expected u32"},
        RejectCase{"VersionBoolean", R"([<@>true])", K::WrongType,
                   "invalid type: boolean `true`, expected u32"},
        RejectCase{"VersionNegativeZero", R"({"version":<@>-0})", K::WrongType,
                   "invalid type: floating point `-0`, expected u32"},
        RejectCase{"TargetIdNegativeZero", R"({"version":1,"target_id":<@>-0})", K::WrongType,
                   "invalid type: floating point `-0`, expected a string"},
        RejectCase{"VersionNegative", R"({"version":<@>-1})", K::InvalidValue,
                   "invalid value: integer `-1`, expected u32"},
        RejectCase{"VersionTooLarge", R"({"version":<@>4294967296})", K::InvalidValue,
                   "invalid value: integer `4294967296`, expected u32"},
        RejectCase{"VersionManyDigits", R"({"version":<@>100000000000000000000000})", K::InvalidValue,
                   "invalid value: integer `100000000000000000000000`, expected u32"},
        RejectCase{"TargetIdNumber", R"({"version":1,"target_id":<@>5})", K::WrongType,
                   "invalid type: integer `5`, expected a string"},
        RejectCase{"SizingMissingTarget", with_sizing(R"({"reference":)" + reference_geometry + "<@>}"),
                   K::MissingField, "missing field `target`"},
        RejectCase{"SizingShortArray", with_sizing("[" + reference_geometry + "<@>]"), K::InvalidLength,
                   "invalid length 1, expected struct SizingRequest with 5 elements"},
        RejectCase{"SizingUnknownKey", with_members(R"(<@>"scale":1)"), K::UnknownField,
                   "unknown field `scale`, expected one of `reference`, `target`, `strategy`, `alignment`, "
                   "`preferred_refresh_millihz`"},
        RejectCase{"AlignmentNull", with_members(R"("alignment":<@>null)"), K::WrongType,
                   "invalid type: null, expected u32"},
        RejectCase{"RefreshFraction", with_members(R"("preferred_refresh_millihz":<@>59.94)"), K::WrongType,
                   "invalid type: floating point `59.94`, expected u32"},
        RejectCase{"ReferenceNull", with_sizing(R"({"reference":<@>null})"), K::WrongType,
                   "invalid type: null, expected struct DisplayGeometry"},
        RejectCase{"GeometryShortArray", with_sizing(R"({"reference":[[1,1]<@>]})"), K::InvalidLength,
                   "invalid length 1, expected struct DisplayGeometry with 3 elements"},
        RejectCase{"GeometryMissingPhysical", with_sizing(R"({"reference":{"native_pixels":[1,1]<@>}})"),
                   K::MissingField, "missing field `physical`"},
        RejectCase{"PixelsNull", with_sizing(R"({"reference":{"native_pixels":<@>null}})"), K::WrongType,
                   "invalid type: null, expected struct PixelSize"},
        RejectCase{"PixelsUnknownKey", with_sizing(R"({"reference":{"native_pixels":{<@>"depth":1}}})"),
                   K::UnknownField, "unknown field `depth`, expected one of `width`, `height`"},
        RejectCase{"PixelsLongArray", with_sizing(R"({"reference":{"native_pixels":[1,2,<@>3]}})"),
                   K::InvalidLength,
                   "trailing characters in the array, expected struct PixelSize with 2 elements"},
        RejectCase{"PixelWidthNull", with_sizing(R"({"reference":{"native_pixels":{"width":<@>null}}})"),
                   K::WrongType, "invalid type: null, expected u32"},
        RejectCase{"DimensionsMissingHeight",
                   with_reference_member(R"("physical":{"dimensions_mm":{"width":1<@>}})"), K::MissingField,
                   "missing field `height`"},
        RejectCase{
            "DimensionsShortArray", with_reference_member(R"("physical":{"dimensions_mm":[1<@>]})"),
            K::InvalidLength,
            "invalid length 1, expected struct variant PhysicalMeasurement::DimensionsMm with 2 elements"},
        RejectCase{"DimensionsNotARecord", with_reference_member(R"("physical":{"dimensions_mm":<@>5})"),
                   K::WrongType,
                   "invalid type: integer `5`, expected struct variant PhysicalMeasurement::DimensionsMm"},
        RejectCase{"DimensionsDuplicateBeforeValue",
                   with_reference_member(R"("physical":{"dimensions_mm":{"width":1,<@>"width":)"),
                   K::DuplicateField, "duplicate field `width`"},
        RejectCase{"DimensionsDuplicateSkippedKey",
                   with_reference_member(R"("physical":{"dimensions_mm":{"a":[],"width":1,<@>"a":)"),
                   K::DuplicateField, "duplicate field `a`"},
        RejectCase{"DimensionsWidthNull",
                   with_reference_member(R"("physical":{"dimensions_mm":{"width":<@>null,"height":1}})"),
                   K::WrongType, "invalid type: null, expected f64"},
        RejectCase{"DimensionsWidthString",
                   with_reference_member(R"("physical":{"dimensions_mm":[<@>"1", 2]})"), K::WrongType,
                   "invalid type: string, expected f64"},
        RejectCase{"DimensionsWidthTooLarge",
                   with_reference_member(R"("physical":{"dimensions_mm":[<@>-1.8e308, 2]})"), K::InvalidValue,
                   "invalid value: number `-1.8e308` is out of range of f64"},
        RejectCase{"IntegerScaleMissingMax", with_members(R"("strategy":{"integer_scale":{"x":1<@>}})"),
                   K::MissingField, "missing field `max_scale`"},
        RejectCase{"IntegerScaleEmptyArray", with_members(R"("strategy":{"integer_scale":[<@>]})"),
                   K::InvalidLength,
                   "invalid length 0, expected struct variant SizingStrategy::IntegerScale with 1 element"},
        RejectCase{"IntegerScaleDuplicate",
                   with_members(R"("strategy":{"integer_scale":{"max_scale":1,<@>"max_scale":)"),
                   K::DuplicateField, "duplicate field `max_scale`"},
        RejectCase{"MaxScaleTooLarge", with_members(R"("strategy":{"integer_scale":[<@>256]})"),
                   K::InvalidValue, "invalid value: integer `256`, expected u8"}),
    [](testing::TestParamInfo<RejectCase> const& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Choices, RejectTest,
    testing::Values(
        RejectCase{"DiagonalAsName", with_reference_member(R"("physical":<@>"diagonal_mm")"), K::WrongType,
                   "invalid type: unit variant, expected newtype variant"},
        RejectCase{"DimensionsAsName", with_reference_member(R"("physical":<@>"dimensions_mm")"),
                   K::WrongType, "invalid type: unit variant, expected struct variant"},
        RejectCase{"IntegerScaleAsName", with_members(R"("strategy":<@>"integer_scale")"), K::WrongType,
                   "invalid type: unit variant, expected struct variant"},
        RejectCase{"SecondMember",
                   with_reference_member(R"("physical":{"diagonal_mm":700 <@>, "dimensions_mm":[1,2]})"),
                   K::ChoiceObject, "expected `}` after the one member of enum PhysicalMeasurement"},
        RejectCase{"EmptyChoiceObject", with_reference_member(R"("physical":{ <@>})"), K::ChoiceObject,
                   "expected one member naming a variant of enum PhysicalMeasurement, found an empty object"},
        RejectCase{"UnknownPhysical", with_reference_member(R"("physical":{<@>"diagonal":700})"),
                   K::UnknownVariant,
                   "unknown variant `diagonal`, expected one of `dimensions_mm`, `diagonal_mm`"},
        RejectCase{"PhysicalNull", with_reference_member(R"("physical":<@>null)"), K::WrongType,
                   "invalid type: null, expected enum PhysicalMeasurement"},
        RejectCase{"PhysicalArray", with_reference_member(R"("physical":<@>[700])"), K::WrongType,
                   "invalid type: array, expected enum PhysicalMeasurement"},
        RejectCase{"DiagonalNotNumber", with_reference_member(R"("physical":{"diagonal_mm":<@>"700"})"),
                   K::WrongType, "invalid type: string, expected f64"},
        RejectCase{"RotationCapital",
                   with_reference_member(R"("physical":{"diagonal_mm":1},"rotation":<@>"Deg90")"),
                   K::UnknownVariant,
                   "unknown variant `Deg90`, expected one of `deg0`, `deg90`, `deg180`, `deg270`"},
        RejectCase{"RotationNull",
                   with_reference_member(R"("physical":{"diagonal_mm":1},"rotation":<@>null)"), K::WrongType,
                   "invalid type: null, expected enum Rotation"},
        RejectCase{"RotationNumber", with_reference_member(R"("physical":{"diagonal_mm":1},"rotation":<@>1)"),
                   K::WrongType, "invalid type: integer `1`, expected enum Rotation"},
        RejectCase{"RotationWithData",
                   with_reference_member(R"("physical":{"diagonal_mm":1},"rotation":{"deg90":<@>1})"),
                   K::WrongType, "invalid type: integer `1`, expected unit variant"},
        RejectCase{"StrategyNull", with_members(R"("strategy":<@>null)"), K::WrongType,
                   "invalid type: null, expected enum SizingStrategy"},
        RejectCase{"UnknownStrategy", with_members(R"("strategy":<@>"stretch")"), K::UnknownVariant,
                   "unknown variant `stretch`, expected one of `match_physical_size`, `integer_scale`"},
        RejectCase{"StrategyTruncated", R"({"version":1,"sizing":{"strategy":{"integer_scale":[2]<@>)",
                   K::Syntax, "EOF while parsing an object"}),
    [](testing::TestParamInfo<RejectCase> const& info) { return info.param.name; });

TEST(JsonErrorForms, DisplayNamesLineAndColumn) {
    auto const config = deserialize_app_config("{\n\"version\": 1.5}");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().display(),
              "invalid type: floating point `1.5`, expected u32 at line 2 column 12");
    EXPECT_EQ(config.error().debug(),
              R"(JsonError("invalid type: floating point `1.5`, expected u32", line: 2, column: 12))");

    auto const wide = deserialize_app_config("{\"target_id\":\"\xc3\xa9\",\"x\":1}");
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().line(), 1U);
    EXPECT_EQ(wide.error().column(), 18U);
}

}  // namespace
}  // namespace norv
