/*
 * Covers the console's choice of the physical display to map onto, the walk over virtual displays,
 * the tab-separated line printed by list, and the fixed usage text. The display helper fills only
 * the id, the device, the virtual flag and a 1920 x 1080 rectangle, so each case varies just what
 * select_target_display inspects.
 */
#include <gtest/gtest.h>

#include "cli/console.hpp"
#include "display/display.hpp"

namespace norv {
namespace {

ActiveDisplay display(std::string id, std::string device, bool is_virtual = false) {
    ActiveDisplay d;
    d.id = std::move(id);
    d.device = std::move(device);
    d.is_virtual = is_virtual;
    d.right = 1920;
    d.bottom = 1080;
    return d;
}

struct SelectionCase {
    std::string name;
    std::vector<ActiveDisplay> displays;
    std::string id;
    std::string error;  // empty: selects the display whose id is `selected`
    std::string selected;
};

void PrintTo(SelectionCase const& c, std::ostream* os) {
    *os << c.name;
}

class SelectTargetTest : public testing::TestWithParam<SelectionCase> {};

// Every refusal is a MappingError of the target stage, so the stage and message are checked
// separately. If a case is refused when it should be selected, the error's display text is
// printed.
TEST_P(SelectTargetTest, SelectsOrRefuses) {
    SelectionCase const& c = GetParam();
    auto const result = select_target_display(c.displays, c.id);
    if (c.error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->id, c.selected);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().stage, "target");
        EXPECT_EQ(result.error().message, c.error);
    }
}

// The id matches while ignoring ASCII case, but the result keeps the system's spelling, and two
// matches are ambiguous. A virtual match is refused. The chosen output is also refused when any
// other record, virtual or not, shares its device name, again ignoring case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectTargetTest,
    testing::Values(
        SelectionCase{"ExactId",
                      {display("MON-A", "\\\\.\\DISPLAY1"), display("MON-B", "\\\\.\\DISPLAY2")},
                      "MON-B",
                      "",
                      "MON-B"},
        SelectionCase{"OtherLetterCaseKeepsTheSystemsText",
                      {display("\\\\?\\DISPLAY#Abc", "\\\\.\\DISPLAY1")},
                      "\\\\?\\display#aBC",
                      "",
                      "\\\\?\\DISPLAY#Abc"},
        SelectionCase{
            "NotFound", {display("MON-A", "D1")}, "mon-x", "active display id not found: mon-x", ""},
        SelectionCase{"EmptyTopology", {}, "MON-A", "active display id not found: MON-A", ""},
        SelectionCase{"IdsDifferingOnlyInCaseAreAmbiguous",
                      {display("MON-A", "D1"), display("mon-a", "D2")},
                      "Mon-A",
                      "display id is ambiguous: Mon-A",
                      ""},
        SelectionCase{"VirtualDisplayRefused",
                      {display("MON-A", "D1"), display("VIRT", "D2", true)},
                      "virt",
                      "the physical output cannot be the NORV virtual display",
                      ""},
        SelectionCase{"ClonedOutputsRefused",
                      {display("MON-A", "\\\\.\\DISPLAY1"), display("MON-B", "\\\\.\\display1")},
                      "MON-A",
                      "cloned outputs sharing one GDI display name are not supported",
                      ""},
        SelectionCase{"CloneOfAVirtualOutputCountsToo",
                      {display("MON-A", "D1"), display("VIRT", "D1", true)},
                      "MON-A",
                      "cloned outputs sharing one GDI display name are not supported",
                      ""}),
    [](testing::TestParamInfo<SelectionCase> const& info) { return info.param.name; });

// Each call returns a copy of the next virtual record and moves the span past it, skipping
// physical ones; after the last virtual record the span is empty and the loop stops.
TEST(CloneNextVirtualDisplay, YieldsEachVirtualRecordInOrder) {
    std::vector<ActiveDisplay> const displays{display("P1", "D1"), display("V1", "D2", true),
                                              display("P2", "D3"), display("V2", "D4", true)};
    std::span<ActiveDisplay const> rest(displays);
    std::vector<std::string> seen;
    while (auto next = clone_next_virtual_display(rest)) {
        seen.push_back(next->id);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"V1", "V2"}));
    EXPECT_TRUE(rest.empty());
}

// rect is written as left, top, right minus left, bottom minus top, so -1920 to 0 prints 1920. The
// tab in the name is written raw, and the last field reads physical here and primary virtual when
// both flags are set.
TEST(ListLine, WritesEveryFieldInItsFixedForm) {
    ActiveDisplay d;
    d.id = "\\\\?\\DISPLAY#X";
    d.name = "Wide\tName";
    d.device = "\\\\.\\DISPLAY2";
    d.left = -1920;
    d.top = 180;
    d.right = 0;
    d.bottom = 1260;
    d.refresh_numerator = 59940;
    d.refresh_denominator = 1000;
    EXPECT_EQ(format_display_line(d),
              "id=\\\\?\\DISPLAY#X\tname=Wide\tName\tdevice=\\\\.\\DISPLAY2\trect=-1920,180,1920,1080\t"
              "refresh=59940/1000\tphysical\n");
    d.is_primary = true;
    d.is_virtual = true;
    d.left = 2147483000;
    d.right = -2147483296;  // wrapped: left + 1000
    // The width is taken with wrap-around rather than widened, so 2147483000 to -2147483296 prints
    // 1000.
    EXPECT_EQ(format_display_line(d).substr(format_display_line(d).find("rect=")),
              "rect=2147483000,180,1000,1080\trefresh=59940/1000\tprimary virtual\n");
}

// 250 is the sum of the eight lines' lengths plus one newline each.
TEST(UsageText, IsTheFixedEightLines) {
    EXPECT_EQ(usage_text.size(), 250u);
    std::string expected;
    for (std::string_view const line :
         {"usage:", "  norv --version", "  norv list", "  norv create [--hold-ms <milliseconds>]",
          "  norv map [--target <monitor-device-path>] [--hold-ms <milliseconds>]",
          "  norv config path|show|set-target <monitor-device-path>|clear-target|reset", "  norv shutdown",
          "  norv ui"}) {
        expected.append(line).append("\n");
    }
    EXPECT_EQ(usage_text, expected);
}

}  // namespace
}  // namespace norv
