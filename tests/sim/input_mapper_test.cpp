// Starting and stopping the input mapper.
#include "input/input_mapper.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "input_test_support.hpp"

namespace norv {
namespace {

using sim::Call;

class InputMapperTest : public test::MirrorInputTest {
  protected:
    // Nothing of the mapper is installed.
    void expect_nothing_installed() {
        EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 0u);
        EXPECT_EQ(scene.input.hook_count(platform::wh_keyboard_ll), 0u);
        EXPECT_FALSE(scene.input.raw_mouse_registration());
        EXPECT_FALSE(current_input_state());
    }
};

TEST_F(InputMapperTest, StartInstallsHooksRawInputAndAFreshState) {
    scene.random.script_bytes({0, 0, 0, 0, 0, 0, 0, 0});
    start();
    auto const state = current_input_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->transform.target, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(state->transform.source, (PixelRect{-1920, 0, 1920, 1080}));
    EXPECT_EQ(state->transform.rotation, Rotation::Deg0);
    EXPECT_EQ(state->cursor_x, 960);
    EXPECT_EQ(state->cursor_y, 540);
    EXPECT_EQ(state->injection_tag, 1u);  // the random value 0 gets its lowest bit set
    EXPECT_EQ(state->mirror_window, mirror);
    EXPECT_EQ(state->target_rect, test::mirror_target);
    EXPECT_EQ(state->source_rect, test::virtual_source);
    EXPECT_TRUE(state->clip_was_unrestricted);
    EXPECT_EQ(state->saved_clip, (platform::Rect{-1920, 0, 1920, 1080}));
    EXPECT_EQ(state->buttons, 0);
    EXPECT_FALSE(state->captured || state->pending_move || state->swallow_f8_up);
    EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 1u);
    EXPECT_EQ(scene.input.hook_count(platform::wh_keyboard_ll), 1u);
    auto const registration = scene.input.raw_mouse_registration();
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->usUsagePage, 1);
    EXPECT_EQ(registration->usUsage, 2);
    EXPECT_EQ(registration->dwFlags, platform::ridev_inputsink);
    EXPECT_EQ(registration->hwndTarget, mirror);
    EXPECT_FALSE(scene.input.clip());  // nothing visible changes at start
    EXPECT_TRUE(injected().empty());

    stop_input_mapper();
    expect_nothing_installed();
}

TEST_F(InputMapperTest, OddRandomValueIsTheTagAndASetClipIsRemembered) {
    scene.random.script_bytes({0x35, 0x12, 0, 0, 0, 0, 0, 0x80});
    platform::Rect const clip{-100, 10, 500, 700};
    ASSERT_TRUE(scene.input.ClipCursor(&clip));
    auto started = start_input_mapper(mirror, {0, 0, 1, 1080}, test::virtual_source, sim::own_module);
    ASSERT_TRUE(started) << started.error();
    auto const state = current_input_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->injection_tag, 0x8000000000001235u);
    EXPECT_FALSE(state->clip_was_unrestricted);
    EXPECT_EQ(state->saved_clip, clip);
    EXPECT_EQ(state->cursor_x, 0);  // a target one pixel wide
    stop_input_mapper();

    // A clip one pixel short of the whole virtual screen (-1920, 0)..(1920, 1080) on one side is a clip too.
    for (platform::Rect const one_side_short :
         {platform::Rect{-1919, 0, 1920, 1080}, platform::Rect{-1920, 0, 1920, 1079}}) {
        ASSERT_TRUE(scene.input.ClipCursor(&one_side_short));
        start();
        EXPECT_FALSE(current_input_state()->clip_was_unrestricted)
            << one_side_short.left << " " << one_side_short.bottom;
        stop_input_mapper();
    }
}

TEST_F(InputMapperTest, EveryStartFailureLeavesNothingInstalled) {
    struct Case {
        char const* name;
        platform::Rect target;
        platform::Rect source;
        std::function<void(sim::Scene&)> arrange;
        std::string error;
        bool rollback_fails = false;  // the text is still the failed step's; what the rollback left stays
    };
    auto none = [](sim::Scene&) {};
    std::vector<Case> const cases{
        {"empty target width",
         {100, 0, 100, 1080},
         test::virtual_source,
         none,
         "invalid rectangle extent 100..100"},
        {"inverted target height",
         {0, 9, 1920, 5},
         test::virtual_source,
         none,
         "invalid rectangle extent 9..5"},
        {"empty source",
         test::mirror_target,
         {-1920, 0, -1920, 1080},
         none,
         "invalid rectangle extent -1920..-1920"},
        {"inverted source height",
         test::mirror_target,
         {-1920, 1080, 0, -4},
         none,
         "invalid rectangle extent 1080..-4"},
        {"random", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) { s.faults.fail(Call::BCryptGenRandom, 0xC0000001, 1); },
         "BCryptGenRandom failed: 0xc0000001"},
        {"clip", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) { s.faults.fail(Call::GetClipCursor, 5, 1); },
         "GetClipCursor failed: Access is denied. (0x80070005)"},
        {"raw input", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) { s.faults.fail(Call::RegisterRawInputDevices, 87, 1); },
         "RegisterRawInputDevices(mouse) failed: The parameter is incorrect. (0x80070057)"},
        {"mouse hook", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) { s.faults.fail(Call::SetWindowsHookExW, 5, 1); },
         "SetWindowsHookExW(mouse) failed: Access is denied. (0x80070005)"},
        {"keyboard hook", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) { s.faults.fail(Call::SetWindowsHookExW, 87, 1, 1); },
         "SetWindowsHookExW(keyboard) failed: The parameter is incorrect. (0x80070057)"},
        {"mouse hook, then the raw-input removal", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) {
             s.faults.fail(Call::SetWindowsHookExW, 87, 1);
             s.faults.fail(Call::RegisterRawInputDevices, 5, 1, 1);
         },
         "SetWindowsHookExW(mouse) failed: The parameter is incorrect. (0x80070057)", true},
        {"keyboard hook, then the unhook", test::mirror_target, test::virtual_source,
         [](sim::Scene& s) {
             s.faults.fail(Call::SetWindowsHookExW, 87, 1, 1);
             s.faults.fail(Call::UnhookWindowsHookEx, 5, 1);
         },
         "SetWindowsHookExW(keyboard) failed: The parameter is incorrect. (0x80070057)", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(scene);
        auto const started = start_input_mapper(mirror, c.target, c.source, sim::own_module);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        if (!c.rollback_fails) {
            expect_nothing_installed();
        }
    }
}

TEST_F(InputMapperTest, AFailedStartKeepsARunningMappersStateAndAnEmptyStopIsHarmless) {
    stop_input_mapper();  // nothing registered: the removal's failure is ignored
    expect_nothing_installed();
    start();
    auto const before = current_input_state();
    auto const again = start_input_mapper(mirror, {5, 0, 5, 10}, test::virtual_source, sim::own_module);
    ASSERT_FALSE(again);
    auto const after = current_input_state();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->injection_tag, before->injection_tag);
    EXPECT_EQ(after->mouse_hook, before->mouse_hook);
}

TEST_F(InputMapperTest, ButtonMaskChangesOnlyWithAState) {
    update_button_mask(true, button_bit::right);  // empty slot: nothing
    EXPECT_FALSE(current_input_state());
    start();
    update_button_mask(true, button_bit::right | button_bit::x2);
    update_button_mask(false, button_bit::right);
    EXPECT_EQ(current_input_state()->buttons, button_bit::x2);
}

}  // namespace
}  // namespace norv
