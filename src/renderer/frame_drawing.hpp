// The draw loop: waits for the driver's frames, claims the newest complete buffer and stretches it over the
// mirror window straight from the shared view.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "mapping/channel.hpp"
#include "mapping/frame_transport.hpp"
#include "platform/gdi.hpp"
#include "platform/kernel_objects.hpp"

namespace norv {

using DrawResult = std::expected<void, std::string>;

inline constexpr std::uint32_t frame_wait_slice_ms = 4;

// The two header words of the claim protocol. `latest_index` is the driver's, `reader_index` this program's.
// Both are single aligned 32-bit words shared with another process.
class FrameHeaderWords {
  public:
    explicit FrameHeaderWords(std::uint32_t* header) : header_(header) {}

    std::uint32_t latest_index() const {
        return std::atomic_ref<std::uint32_t>(header_[frame_header::latest_index])
            .load(std::memory_order_seq_cst);
    }
    // Sequentially consistent, so that the announcement is visible before `latest_index` is read again.
    void set_reader_index(std::uint32_t index) {
        std::atomic_ref<std::uint32_t>(header_[frame_header::reader_index])
            .store(index, std::memory_order_seq_cst);
    }

  private:
    std::uint32_t* header_;
};

// The claim: announce `idx` in reader_index and read latest_index again; a changed value withdraws the
// announcement and starts over with a fresh read. The claimed buffer, or nullopt when there is none to show
// (reader_index is then no_frame_buffer). `Words` has latest_index() and set_reader_index().
template <typename Words>
std::optional<std::uint32_t> claim_newest_buffer(Words& words, std::uint32_t idx) {
    while (idx <= 1) {
        words.set_reader_index(idx);
        if (words.latest_index() == idx) {
            return idx;
        }
        words.set_reader_index(no_frame_buffer);
        idx = words.latest_index();
    }
    return std::nullopt;
}

// The bitmap description of a frame buffer: 3840 x 2160, 32 bits, top row first.
platform::BitmapInfo frame_bitmap_info();

// Success when the stop flag ended it, or the text of the first failure.
DrawResult draw_frames(platform::Hwnd window, std::int32_t width, std::int32_t height,
                       FrameChannelNames names, std::atomic<bool> const& stop,
                       Sender<DrawResult> first_frame);

// The draw worker's body: draw_frames, its result sent on `result`.
void run_draw_worker(platform::Hwnd window, std::int32_t width, std::int32_t height, FrameChannelNames names,
                     std::atomic<bool> const& stop, Sender<DrawResult> first_frame,
                     Sender<DrawResult> result);

}  // namespace norv
