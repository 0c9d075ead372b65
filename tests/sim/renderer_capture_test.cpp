// Mouse capture through a running renderer: the mirror's procedure, its hooks and its pump on the renderer
// thread, driven by the simulated devices.
#include <gtest/gtest.h>

#include "input/mouse_capture.hpp"
#include "input_test_support.hpp"
#include "renderer_test_support.hpp"

namespace norv {
namespace {

using sim::Call;
using sim::MouseButton;
using test::eventually;
using test::renderer_source;
using test::renderer_target;

// Every injected record carries these two flags on top of its own, so expect_at and the filters
// below compare against flags | absolute_flags.
constexpr std::uint32_t absolute_flags = platform::mouseeventf_absolute | platform::mouseeventf_virtualdesk;

class RendererCaptureTest : public test::RendererTest {
  protected:
    // A frame is written before start so the renderer has one to show. The handle lives in an
    // optional so TearDown stops only a renderer that actually started.
    void SetUp() override {
        ASSERT_TRUE(scene.frame_driver.write_frame(1));
        auto started = start();
        ASSERT_TRUE(started) << started.error();
        handle.emplace(std::move(*started));
    }
    void TearDown() override {
        if (handle) {
            EXPECT_TRUE(stop_renderer(*handle));
        }
        expect_nothing_left();
    }

    // A physical left click at (x, y) of the mirror; returns once the capture has confined the cursor.
    void click_mirror(std::int32_t x, std::int32_t y) {
        // Points are given relative to the mirror and shifted onto the desktop by
        // renderer_target's corner.
        scene.input.SetCursorPos(renderer_target.left + x, renderer_target.top + y);
        scene.input.physical_button(MouseButton::left, true);
        // The clip equal to renderer_source shows that capture began. Two injected records, the
        // move and the left down, show the click was replayed.
        ASSERT_TRUE(eventually([&] { return scene.input.clip() == renderer_source; }));
        ASSERT_TRUE(eventually([&] { return injected().size() >= 2; }));
    }
    // Waits until `count` mouse records have been injected and the desktop has delivered everything.
    void wait_injected(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return injected().size() >= count; })) << injected().size();
        // Reaching the count alone is not enough. wait_delivered lets the desktop finish delivery,
        // so later checks of the cursor and history see the final state.
        ASSERT_TRUE(scene.input.wait_delivered());
    }
    std::vector<platform::MouseInput> injected() const { return scene.input.injected_mouse(); }
    std::string errors() const { return scene.console.captured(platform::StdStream::error); }

    // An injected record at the desktop point (x, y).
    static void expect_at(platform::MouseInput const& got, std::uint32_t flags, std::uint32_t data,
                          std::int32_t x, std::int32_t y) {
        // Injected records carry absolute units, so the expected point is converted the same way
        // before dx and dy are compared.
        platform::Point const absolute = to_absolute_coordinates(x, y);
        EXPECT_EQ(got.dwFlags, flags | absolute_flags);
        EXPECT_EQ(got.mouseData, data);
        EXPECT_EQ(got.dx, absolute.x);
        EXPECT_EQ(got.dy, absolute.y);
    }

    std::optional<RendererHandle> handle;
};

