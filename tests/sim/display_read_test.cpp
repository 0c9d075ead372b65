/*
 * Drives read_active_displays against the simulated display configuration and checks how each
 * active path becomes an ActiveDisplay: identifiers and names converted from UTF-16, the desktop
 * rectangle and primary flag, the virtual-adapter flag, and which paths are skipped. Faults
 * injected into the simulated Win32 calls show that a failed or changing read is retried. The
 * virtual clock records one 20 ms sleep after each failed attempt, and only the last attempt's
 * error text is returned. Each test starts from a fresh InstalledScene, whose topology is empty
 * until set_displays is called.
 */
#include <gtest/gtest.h>

#include "display/display.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"

namespace norv {
namespace {

using sim::Call;
using sim::SimDisplay;

class DisplayReadTest : public testing::Test {
  protected:
    // Virtual time makes the retry pauses show up in clock.sleeps() as a list of milliseconds that
    // the tests compare exactly; the list accumulates over every read made in one test.
    DisplayReadTest() { scene.clock.use_virtual_time(true); }

    sim::InstalledScene scene;
};

TEST_F(DisplayReadTest, ReadsEveryPathInSystemOrder) {
    scene.display.set_displays(sim::default_displays());
    // Results come back in the order the system reports its paths, so index 0 is the first default
    // display and index 1 the second.
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays) << displays.error().message;
    ASSERT_EQ(displays->size(), 2u);

    auto const expected = sim::default_displays();
    for (std::size_t i = 0; i < 2; ++i) {
        ActiveDisplay const& d = (*displays)[i];
        EXPECT_EQ(d.id, platform::utf16_to_utf8(expected[i].monitor_device_path));
        EXPECT_EQ(d.name, platform::utf16_to_utf8(expected[i].friendly_name));
        EXPECT_EQ(d.device, platform::utf16_to_utf8(expected[i].gdi_name));
        EXPECT_EQ(d.refresh_numerator, expected[i].refresh_numerator);
        EXPECT_EQ(d.refresh_denominator, expected[i].refresh_denominator);
        EXPECT_FALSE(d.is_virtual);
    }
    ActiveDisplay const& primary = (*displays)[0];
    EXPECT_TRUE(primary.is_primary);
    // The first default display starts at the origin and is 2560 x 1440, so it spans
    // (0,0)-(2560,1440) and is the primary.
    EXPECT_EQ(std::tie(primary.left, primary.top, primary.right, primary.bottom),
              std::tuple(0, 0, 2560, 1440));
    ActiveDisplay const& left = (*displays)[1];
    EXPECT_FALSE(left.is_primary);
    // The second lies to the left: left -1920 and top 180, so right is -1920 + 1920 = 0 and bottom
    // is 180 + 1080 = 1260.
    EXPECT_EQ(std::tie(left.left, left.top, left.right, left.bottom), std::tuple(-1920, 180, 0, 1260));
    // A read that succeeds on its first attempt records no sleep at all.
    EXPECT_TRUE(scene.clock.sleeps().empty());
}

TEST_F(DisplayReadTest, EmptyTopologyIsAnEmptyList) {
    auto const displays = read_active_displays();
    // No displays is a success with an empty list, not an error.
    ASSERT_TRUE(displays);
    EXPECT_TRUE(displays->empty());
}

TEST_F(DisplayReadTest, MarksVirtualAdaptersBySubstringInAnyCase) {
    struct Case {
        std::u16string adapter_path;
        bool is_virtual;
    };
    std::vector<Case> const cases{
        {u"\\\\?\\SWD#NORV#VirtualDisplay-01#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}", true},
        {u"\\\\?\\ROOT#X#SWD\\NORV\\VIRTUALDISPLAY-01", true},
        {u"prefix swd#norv#virtualdisplay-01 suffix", true},
        {u"\\\\?\\SWD#NORV#VirtualDisplay-02", false},
        {u"\\\\?\\SWD#NORV", false},
    };
    std::vector<SimDisplay> displays;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each display gets its own index and a distinct x origin (0, 100, 200, ...), and the next
        // line gives each its own adapter LUID.
        SimDisplay d =
            sim::physical_display(static_cast<unsigned>(i), static_cast<std::int32_t>(i) * 100, 0, 100, 100);
        d.adapter_id = platform::Luid{static_cast<std::uint32_t>(0x2000 + i), 0};
        d.adapter_device_path = cases[i].adapter_path;
        displays.push_back(d);
    }
    scene.display.set_displays(displays);
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The case index is streamed so that a failure names its row.
        EXPECT_EQ((*read)[i].is_virtual, cases[i].is_virtual) << i;
    }
}

