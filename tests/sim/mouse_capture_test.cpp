// Mouse capture: begin, raw motion, the hooks' rules, the releases and their notices.
#include "input/mouse_capture.hpp"

#include <gtest/gtest.h>

#include "input_test_support.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;
using sim::Call;
using sim::MouseButton;

// Every record the mapper injects carries the absolute and virtual-desk flags. expect_injected ORs
// them into the wanted flags, so the cases below list only the event's own flag.
constexpr std::uint32_t absolute_flags = platform::mouseeventf_absolute | platform::mouseeventf_virtualdesk;

// Packs the point as a mouse message's lParam: x in the low 16 bits and y in the high 16. Casting
// x to uint16 keeps a negative value as its low word, so -5 becomes 0xFFFB. For (-5, 20000) the
// result is 20000 << 16 | 0xFFFB, which still fits in a positive int32.
platform::Lparam client_point(std::int32_t x, std::int32_t y) {
    return static_cast<platform::Lparam>(
        static_cast<std::int32_t>(static_cast<std::uint16_t>(x) | (static_cast<std::uint32_t>(y) << 16)));
}

// What an injected record should hold, for the virtual screen (-1920, 0)..(1920, 1080).
struct Expected {
    // The event's own flags, without absolute_flags.
    std::uint32_t flags;
    // The X button number or the wheel delta; zero for plain moves and the three main buttons.
    std::uint32_t mouse_data;
    // The point on the desktop, converted by the same function as the mapper before it is compared
    // with dx/dy.
    platform::Point desktop;
};

// Converts the wanted point with to_absolute_coordinates itself, so this only checks that the
// record uses that conversion; its values are checked in AbsoluteCoordinates. The extra info must
// equal the session's tag, which is what lets the hooks pass the program's own events.
void expect_injected(platform::MouseInput const& got, Expected const& want, std::uint64_t tag) {
    platform::Point const absolute = to_absolute_coordinates(want.desktop.x, want.desktop.y);
    EXPECT_EQ(got.dwFlags, want.flags | absolute_flags);
    EXPECT_EQ(got.mouseData, want.mouse_data);
    EXPECT_EQ(got.dx, absolute.x);
    EXPECT_EQ(got.dy, absolute.y);
    EXPECT_EQ(got.time, 0u);
    EXPECT_EQ(got.dwExtraInfo, tag);
}

class MouseCaptureTest : public test::MirrorInputTest {
  protected:
    // Dereferences the current state, so this is only valid while the mapper runs.
    std::uint64_t tag() { return current_input_state()->injection_tag; }

    // Starts the mapper and begins capture with a physical click at (x, y) of the mirror.
    void capture_at(std::int32_t x, std::int32_t y) {
        start();
        click_mirror(x, y);
        // Any later assertion about injected records would mean nothing if the click had not
        // started a capture.
        ASSERT_TRUE(current_input_state()->captured);
        // Drops the click's own move and press, so injected() in a test shows only what follows
        // the capture.
        scene.input.clear_history();
    }

    // Reads back(), so the history must not be empty.
    bool last_mouse_event_swallowed() { return scene.input.mouse_events().back().swallowed; }
};

// The expected values agree with offset * 65535 / (extent - 1), rounded down and clamped to
// 0..65535. For example, x 0 on a screen from -1920 that is 3840 wide gives 1920 * 65535 / 3839 =
// 32776, and y 540 of 1080 gives 540 * 65535 / 1079 = 32797.
TEST(AbsoluteCoordinates, SpanTheVirtualScreenFromZeroTo65535) {
    struct Case {
        std::int32_t left;
        std::uint32_t width;
        std::uint32_t height;
        platform::Point desktop;
        platform::Point absolute;
    };
    std::vector<Case> const cases{
        {-1920, 3840, 1080, {0, 540}, {32776, 32797}},
        {-1920, 3840, 1080, {-1920, 0}, {0, 0}},
        {-1920, 3840, 1080, {1919, 1079}, {65535, 65535}},
        {-1920, 3840, 1080, {-3000, -5}, {0, 0}},
        {-1920, 3840, 1080, {5000, 2000}, {65535, 65535}},
        {0, 1, 1, {0, 0}, {0, 0}},          // a screen one pixel wide divides by 1
        {0, 1, 1, {1, 1}, {65535, 65535}},  // and clamps
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.desktop.x << ", " << c.desktop.y);
        sim::InstalledScene scene;
        // The 3840 wide rows need two 1920 wide displays, the primary at 0 and one at -1920, so
        // that the virtual screen runs from -1920 to 1920. Every other row uses a single display
        // of the row's size.
        if (c.width == 3840) {
            scene.display.set_displays(
                {sim::physical_display(0, 0, 0, 1920, 1080), sim::physical_display(1, -1920, 0, 1920, 1080)});
        } else {
            scene.display.set_displays({sim::physical_display(0, c.left, 0, c.width, c.height)});
        }
        EXPECT_EQ(to_absolute_coordinates(c.desktop.x, c.desktop.y), c.absolute);
    }
}

