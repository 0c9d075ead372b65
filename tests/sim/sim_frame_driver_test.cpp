// The frame side of the simulated NORV driver, met the way the program meets it: through the session gate,
// the frame mapping and the frame-ready event, which the test creates here as the program would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/child_process.hpp"

namespace norv::sim {
namespace {

using platform::Handle;
namespace ec = platform::error_code;
namespace fc = frame_contract;

// The code expected when the gate's magic or version does not match.
constexpr std::uint32_t error_invalid_data = 13;
// The upper bound for eventually() and for event waits. A passing test returns as soon as its
// condition holds.
constexpr std::uint32_t generous_wait_ms = 30000;

// The program's side of a channel: the gate with its record, the frame mapping (mapped) and the event.
class ProgramSide {
  public:
    // The defaults build a complete channel. Each connect case changes one field, which drops or
    // spoils one piece.
    struct Options {
        std::uint32_t magic = fc::gate_magic;
        std::uint32_t version = fc::gate_version;
        std::size_t gate_size = fc::gate_size;
        bool gate = true;
        std::optional<std::size_t> mapping_size = fc::mapping_size;  // nullopt: no frame mapping
        bool event = true;
    };

    // The id is built first, because the names of the frame mapping and the event end with its hex
    // text. The gate record then carries the magic, the version and the id's bytes.
    ProgramSide(SimKernelObjects& kernel, Options const& options) : kernel_(kernel) {
        for (std::size_t i = 0; i < id_.size(); ++i) {
            // Byte i is 0x3C + 17 * i truncated to 8 bits, giving 0x3C, 0x4D, 0x5E, and so on.
            // hex_ is lowercase, two digits per byte, so it starts "3c4d5e".
            id_[i] = static_cast<std::uint8_t>(0x3C + 17 * i);
            static constexpr char digits[] = "0123456789abcdef";
            hex_.push_back(digits[id_[i] >> 4]);
            hex_.push_back(digits[id_[i] & 0x0F]);
        }
        std::u16string const suffix = platform::utf8_to_utf16(hex_);
        if (options.gate) {
            // The gate is mapped only long enough to write its record; afterwards only its handle
            // keeps the name open.
            gate_ = create_mapping(fc::gate_name, options.gate_size);
            auto* const record = static_cast<std::uint8_t*>(
                kernel_.MapViewOfFile(gate_, platform::file_map_write, 0, 0, options.gate_size));
            EXPECT_NE(record, nullptr);
            // The magic goes at byte 0 and the version at byte 4. Up to 16 id bytes go from byte
            // 8: min(16, gate_size - 8), so a gate of size 16 gets only 8 of them.
            std::memcpy(record, &options.magic, 4);
            std::memcpy(record + 4, &options.version, 4);
            std::memcpy(record + 8, id_.data(), std::min<std::size_t>(16, options.gate_size - 8));
            kernel_.UnmapViewOfFile(record);
        }
        if (options.mapping_size) {
            mapping_ =
                create_mapping((std::u16string(fc::mapping_prefix) + suffix).c_str(), *options.mapping_size);
            // The whole mapping is mapped with byte count 0 and kept mapped, so word(), pixel()
            // and row_equals() read the memory the driver writes.
            view_ = static_cast<std::uint8_t*>(
                kernel_.MapViewOfFile(mapping_, platform::file_map_write, 0, 0, 0));
            EXPECT_NE(view_, nullptr);
        }
        if (options.event) {
            // Manual reset 0 and initial state 0: the event starts unsignalled, and a successful
            // wait resets it.
            event_ = kernel_.CreateEventW(nullptr, 0, 0, (std::u16string(fc::event_prefix) + suffix).c_str());
            EXPECT_NE(event_, nullptr);
        }
    }
    ~ProgramSide() { close(); }

