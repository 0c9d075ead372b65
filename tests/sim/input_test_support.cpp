#include "input_test_support.hpp"

#include <thread>

namespace norv::test {

void inject_foreign_wheel(sim::Scene& scene) {
    platform::Input input{};
    input.type = platform::input_mouse;
    input.mi.dwFlags = platform::mouseeventf_wheel;
    input.mi.mouseData = 120;
    input.mi.dwExtraInfo = 0x42;
    scene.input.SendInput(1, &input, sizeof input);
}

platform::Lresult test_mirror_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                   platform::Lparam lParam) {
    if (handle_mirror_input_message(message, lParam)) {
        return 0;
    }
    return platform::window_classes().DefWindowProcW(window, message, wParam, lParam);
}

MirrorInputTest::MirrorInputTest() {
    sim::SimDisplay target = sim::physical_display(0, 0, 0, 1920, 1080);
    sim::SimDisplay source = sim::physical_display(1, -1920, 0, 1920, 1080);
    scene.display.set_displays({target, source});
    scene.console.capture_output(true);
    platform::WndClassW wc{};
    wc.lpfnWndProc = &test_mirror_proc;
    wc.hInstance = sim::own_module;
    wc.lpszClassName = u"TestMirror";
    EXPECT_NE(scene.window_classes.RegisterClassW(&wc), 0);
    mirror = scene.window_classes.CreateWindowExW(
        platform::ws_ex_topmost, u"TestMirror", u"NORV", platform::ws_popup | platform::ws_visible,
        mirror_target.left, mirror_target.top, mirror_target.right - mirror_target.left,
        mirror_target.bottom - mirror_target.top, nullptr, nullptr, sim::own_module, nullptr);
    EXPECT_NE(mirror, nullptr);
}

MirrorInputTest::~MirrorInputTest() {
    stop_input_mapper();
    settle();
    scene.window_classes.DestroyWindow(mirror);
}

void MirrorInputTest::pump() {
    auto& wc = scene.window_classes;
    platform::Msg msg{};
    while (wc.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove) != 0) {
        wc.TranslateMessage(&msg);
        wc.DispatchMessageW(&msg);
    }
}

void MirrorInputTest::settle() {
    std::uint32_t const self = sim::SimWindows::current_thread_id();
    for (int pass = 0; pass < 10000; ++pass) {
        pump();
        flush_pending_move();
        if (scene.input.idle() && scene.window_classes.queued_messages(self) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "the desktop did not settle";
}

void MirrorInputTest::start() {
    auto started = start_input_mapper(mirror, mirror_target, virtual_source, sim::own_module);
    ASSERT_TRUE(started) << started.error();
}

void MirrorInputTest::click_mirror(std::int32_t x, std::int32_t y) {
    scene.input.SetCursorPos(mirror_target.left + x, mirror_target.top + y);
    scene.input.physical_button(sim::MouseButton::left, true);
    settle();
}

}  // namespace norv::test