// Client (-5, 20000) clamps to the mirror's extent, (0, 1079). The virtual source starts at x
// -1920, so the press lands at desktop (-1920, 1079).
TEST_F(MouseCaptureTest, AClickClipsTheCursorAndPressesAtTheMappedPoint) {
    start();
    // Outside the mirror's extent: the virtual cursor clamps to (0, 1079).
    EXPECT_TRUE(handle_mirror_input_message(platform::wm_lbuttondown, client_point(-5, 20000)));
    auto const state = current_input_state();
    EXPECT_EQ(state->cursor_x, 0);
    EXPECT_EQ(state->cursor_y, 1079);
    EXPECT_TRUE(state->captured);
    EXPECT_EQ(state->buttons, button_bit::left);
    EXPECT_EQ(scene.input.clip(), test::virtual_source);
    auto const sent = injected();
    // First an absolute move to the mapped point, then the press at that same point.
    ASSERT_EQ(sent.size(), 2u);
    expect_injected(sent[0], {platform::mouseeventf_move, 0, {-1920, 1079}}, state->injection_tag);
    expect_injected(sent[1], {platform::mouseeventf_leftdown, 0, {-1920, 1079}}, state->injection_tag);
    settle();
    // The program's own injected events come back through the hooks and as raw input: they keep the capture.
    EXPECT_TRUE(current_input_state()->captured);
    EXPECT_EQ(scene.input.cursor(), (platform::Point{-1920, 1079}));
    EXPECT_EQ(errors(), "");
}

// Each row must leave capture off and, unless the clip's restore also failed, no clip. The press
// rows let the move go out and fail the next SendInput, which leaves one injected record. The clip
// and move rows fail before anything is sent.
TEST_F(MouseCaptureTest, BeginCaptureFailuresLeaveCaptureOffAndTheClipAsItWas) {
    struct Case {
        char const* name;
        std::function<void(sim::Scene&)> arrange;
        std::string warning;
        std::size_t injected;
        bool restore_fails = false;  // the warning still names the failed injection; the clip stays
    };
    std::vector<Case> const cases{
        {"clip", [](sim::Scene& s) { s.faults.fail(Call::ClipCursor, 5, 1); },
         "warning: input capture failed: ClipCursor failed: Access is denied. (0x80070005)\n", 0},
        {"move", [](sim::Scene& s) { s.faults.fail(Call::SendInput, 5, 1); },
         "warning: input capture failed: SendInput failed: Access is denied. (0x80070005) (the source may "
         "run at "
         "a higher integrity level)\n",
         0},
        {"press", [](sim::Scene& s) { s.faults.fail(Call::SendInput, 87, 1, 1); },
         "warning: input capture failed: SendInput failed: The parameter is incorrect. (0x80070057) (the "
         "source "
         "may run at a higher integrity level)\n",
         1},
        {"press, then the clip's restore",
         [](sim::Scene& s) {
             s.faults.fail(Call::SendInput, 87, 1, 1);
             s.faults.fail(Call::ClipCursor, 5, 1, 1);
         },
         "warning: input capture failed: SendInput failed: The parameter is incorrect. (0x80070057) (the "
         "source "
         "may run at a higher integrity level)\n",
         1, true},
    };
    start();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The output capture is switched off and on again, and before is read afterwards, so each
        // row compares only the text it added.
        scene.console.capture_output(false);
        scene.console.capture_output(true);
        std::string const before = errors();
        scene.input.clear_history();
        c.arrange(scene);
        EXPECT_TRUE(handle_mirror_input_message(platform::wm_lbuttondown, client_point(10, 10)));
        EXPECT_EQ(errors().substr(before.size()), c.warning);
        EXPECT_FALSE(current_input_state()->captured);
        // When the clip's restore itself fails, the clip set for the capture may remain, so it is
        // not checked.
        if (!c.restore_fails) {
            EXPECT_FALSE(scene.input.clip());
        }
        EXPECT_EQ(injected().size(), c.injected);
    }
    // After the stop, the message is still reported as handled, but it only warns that the mapper
    // is not initialized.
    stop_input_mapper();
    std::string const before = errors();
    EXPECT_TRUE(handle_mirror_input_message(platform::wm_lbuttondown, client_point(10, 10)));
    EXPECT_EQ(errors().substr(before.size()),
              "warning: input capture failed: input mapper is not initialized\n");
}