    // The view is unmapped before the handles are closed. Each pointer and handle is set to null
    // as it is released, so a second close(), such as the destructor's, finds nothing left to
    // release.
    void close() {
        if (view_ != nullptr) {
            kernel_.UnmapViewOfFile(std::exchange(view_, nullptr));
        }
        for (Handle* handle : {&event_, &mapping_, &gate_}) {
            if (*handle != nullptr) {
                kernel_.CloseHandle(std::exchange(*handle, nullptr));
            }
        }
    }
    // Closes only the gate handle; the frame mapping and the event stay.
    void close_gate() { kernel_.CloseHandle(std::exchange(gate_, nullptr)); }

    std::string const& hex() const { return hex_; }
    Handle event() const { return event_; }
    std::uint32_t word(std::size_t index) const {
        // An atomic read, because the driver's producer thread may write header words at the same
        // time.
        return std::atomic_ref<std::uint32_t>(reinterpret_cast<std::uint32_t*>(view_)[index]).load();
    }
    void set_reader_index(std::uint32_t value) {
        // The reader index is the program's word. Tests set it to steer which buffer the driver
        // writes next.
        std::atomic_ref<std::uint32_t>(reinterpret_cast<std::uint32_t*>(view_)[fc::reader_index_word])
            .store(value);
    }
    std::uint32_t pixel(std::uint32_t buffer, std::uint32_t x, std::uint32_t y) const {
        // Pixel (x, y) of a buffer lies after the header: buffer * buffer_size bytes in, then y
        // rows of stride bytes, then 4 bytes per pixel. y is widened to size_t so y * stride is
        // not computed in 32 bits.
        std::uint32_t value;
        std::memcpy(&value,
                    view_ + fc::header_size + buffer * fc::buffer_size + std::size_t{y} * fc::stride + x * 4,
                    4);
        return value;
    }
    // Whether row `y` of `buffer` holds exactly `expected`.
    bool row_equals(std::uint32_t buffer, std::uint32_t y, std::span<std::uint32_t const> expected) const {
        return std::memcmp(view_ + fc::header_size + buffer * fc::buffer_size + std::size_t{y} * fc::stride,
                           expected.data(), expected.size_bytes()) == 0;
    }
    // A wait with timeout 0 only tests the event. On this auto-reset event, a true answer also
    // resets it, so two calls in a row give true, then false.
    bool signalled() const { return kernel_.WaitForSingleObject(event_, 0) == platform::wait_object_0; }