TEST_F(DisplayReadTest, SkipsPathsWithoutASourceModeButStillAsksForTheirNames) {
    SimDisplay missing = sim::physical_display(0, 0, 0, 800, 600);
    missing.source_mode = SimDisplay::SourceMode::missing;
    SimDisplay target_mode = sim::physical_display(1, 800, 0, 800, 600);
    target_mode.source_mode = SimDisplay::SourceMode::not_source;
    SimDisplay kept = sim::physical_display(2, 1600, 0, 800, 600);
    scene.display.set_displays({missing, target_mode, kept});

    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    // Only the path with a source mode survives; a path whose mode is missing and one whose mode
    // is not a source mode are dropped without an error.
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].id, platform::utf16_to_utf8(kept.monitor_device_path));

    // A failing name request fails the read even for a path that would be skipped.
    scene.display.set_displays({missing});
    // Code 31 on the adapter-name request for the single skipped path is enough to make the whole
    // read fail.
    scene.faults.fail(Call::DisplayConfigGetAdapterName, 31);
    auto const failed = read_active_displays();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "DisplayConfigGetDeviceInfo(adapter) failed with Win32 error 31");
}

TEST_F(DisplayReadTest, RightAndBottomWrapAs32BitNumbers) {
    // Left 2147483000 plus width 1000 is 2147484000, past INT32_MAX, so right wraps by 2^32 to
    // -2147483296; top is INT32_MIN, and top plus 1080 is -2147482568 without wrapping.
    SimDisplay far = sim::physical_display(0, 2147483000, -2147483648, 1000, 1080);
    scene.display.set_displays({far});
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    ActiveDisplay const& d = (*read)[0];
    EXPECT_EQ(d.left, 2147483000);
    EXPECT_EQ(d.right, -2147483296);
    EXPECT_EQ(d.top, -2147483648);
    EXPECT_EQ(d.bottom, -2147482568);
    // The rectangle does not start at (0,0), so it is not primary.
    EXPECT_FALSE(d.is_primary);
}

TEST_F(DisplayReadTest, OnlyTheDisplayAtTheOriginIsPrimary) {
    // The first display has left 0 but top 1440, so only the second, at exactly (0,0), is primary;
    // the third shares top 0 but not left 0.
    scene.display.set_displays({sim::physical_display(0, 0, 1440, 800, 600),
                                sim::physical_display(1, 0, 0, 800, 600),
                                sim::physical_display(2, 800, 0, 800, 600)});
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_FALSE((*read)[0].is_primary);
    EXPECT_TRUE((*read)[1].is_primary);
    EXPECT_FALSE((*read)[2].is_primary);
}

TEST_F(DisplayReadTest, CutsNamesAtTheirFieldSizesAndReplacesBadSurrogates) {
    SimDisplay d = sim::physical_display(0, 0, 0, 640, 480);
    d.friendly_name = std::u16string(70, u'n');  // field holds 64
    d.monitor_device_path = std::u16string(u"MON-") + char16_t(0xDC00);
    d.friendly_name[0] = char16_t(0xD800);
    scene.display.set_displays({d});
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    // The name is cut to 64 UTF-16 units: the lone high surrogate becomes U+FFFD (EF BF BD in
    // UTF-8), and 63 of the 69 following 'n's fit.
    EXPECT_EQ((*read)[0].name, "\xef\xbf\xbd" + std::string(63, 'n'));
    // A lone low surrogate at the end of the monitor path is replaced the same way.
    EXPECT_EQ((*read)[0].id, "MON-\xef\xbf\xbd");
}

struct FailureCase {
    std::string name;
    Call call;
    std::uint32_t code;
    std::string text;
};

