// A session's frame channel with the simulated driver connected, the two displays of a mapping, and the
// renderer started over the physical one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/sim/scene.hpp"
#include "renderer/renderer.hpp"

namespace norv::test {

// The physical target at (1920, 0) and the virtual display at (0, 0), both 1920 x 1080.
inline constexpr platform::Rect renderer_target{1920, 0, 3840, 1080};
inline constexpr platform::Rect renderer_source{0, 0, 1920, 1080};

// Waits in real time until `ready()` holds; false after 10 seconds.
bool eventually(std::function<bool()> const& ready);

class RendererTest : public testing::Test {
  protected:
    RendererTest();
    ~RendererTest() override;

    std::expected<RendererHandle, std::string> start();
    // The mirror window, null when there is none.
    platform::Hwnd mirror() const;
    // No window, class, hook, raw-input registration, clip, handle or view of the renderer remains.
    void expect_nothing_left();
    // How the timed waits of the clock that were given a deadline in [from, from + 1 s) ended.
    std::vector<sim::ClockWait::End> wait_ends(std::chrono::nanoseconds from) const;
    // Whether one of them ran out at its deadline.
    bool waited_out(std::chrono::nanoseconds from) const;

    sim::InstalledScene scene;
    std::optional<FrameTransport> transport;
    std::size_t handles_before = 0;
};

}  // namespace norv::test