  private:
    Handle create_mapping(char16_t const* name, std::size_t size) {
        Handle const handle =
            kernel_.CreateFileMappingW(platform::invalid_handle_value, nullptr, platform::page_readwrite, 0,
                                       static_cast<std::uint32_t>(size), name);
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    SimKernelObjects& kernel_;
    std::array<std::uint8_t, 16> id_{};
    std::string hex_;
    Handle gate_ = nullptr;
    Handle mapping_ = nullptr;
    Handle event_ = nullptr;
    std::uint8_t* view_ = nullptr;
};

// Whether every pixel of rows [first_row, last_row) of `buffer` carries the pattern of `seed`.
bool rows_carry(ProgramSide const& program, std::uint32_t seed, std::uint32_t buffer, std::uint32_t first_row,
                std::uint32_t last_row) {
    // Stops at the first pixel that differs and records one failure naming the seed, the buffer
    // and the position, instead of one failure per pixel.
    for (std::uint32_t y = first_row; y < last_row; ++y) {
        for (std::uint32_t x = 0; x < fc::width; ++x) {
            if (program.pixel(buffer, x, y) != SimFrameDriver::expected_pixel(seed, buffer, x, y)) {
                ADD_FAILURE() << "seed " << seed << ", buffer " << buffer << ": pixel " << x << "," << y;
                return false;
            }
        }
    }
    return true;
}

bool rows_are_zero(ProgramSide const& program, std::uint32_t buffer, std::uint32_t first_row,
                   std::uint32_t last_row) {
    // True when the rows are still the zeros of a new page-file mapping; it does not report which
    // pixel differs.
    for (std::uint32_t y = first_row; y < last_row; ++y) {
        for (std::uint32_t x = 0; x < fc::width; ++x) {
            if (program.pixel(buffer, x, y) != 0) {
                return false;
            }
        }
    }
    return true;
}

template <typename Ready>
bool eventually(Ready ready) {
    // Polls every millisecond until ready() holds, giving up only once the clock has passed the
    // deadline.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generous_wait_ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class FrameDriverTest : public ::testing::Test {
  protected:
    // As in the mapping tests, a scene without a namespace directory stops the test before
    // anything is made.
    void SetUp() override { ASSERT_FALSE(scene.namespace_dir().empty()) << "no fresh namespace"; }

    InstalledScene scene;
    SimFrameDriver& driver = scene.frame_driver;
};

TEST_F(FrameDriverTest, ConnectFailsAtTheFirstPieceThatIsMissingOrWrong) {
    struct Case {
        char const* what;
        ProgramSide::Options options;
        DriverError error;
    };
    using Options = ProgramSide::Options;
    // Each case spoils one piece, in the order connect meets them: open gate, check magic, check
    // version, map gate, open frame mapping, map it, open event. The error names that step and its
    // code.
    for (Case const& c : {
             Case{"no gate", Options{.gate = false}, {"open session gate", ec::file_not_found}},
             Case{"gate of another product",
                  Options{.magic = 0x12345678},
                  {"session gate magic", error_invalid_data}},
             Case{"gate of another version",
                  Options{.version = 2},
                  {"session gate version", error_invalid_data}},
             Case{"gate too small", Options{.gate_size = 16}, {"map session gate", ec::access_denied}},
             Case{"no frame mapping",
                  Options{.mapping_size = std::nullopt},
                  {"open frame mapping", ec::file_not_found}},
             Case{"frame mapping too small",
                  Options{.mapping_size = fc::mapping_size - 1},
                  {"map frame mapping", ec::access_denied}},
             Case{"no frame event", Options{.event = false}, {"open frame event", ec::file_not_found}},
         }) {
        SCOPED_TRACE(c.what);
        // The program side lives for one pass only, so its objects are closed before the next case
        // builds its own.
        ProgramSide program(scene.kernel, c.options);
        auto const connected = driver.connect();
        ASSERT_FALSE(connected.has_value());
        EXPECT_EQ(connected.error(), c.error);
        EXPECT_FALSE(driver.connected());
        // A failed connect must release whatever it opened before the failing step, leaving the
        // driver with no handle and no view.
        EXPECT_EQ(driver.kernel_objects().handle_count(), 0u);
        EXPECT_EQ(driver.kernel_objects().view_count(), 0u);
    }
}

TEST_F(FrameDriverTest, ConnectReadsTheSessionIdAndLetsTheGateGo) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    EXPECT_TRUE(driver.connected());
    EXPECT_EQ(driver.session_hex(), program.hex());
    EXPECT_EQ(driver.kernel_objects().handle_count(), 2u);  // frame mapping and event
    EXPECT_EQ(driver.kernel_objects().view_count(), 1u);

    // The driver does not hold the gate: once the program lets it go, it is gone.
    program.close_gate();
    set_last_error(0);
    EXPECT_EQ(scene.kernel.OpenFileMappingW(platform::file_map_read, 0, fc::gate_name), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);