// The capture starts at x 1900. The first record (+5000) clamps x to 1919 and the second moves it
// back 30 to 1889, while y goes 500 + 7 = 507. Only one move is injected, at desktop x 1889 - 1920
// = -31.
TEST_F(MouseCaptureTest, RawMotionIsCoalescedIntoOneMoveAndClamped) {
    capture_at(1900, 500);
    // The hooks are not reached here (this thread does not pump while the records arrive): only raw input.
    scene.input.set_hook_timeout(1ms);
    scene.input.physical_move(5000, 0);
    scene.input.physical_move(-30, 7);
    ASSERT_TRUE(scene.input.wait_delivered());
    pump();
    auto const state = current_input_state();
    EXPECT_EQ(state->cursor_x, 1889);  // 1919 after the first record, then 30 back
    EXPECT_EQ(state->cursor_y, 507);
    // Raw records only mark a move as pending; nothing is sent until a flush.
    EXPECT_TRUE(state->pending_move);
    EXPECT_TRUE(injected().empty());
    flush_pending_move();
    // The second flush finds nothing pending and sends nothing, hence a single record.
    flush_pending_move();
    auto const sent = injected();
    ASSERT_EQ(sent.size(), 1u);
    expect_injected(sent[0], {platform::mouseeventf_move, 0, {-31, 507}}, tag());
    EXPECT_FALSE(current_input_state()->pending_move);
}

TEST_F(MouseCaptureTest, PhysicalMotionMovesTheVirtualCursorNotTheRealOne) {
    // The virtual cursor starts at (100, 100) and the motion (40, -20) takes it to (140, 80),
    // which maps to desktop (-1780, 80).
    capture_at(100, 100);
    platform::Point const real = scene.input.cursor();
    scene.input.physical_move(40, -20);
    settle();
    // The history also holds the injected move, so the swallowed physical event is looked for at
    // either end of it.
    EXPECT_TRUE(last_mouse_event_swallowed() || scene.input.mouse_events().front().swallowed);
    EXPECT_EQ(current_input_state()->cursor_x, 140);
    EXPECT_EQ(current_input_state()->cursor_y, 80);
    // One absolute move, at the mapped point; the real cursor follows it there.
    auto const sent = injected();
    ASSERT_EQ(sent.size(), 1u);
    expect_injected(sent[0], {platform::mouseeventf_move, 0, {-1780, 80}}, tag());
    EXPECT_EQ(scene.input.cursor(), (platform::Point{-1780, 80}));
    EXPECT_NE(scene.input.cursor(), real);
}

// Without a capture the virtual cursor keeps its start value (x 960 here). The real cursor moves
// freely from (500, 500) to (525, 525), and nothing is injected.
TEST_F(MouseCaptureTest, MotionOutsideCaptureIsNotTracked) {
    start();
    scene.input.SetCursorPos(500, 500);
    scene.input.physical_move(25, 25);
    settle();
    EXPECT_EQ(current_input_state()->cursor_x, 960);
    EXPECT_FALSE(current_input_state()->pending_move);
    EXPECT_EQ(scene.input.cursor(), (platform::Point{525, 525}));
    EXPECT_TRUE(injected().empty());
}

