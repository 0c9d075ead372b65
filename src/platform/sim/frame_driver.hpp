// The frame side of the simulated NORV display driver. Like the real driver it is another party that meets
// the program only through named objects: it reads the session gate by name, opens the frame mapping and the
// frame-ready event named after the session id, and then writes frames (or an error block) and sets the
// event. It has a handle table of its own (its own SimKernelObjects on the scene's namespace, with its own
// faults), so the program's handles and views are never mixed with the driver's.
//
// Frames carry a pattern that a test can compute (expected_pixel): every pixel depends on the frame's seed,
// the buffer it was written to and its position. A full frame writes all 3840 x 2160 pixels; a stamp frame
// only the first stamp_rows rows, which is cheap enough to run continuously and for benchmarks. A test-card
// frame is what a person can recognise on the virtual display (see test_card_row): colour bars, a grey ramp
// and a band with the frame's seed as a counter and a square that moves on with every frame; only the band
// changes from frame to frame, so only it is written again once a buffer holds the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sim/faults.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "platform/sim/software_devices.hpp"

namespace norv::sim {

// The names, records and layouts that the driver shares with the program, as the driver knows them.
namespace frame_contract {
inline constexpr char16_t gate_name[] = u"Global\\NORVSession-v3";
inline constexpr std::u16string_view mapping_prefix = u"Global\\NORVFrame-v3-";
inline constexpr std::u16string_view event_prefix = u"Global\\NORVFrameReady-v3-";
inline constexpr std::uint32_t gate_magic = 0x4E4F4733;
inline constexpr std::uint32_t gate_version = 3;
inline constexpr std::size_t gate_size = 24;
inline constexpr std::size_t session_id_size = 16;

inline constexpr std::uint32_t frame_magic = 0x4E4F5256;
inline constexpr std::uint32_t width = 3840;
inline constexpr std::uint32_t height = 2160;
inline constexpr std::uint32_t stride = width * 4;
inline constexpr std::size_t header_size = 24;
inline constexpr std::size_t buffer_size = std::size_t{stride} * height;
inline constexpr std::size_t mapping_size = header_size + 2 * buffer_size;
inline constexpr std::uint32_t no_buffer = 0xFFFFFFFF;

// Word indexes of the frame header.
inline constexpr std::size_t magic_word = 0;
inline constexpr std::size_t width_word = 1;
inline constexpr std::size_t height_word = 2;
inline constexpr std::size_t stride_word = 3;
inline constexpr std::size_t latest_index_word = 4;
inline constexpr std::size_t reader_index_word = 5;
}  // namespace frame_contract

// A step of the driver that failed and the Win32 error code it failed with (ERROR_INVALID_DATA for a gate
// whose magic or version is wrong, ERROR_INVALID_HANDLE for a write while not connected).
struct DriverError {
    std::string step;
    std::uint32_t code = 0;
    friend bool operator==(DriverError const&, DriverError const&) = default;
};

struct DriverFrame {
    std::uint32_t seed = 0;
    std::uint32_t buffer = 0;
    friend bool operator==(DriverFrame const&, DriverFrame const&) = default;
};

class SimFrameDriver final : public DeviceDriver {
  public:
    enum class Fill {
        full,       // every pixel of the buffer
        stamp,      // the first stamp_rows rows only
        test_card,  // the test card of the frame's seed
    };
    static constexpr std::uint32_t stamp_rows = 8;