    // Disconnecting releases the frame mapping, its view and the event, and forgets the session
    // id.
    driver.disconnect();
    EXPECT_FALSE(driver.connected());
    EXPECT_EQ(driver.session_hex(), std::nullopt);
    EXPECT_EQ(driver.kernel_objects().handle_count(), 0u);
    EXPECT_EQ(driver.kernel_objects().view_count(), 0u);
}

TEST_F(FrameDriverTest, FramesGoToTheBufferTheReaderIsNotUsing) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    struct Case {
        std::uint32_t reader;
        std::uint32_t latest;  // as the driver left it, set before the write
        std::uint32_t written;
    };
    // The driver writes the buffer the reader is not on. When the reader index is no_buffer, it
    // writes the buffer that is not latest, and buffer 0 when both are no_buffer. Case{0, 1, 1}
    // shows that a reader on 0 sends the frame to 1 even when 1 was latest.
    for (Case const& c :
         {Case{0, fc::no_buffer, 1}, Case{0, 1, 1}, Case{1, 0, 0}, Case{1, 1, 0}, Case{fc::no_buffer, 0, 1},
          Case{fc::no_buffer, 1, 0}, Case{fc::no_buffer, fc::no_buffer, 0}}) {
        SCOPED_TRACE(testing::Message() << "reader " << c.reader << ", latest " << c.latest);
        program.set_reader_index(c.reader);
        // Sets the word as an earlier frame of the driver would have left it.
        ASSERT_TRUE(driver.set_latest_index(c.latest));
        std::uint64_t const signals = driver.signals();
        // The seed 40 + written differs for each expected buffer, and last_frame() must report
        // that seed together with the buffer.
        auto const written = driver.write_frame(40 + c.written);
        ASSERT_TRUE(written.has_value()) << written.error().step;
        EXPECT_EQ(*written, c.written);
        EXPECT_EQ(program.word(fc::latest_index_word), c.written);
        EXPECT_EQ(program.word(fc::reader_index_word), c.reader);  // never the driver's to write
        EXPECT_EQ(program.word(fc::magic_word), fc::frame_magic);
        EXPECT_EQ(program.word(fc::width_word), fc::width);
        EXPECT_EQ(program.word(fc::height_word), fc::height);
        EXPECT_EQ(program.word(fc::stride_word), fc::stride);
        EXPECT_EQ(driver.last_frame(), (DriverFrame{40 + c.written, c.written}));
        EXPECT_EQ(driver.signals(), signals + 1);
        EXPECT_TRUE(program.signalled());
        EXPECT_FALSE(program.signalled());  // auto-reset
    }
    // Seven cases, one frame each.
    EXPECT_EQ(driver.frames_written(), 7u);
}

TEST_F(FrameDriverTest, AFullFrameCarriesItsPatternAndLeavesTheOtherBuffer) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    driver.set_fill(SimFrameDriver::Fill::full);
    ASSERT_EQ(driver.write_frame(7), 1u);  // the reader's index reads 0 before its first claim
    EXPECT_TRUE(rows_carry(program, 7, 1, 0, fc::height));
    // Buffer 0 still holds the page file's zeros, so a full frame touches only its own buffer.
    EXPECT_TRUE(rows_are_zero(program, 0, 0, fc::height));

    program.set_reader_index(1);
    ASSERT_EQ(driver.write_frame(8), 0u);
    EXPECT_TRUE(rows_carry(program, 8, 0, 0, fc::height));
    // Writing buffer 0 leaves the earlier frame in buffer 1 intact.
    EXPECT_TRUE(rows_carry(program, 7, 1, 0, fc::height));
    // The driver reads through its own view and sees the same bytes as the program.
    EXPECT_EQ(driver.pixel(0, 17, 1000), SimFrameDriver::expected_pixel(8, 0, 17, 1000));

    // The pattern tells frames, buffers and positions apart.
    EXPECT_NE(SimFrameDriver::expected_pixel(7, 0, 17, 1000), SimFrameDriver::expected_pixel(8, 0, 17, 1000));
    EXPECT_NE(SimFrameDriver::expected_pixel(7, 0, 17, 1000), SimFrameDriver::expected_pixel(7, 1, 17, 1000));
    EXPECT_NE(SimFrameDriver::expected_pixel(7, 0, 17, 1000), SimFrameDriver::expected_pixel(7, 0, 18, 1000));
    EXPECT_NE(SimFrameDriver::expected_pixel(7, 0, 17, 1000), SimFrameDriver::expected_pixel(7, 0, 17, 1001));
    EXPECT_EQ(SimFrameDriver::expected_pixel(7, 0, 17, 1000) >> 24, 0u);
}