// Lets gtest print a parameter by its short case name.
void PrintTo(FailureCase const& c, std::ostream* os) {
    *os << c.name;
}

class DisplayReadFailureTest : public DisplayReadTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DisplayReadFailureTest, FiveAttemptsTwentyMillisecondsApartThenTheLastText) {
    scene.display.set_displays(sim::default_displays());
    scene.faults.fail(GetParam().call, GetParam().code);
    auto const read = read_active_displays();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, GetParam().text);
    // One 20 ms sleep follows each of the five failed attempts, the last one included, so a
    // persistent fault costs 100 ms of virtual time.
    EXPECT_EQ(scene.clock.sleeps(), (std::vector<std::uint32_t>(5, 20)));
}

// 0xC0000005 is reported as the unsigned 3221225477, not as a negative number; the lambda names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Calls, DisplayReadFailureTest,
    testing::Values(FailureCase{"BufferSizes", Call::GetDisplayConfigBufferSizes, 87,
                                "GetDisplayConfigBufferSizes failed with Win32 error 87"},
                    FailureCase{"Query", Call::QueryDisplayConfig, 5,
                                "QueryDisplayConfig failed with Win32 error 5"},
                    FailureCase{"QueryNegativeCode", Call::QueryDisplayConfig, 0xC0000005u,
                                "QueryDisplayConfig failed with Win32 error 3221225477"},
                    FailureCase{"SourceName", Call::DisplayConfigGetSourceName, 31,
                                "DisplayConfigGetDeviceInfo(source) failed with Win32 error 31"},
                    FailureCase{"TargetName", Call::DisplayConfigGetTargetName, 1610,
                                "DisplayConfigGetDeviceInfo(target) failed with Win32 error 1610"},
                    FailureCase{"AdapterName", Call::DisplayConfigGetAdapterName, 50,
                                "DisplayConfigGetDeviceInfo(adapter) failed with Win32 error 50"}),
    [](testing::TestParamInfo<FailureCase> const& info) { return info.param.name; });

TEST_F(DisplayReadTest, RecoversOnALaterAttempt) {
    scene.display.set_displays(sim::default_displays());
    // The third argument limits the fault to four calls, so attempts one to four fail, each
    // followed by a 20 ms sleep, and the fifth succeeds.
    scene.faults.fail(Call::QueryDisplayConfig, 5, 4);
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(scene.clock.sleeps(), (std::vector<std::uint32_t>(4, 20)));
}

TEST_F(DisplayReadTest, OnlyTheLastAttemptsTextIsReported) {
    scene.display.set_displays(sim::default_displays());
    scene.faults.fail(Call::QueryDisplayConfig, 5, 4);
    scene.faults.fail(Call::DisplayConfigGetSourceName, 31);  // reached by the fifth attempt only
    auto const read = read_active_displays();
    ASSERT_FALSE(read);
    // The four query failures are not reported: the fifth attempt gets past the query, fails on
    // the source name, and that text is the one returned.
    EXPECT_EQ(read.error().message, "DisplayConfigGetDeviceInfo(source) failed with Win32 error 31");
    EXPECT_EQ(scene.clock.sleeps(), (std::vector<std::uint32_t>(5, 20)));
}

TEST_F(DisplayReadTest, TopologyChangingThreeTimesInOneAttemptIsRetriedByTheNext) {
    scene.display.set_displays(sim::default_displays());
    // Three changes during one attempt make that attempt give up, and the next attempt reads a
    // stable topology.
    scene.display.change_during_next_queries(3);
    auto const read = read_active_displays();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(scene.clock.sleeps(), (std::vector<std::uint32_t>{20}));

    // Two changes are absorbed inside one attempt.
    scene.display.change_during_next_queries(2);
    ASSERT_TRUE(read_active_displays());
    // sleeps() still holds only the first read's single sleep, so this read did not retry.
    EXPECT_EQ(scene.clock.sleeps().size(), 1u);

    // A topology that never settles uses up the attempts and gets its own message rather than a
    // Win32 error.
    scene.display.change_during_next_queries(1000);
    auto const failed = read_active_displays();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "display topology kept changing while it was read");
}

}  // namespace
}  // namespace norv