TEST_F(MouseCaptureTest, ButtonsAndWheelsAreSwallowedAndInjectedAtTheVirtualCursor) {
    capture_at(300, 200);
    // Client (300, 200) with the virtual source starting at x -1920.
    platform::Point const at{-1620, 200};
    struct Case {
        char const* name;
        std::function<void(sim::SimInput&)> event;
        Expected injected;
        std::uint8_t buttons_after;
    };
    // The rows run in order and each builds on the button bits left by the one before. X3 is
    // injected with data 3 but has no bit, so the bits stay at x2 alone. Negative wheel deltas are
    // stored in mouseData as their 32-bit two's complement.
    std::vector<Case> const cases{
        {"left up",
         [](sim::SimInput& in) { in.physical_button(MouseButton::left, false); },
         {platform::mouseeventf_leftup, 0, at},
         0},
        {"right down",
         [](sim::SimInput& in) { in.physical_button(MouseButton::right, true); },
         {platform::mouseeventf_rightdown, 0, at},
         button_bit::right},
        {"middle down",
         [](sim::SimInput& in) { in.physical_button(MouseButton::middle, true); },
         {platform::mouseeventf_middledown, 0, at},
         button_bit::right | button_bit::middle},
        {"right up",
         [](sim::SimInput& in) { in.physical_button(MouseButton::right, false); },
         {platform::mouseeventf_rightup, 0, at},
         button_bit::middle},
        {"middle up",
         [](sim::SimInput& in) { in.physical_button(MouseButton::middle, false); },
         {platform::mouseeventf_middleup, 0, at},
         0},
        {"x1 down",
         [](sim::SimInput& in) { in.physical_button(MouseButton::x1, true); },
         {platform::mouseeventf_xdown, 1, at},
         button_bit::x1},
        {"x2 down",
         [](sim::SimInput& in) { in.physical_button(MouseButton::x2, true); },
         {platform::mouseeventf_xdown, 2, at},
         button_bit::x1 | button_bit::x2},
        {"x1 up",
         [](sim::SimInput& in) { in.physical_button(MouseButton::x1, false); },
         {platform::mouseeventf_xup, 1, at},
         button_bit::x2},
        {"x3 down",
         [](sim::SimInput& in) { in.physical_button(MouseButton::x3, true); },
         {platform::mouseeventf_xdown, 3, at},
         button_bit::x2},
        {"x2 up",
         [](sim::SimInput& in) { in.physical_button(MouseButton::x2, false); },
         {platform::mouseeventf_xup, 2, at},
         0},
        {"wheel up",
         [](sim::SimInput& in) { in.physical_wheel(120); },
         {platform::mouseeventf_wheel, 120, at},
         0},
        {"wheel down",
         [](sim::SimInput& in) { in.physical_wheel(-240); },
         {platform::mouseeventf_wheel, static_cast<std::uint32_t>(-240), at},
         0},
        {"hwheel",
         [](sim::SimInput& in) { in.physical_hwheel(-120); },
         {platform::mouseeventf_hwheel, static_cast<std::uint32_t>(-120), at},
         0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        scene.input.clear_history();
        c.event(scene.input);
        settle();
        auto const events = scene.input.mouse_events();
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events.front().swallowed);  // the physical event
        // The event is injected at the virtual cursor. Its raw record (no motion) marks a move, flushed on an
        // idle pass: before the injection when the pump got the record before the hook call, after it
        // otherwise.
        auto const sent = injected();
        ASSERT_FALSE(sent.empty());
        ASSERT_LE(sent.size(), 2u);
        // The order is only swapped when there are two records, the first is a move, and the row's
        // own event is not a move.
        bool const move_first = sent.size() == 2 && (sent[0].dwFlags & platform::mouseeventf_move) != 0 &&
                                (c.injected.flags & platform::mouseeventf_move) == 0;
        expect_injected(sent[move_first ? 1 : 0], c.injected, tag());
        if (sent.size() == 2) {
            expect_injected(sent[move_first ? 0 : 1], {platform::mouseeventf_move, 0, at}, tag());
        }
        EXPECT_EQ(current_input_state()->buttons, c.buttons_after);
        EXPECT_TRUE(current_input_state()->captured);
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(MouseCaptureTest, F8ReleasesInjectsTheHeldButtonsUpAndSwallowsItsKeyUp) {
    // The capture click left the left button held, and right is pressed on top of it.
    capture_at(300, 200);
    scene.input.physical_button(MouseButton::right, true);
    settle();
    scene.input.clear_history();
    scene.input.physical_key(platform::vk_f8, true);
    settle();
    EXPECT_FALSE(current_input_state()->captured);
    EXPECT_EQ(current_input_state()->buttons, 0);
    auto const sent = injected();
    // The release sends up events for every held button, left before right, at the virtual cursor
    // (300, 200), which is desktop (-1620, 200).
    ASSERT_EQ(sent.size(), 2u);  // left (held since the click), then right
    expect_injected(sent[0], {platform::mouseeventf_leftup, 0, {-1620, 200}}, tag());
    expect_injected(sent[1], {platform::mouseeventf_rightup, 0, {-1620, 200}}, tag());
    EXPECT_FALSE(scene.input.clip());                              // no clip before: none now
    EXPECT_EQ(scene.input.cursor(), (platform::Point{300, 200}));  // over the mirror, at the virtual cursor
    scene.input.physical_key(platform::vk_f8, false);
    settle();
    auto const keys = scene.input.key_events();
    // History was cleared before the F8 press, so the only key records are its down and its up;
    // both must be swallowed.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].swallowed);
    EXPECT_TRUE(keys[1].swallowed);
    EXPECT_EQ(errors(), "");

    // Capture off: F8 reaches the focused program, both ways.
    scene.input.clear_history();
    scene.input.physical_key(platform::vk_f8, true);
    scene.input.physical_key(platform::vk_f8, false);
    settle();
    for (auto const& key : scene.input.key_events()) {
        EXPECT_FALSE(key.swallowed);
    }
}

TEST_F(MouseCaptureTest, PrintScreenAndWinShiftSReleaseAndPass) {
    struct Case {
        char const* name;
        std::vector<std::uint32_t> held;
        std::uint32_t key;
        bool releases;
    };
    // 0x53 and 0x41 are the virtual-key codes of S and A. Only PrintScreen, or S with both a
    // Windows key and a Shift key held, ends the capture, and either side of each modifier counts.
    // In every row the keys reach the focused program.
    std::vector<Case> const cases{
        {"PrintScreen", {}, platform::vk_snapshot, true},
        {"Win+Shift+S", {platform::vk_lwin, platform::vk_rshift}, 0x53, true},
        {"RWin+LShift+S", {platform::vk_rwin, platform::vk_lshift}, 0x53, true},
        {"Shift+S", {platform::vk_lshift}, 0x53, false},
        {"Win+S", {platform::vk_lwin}, 0x53, false},
        {"another key", {}, 0x41, false},
    };
    start();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // click_mirror presses left again, so each row starts a new capture and later releases
        // that button.
        click_mirror(50, 60);
        ASSERT_TRUE(current_input_state()->captured);
        for (std::uint32_t vk : c.held) {
            scene.input.physical_key(vk, true);
        }
        scene.input.physical_key(c.key, true);
        settle();
        EXPECT_EQ(current_input_state()->captured, !c.releases);
        for (auto const& key : scene.input.key_events()) {
            EXPECT_FALSE(key.swallowed);
        }
        for (std::uint32_t vk : c.held) {
            scene.input.physical_key(vk, false);
        }
        scene.input.physical_key(c.key, false);
        // F8 only ends a capture that is still running. The left up and clear_history then give
        // the next row a clean start.
        scene.input.physical_key(platform::vk_f8, true);  // ends the capture for the next row
        scene.input.physical_key(platform::vk_f8, false);
        scene.input.physical_button(MouseButton::left, false);
        settle();
        scene.input.clear_history();
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(MouseCaptureTest, ReleasesWithANotice) {
    struct Case {
        char const* name;
        std::function<void(sim::Scene&)> during_capture;
        std::string notice;
    };
    // A rejected SendInput ends the capture whether it carried a button or a move. Foreign
    // injected input and absolute (pen) input each end it with their own notice. Every row must
    // also drop the clip.
    std::vector<Case> const cases{
        {"rejected injection",
         [](sim::Scene& s) {
             s.faults.fail(Call::SendInput, 5, 1);
             s.input.physical_button(MouseButton::right, true);
         },
         "warning: input capture released because SendInput was rejected (possibly UIPI)\n"},
        {"rejected move",
         [](sim::Scene& s) {
             s.faults.fail(Call::SendInput, 5, 1);
             s.input.physical_move(3, 3);
         },
         "warning: input capture released because SendInput was rejected (possibly UIPI)\n"},
        {"foreign injection", &test::inject_foreign_wheel,
         "warning: input capture released after foreign injected mouse input\n"},
        {"pen", [](sim::Scene& s) { s.input.physical_absolute(-500, 500); },
         "warning: absolute mouse/touch/pen input is not supported during capture\n"},
    };
    start();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        click_mirror(100, 100);
        ASSERT_TRUE(current_input_state()->captured);
        std::string const before = errors();
        c.during_capture(scene);
        settle();
        EXPECT_FALSE(current_input_state()->captured);
        EXPECT_EQ(errors().substr(before.size()), c.notice);
        EXPECT_FALSE(scene.input.clip());
        // Releases the left button held since the row's click, so the next row's click presses it
        // again.
        scene.input.physical_button(MouseButton::left, false);
        settle();
    }
}

TEST_F(MouseCaptureTest, TwoRejectionsBeforeTheReleaseGiveTwoNotices) {
    capture_at(100, 100);
    auto const mirror_window = current_input_state()->mirror_window;
    // Both rejections are posted before any pump, so each one prints its notice even though the
    // first already released the capture.
    post_send_input_rejected(mirror_window);
    post_send_input_rejected(mirror_window);
    settle();
    std::string const notice =
        "warning: input capture released because SendInput was rejected (possibly UIPI)\n";
    EXPECT_EQ(errors(), notice + notice);
}

TEST_F(MouseCaptureTest, AFailedRawReadReleasesAtOnce) {
    capture_at(100, 100);
    // GetRawInputData signals failure with (UINT)-1, which the warning prints as 4294967295. A
    // single failed read is enough to release.
    scene.faults.fail(Call::GetRawInputData, 6, 1);
    scene.input.physical_move(1, 1);
    settle();
    EXPECT_FALSE(current_input_state()->captured);
    EXPECT_EQ(errors(), "warning: raw mouse input failed: GetRawInputData returned 4294967295 bytes\n");
}

// The event comes through the injection path but carries the session's tag. The hook lets it
// through instead of swallowing it, and it does not count as foreign input.
TEST_F(MouseCaptureTest, OwnTaggedEventsPassTheHookEvenWhenFlaggedInjected) {
    capture_at(100, 100);
    platform::Input input{};
    input.type = platform::input_mouse;
    input.mi.dwFlags = platform::mouseeventf_rightdown;
    input.mi.dwExtraInfo = static_cast<std::uintptr_t>(tag());
    ASSERT_EQ(scene.input.SendInput(1, &input, sizeof input), 1u);
    settle();
    EXPECT_TRUE(current_input_state()->captured);
    EXPECT_FALSE(scene.input.mouse_events().back().swallowed);
    EXPECT_EQ(errors(), "");
}

TEST_F(MouseCaptureTest, StoppingTheMapperReleasesAndRestoresASavedClip) {
    // A clip set before the mapper starts is saved and must come back on stop, instead of being
    // cleared.
    platform::Rect const clip{-1000, 0, 1000, 1000};
    ASSERT_TRUE(scene.input.ClipCursor(&clip));
    // A target away from the desktop's origin: the cursor comes back at its corner plus the virtual cursor.
    auto started = start_input_mapper(mirror, {100, 50, 2020, 1130}, test::virtual_source, sim::own_module);
    ASSERT_TRUE(started) << started.error();
    // The target's origin is (100, 50), so the virtual cursor (700, 400) is later restored to
    // desktop (800, 450).
    EXPECT_TRUE(handle_mirror_input_message(platform::wm_lbuttondown, client_point(700, 400)));
    ASSERT_TRUE(current_input_state()->captured);
    settle();
    scene.input.clear_history();
    EXPECT_EQ(scene.input.clip(), test::virtual_source);
    stop_input_mapper();
    // Stopping frees the input state, so current_input_state() is empty from here on.
    EXPECT_FALSE(current_input_state());
    EXPECT_EQ(scene.input.clip(), clip);
    EXPECT_EQ(scene.input.cursor(), (platform::Point{800, 450}));
    auto const sent = injected();
    // The only record is the left up for the button held since the click. The stop also removes
    // the low-level mouse hook and the raw mouse registration.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dwFlags, platform::mouseeventf_leftup | absolute_flags);
    EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 0u);
    EXPECT_FALSE(scene.input.raw_mouse_registration());
}

}  // namespace
}  // namespace norv