TEST_F(FrameDriverTest, AStampFrameWritesOnlyTheStampRows) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    driver.set_fill(SimFrameDriver::Fill::stamp);
    ASSERT_EQ(driver.write_frame(3), 1u);
    EXPECT_TRUE(rows_carry(program, 3, 1, 0, SimFrameDriver::stamp_rows));
    // Rows from stamp_rows to the end stay zero.
    EXPECT_TRUE(rows_are_zero(program, 1, SimFrameDriver::stamp_rows, fc::height));
}

TEST_F(FrameDriverTest, AnErrorBlockTakesThePlaceOfTheFirstFourWords) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    ASSERT_EQ(driver.write_frame(1), 1u);
    // The frame's signal is consumed first, so the check after the error block shows that the
    // block sends a signal of its own.
    ASSERT_TRUE(program.signalled());
    ASSERT_TRUE(driver.write_error_block(1, 2, 3, 4).has_value());
    EXPECT_TRUE(program.signalled());
    // Words 0 to 3 read 1, 2, 3 and 4, the values passed.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(program.word(i), i + 1);
    }
    // The latest index word keeps the value the frame left, 1.
    EXPECT_EQ(program.word(fc::latest_index_word), 1u);

    // The next frame has a frame header again.
    ASSERT_TRUE(driver.write_frame(2).has_value());
    EXPECT_EQ(program.word(fc::magic_word), fc::frame_magic);
    EXPECT_EQ(program.word(fc::stride_word), fc::stride);
}

TEST_F(FrameDriverTest, ASignalCanComeWithoutAFrame) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    // 7 is neither buffer. The signal carries whatever the latest word holds, without rewriting it
    // and without counting a frame.
    ASSERT_TRUE(driver.set_latest_index(7));
    auto const before = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.signal().has_value());
    auto const after = std::chrono::steady_clock::now();
    EXPECT_EQ(program.word(fc::latest_index_word), 7u);
    EXPECT_TRUE(program.signalled());
    EXPECT_EQ(driver.signals(), 1u);
    // The recorded time lies between the clock readings taken just before and just after signal().
    EXPECT_GE(driver.last_signal_time(), before);
    EXPECT_LE(driver.last_signal_time(), after);
    EXPECT_EQ(driver.frames_written(), 0u);
}

TEST_F(FrameDriverTest, NothingIsWrittenWithoutAChannel) {
    // Before connect, each write is refused with invalid_handle and the name of its step,
    // set_latest_index returns false, and the readers give nullopt.
    EXPECT_EQ(driver.write_frame(1).error(), (DriverError{"write frame", ec::invalid_handle}));
    EXPECT_EQ(driver.write_error_block(1, 2, 3, 4).error(),
              (DriverError{"write error block", ec::invalid_handle}));
    EXPECT_EQ(driver.signal().error(), (DriverError{"signal", ec::invalid_handle}));
    EXPECT_FALSE(driver.set_latest_index(0));
    EXPECT_EQ(driver.header_word(0), std::nullopt);
    EXPECT_EQ(driver.pixel(0, 0, 0), std::nullopt);
}

TEST_F(FrameDriverTest, TheProducerWritesFramesUntilPausedOrStopped) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    // Frames every millisecond, with seeds starting at 100.
    driver.start(std::chrono::milliseconds(1), 100);
    ASSERT_TRUE(eventually([&] { return driver.frames_written() >= 3; }));
    EXPECT_TRUE(driver.producing());
    driver.pause();
    std::uint64_t const paused_at = driver.frames_written();
    auto const last = driver.last_frame();
    ASSERT_TRUE(last.has_value());
    // After n frames the last seed is 100 + n - 1. The header's latest index names that frame's
    // buffer.
    EXPECT_EQ(last->seed, 100 + paused_at - 1);  // seeds count up from the first
    EXPECT_EQ(program.word(fc::latest_index_word), last->buffer);
    // 20 ms spans many periods, so an unchanged count shows that pause holds. The same check after
    // stop shows that stop holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver.frames_written(), paused_at);

    driver.resume();
    ASSERT_TRUE(eventually([&] { return driver.frames_written() >= paused_at + 2; }));
    driver.stop();
    EXPECT_FALSE(driver.producing());
    std::uint64_t const stopped_at = driver.frames_written();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver.frames_written(), stopped_at);
    EXPECT_EQ(driver.producer_error(), std::nullopt);
}

