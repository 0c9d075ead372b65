/*
 * Mirrors the driver's frames onto a window. open_frame_view opens the named file mapping, maps
 * its view and opens the named event. draw_frames takes the window's DC and runs draw_loop until
 * the stop flag, a failure or a cancelled first-frame send ends it. In each turn the loop waits
 * briefly on the event and checks the four header words, then claims the newest buffer through
 * reader_index. It stretches that buffer with StretchDIBits and releases the claim. The first
 * drawn frame is reported on first_frame, and run_draw_worker sends the final result on its own
 * sender.
 */
#include "renderer/frame_drawing.hpp"

#include <cstdio>

#include "platform/platform.hpp"

namespace norv {

namespace {

// The channel's objects as the loop holds them. Releasing unmaps the view and closes the event, then the
// mapping.
class FrameView {
  public:
    // Takes over all three objects; they are released only by the destructor.
    FrameView(platform::Handle mapping, platform::Handle event, void* view)
        : mapping_(mapping), event_(event), view_(view) {}
    ~FrameView() { release_frame_view(); }
    FrameView(FrameView const&) = delete;
    FrameView& operator=(FrameView const&) = delete;

    platform::Handle event() const { return event_; }
    std::uint32_t* header() const { return static_cast<std::uint32_t*>(view_); }
    // The buffers follow the header back to back: buffer 0 starts frame_header_size bytes in, and
    // buffer 1 starts frame_buffer_size bytes after that. The index is one that
    // claim_newest_buffer returned, 0 or 1.
    void const* buffer(std::uint32_t index) const {
        return static_cast<std::uint8_t const*>(view_) + frame_header_size + index * frame_buffer_size;
    }

  private:
    void release_frame_view() {
        auto& kernel = platform::kernel_objects();
        kernel.UnmapViewOfFile(view_);
        kernel.CloseHandle(event_);
        kernel.CloseHandle(mapping_);
    }