TEST_F(RendererCaptureTest, AClickCapturesAndTheUsersMouseIsReplayedOnTheVirtualDisplay) {
    click_mirror(100, 200);
    auto records = injected();
    ASSERT_EQ(records.size(), 2u);
    expect_at(records[0], platform::mouseeventf_move, 0, 100, 200);
    expect_at(records[1], platform::mouseeventf_leftdown, 0, 100, 200);
    // The first record's dwExtraInfo is the tag on the renderer's own injections. It must be odd,
    // and every later record of this capture must repeat it.
    std::uint64_t const tag = records[0].dwExtraInfo;
    EXPECT_EQ(tag % 2, 1u);
    EXPECT_EQ(records[1].dwExtraInfo, tag);

    // Relative motion moves the virtual cursor and arrives as one absolute move.
    scene.input.physical_move(30, -20);
    wait_injected(3);
    records = injected();
    ASSERT_EQ(records.size(), 3u);
    // From the click at (100, 200), a physical move of (30, -20) puts the virtual cursor at (130,
    // 180), and the desktop cursor follows it there.
    expect_at(records[2], platform::mouseeventf_move, 0, 130, 180);
    EXPECT_EQ(scene.input.cursor(), (platform::Point{130, 180}));

    // Buttons and wheels are swallowed and injected again at the virtual cursor.
    struct Step {
        std::function<void(sim::SimInput&)> physical;
        std::uint32_t flags;
        std::uint32_t data;
    };
    std::vector<Step> const steps{
        {[](sim::SimInput& in) { in.physical_button(MouseButton::left, false); },
         platform::mouseeventf_leftup, 0},
        {[](sim::SimInput& in) { in.physical_button(MouseButton::right, true); },
         platform::mouseeventf_rightdown, 0},
        {[](sim::SimInput& in) { in.physical_button(MouseButton::right, false); },
         platform::mouseeventf_rightup, 0},
        {[](sim::SimInput& in) { in.physical_wheel(-120); }, platform::mouseeventf_wheel,
         static_cast<std::uint32_t>(-120)},
        {[](sim::SimInput& in) { in.physical_hwheel(240); }, platform::mouseeventf_hwheel, 240},
        {[](sim::SimInput& in) { in.physical_button(MouseButton::x2, true); }, platform::mouseeventf_xdown,
         platform::xbutton2},
        {[](sim::SimInput& in) { in.physical_button(MouseButton::x2, false); }, platform::mouseeventf_xup,
         platform::xbutton2},
    };
    // A button-only raw record counts as motion of zero, so a move to the same point may come with each.
    auto buttons_since = [&](std::size_t from) {
        // Collects the non-move records from index `from` on and checks that each interleaved move
        // stays at (130, 180). Index 3 skips the click's move and down and the earlier relative
        // move.
        std::vector<platform::MouseInput> found;
        auto const all = injected();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].dwFlags == (platform::mouseeventf_move | absolute_flags)) {
                expect_at(all[i], platform::mouseeventf_move, 0, 130, 180);
            } else {
                found.push_back(all[i]);
            }
        }
        return found;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].physical(scene.input);
        // Step i must bring the button record count to exactly i + 1. Waiting for more than i,
        // then for delivery, then checking equality also catches a duplicate.
        ASSERT_TRUE(eventually([&] { return buttons_since(3).size() > i; }));
        ASSERT_TRUE(scene.input.wait_delivered());
        auto const buttons = buttons_since(3);
        ASSERT_EQ(buttons.size(), i + 1);
        expect_at(buttons.back(), steps[i].flags, steps[i].data, 130, 180);
        EXPECT_EQ(buttons.back().dwExtraInfo, tag);
    }
    // After the click that began the capture, no physical event got past the hooks.
    auto const events = scene.input.mouse_events();
    ASSERT_FALSE(events.empty());
    EXPECT_FALSE(events.front().swallowed);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_TRUE(events[i].event.injected || events[i].swallowed) << i;
    }
    EXPECT_EQ(scene.input.clip(), renderer_source);
    EXPECT_EQ(errors(), "");
}