TEST_F(FrameDriverTest, TheProducerEndsAtAFailedSignal) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    // Sets a fault on the driver's own table: its first SetEvent fails with 1450.
    driver.faults().fail(Call::SetEvent, 1450, 1);
    driver.start(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return !driver.producing(); }));
    EXPECT_EQ(driver.producer_error(), (DriverError{"set frame event", 1450}));
    // The one frame was written but never signalled, and the producer ended there instead of going
    // on.
    EXPECT_EQ(driver.frames_written(), 1u);
    EXPECT_FALSE(program.signalled());
    // The program's own calls are not the driver's: its faults are its own.
    EXPECT_EQ(scene.kernel.SetEvent(program.event()), 1);
}

TEST_F(FrameDriverTest, ANorvDeviceStartsAndStopsTheDriver) {
    // From here, starting a device brings the driver up, as the block below checks.
    driver.serve_devices(true, std::chrono::milliseconds(1));
    DeviceBehaviour behaviour;
    // With completion before_return, the driver has already connected when SwDeviceCreate returns;
    // the checks right after it rely on this.
    behaviour.completion = DeviceBehaviour::Completion::before_return;
    scene.devices.set_behaviour(behaviour);
    auto const create_device = [&] {
        platform::SwDeviceCreateInfo info{};
        info.cbSize = sizeof info;
        info.pszInstanceId = u"VirtualDisplay-01";
        // The hardware id list ends with two null characters: the literal's explicit \0 plus its
        // own terminator.
        info.pszzHardwareIds = u"NORV\\IndirectDisplay\0";
        platform::SwDeviceHandle device = nullptr;
        EXPECT_EQ(
            scene.devices.SwDeviceCreate(
                u"NORV", u"HTREE\\ROOT\\0", &info, 0, nullptr,
                [](platform::SwDeviceHandle, platform::Hresult, void*, char16_t const*) {}, nullptr, &device),
            0);
        return device;
    };

    {
        ProgramSide program(scene.kernel, {});
        platform::SwDeviceHandle const device = create_device();
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(driver.connected());
        EXPECT_EQ(driver.last_serve_error(), std::nullopt);
        // Waits for the first frame's signal; after that, the header must carry the frame magic.
        EXPECT_EQ(scene.kernel.WaitForSingleObject(program.event(), generous_wait_ms),
                  platform::wait_object_0);
        EXPECT_EQ(program.word(fc::magic_word), fc::frame_magic);
        // Closing the device stops the producer and releases every handle of the driver.
        scene.devices.SwDeviceClose(device);
        EXPECT_FALSE(driver.connected());
        EXPECT_FALSE(driver.producing());
        EXPECT_EQ(driver.kernel_objects().handle_count(), 0u);
    }

    // Without a session the driver has nothing to serve.
    platform::SwDeviceHandle const device = create_device();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(driver.connected());
    EXPECT_EQ(driver.last_serve_error(), (DriverError{"open session gate", ec::file_not_found}));
    scene.devices.SwDeviceClose(device);

    // And a driver told not to serve stays away.
    driver.serve_devices(false);
    ProgramSide program(scene.kernel, {});
    platform::SwDeviceHandle const unserved = create_device();
    EXPECT_FALSE(driver.connected());
    scene.devices.SwDeviceClose(unserved);
}

