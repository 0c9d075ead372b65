#include "platform/sim/frame_driver.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/sim/last_error.hpp"
#include "platform/sim/system_pixels.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;
namespace fc = frame_contract;

inline constexpr std::uint32_t error_invalid_data = 13;

std::uint32_t read_u32(std::uint8_t const* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::unexpected<DriverError> failed(std::string_view step, std::uint32_t code = last_error()) {
    return std::unexpected(DriverError{std::string(step), code});
}

std::atomic_ref<std::uint32_t> word(std::uint32_t* header, std::size_t index) {
    return std::atomic_ref<std::uint32_t>(header[index]);
}

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr std::uint32_t test_card_bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                            0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left), f (top left), g (middle) of
// each decimal digit, as bits 0 to 6.
constexpr std::uint8_t seven_segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Sets the pixels from `first` up to `last`.
NORV_SIM_SYSTEM_PIXELS void fill_pixels(std::uint32_t* first, std::uint32_t* last, std::uint32_t value) {
    for (std::uint32_t* pixel = first; pixel != last; ++pixel) {
        *pixel = value;
    }
}

// Draws row `y_in_digit` of the seven-segment `digit` whose left edge is `row + left`.
NORV_SIM_SYSTEM_PIXELS void draw_digit_row(std::uint32_t* row, std::uint32_t left, unsigned digit,
                                           std::uint32_t y_in_digit) {
    using D = SimFrameDriver;
    std::uint32_t const w = D::test_card_digit_width;
    std::uint32_t const h = D::test_card_digit_height;
    std::uint32_t const t = D::test_card_segment;
    std::uint8_t const lit = seven_segments[digit];
    std::uint32_t* const digit_left = row + left;
    bool const top = y_in_digit < t;
    bool const middle = y_in_digit >= (h - t) / 2 && y_in_digit < (h + t) / 2;
    bool const bottom = y_in_digit >= h - t;
    if ((top && (lit & 0x01)) || (middle && (lit & 0x40)) || (bottom && (lit & 0x08))) {
        fill_pixels(digit_left, digit_left + w, D::test_card_ink);
    }
    bool const upper = y_in_digit < h / 2;
    if (lit & (upper ? 0x20 : 0x10)) {  // f or e
        fill_pixels(digit_left, digit_left + t, D::test_card_ink);
    }
    if (lit & (upper ? 0x02 : 0x04)) {  // b or c
        fill_pixels(digit_left + w - t, digit_left + w, D::test_card_ink);
    }
}

}  // namespace

void SimFrameDriver::test_card_row(std::uint32_t seed, std::uint32_t y,
                                   std::span<std::uint32_t, fc::width> row) {
    fill_test_card_row(seed, y, row.data());
}

NORV_SIM_SYSTEM_PIXELS void SimFrameDriver::fill_test_card_row(std::uint32_t seed, std::uint32_t y,
                                                               std::uint32_t* row) {
    std::uint32_t* const end = row + fc::width;
    std::uint32_t const b = test_card_border;
    if (y < b || y >= fc::height - b) {
        fill_pixels(row, end, test_card_ink);
        return;
    }
    if (y < test_card_ramp_top) {
        std::uint32_t const bar_width = fc::width / 8;
        for (std::uint32_t i = 0; i < 8; ++i) {
            fill_pixels(row + i * bar_width, row + (i + 1) * bar_width, test_card_bars[i]);
        }
    } else if (y < test_card_band_top) {
        for (std::uint32_t x = 0; x < fc::width; ++x) {
            std::uint32_t const grey = x * 255 / (fc::width - 1);
            row[x] = grey << 16 | grey << 8 | grey;
        }
    } else {
        fill_pixels(row, end, test_card_band_colour);
        if (y >= test_card_digits_top && y < test_card_digits_top + test_card_digit_height) {
            char digits[10];
            std::size_t count = 0;
            std::uint32_t rest = seed;
            do {
                digits[count++] = static_cast<char>(rest % 10);
                rest /= 10;
            } while (rest != 0);
            for (std::size_t i = 0; i < count; ++i) {
                draw_digit_row(row,
                               test_card_digits_left + static_cast<std::uint32_t>(i) * test_card_digit_pitch,
                               static_cast<unsigned>(digits[count - 1 - i]), y - test_card_digits_top);
            }
        }
        if (y >= test_card_square_top && y < test_card_square_top + test_card_square_size) {
            std::uint32_t const left =
                test_card_square_left +
                static_cast<std::uint32_t>(std::uint64_t{seed} * test_card_square_step %
                                           test_card_square_travel);
            fill_pixels(row + left, row + left + test_card_square_size, test_card_square_colour);
        }
    }
    fill_pixels(row, row + b, test_card_ink);
    fill_pixels(end - b, end, test_card_ink);
}

