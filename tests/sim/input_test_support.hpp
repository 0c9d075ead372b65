// A mirror window on the test's own thread for the input mapper and capture tests, and a pump that lets the
// simulated desktop's input thread finish its deliveries (which call the hooks on this thread).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "input/input_mapper.hpp"
#include "input/mouse_capture.hpp"
#include "platform/sim/scene.hpp"

namespace norv::test {

// The physical target at (0, 0) and the virtual display to its left, both 1920 x 1080: the virtual screen is
// (-1920, 0)..(1920, 1080) and a mirror point (x, y) maps to (x - 1920, y).
inline constexpr platform::Rect mirror_target{0, 0, 1920, 1080};
inline constexpr platform::Rect virtual_source{-1920, 0, 0, 1080};

// Another program's injected wheel turn (dwExtraInfo 0x42).
void inject_foreign_wheel(sim::Scene& scene);

platform::Lresult test_mirror_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                   platform::Lparam lParam);

class MirrorInputTest : public testing::Test {
  protected:
    MirrorInputTest();
    ~MirrorInputTest() override;

    // Takes and dispatches every queued message of this thread.
    void pump();
    // Pumps (with the idle flush) until the desktop has delivered every event and this thread's queue is
    // empty.
    void settle();
    // Starts the mapper on the mirror; fails the test when it does not start.
    void start();
    // A physical click on the mirror at (x, y) of its client area.
    void click_mirror(std::int32_t x, std::int32_t y);
    std::string errors() const { return scene.console.captured(platform::StdStream::error); }
    std::vector<platform::MouseInput> injected() const { return scene.input.injected_mouse(); }

    sim::InstalledScene scene;
    platform::Hwnd mirror = nullptr;
};

}  // namespace norv::test