TEST_F(RendererCaptureTest, EveryReleaseRestoresTheClipAndPutsTheCursorOverTheMirror) {
    struct Case {
        char const* name;
        std::function<void(sim::Scene&)> during_capture;
        std::string notice;
        bool keys_swallowed;
        platform::Point virtual_cursor;  // where the release finds it
    };
    // Presses the keys in order and releases them in reverse, as a chord.
    auto keys = [](std::vector<std::uint32_t> down) {
        return [down](sim::Scene& s) {
            for (std::uint32_t vk : down) {
                s.input.physical_key(vk, true);
            }
            for (auto vk = down.rbegin(); vk != down.rend(); ++vk) {
                s.input.physical_key(*vk, false);
            }
        };
    };
    // Each case ends the capture a different way. Only F8 has its keys swallowed, the key cases
    // print nothing, and the other three each print one warning line.
    std::vector<Case> const cases{
        {"F8", keys({platform::vk_f8}), "", true, {300, 400}},
        {"PrintScreen", keys({platform::vk_snapshot}), "", false, {300, 400}},
        {"Win+Shift+S", keys({platform::vk_lwin, platform::vk_lshift, 0x53}), "", false, {300, 400}},
        {"rejected injection",
         [](sim::Scene& s) {
             // A SendInput failure is planted before the move. The release still finds the virtual
             // cursor moved by (4, 4), at (304, 404).
             s.faults.fail(Call::SendInput, 5, 1);
             s.input.physical_move(4, 4);
         },
         "warning: input capture released because SendInput was rejected (possibly UIPI)\n",
         false,
         {304, 404}},
        {"foreign injection",
         &test::inject_foreign_wheel,
         "warning: input capture released after foreign injected mouse input\n",
         false,
         {300, 400}},
        {"absolute input",
         [](sim::Scene& s) { s.input.physical_absolute(700, 500); },
         "warning: absolute mouse/touch/pen input is not supported during capture\n",
         false,
         {300, 400}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh capture at (300, 400) and lets the button go. Three records are
        // injected before the history is cleared, so the checks see only this case's events.
        click_mirror(300, 400);
        scene.input.physical_button(MouseButton::left, false);
        wait_injected(3);  // move, down, up
        scene.input.clear_history();
        // Standard error accumulates across cases, so only the text added during this case is
        // compared with its notice.
        std::string const before = errors();
        c.during_capture(scene);
        // The clip being lifted shows the capture was released.
        ASSERT_TRUE(eventually([&] { return !scene.input.clip(); }));
        ASSERT_TRUE(scene.input.wait_delivered());
        // After the release, the desktop cursor is put over the mirror at the virtual cursor's
        // point.
        platform::Point const over_mirror{renderer_target.left + c.virtual_cursor.x,
                                          renderer_target.top + c.virtual_cursor.y};
        EXPECT_TRUE(eventually([&] { return scene.input.cursor() == over_mirror; }));
        // Waits until enough text has arrived before the exact comparison, since the warning may
        // come after the clip is lifted.
        EXPECT_TRUE(eventually([&] { return errors().size() >= before.size() + c.notice.size(); }));
        EXPECT_EQ(errors().substr(before.size()), c.notice);
        for (auto const& key : scene.input.key_events()) {
            EXPECT_EQ(key.swallowed, c.keys_swallowed) << key.vk;
        }
        // Clears the history so the next case's key check sees only its own keys.
        scene.input.clear_history();
    }
}

TEST_F(RendererCaptureTest, StopDuringCaptureRestoresTheClipAndPutsTheCursorOverTheMirror) {
    platform::Rect const saved{10, 10, 3000, 1000};
    // The renderer from SetUp is stopped so it can be restarted with a non-default clip already in
    // force.
    ASSERT_TRUE(stop_renderer(*handle));
    ASSERT_NE(scene.input.ClipCursor(&saved), 0);
    ASSERT_TRUE(scene.frame_driver.write_frame(2));
    auto restarted = start();  // the clip in force when the renderer starts is the one restored
    ASSERT_TRUE(restarted) << restarted.error();
    handle.emplace(std::move(*restarted));
    click_mirror(500, 600);
    // The right button is held on top of the click's left, so three records are in: move, left
    // down, right down.
    scene.input.physical_button(MouseButton::right, true);
    wait_injected(3);
    scene.input.clear_history();
    // Stopping during capture must restore the clip that was in force when the renderer started.
    EXPECT_TRUE(stop_renderer(*handle));
    EXPECT_EQ(scene.input.clip(), saved);
    ASSERT_TRUE(scene.input.wait_delivered());
    // The held buttons (the click's left, the right) are let go at the virtual cursor, then the cursor comes
    // back over the mirror.
    std::vector<std::uint32_t> ups;
    for (auto const& record : injected()) {
        if (record.dwFlags == (platform::mouseeventf_move | absolute_flags)) {
            expect_at(record, platform::mouseeventf_move, 0, 500, 600);  // the flush of a zero motion
        } else {
            // Every non-move record must be at (500, 600) with zero data. Its flag, without the
            // absolute bits, is collected in order.
            expect_at(record, record.dwFlags & ~absolute_flags, 0, 500, 600);
            ups.push_back(record.dwFlags & ~absolute_flags);
        }
    }
    // The buttons are released left first, then right.
    EXPECT_EQ(ups, (std::vector<std::uint32_t>{platform::mouseeventf_leftup, platform::mouseeventf_rightup}));
    EXPECT_EQ(scene.input.cursor(), (platform::Point{renderer_target.left + 500, 600}));
    // Lifts the saved clip so the scene ends without one.
    ASSERT_NE(scene.input.ClipCursor(nullptr), 0);
}

}  // namespace
}  // namespace norv