NORV_SIM_SYSTEM_PIXELS void SimFrameDriver::fill_pattern_row(std::uint32_t* row, std::uint32_t base) {
    std::uint32_t x_term = 0;
    for (std::uint32_t x = 0; x < fc::width; ++x, x_term += 0x27D4EB2Fu) {
        row[x] = mix(base ^ x_term);
    }
}

std::uint32_t SimFrameDriver::test_card_pixel(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint32_t, fc::width> row;
    test_card_row(seed, y, row);
    return row[x];
}

SimFrameDriver::SimFrameDriver(std::filesystem::path namespace_dir)
    : kernel_(std::move(namespace_dir), faults_) {}

SimFrameDriver::~SimFrameDriver() {
    disconnect();
}

std::expected<void, DriverError> SimFrameDriver::connect() {
    disconnect();

    // The gate: read once, by name, and let go at once (holding it would keep the next session out).
    platform::Handle const gate = kernel_.OpenFileMappingW(platform::file_map_read, 0, fc::gate_name);
    if (gate == nullptr) {
        return failed("open session gate");
    }
    void* const gate_view = kernel_.MapViewOfFile(gate, platform::file_map_read, 0, 0, fc::gate_size);
    if (gate_view == nullptr) {
        std::uint32_t const code = last_error();
        kernel_.CloseHandle(gate);
        return failed("map session gate", code);
    }
    std::uint8_t record[fc::gate_size];
    std::memcpy(record, gate_view, sizeof record);
    kernel_.UnmapViewOfFile(gate_view);
    kernel_.CloseHandle(gate);
    if (read_u32(record) != fc::gate_magic) {
        return failed("session gate magic", error_invalid_data);
    }
    if (read_u32(record + 4) != fc::gate_version) {
        return failed("session gate version", error_invalid_data);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 8; i < 8 + fc::session_id_size; ++i) {
        hex.push_back(digits[record[i] >> 4]);
        hex.push_back(digits[record[i] & 0x0F]);
    }
    std::u16string const suffix(hex.begin(), hex.end());

    std::u16string const mapping_name = std::u16string(fc::mapping_prefix) + suffix;
    platform::Handle const mapping =
        kernel_.OpenFileMappingW(platform::file_map_read | platform::file_map_write, 0, mapping_name.c_str());
    if (mapping == nullptr) {
        return failed("open frame mapping");
    }
    void* const view = kernel_.MapViewOfFile(mapping, platform::file_map_read | platform::file_map_write, 0,
                                             0, fc::mapping_size);
    if (view == nullptr) {
        std::uint32_t const code = last_error();
        kernel_.CloseHandle(mapping);
        return failed("map frame mapping", code);
    }
    std::u16string const event_name = std::u16string(fc::event_prefix) + suffix;
    platform::Handle const event = kernel_.OpenEventW(platform::event_modify_state, 0, event_name.c_str());
    if (event == nullptr) {
        std::uint32_t const code = last_error();
        kernel_.UnmapViewOfFile(view);
        kernel_.CloseHandle(mapping);
        return failed("open frame event", code);
    }

    std::lock_guard lock(channel_mutex_);
    mapping_ = mapping;
    event_ = event;
    view_ = static_cast<std::uint8_t*>(view);
    session_hex_ = std::move(hex);
    test_card_ready_[0] = test_card_ready_[1] = false;
    last_frame_.reset();
    return {};
}

