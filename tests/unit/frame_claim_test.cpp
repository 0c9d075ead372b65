/*
 * Tests the reader's side of the frame hand-off and the fixed descriptions around it.
 * claim_newest_buffer is driven by ScriptedWords, which replays latest_index values and records
 * each reader_index write, so a race with the producer becomes a fixed sequence. The remaining
 * tests pin the frame's bitmap header, the mapping size, lower-case hex encoding and the channel's
 * security descriptor string.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "renderer/frame_drawing.hpp"

namespace norv {
namespace {

// Header words whose latest_index reads follow a script, as if the driver published new frames between the
// reader's steps; every write of reader_index is recorded.
struct ScriptedWords {
    std::deque<std::uint32_t> latest_reads;
    std::vector<std::uint32_t> reader_writes;

    // Returns the scripted values in order and then keeps repeating the last one, so extra reads
    // see a stable index; the script must not be empty.
    std::uint32_t latest_index() {
        std::uint32_t const value = latest_reads.front();
        if (latest_reads.size() > 1) {
            latest_reads.pop_front();
        }
        return value;
    }
    void set_reader_index(std::uint32_t index) { reader_writes.push_back(index); }
};

struct ClaimCase {
    std::string name;
    std::uint32_t first;                // latest_index as first read by the loop
    std::deque<std::uint32_t> rereads;  // what the claim reads after that
    std::optional<std::uint32_t> claimed;
    std::vector<std::uint32_t> reader_writes;
};

void PrintTo(ClaimCase const& c, std::ostream* os) {
    *os << c.name;
}

class ClaimTest : public testing::TestWithParam<ClaimCase> {};

// The claim announces the index it saw, re-reads latest_index, and on a change writes
// no_frame_buffer to withdraw before trying the newer index. In ChangedTwice, 1 is announced and 0
// re-read, so the claim withdraws and announces 0. Then 1 is re-read, so it withdraws again and
// announces 1, which is confirmed. Indices 2 and 7 count as no frame: nothing is claimed and
// nothing more is written.
TEST_P(ClaimTest, AnnouncesRereadsAndWithdrawsOnChange) {
    ClaimCase const& c = GetParam();
    ScriptedWords words{c.rereads, {}};
    EXPECT_EQ(claim_newest_buffer(words, c.first), c.claimed);
    EXPECT_EQ(words.reader_writes, c.reader_writes);
}

INSTANTIATE_TEST_SUITE_P(
    Races, ClaimTest,
    testing::Values(ClaimCase{"Stable", 0, {0}, 0, {0}},
                    // The driver moves from 0 to 1 between the announcement and the re-read.
                    ClaimCase{"ChangedOnce", 0, {1, 1, 1}, 1, {0, no_frame_buffer, 1}},
                    ClaimCase{
                        "ChangedTwice", 1, {0, 0, 1, 1}, 1, {1, no_frame_buffer, 0, no_frame_buffer, 1}},
                    ClaimCase{"GoneAfterWithdrawal", 1, {0, 7}, std::nullopt, {1, no_frame_buffer}},
                    ClaimCase{"NoFrameYet", 2, {2}, std::nullopt, {}},
                    ClaimCase{"NoFrameMarker", no_frame_buffer, {0}, std::nullopt, {}}),
    [](testing::TestParamInfo<ClaimCase> const& info) { return info.param.name; });

// A negative biHeight makes the DIB top-down. 3840 x 2160 pixels at 4 bytes each give biSizeImage
// 33177600, with BI_RGB compression and no palette.
TEST(FrameBitmap, DescribesATopDownBgrxFrame) {
    platform::BitmapInfo const info = frame_bitmap_info();
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 3840);
    EXPECT_EQ(info.bmiHeader.biHeight, -2160);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    EXPECT_EQ(info.bmiHeader.biCompression, 0u);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 33177600u);
    EXPECT_EQ(info.bmiHeader.biXPelsPerMeter, 0);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    EXPECT_EQ(info.bmiColors[0].rgbBlue | info.bmiColors[0].rgbGreen | info.bmiColors[0].rgbRed, 0);
    EXPECT_EQ(frame_mapping_size, 66355224u);
}

TEST(HexEncodeLower, TwoDigitsPerByteInOrder) {
    std::vector<std::uint8_t> const bytes{0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(hex_encode_lower(bytes), "000fa5ff10");
    EXPECT_EQ(hex_encode_lower({}), "");
    // The SDDL is a protected DACL granting generic-all to the given SID first, then to
    // LocalSystem, LocalService and built-in Administrators.
    EXPECT_EQ(frame_channel_sddl("S-1-5-21-1"),
              "D:P(A;;GA;;;S-1-5-21-1)(A;;GA;;;SY)(A;;GA;;;LS)(A;;GA;;;BA)");
}

}  // namespace
}  // namespace norv
