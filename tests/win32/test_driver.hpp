// A stand-in for the display driver in the Windows-target tests: it opens the frame channel by the
// transport's names, as the driver does, writes frames and error blocks and sets the frame-ready event.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "mapping/frame_transport.hpp"
#include "platform/platform.hpp"

namespace norv::win32_tests {

inline constexpr std::uint32_t words_per_buffer = frame_width * frame_height;

// Four colours (0x00RRGGBB), one for each quarter of a frame.
struct Quadrants {
    std::uint32_t top_left;
    std::uint32_t top_right;
    std::uint32_t bottom_left;
    std::uint32_t bottom_right;
};

// Blue, green, red and an ignored byte per pixel: a little-endian 0x00RRGGBB word. Fills frame buffer
// `buffer` of the channel whose view starts at `view` with the four colours.
inline void fill_quadrants(std::uint32_t* view, std::uint32_t buffer, Quadrants const& colours) {
    std::uint32_t* const pixels = view + frame_header_size / 4 + buffer * words_per_buffer;
    for (std::uint32_t y = 0; y < frame_height; ++y) {
        bool const top = y < frame_height / 2;
        std::uint32_t const left = top ? colours.top_left : colours.bottom_left;
        std::uint32_t const right = top ? colours.top_right : colours.bottom_right;
        std::uint32_t* const row = pixels + std::size_t{y} * frame_width;
        std::fill(row, row + frame_width / 2, left);
        std::fill(row + frame_width / 2, row + frame_width, right);
    }
}

inline std::atomic_ref<std::uint32_t> header_word(std::uint32_t* view, std::size_t index) {
    return std::atomic_ref<std::uint32_t>(view[index]);
}

// The frame header of the channel's format, then `latest` as the newest frame.
inline void publish_frame(std::uint32_t* view, std::uint32_t latest) {
    header_word(view, frame_header::magic).store(frame_magic);
    header_word(view, frame_header::width).store(frame_width);
    header_word(view, frame_header::height).store(frame_height);
    header_word(view, frame_header::stride).store(frame_stride);
    header_word(view, frame_header::latest_index).store(latest);
}

// The display driver's side of the channel.
class TestDriver {
  public:
    explicit TestDriver(FrameTransport const& transport) {
        auto& kernel = platform::kernel_objects();
        mapping_ = kernel.OpenFileMappingW(platform::file_map_read | platform::file_map_write, 0,
                                           transport.mapping_name().c_str());
        if (mapping_ != nullptr) {
            view_ = static_cast<std::uint32_t*>(kernel.MapViewOfFile(
                mapping_, platform::file_map_read | platform::file_map_write, 0, 0, frame_mapping_size));
        }
        event_ = kernel.OpenEventW(platform::event_modify_state, 0, transport.event_name().c_str());
    }
    ~TestDriver() {
        auto& kernel = platform::kernel_objects();
        if (view_ != nullptr) {
            kernel.UnmapViewOfFile(view_);
        }
        for (platform::Handle handle : {event_, mapping_}) {
            if (handle != nullptr) {
                kernel.CloseHandle(handle);
            }
        }
    }
    TestDriver(TestDriver const&) = delete;
    TestDriver& operator=(TestDriver const&) = delete;

    bool ready() const { return view_ != nullptr && event_ != nullptr; }

    void fill(std::uint32_t buffer, Quadrants const& colours) { fill_quadrants(view_, buffer, colours); }

    void publish(std::uint32_t latest) { publish_frame(view_, latest); }

    void write_header(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        word(0).store(w0);
        word(1).store(w1);
        word(2).store(w2);
        word(3).store(w3);
    }

    bool signal() { return platform::kernel_objects().SetEvent(event_) != 0; }

    std::uint32_t reader_index() { return word(frame_header::reader_index).load(); }

  private:
    std::atomic_ref<std::uint32_t> word(std::size_t index) { return header_word(view_, index); }

    platform::Handle mapping_ = nullptr;
    platform::Handle event_ = nullptr;
    std::uint32_t* view_ = nullptr;
};

}  // namespace norv::win32_tests