TEST_F(FrameDriverTest, TheDefaultSceneServesTestCards) {
    // The default scene sets the driver up to write test cards, which the row checks below compare
    // against.
    populate_default_scene(scene);
    ProgramSide program(scene.kernel, {});
    // Called directly; no device is created in this test.
    driver.device_started();
    ASSERT_TRUE(driver.connected());
    ASSERT_TRUE(eventually([&] { return driver.frames_written() > 0; }));
    // Stopping first keeps last_frame() and the buffers from changing while the rows are compared.
    driver.stop();
    auto const last = driver.last_frame();
    ASSERT_TRUE(last.has_value());
    std::array<std::uint32_t, fc::width> expected{};
    for (std::uint32_t y : {0u, 500u, 1500u, 1900u}) {
        SimFrameDriver::test_card_row(last->seed, y, expected);
        EXPECT_TRUE(program.row_equals(last->buffer, y, expected)) << "row " << y;
    }
    driver.device_stopped();
}

TEST_F(FrameDriverTest, ADriverInAnotherProcessWritesFramesHere) {
    ProgramSide program(scene.kernel, {});
    // With no_buffer as the reader, frame 1 goes to buffer 1 and frame 2 to buffer 0, following
    // the rule checked in FramesGoToTheBufferTheReaderIsNotUsing.
    program.set_reader_index(fc::no_buffer);  // so that the frames alternate
    test::RunResult const run =
        test::run({NORV_SIM_HELPER, "--namespace", scene.namespace_dir().string(), "drive-frames", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "connected\nframe 1 1\nframe 2 0\n");
    EXPECT_EQ(program.word(fc::latest_index_word), 0u);
    EXPECT_TRUE(rows_carry(program, 2, 0, 0, fc::height));
    EXPECT_TRUE(rows_carry(program, 1, 1, 0, fc::height));
    EXPECT_TRUE(program.signalled());
    EXPECT_FALSE(program.signalled());  // two settings, one release: the event is auto-reset
}

}  // namespace
TEST_F(FrameDriverTest, TestCardFramesCarryTheTestCardInEveryPixelOfEitherBuffer) {
    ProgramSide program(scene.kernel, {});
    ASSERT_TRUE(driver.connect().has_value());
    driver.set_fill(SimFrameDriver::Fill::test_card);
    std::array<std::uint32_t, fc::width> expected{};
    // The first frame of each buffer writes all of it, later ones only the band: every row must still match.
    for (std::uint32_t seed : {9u, 10u, 11u, 12u, 4294967295u}) {
        SCOPED_TRACE(seed);
        auto const buffer = driver.write_frame(seed);
        ASSERT_TRUE(buffer.has_value());
        program.set_reader_index(*buffer);  // the next frame goes to the other buffer
        for (std::uint32_t y = 0; y < fc::height; ++y) {
            SimFrameDriver::test_card_row(seed, y, expected);
            // FAIL ends the test at the first row that differs, rather than reporting every row.
            if (!program.row_equals(*buffer, y, expected)) {
                FAIL() << "row " << y << " of buffer " << *buffer;
            }
        }
    }
    // A frame of another fill in between leaves a buffer that the next test card writes whole again.
    driver.set_fill(SimFrameDriver::Fill::full);
    auto const full = driver.write_frame(13);
    ASSERT_TRUE(full.has_value());
    driver.set_fill(SimFrameDriver::Fill::test_card);
    // With the reader on the other buffer, the next frame goes to the buffer the full frame used,
    // so the test card must overwrite that buffer whole.
    program.set_reader_index(1 - *full);  // so that the same buffer is written next
    ASSERT_EQ(driver.write_frame(14), *full);
    // Two points far apart check that pixels beyond the first rows were rewritten too.
    EXPECT_EQ(program.pixel(*full, 100, 100), SimFrameDriver::test_card_pixel(14, 100, 100));
    EXPECT_EQ(program.pixel(*full, 3000, 1500), SimFrameDriver::test_card_pixel(14, 3000, 1500));
}