    // The test card's layout: a white border, eight colour bars above test_card_ramp_top, a grey ramp from
    // black to white above test_card_band_top, and below it, on a dark band, the seed in decimal (seven-
    // segment digits of test_card_digit_width x test_card_digit_height, every test_card_digit_pitch pixels
    // from test_card_digits_left) and a square that moves test_card_square_step pixels a frame.
    static constexpr std::uint32_t test_card_border = 8;
    static constexpr std::uint32_t test_card_ramp_top = 1320;
    static constexpr std::uint32_t test_card_band_top = 1680;
    static constexpr std::uint32_t test_card_band_colour = 0x101010;
    static constexpr std::uint32_t test_card_ink = 0xFFFFFF;
    static constexpr std::uint32_t test_card_square_colour = 0xFFC000;
    static constexpr std::uint32_t test_card_digits_left = 80;
    static constexpr std::uint32_t test_card_digits_top = 1800;
    static constexpr std::uint32_t test_card_digit_width = 150;
    static constexpr std::uint32_t test_card_digit_height = 240;
    static constexpr std::uint32_t test_card_digit_pitch = 180;
    static constexpr std::uint32_t test_card_segment = 30;
    static constexpr std::uint32_t test_card_square_left = 2040;
    static constexpr std::uint32_t test_card_square_top = 1800;
    static constexpr std::uint32_t test_card_square_size = 240;
    static constexpr std::uint32_t test_card_square_travel = 1480;  // the square's left edge wraps within it
    static constexpr std::uint32_t test_card_square_step = 24;
    static constexpr std::chrono::nanoseconds default_interval{16'666'667};

    // The driver meets the program in `namespace_dir`.
    explicit SimFrameDriver(std::filesystem::path namespace_dir);
    // Stops producing and disconnects.
    ~SimFrameDriver() override;
    SimFrameDriver(SimFrameDriver const&) = delete;
    SimFrameDriver& operator=(SimFrameDriver const&) = delete;

    // The faults and kernel objects of the driver's own calls.
    Faults& faults() { return faults_; }
    SimKernelObjects& kernel_objects() { return kernel_; }

    // Opens "Global\NORVSession-v3" for reading, checks magic and version and reads the session id (and
    // closes the gate again), then opens the frame mapping (read and write, all of it mapped) and the
    // frame-ready event (EVENT_MODIFY_STATE) named after it. A driver that is connected disconnects first.
    // Steps: "open session gate", "map session gate", "session gate magic", "session gate version",
    // "open frame mapping", "map frame mapping", "open frame event".
    std::expected<void, DriverError> connect();
    // Stops producing, unmaps the view and closes both handles.
    void disconnect();
    bool connected() const;
    // The session id of the channel, as 32 lower-case hexadecimal digits.
    std::optional<std::string> session_hex() const;

    void set_fill(Fill fill);
    // Writes a frame of `seed` into the buffer that the reader is not using (reader_index; with none, the
    // one that is not the latest), fills the header, publishes the buffer in latest_index and sets the
    // event. Gives the buffer written. Before it overwrites the buffer that latest_index names it withdraws
    // it (latest_index = 0xFFFFFFFF) and checks reader_index once more, so that a reader never draws a
    // buffer while it is written.
    std::expected<std::uint32_t, DriverError> write_frame(std::uint32_t seed);
    // Writes the four words in place of the first 16 header bytes and sets the event.
    std::expected<void, DriverError> write_error_block(std::uint32_t magic, std::uint32_t stage,
                                                       std::uint32_t hr, std::uint32_t detail);
    // Edge cases: latest_index as given, and a signal without a new frame. False / an error when not
    // connected.
    bool set_latest_index(std::uint32_t value);
    std::expected<void, DriverError> signal();

    // The mapping as the driver sees it (nullopt when not connected or out of range).
    std::optional<std::uint32_t> header_word(std::size_t index) const;
    std::optional<std::uint32_t> pixel(std::uint32_t buffer, std::uint32_t x, std::uint32_t y) const;
    std::optional<DriverFrame> last_frame() const;
    std::uint64_t frames_written() const;

    // Produces frames on a thread of its own: the first at once, then one every `interval`, seeds counting
    // up from `first_seed`. A write that fails ends the production (see producer_error). Starting again
    // restarts it.
    void start(std::chrono::nanoseconds interval = default_interval, std::uint32_t first_seed = 1);
    // No frame is written after pause() returns, until resume().
    void pause();
    void resume();
    void stop();
    bool producing() const;
    std::optional<DriverError> producer_error() const;

