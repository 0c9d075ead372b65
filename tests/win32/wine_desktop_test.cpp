// The stand-ins for what Wine lacks, seen through the engine: the second X monitor becomes the NORV virtual
// display while the device exists and leaves with it, and the driver finds the session by its gate and writes
// frames into the real frame mapping.
#include "wine_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "display/display.hpp"
#include "mapping/frame_transport.hpp"
#include "virtual_display/virtual_display.hpp"

namespace norv::win32_tests {
namespace {

using namespace std::chrono_literals;

// Only a hang reaches it.
constexpr auto frame_wait = 30s;

class Win32WineDesktop : public testing::Test {
  protected:
    void SetUp() override {
        monitors_ = x_monitors();
        ASSERT_GE(monitors_.size(), 2u) << "run under scripts/with-wine-display.sh (two X monitors)";
    }

    std::vector<XMonitor> monitors_;
};

TEST_F(Win32WineDesktop, TheSecondMonitorIsTheVirtualDisplayExactlyWhileTheDeviceExists) {
    WineDesktop desktop;
    auto const before = read_active_displays();
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_EQ(before->size(), 1u);
    ActiveDisplay const primary = before->front();
    EXPECT_FALSE(primary.is_virtual);
    EXPECT_TRUE(primary.is_primary);
    EXPECT_EQ(primary.right - primary.left, static_cast<std::int32_t>(monitors_[0].width));
    EXPECT_EQ(primary.bottom - primary.top, static_cast<std::int32_t>(monitors_[0].height));

    {
        // The device lives only in this block; the check after it expects the block's end to
        // remove the virtual display.
        auto device = create_virtual_display();
        ASSERT_TRUE(device) << device.error().display();
        EXPECT_EQ(device->instance_id(), "SWD\\NORV\\VirtualDisplay-01");
        auto const during = read_active_displays();
        ASSERT_TRUE(during) << during.error().display();
        ASSERT_EQ(during->size(), 2u);
        EXPECT_EQ(during->at(0), primary) << "the physical display is unchanged";
        ActiveDisplay const& added = during->at(1);
        EXPECT_TRUE(added.is_virtual);
        EXPECT_FALSE(added.is_primary);
        // The added display's rectangle must be the second X monitor's own position and size, e.g.
        // 1280x720+1920+0 gives left 1920, right 3200.
        EXPECT_EQ(added.left, monitors_[1].x);
        EXPECT_EQ(added.top, monitors_[1].y);
        EXPECT_EQ(added.right, monitors_[1].x + static_cast<std::int32_t>(monitors_[1].width));
        EXPECT_EQ(added.bottom, monitors_[1].y + static_cast<std::int32_t>(monitors_[1].height));
        EXPECT_NE(added.id, primary.id);
        EXPECT_NE(added.device, primary.device);
    }
    auto const after = read_active_displays();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(*after, *before) << "closing the device removes the virtual display";
    // One creation in all shows that the reads did not create devices of their own.
    EXPECT_EQ(desktop.devices().devices_created(), 1);
}

TEST_F(Win32WineDesktop, OnlyTheNorvDeviceIsServedAndOneAtATime) {
    WineDesktop desktop;
    auto first = create_virtual_display();
    ASSERT_TRUE(first) << first.error().display();
    auto second = create_virtual_display();
    // A second creation fails while the first device still exists.
    EXPECT_FALSE(second);
    first->close_virtual_display();
    EXPECT_FALSE(desktop.devices().device_present());
}

TEST_F(Win32WineDesktop, TheDriverFindsTheSessionByItsGateAndWritesFrames) {
    WineDesktop desktop;
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    auto device = create_virtual_display();
    ASSERT_TRUE(device) << device.error().display();

    // A read-only view of the same mapping the driver writes into, so the frame can be checked
    // from here.
    auto& kernel = platform::kernel_objects();
    auto* const words = static_cast<std::uint32_t const*>(
        kernel.MapViewOfFile(transport->mapping(), platform::file_map_read, 0, 0, frame_mapping_size));
    ASSERT_NE(words, nullptr);
    auto const deadline = std::chrono::steady_clock::now() + frame_wait;
    // Polls every 10 ms until two frames are written; the long deadline only ends a hang.
    while (desktop.driver().frames_written() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(desktop.driver().frames_written(), 2u) << desktop.driver().last_error();
    // A zero timeout only tests whether the event is signalled, without waiting.
    EXPECT_EQ(kernel.WaitForSingleObject(transport->event(), 0), platform::wait_object_0)
        << "the event is set";
    EXPECT_EQ(words[frame_header::magic], frame_magic);
    EXPECT_EQ(words[frame_header::width], frame_width);
    EXPECT_EQ(words[frame_header::height], frame_height);
    EXPECT_EQ(words[frame_header::stride], frame_stride);
    std::uint32_t const latest = words[frame_header::latest_index];
    // The latest index picks one of the two buffers, so it must be 0 or 1 before it is used as an
    // offset.
    ASSERT_LE(latest, 1u);
    // The pixels start after the header, which is converted from bytes to words, and then skip
    // whole buffers: with latest 1 they start one buffer past the end of the header.
    std::uint32_t const* const pixels = words + frame_header_size / 4 + latest * words_per_buffer;
    Quadrants const colours = desktop.driver().colours();
    // Only the low 24 bits are compared with the colour. The first word is the top-left pixel and
    // the buffer's last word is the bottom-right.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, colours.top_left);
    EXPECT_EQ(pixels[words_per_buffer - 1] & 0xFFFFFF, colours.bottom_right);

    device->close_virtual_display();
    std::uint64_t const written = desktop.driver().frames_written();
    std::this_thread::sleep_for(200ms);
    // One frame may already be under way when the device closes, hence the allowance of one.
    EXPECT_LE(desktop.driver().frames_written(), written + 1) << "no frames once the device is closed";
    kernel.UnmapViewOfFile(words);
}

}  // namespace
}  // namespace norv::win32_tests
