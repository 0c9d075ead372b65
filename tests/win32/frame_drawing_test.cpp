// The draw loop on the Win32 backend: a stand-in for the display driver opens the frame channel by name, as
// the driver does, and writes a frame or an error block; the loop stretches the frame into a real window,
// whose pixels are read back from the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapping/channel.hpp"
#include "mapping/frame_transport.hpp"
#include "platform/platform.hpp"
#include "platform/win32/testing/test_window.hpp"
#include "renderer/frame_drawing.hpp"
#include "test_driver.hpp"

namespace norv::win32_tests {
namespace {

using platform::win32::testing::ClientPixels;
using platform::win32::testing::TestWindow;

// Only a hang reaches it.
constexpr auto draw_wait = std::chrono::seconds(30);

// The draw worker on a thread of its own, with its stop flag and both channels. Stopped and joined at the end
// of the scope.
class DrawWorker {
  public:
    DrawWorker(platform::Hwnd window, std::int32_t width, std::int32_t height, FrameChannelNames names)
        : first_frame_(make_channel<DrawResult>(std::nullopt)), result_(make_channel<DrawResult>(1)) {
        thread_ = std::thread(run_draw_worker, window, width, height, std::move(names), std::cref(stop_),
                              std::move(first_frame_.first), std::move(result_.first));
    }
    ~DrawWorker() { stop(); }
    DrawWorker(DrawWorker const&) = delete;
    DrawWorker& operator=(DrawWorker const&) = delete;

    Received<DrawResult> first_frame() { return first_frame_.second.recv_for(draw_wait); }
    Received<DrawResult> result() { return result_.second.recv_for(draw_wait); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::pair<Sender<DrawResult>, Receiver<DrawResult>> first_frame_;
    std::pair<Sender<DrawResult>, Receiver<DrawResult>> result_;
    std::thread thread_;
};

std::string hex(std::uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(colour));
    return text;
}

// Points of each quarter of the window, at least four pixels from its edges and from the quarters' borders.
void expect_quadrants(ClientPixels const& pixels, Quadrants const& colours) {
    int const w = pixels.width;
    int const h = pixels.height;
    std::vector<int> const left{4, w / 4, w / 2 - 5};
    std::vector<int> const right{w / 2 + 4, w * 3 / 4, w - 5};
    std::vector<int> const top{4, h / 4, h / 2 - 5};
    std::vector<int> const bottom{h / 2 + 4, h * 3 / 4, h - 5};
    struct Quarter {
        std::vector<int> const& xs;
        std::vector<int> const& ys;
        std::uint32_t colour;
        char const* name;
    };
    for (Quarter const& quarter : {Quarter{left, top, colours.top_left, "top left"},
                                   Quarter{right, top, colours.top_right, "top right"},
                                   Quarter{left, bottom, colours.bottom_left, "bottom left"},
                                   Quarter{right, bottom, colours.bottom_right, "bottom right"}}) {
        for (int const y : quarter.ys) {
            for (int const x : quarter.xs) {
                EXPECT_EQ(hex(pixels.at(x, y)), hex(quarter.colour))
                    << quarter.name << " at (" << x << ", " << y << ")";
            }
        }
    }
}

struct DrawCase {
    char const* name;
    std::uint32_t latest;
    int width;
    int height;
};

void PrintTo(DrawCase const& c, std::ostream* os) {
    *os << c.name;
}

class Win32FrameDrawing : public testing::TestWithParam<DrawCase> {};

TEST_P(Win32FrameDrawing, NewestFrameIsStretchedOverTheWholeWindow) {
    DrawCase const& c = GetParam();
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    auto window = TestWindow::create(0, 0, c.width, c.height);
    ASSERT_TRUE(window) << "window: " << window.error();

    Quadrants const frame{0xC01020, 0x20C040, 0x3050E0, 0xF0E0A0};
    Quadrants const stale{0x404040, 0x404040, 0x404040, 0x404040};
    // What the window shows before the loop draws, read back the same way.
    std::uint32_t const background = 0x08F018;
    ASSERT_TRUE(window->fill_client(background));
    auto const before = window->read_client_pixels();
    ASSERT_TRUE(before) << "read back: " << before.error();
    expect_quadrants(*before, {background, background, background, background});
    TestDriver driver(*transport);
    ASSERT_TRUE(driver.ready()) << platform::system_errors().GetLastError();
    driver.fill(c.latest, frame);
    driver.fill(1 - c.latest, stale);
    driver.publish(c.latest);
    ASSERT_TRUE(driver.signal());

    DrawWorker worker(window->handle(), c.width, c.height, clone_frame_channel_names(*transport));
    Received<DrawResult> const first = worker.first_frame();
    ASSERT_EQ(first.status, RecvStatus::value) << "no first frame";
    EXPECT_TRUE(first.value->has_value());
    worker.stop();
    Received<DrawResult> const result = worker.result();
    ASSERT_EQ(result.status, RecvStatus::value);
    EXPECT_TRUE(result.value->has_value()) << result.value->error();
    // Every claim has been withdrawn.
    EXPECT_EQ(driver.reader_index(), no_frame_buffer);

    auto const pixels = window->read_client_pixels();
    ASSERT_TRUE(pixels) << "read back: " << pixels.error();
    ASSERT_EQ(pixels->width, c.width);
    ASSERT_EQ(pixels->height, c.height);
    expect_quadrants(*pixels, frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, Win32FrameDrawing,
                         testing::Values(DrawCase{"buffer0_shrunk_to_480x270", 0, 480, 270},
                                         DrawCase{"buffer1_shrunk_to_640x400", 1, 640, 400}),
                         [](testing::TestParamInfo<DrawCase> const& info) {
                             return std::string(info.param.name);
                         });

TEST(Win32FrameDrawingErrors, ErrorBlockEndsTheLoopWithItsFourWords) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    auto window = TestWindow::create(0, 0, 480, 270);
    ASSERT_TRUE(window) << "window: " << window.error();
    TestDriver driver(*transport);
    ASSERT_TRUE(driver.ready()) << platform::system_errors().GetLastError();
    driver.write_header(1, 2, 3, 4);
    ASSERT_TRUE(driver.signal());

    DrawWorker worker(window->handle(), 480, 270, clone_frame_channel_names(*transport));
    Received<DrawResult> const result = worker.result();
    ASSERT_EQ(result.status, RecvStatus::value) << "the loop did not end";
    ASSERT_FALSE(result.value->has_value());
    EXPECT_EQ(result.value->error(), "driver frame error magic=0x00000001 stage=2 hr=0x00000003 detail=4");
    // No frame was drawn: the first-frame channel closes empty.
    EXPECT_EQ(worker.first_frame().status, RecvStatus::closed);
}

}  // namespace
}  // namespace norv::win32_tests