    // SetEvent calls that succeeded, and steady_clock just before the last one was made.
    std::uint64_t signals() const { return signals_.load(std::memory_order_acquire); }
    std::chrono::steady_clock::time_point last_signal_time() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_signal_.load(std::memory_order_acquire)));
    }

    // Whether a NORV device that starts makes the driver connect and produce (stamp frames at `interval`
    // unless set_fill says otherwise). On by default.
    void serve_devices(bool on, std::chrono::nanoseconds interval = default_interval);
    // Why the last device start did not lead to frames; nullopt after one that did.
    std::optional<DriverError> last_serve_error() const;
    void device_started() override;
    void device_stopped() override;

    // The pixel that a frame of `seed` has at (x, y) in `buffer`, as the little-endian word of its blue,
    // green, red and unused bytes (the unused byte is 0).
    static constexpr std::uint32_t expected_pixel(std::uint32_t seed, std::uint32_t buffer, std::uint32_t x,
                                                  std::uint32_t y) {
        return mix(row_base(seed, buffer, y) ^ x * 0x27D4EB2Fu);
    }

    // Row `y` of the test card of `seed`, as little-endian words of blue, green, red and an unused 0 byte
    // (0x00RRGGBB).
    static void test_card_row(std::uint32_t seed, std::uint32_t y,
                              std::span<std::uint32_t, frame_contract::width> row);
    // One pixel of it.
    static std::uint32_t test_card_pixel(std::uint32_t seed, std::uint32_t x, std::uint32_t y);

  private:
    // The pixel loops of the frame writes (see system_pixels.hpp).
    static void fill_test_card_row(std::uint32_t seed, std::uint32_t y, std::uint32_t* row);
    static void fill_pattern_row(std::uint32_t* row, std::uint32_t base);
    static constexpr std::uint32_t row_base(std::uint32_t seed, std::uint32_t buffer, std::uint32_t y) {
        return seed * 0x9E3779B1u ^ (buffer + 1) * 0x85EBCA77u ^ y * 0xC2B2AE3Du;
    }
    // Always inlined, also into the pixel loops that ThreadSanitizer leaves out.
    [[gnu::always_inline]] static constexpr std::uint32_t mix(std::uint32_t h) {
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h & 0x00FFFFFF;
    }

    std::uint32_t* header() const { return reinterpret_cast<std::uint32_t*>(view_); }
    std::expected<void, DriverError> signal_locked();  // with channel_mutex_ held
    void close_channel_locked();
    void produce(std::chrono::nanoseconds interval, std::uint32_t seed);

    Faults faults_;
    SimKernelObjects kernel_;

    mutable std::mutex channel_mutex_;
    platform::Handle mapping_ = nullptr;
    platform::Handle event_ = nullptr;
    std::uint8_t* view_ = nullptr;
    std::string session_hex_;
    Fill fill_ = Fill::stamp;
    // Which buffers hold the test card's unchanging part since the channel was connected or the fill set.
    bool test_card_ready_[2] = {false, false};
    std::optional<DriverFrame> last_frame_;
    std::uint64_t frames_written_ = 0;

    mutable std::mutex producer_mutex_;
    std::condition_variable control_;
    std::thread producer_;
    bool stop_requested_ = false;
    bool paused_ = false;
    bool writing_ = false;
    bool producing_ = false;
    std::optional<DriverError> producer_error_;
    bool serving_ = true;
    std::chrono::nanoseconds serve_interval_ = default_interval;
    std::optional<DriverError> serve_error_;

    std::atomic<std::uint64_t> signals_{0};
    std::atomic<std::chrono::steady_clock::rep> last_signal_{0};
};

}  // namespace norv::sim