    platform::Handle mapping_;
    platform::Handle event_;
    void* view_;
};

// Each failing step closes what the earlier steps opened, in reverse order, so no partial view is
// left behind.
std::expected<std::unique_ptr<FrameView>, std::string> open_frame_view(FrameChannelNames names) {
    auto& kernel = platform::kernel_objects();
    platform::Handle const mapping = kernel.OpenFileMappingW(
        platform::file_map_read | platform::file_map_write, 0, names.mapping_name.c_str());
    if (mapping == nullptr) {
        return std::unexpected("OpenFileMappingW failed: " + HresultError::from_last_error().display());
    }
    void* const view = kernel.MapViewOfFile(mapping, platform::file_map_read | platform::file_map_write, 0, 0,
                                            frame_mapping_size);
    if (view == nullptr) {
        kernel.CloseHandle(mapping);
        return std::unexpected(std::string("MapViewOfFile failed"));
    }
    platform::Handle const event = kernel.OpenEventW(platform::synchronize, 0, names.event_name.c_str());
    if (event == nullptr) {
        // The text is built before the cleanup calls, which could change the last-error value it
        // reads.
        std::string text = "OpenEventW failed: " + HresultError::from_last_error().display();
        kernel.UnmapViewOfFile(view);
        kernel.CloseHandle(mapping);
        return std::unexpected(std::move(text));
    }
    return std::make_unique<FrameView>(mapping, event, view);
}

// Any header that lacks these four expected values is read as an error block written by the
// driver.
bool is_frame_header(std::uint32_t const* header) {
    return header[frame_header::magic] == frame_magic && header[frame_header::width] == frame_width &&
           header[frame_header::height] == frame_height && header[frame_header::stride] == frame_stride;
}

std::string error_block_text(std::uint32_t const* header) {
    char text[128];
    // Each word prints in at most 10 characters, so the whole line stays well within the 128-byte
    // buffer.
    std::snprintf(text, sizeof text, "driver frame error magic=0x%08x stage=%u hr=0x%08x detail=%u",
                  static_cast<unsigned>(header[0]), static_cast<unsigned>(header[1]),
                  static_cast<unsigned>(header[2]), static_cast<unsigned>(header[3]));
    return text;
}

DrawResult draw_loop(FrameView& view, platform::Hdc dc, std::int32_t width, std::int32_t height,
                     std::atomic<bool> const& stop, Sender<DrawResult>& first_frame) {
    auto& kernel = platform::kernel_objects();
    auto& gdi = platform::gdi();
    platform::BitmapInfo const info = frame_bitmap_info();
    FrameHeaderWords words(view.header());
    bool first = true;
    for (;;) {
        // Checked before each wait, so a stop takes effect within about one wait slice
        // (frame_wait_slice_ms, 4 ms) after the current frame is drawn.
        if (stop.load(std::memory_order_relaxed)) {
            return {};
        }
        std::uint32_t const waited = kernel.WaitForSingleObject(view.event(), frame_wait_slice_ms);
        if (waited == platform::wait_timeout) {
            // A time-out only loops back to check the stop flag again.
            continue;
        }
        if (waited != platform::wait_object_0) {
            return std::unexpected("frame event wait failed: " + std::to_string(waited));
        }
        std::uint32_t header[4];
        // Each word is loaded atomically, so a word the driver is writing at the same moment is
        // read whole.
        for (std::size_t i = 0; i < 4; ++i) {
            header[i] = std::atomic_ref<std::uint32_t>(view.header()[i]).load(std::memory_order_relaxed);
        }
        if (!is_frame_header(header)) {
            return std::unexpected(error_block_text(header));
        }
        // Gives nullopt when latest_index names no buffer (any value above 1); the loop then waits
        // for the next signal.
        auto const claimed = claim_newest_buffer(words, words.latest_index());
        if (!claimed) {
            continue;
        }
        int const drawn = gdi.StretchDIBits(dc, 0, 0, width, height, 0, 0, static_cast<int>(frame_width),
                                            static_cast<int>(frame_height), view.buffer(*claimed), &info,
                                            platform::dib_rgb_colors, platform::srccopy);
        if (drawn == 0) {
            // Every exit after a successful claim resets reader_index, so the driver is never left
            // believing a buffer is still being read.
            words.set_reader_index(no_frame_buffer);
            return std::unexpected(std::string("StretchDIBits failed"));
        }
        if (first) {
            // A failed send means the receiver is gone, which is taken as a cancelled mapping
            // start.
            if (!first_frame.send(DrawResult{})) {
                words.set_reader_index(no_frame_buffer);
                return std::unexpected(std::string("mapping start was cancelled"));
            }
            first = false;
        }
        words.set_reader_index(no_frame_buffer);
    }
}

}  // namespace

platform::BitmapInfo frame_bitmap_info() {
    platform::BitmapInfo info{};
    info.bmiHeader.biSize = sizeof(platform::BitmapInfoHeader);
    info.bmiHeader.biWidth = static_cast<std::int32_t>(frame_width);
    // A negative height makes the bitmap top-down, so row 0 of the buffer is the top row of the
    // frame.
    info.bmiHeader.biHeight = -static_cast<std::int32_t>(frame_height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = platform::bi_rgb;
    info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(frame_buffer_size);
    return info;
}

DrawResult draw_frames(platform::Hwnd window, std::int32_t width, std::int32_t height,
                       FrameChannelNames names, std::atomic<bool> const& stop,
                       Sender<DrawResult> first_frame) {
    auto view = open_frame_view(std::move(names));
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    auto& gdi = platform::gdi();
    platform::Hdc const dc = gdi.GetDC(window);
    if (dc == nullptr) {
        return std::unexpected(std::string("GetDC(target) failed"));
    }
    // COLORONCOLOR drops rows and columns rather than blending them when it shrinks the frame.
    gdi.SetStretchBltMode(dc, platform::coloroncolor);
    // ReleaseDC runs whatever the loop returned; the view's destructor then unmaps the view and
    // closes the handles when `view` goes out of scope.
    DrawResult result = draw_loop(**view, dc, width, height, stop, first_frame);
    gdi.ReleaseDC(window, dc);
    return result;
}

void run_draw_worker(platform::Hwnd window, std::int32_t width, std::int32_t height, FrameChannelNames names,
                     std::atomic<bool> const& stop, Sender<DrawResult> first_frame,
                     Sender<DrawResult> result) {
    // Every outcome of draw_frames, including the stop-flag success, is sent on `result`; a failed
    // send is ignored.
    result.send(draw_frames(window, width, height, std::move(names), stop, std::move(first_frame)));
}

}  // namespace norv