void SimFrameDriver::close_channel_locked() {
    if (view_ != nullptr) {
        kernel_.UnmapViewOfFile(view_);
        view_ = nullptr;
    }
    for (platform::Handle* handle : {&event_, &mapping_}) {
        if (*handle != nullptr) {
            kernel_.CloseHandle(std::exchange(*handle, nullptr));
        }
    }
    session_hex_.clear();
}

void SimFrameDriver::disconnect() {
    stop();
    std::lock_guard lock(channel_mutex_);
    close_channel_locked();
}

bool SimFrameDriver::connected() const {
    std::lock_guard lock(channel_mutex_);
    return view_ != nullptr;
}

std::optional<std::string> SimFrameDriver::session_hex() const {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr) {
        return std::nullopt;
    }
    return session_hex_;
}

void SimFrameDriver::set_fill(Fill fill) {
    std::lock_guard lock(channel_mutex_);
    fill_ = fill;
}

std::expected<std::uint32_t, DriverError> SimFrameDriver::write_frame(std::uint32_t seed) {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr) {
        return failed("write frame", ec::invalid_handle);
    }
    std::uint32_t* const words = header();
    std::uint32_t const reader = word(words, fc::reader_index_word).load();
    std::uint32_t const latest = word(words, fc::latest_index_word).load();
    std::uint32_t target = reader <= 1 ? 1 - reader : (latest <= 1 ? 1 - latest : 0);
    if (latest == target) {
        // About to overwrite the published frame: withdraw it, then look again whether the reader claimed it
        // meanwhile (its announcement and our withdrawal cannot both go unseen).
        word(words, fc::latest_index_word).store(fc::no_buffer);
        if (word(words, fc::reader_index_word).load() == target) {
            target = 1 - target;
        }
    }

    std::uint8_t* const buffer = view_ + fc::header_size + target * fc::buffer_size;
    auto const row_at = [&](std::uint32_t y) {
        return reinterpret_cast<std::uint32_t*>(buffer + std::size_t{y} * fc::stride);
    };
    if (fill_ == Fill::test_card) {
        // The buffer holds the unchanging part from an earlier test card: only the band changes.
        std::uint32_t const first = test_card_ready_[target] ? test_card_band_top : 0;
        for (std::uint32_t y = first; y < fc::height; ++y) {
            fill_test_card_row(seed, y, row_at(y));
        }
        test_card_ready_[target] = true;
    } else {
        std::uint32_t const rows = fill_ == Fill::full ? fc::height : stamp_rows;
        for (std::uint32_t y = 0; y < rows; ++y) {
            fill_pattern_row(row_at(y), row_base(seed, target, y));
        }
        test_card_ready_[target] = false;
    }

    word(words, fc::magic_word).store(fc::frame_magic, std::memory_order_relaxed);
    word(words, fc::width_word).store(fc::width, std::memory_order_relaxed);
    word(words, fc::height_word).store(fc::height, std::memory_order_relaxed);
    word(words, fc::stride_word).store(fc::stride, std::memory_order_relaxed);
    word(words, fc::latest_index_word).store(target);
    last_frame_ = DriverFrame{seed, target};
    ++frames_written_;
    if (auto signalled = signal_locked(); !signalled) {
        return std::unexpected(std::move(signalled.error()));
    }
    return target;
}

std::expected<void, DriverError> SimFrameDriver::write_error_block(std::uint32_t magic, std::uint32_t stage,
                                                                   std::uint32_t hr, std::uint32_t detail) {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr) {
        return failed("write error block", ec::invalid_handle);
    }
    std::uint32_t* const words = header();
    word(words, 0).store(magic);
    word(words, 1).store(stage);
    word(words, 2).store(hr);
    word(words, 3).store(detail);
    return signal_locked();
}

bool SimFrameDriver::set_latest_index(std::uint32_t value) {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr) {
        return false;
    }
    word(header(), fc::latest_index_word).store(value);
    return true;
}

std::expected<void, DriverError> SimFrameDriver::signal() {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr) {
        return failed("signal", ec::invalid_handle);
    }
    return signal_locked();
}