TEST(TestCard, ShowsBarsARampTheSeedAsDigitsAndASquareThatMoves) {
    using D = SimFrameDriver;
    // Border, then the bars from white to black.
    EXPECT_EQ(D::test_card_pixel(1, 3, 500), D::test_card_ink);
    EXPECT_EQ(D::test_card_pixel(1, 100, 500), 0xFFFFFFu);
    // Bars are 480 pixels wide, so x = 490 lies in the second bar and 5 * 480 + 10 in the sixth.
    EXPECT_EQ(D::test_card_pixel(1, 480 + 10, 500), 0xFFFF00u);
    EXPECT_EQ(D::test_card_pixel(1, 5 * 480 + 10, 500), 0xFF0000u);
    EXPECT_EQ(D::test_card_pixel(1, 6 * 480 + 10, 500), 0x0000FFu);
    EXPECT_EQ(D::test_card_pixel(1, 7 * 480 + 10, 500), 0x000000u);
    // The ramp grows from black to white.
    EXPECT_EQ(D::test_card_pixel(1, 8, 1500), 0x000000u);
    EXPECT_EQ(D::test_card_pixel(1, 1920, 1500), 0x7F7F7Fu);
    EXPECT_EQ(D::test_card_pixel(1, 3831, 1500), 0xFEFEFEu);

    // The digits of the seed, one seven-segment cell each: the top bar of the first digit, the middle bar of
    // the second.
    auto const lit = [](std::uint32_t seed, unsigned digit, std::uint32_t x, std::uint32_t y) {
        // Whether point (x, y) inside digit cell `digit` is ink. Cells start at
        // test_card_digits_left and test_card_digits_top and step by test_card_digit_pitch.
        return D::test_card_pixel(seed, D::test_card_digits_left + digit * D::test_card_digit_pitch + x,
                                  D::test_card_digits_top + y) == D::test_card_ink;
    };
    // The middle of the cell across; half a segment down from the top, inside the top bar; half
    // the cell height, on the middle bar.
    std::uint32_t const across = D::test_card_digit_width / 2;
    std::uint32_t const top = D::test_card_segment / 2;
    std::uint32_t const middle = D::test_card_digit_height / 2;
    EXPECT_TRUE(lit(70, 0, across, top));                                              // 7
    EXPECT_FALSE(lit(70, 0, across, middle));                                          // 7 has no middle bar
    EXPECT_FALSE(lit(70, 1, across, middle));                                          // 0 neither
    EXPECT_FALSE(lit(10, 0, across, top));                                             // 1 has no top bar
    EXPECT_TRUE(lit(18, 1, across, middle));                                           // 8
    EXPECT_FALSE(lit(1, 1, across, middle));                                           // no second digit
    // The right edge of the cell, one segment below the top point, is lit for 1, while the left
    // edge is not.
    EXPECT_TRUE(lit(1, 0, D::test_card_digit_width - 1, top + D::test_card_segment));  // the right bar of 1
    EXPECT_FALSE(lit(1, 0, 0, top + D::test_card_segment));

    // The square moves on with the seed and wraps within its travel.
    auto const square_left = [](std::uint32_t seed) {
        // Scans one row inside the square, from its leftmost start, for the first pixel of the
        // square's colour; 0 means none was found.
        std::uint32_t const y = D::test_card_square_top + 1;
        for (std::uint32_t x = D::test_card_square_left; x < fc::width; ++x) {
            if (D::test_card_pixel(seed, x, y) == D::test_card_square_colour) {
                return x;
            }
        }
        return 0u;
    };
    EXPECT_EQ(square_left(0), D::test_card_square_left);
    EXPECT_EQ(square_left(1), D::test_card_square_left + D::test_card_square_step);
    // The first seed whose step would pass the travel, so the square must have wrapped back to the
    // left.
    std::uint32_t const wrap = D::test_card_square_travel / D::test_card_square_step + 1;
    EXPECT_LT(square_left(wrap), square_left(wrap - 1));
    // The column just right of the square at seed 0 shows band colour, so the square is exactly
    // test_card_square_size wide.
    EXPECT_EQ(D::test_card_pixel(0, D::test_card_square_left + D::test_card_square_size,
                                 D::test_card_square_top + 1),
              D::test_card_band_colour);
}

}  // namespace norv::sim