std::expected<void, DriverError> SimFrameDriver::signal_locked() {
    last_signal_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                       std::memory_order_release);
    if (kernel_.SetEvent(event_) == 0) {
        return failed("set frame event");
    }
    signals_.fetch_add(1, std::memory_order_acq_rel);
    return {};
}

std::optional<std::uint32_t> SimFrameDriver::header_word(std::size_t index) const {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr || index >= fc::header_size / 4) {
        return std::nullopt;
    }
    return word(header(), index).load();
}

std::optional<std::uint32_t> SimFrameDriver::pixel(std::uint32_t buffer, std::uint32_t x,
                                                   std::uint32_t y) const {
    std::lock_guard lock(channel_mutex_);
    if (view_ == nullptr || buffer > 1 || x >= fc::width || y >= fc::height) {
        return std::nullopt;
    }
    std::uint32_t value;
    std::memcpy(&value,
                view_ + fc::header_size + buffer * fc::buffer_size + std::size_t{y} * fc::stride + x * 4, 4);
    return value;
}

std::optional<DriverFrame> SimFrameDriver::last_frame() const {
    std::lock_guard lock(channel_mutex_);
    return last_frame_;
}

std::uint64_t SimFrameDriver::frames_written() const {
    std::lock_guard lock(channel_mutex_);
    return frames_written_;
}

void SimFrameDriver::start(std::chrono::nanoseconds interval, std::uint32_t first_seed) {
    stop();
    std::lock_guard lock(producer_mutex_);
    stop_requested_ = false;
    paused_ = false;
    producing_ = true;
    producer_error_.reset();
    producer_ = std::thread([this, interval, first_seed] { produce(interval, first_seed); });
}

void SimFrameDriver::produce(std::chrono::nanoseconds interval, std::uint32_t seed) {
    std::unique_lock lock(producer_mutex_);
    try {
        for (;;) {
            control_.wait(lock, [&] { return stop_requested_ || !paused_; });
            if (stop_requested_) {
                break;
            }
            writing_ = true;
            lock.unlock();
            auto const written = write_frame(seed++);
            lock.lock();
            writing_ = false;
            control_.notify_all();
            if (!written) {
                producer_error_ = written.error();
                break;
            }
            control_.wait_for(lock, interval, [&] { return stop_requested_; });
        }
    } catch (std::exception const& fault) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        writing_ = false;
        producer_error_ = DriverError{std::string("producer fault: ") + fault.what(), ec::gen_failure};
    }
    producing_ = false;
    control_.notify_all();
}

void SimFrameDriver::pause() {
    std::unique_lock lock(producer_mutex_);
    paused_ = true;
    control_.wait(lock, [&] { return !writing_; });
}

void SimFrameDriver::resume() {
    std::lock_guard lock(producer_mutex_);
    paused_ = false;
    control_.notify_all();
}

void SimFrameDriver::stop() {
    std::thread finishing;
    {
        std::lock_guard lock(producer_mutex_);
        stop_requested_ = true;
        control_.notify_all();
        finishing = std::move(producer_);
    }
    if (finishing.joinable()) {
        finishing.join();
    }
}

bool SimFrameDriver::producing() const {
    std::lock_guard lock(producer_mutex_);
    return producing_;
}

std::optional<DriverError> SimFrameDriver::producer_error() const {
    std::lock_guard lock(producer_mutex_);
    return producer_error_;
}

void SimFrameDriver::serve_devices(bool on, std::chrono::nanoseconds interval) {
    std::lock_guard lock(producer_mutex_);
    serving_ = on;
    serve_interval_ = interval;
}

std::optional<DriverError> SimFrameDriver::last_serve_error() const {
    std::lock_guard lock(producer_mutex_);
    return serve_error_;
}

void SimFrameDriver::device_started() {
    std::chrono::nanoseconds interval;
    {
        std::lock_guard lock(producer_mutex_);
        if (!serving_) {
            return;
        }
        interval = serve_interval_;
    }
    auto connected = connect();
    {
        std::lock_guard lock(producer_mutex_);
        serve_error_ = connected ? std::nullopt : std::optional<DriverError>(connected.error());
    }
    if (connected) {
        start(interval);
    }
}

void SimFrameDriver::device_stopped() {
    disconnect();
}

}  // namespace norv::sim
