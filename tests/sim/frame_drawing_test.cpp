/*
 * Runs run_draw_worker on a thread of its own against a simulated frame driver connected to a
 * freshly created frame transport, and checks what it draws into a simulated window and how it
 * ends. The fixture hands the worker the channel names, a shared stop flag, a sender for the
 * first-frame report and a sender for the final DrawResult. The tests watch the two receivers, the
 * simulated kernel's wait records and the GDI counters. A run ends on the stop flag, on a driver
 * error block, on a failed open, draw or wait, or when the first-frame receiver is gone, and every
 * handle, view and DC it opened must then be released.
 */
#include "renderer/frame_drawing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/sim/scene.hpp"

namespace norv {
namespace {

using sim::Call;
using sim::SimFrameDriver;

// Upper bound for every receive and wait in these tests, so a hung worker fails the test after 10
// s instead of blocking it.
constexpr std::chrono::seconds patience{10};

// A session's channel with the simulated driver connected to it, a mirror window, and the draw worker on a
// thread of its own.
class FrameDrawingTest : public testing::Test {
  protected:
    FrameDrawingTest() {
        auto created = create_frame_transport();
        EXPECT_TRUE(created) << created.error();
        transport.emplace(std::move(*created));
        EXPECT_TRUE(scene.frame_driver.connect());
        // Taken after the transport and the driver exist, so expect_released compares only what
        // the worker itself opened.
        handles_before = scene.kernel.handle_count();
    }

    // Joining here keeps a test that stops early on a failed assertion from destroying a joinable
    // std::thread, which would terminate the process.
    ~FrameDrawingTest() override { stop_worker(); }

    void start_worker(std::int32_t width, std::int32_t height,
                      std::optional<FrameChannelNames> names = std::nullopt) {
        window = scene.windows.create_window(width, height, 0x123456);
        // By default the worker gets copies of the live transport's names; a test can pass altered
        // names to make opening fail.
        start_worker_on(window, width, height, names ? *names : clone_frame_channel_names(*transport));
    }

    void start_worker_on(platform::Hwnd target, std::int32_t width, std::int32_t height,
                         FrameChannelNames names) {
        auto [first_sender, first_receiver] = make_channel<DrawResult>(std::nullopt);
        auto [result_sender, result_receiver] = make_channel<DrawResult>(1);
        // New receivers for each start, so a test that runs several workers in a loop never reads
        // an earlier worker's messages.
        first_frame.emplace(std::move(first_receiver));
        result.emplace(std::move(result_receiver));
        // The lambda captures this, so the worker reads the fixture's stop flag directly; both
        // senders move into the thread.
        worker = std::thread([this, target, width, height, names = std::move(names),
                              first = std::move(first_sender), sender = std::move(result_sender)]() mutable {
            run_draw_worker(target, width, height, std::move(names), stop, std::move(first),
                            std::move(sender));
        });
    }

    // The worker's result, once it has ended by itself.
    DrawResult finish() {
        // Receives first, then joins: a worker that ended by itself has already sent its result,
        // and a missing result becomes the error "no result".
        auto received = result->recv_for(patience);
        stop_worker();
        EXPECT_EQ(received.status, RecvStatus::value);
        return received.value.value_or(std::unexpected(std::string("no result")));
    }

    DrawResult stop_and_finish() {
        // Setting stop before receiving is what ends a worker that would otherwise keep waiting
        // for frames.
        stop = true;
        return finish();
    }

    void stop_worker() {
        stop = true;
        if (worker.joinable()) {
            worker.join();
        }
    }

    // Everything the loop opened has been released.
    void expect_released() {
        EXPECT_EQ(scene.kernel.handle_count(), handles_before);
        EXPECT_EQ(scene.kernel.view_count(), 0u);
        EXPECT_EQ(scene.gdi.open_dcs(), 0u);
    }

    // The header word that names the buffer the worker is reading; no_frame_buffer after a run
    // means its claim was released.
    std::uint32_t reader_index() { return *scene.frame_driver.header_word(frame_header::reader_index); }

    sim::InstalledScene scene;
    std::optional<FrameTransport> transport;
    std::size_t handles_before = 0;
    platform::Hwnd window = nullptr;
    std::atomic<bool> stop{false};
    std::optional<Receiver<DrawResult>> first_frame;
    std::optional<Receiver<DrawResult>> result;
    std::thread worker;
};

TEST_F(FrameDrawingTest, StretchesTheNewestFrameOverTheWholeWindow) {
    for (auto const& [width, height] : {std::pair{640, 360}, std::pair{1000, 700}}) {
        SCOPED_TRACE(width);
        scene.frame_driver.set_fill(SimFrameDriver::Fill::full);
        // The frame is written before the worker starts, so it is already there when the loop
        // first looks.
        auto const buffer = scene.frame_driver.write_frame(41);
        ASSERT_TRUE(buffer);
        start_worker(width, height);
        auto const first = first_frame->recv_for(patience);
        ASSERT_EQ(first.status, RecvStatus::value);
        EXPECT_TRUE(*first.value);
        EXPECT_TRUE(stop_and_finish());
        expect_released();
        EXPECT_EQ(reader_index(), no_frame_buffer);

        auto const pixels = scene.windows.pixels(window);
        ASSERT_TRUE(pixels);
        std::size_t mismatches = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Nearest-neighbour sampling with truncation: at width 640, x 639 maps to
                // 639*3840/640 = 3834, and at width 1000, x 999 maps to 3836; rows map the same
                // way over 2160.
                std::uint32_t const sx =
                    static_cast<std::uint32_t>(x) * 3840 / static_cast<std::uint32_t>(width);
                std::uint32_t const sy =
                    static_cast<std::uint32_t>(y) * 2160 / static_cast<std::uint32_t>(height);
                if ((*pixels)[static_cast<std::size_t>(y * width + x)] !=
                    SimFrameDriver::expected_pixel(41, *buffer, sx, sy)) {
                    ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
        auto const drawn = scene.gdi.last_draw();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->mode, platform::coloroncolor);  // not the DC's first mode, which ANDs shrunk rows
        // Reset so that the worker for the next size does not start with stop already set.
        stop = false;
    }
}

TEST_F(FrameDrawingTest, ErrorBlockEndsTheLoopWithItsFourWords) {
    struct Case {
        std::array<std::uint32_t, 4> words;  // magic, width, height, stride
        std::string error;
    };
    // An error block, and frame headers with one word wrong each.
    std::vector<Case> const cases{
        {{1, 2, 3, 4}, "driver frame error magic=0x00000001 stage=2 hr=0x00000003 detail=4"},
        {{0x4E4F5257, 3840, 2160, 15360},
         "driver frame error magic=0x4e4f5257 stage=3840 hr=0x00000870 detail=15360"},
        {{0x4E4F5256, 0x80000F00, 2160, 15360},
         "driver frame error magic=0x4e4f5256 stage=2147487488 hr=0x00000870 detail=15360"},
        {{0x4E4F5256, 3840, 0x80000870, 15360},
         "driver frame error magic=0x4e4f5256 stage=3840 hr=0x80000870 detail=15360"},
        {{0x4E4F5256, 3840, 2160, 0xFFFFFFFF},
         "driver frame error magic=0x4e4f5256 stage=3840 hr=0x00000870 detail=4294967295"},
    };
    // The four words are reported as magic, stage, hr and detail, with stage and detail in
    // unsigned decimal and magic and hr as eight hex digits, so height 2160 shows as hr=0x00000870
    // and width 0x80000F00 as stage=2147487488.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.error);
        stop = false;
        start_worker(320, 180);
        ASSERT_TRUE(scene.frame_driver.write_error_block(c.words[0], c.words[1], c.words[2], c.words[3]));
        auto const ended = result->recv_for(patience);
        ASSERT_EQ(ended.status, RecvStatus::value);
        ASSERT_FALSE(*ended.value);
        EXPECT_EQ(ended.value->error(), c.error);
        EXPECT_EQ(first_frame->recv_for(patience).status, RecvStatus::closed);  // no first frame was reported
        stop_worker();
        expect_released();
        // The loop ended on the block without a single stretch.
        EXPECT_EQ(scene.gdi.stretch_calls(), 0u);
    }
}

TEST_F(FrameDrawingTest, SignalWithoutAFrameDrawsNothingAndTheNextFrameIsDrawn) {
    // The signal is pending before the loop first waits, with latest_index naming no buffer. Signalling only
    // after the loop runs would let it take write_frame's own signal while latest_index still names frame 7.
    ASSERT_TRUE(scene.frame_driver.write_frame(7));
    ASSERT_TRUE(scene.frame_driver.set_latest_index(2));
    ASSERT_TRUE(scene.frame_driver.signal());
    start_worker(320, 180);
    // The first wait takes the signal; once a second one has returned the loop is past its draw.
    ASSERT_TRUE(scene.kernel.wait_for_waits(2, patience));
    auto const waits = scene.kernel.waits();  // the loop's: nothing else of this process waits
    EXPECT_EQ(waits[0].result, platform::wait_object_0);
    EXPECT_EQ(waits[1].result, platform::wait_timeout);
    EXPECT_EQ(scene.gdi.stretch_calls(), 0u);
    // A zero-length receive times out rather than reporting closed: the worker still runs and has
    // not yet reported a first frame.
    EXPECT_EQ(first_frame->recv_for(std::chrono::milliseconds(0)).status, RecvStatus::timeout);

    ASSERT_TRUE(scene.frame_driver.write_frame(8));
    EXPECT_EQ(first_frame->recv_for(patience).status, RecvStatus::value);
    EXPECT_TRUE(stop_and_finish());
    // Exactly one draw, frame 8's; the pending signal with no buffer named drew nothing.
    EXPECT_EQ(scene.gdi.draws(), 1u);
}

TEST_F(FrameDrawingTest, StopWhileWaitingEndsWithSuccessAndDrawsNothing) {
    start_worker(320, 180);
    ASSERT_TRUE(scene.kernel.wait_for_waits(3, patience));  // waiting, slice after slice
    EXPECT_TRUE(stop_and_finish());
    EXPECT_EQ(scene.gdi.stretch_calls(), 0u);
    expect_released();
    // Every wait was one 4 ms slice, so a stop is seen within one slice.
    for (sim::WaitRecord const& wait : scene.kernel.waits()) {
        EXPECT_EQ(wait.milliseconds, 4u);
        EXPECT_EQ(wait.result, platform::wait_timeout);
    }
}

TEST_F(FrameDrawingTest, FirstFrameAfterTheStartGaveUpIsACancellation) {
    start_worker(320, 180);
    first_frame->release();  // the session start stopped waiting
    ASSERT_TRUE(scene.frame_driver.write_frame(3));
    DrawResult const ended = finish();
    ASSERT_FALSE(ended);
    // Frame 3 arrives after the first-frame receiver is gone, so the loop ends with this error and
    // gives up its claim on the buffer.
    EXPECT_EQ(ended.error(), "mapping start was cancelled");
    EXPECT_EQ(reader_index(), no_frame_buffer);
    expect_released();
}

TEST_F(FrameDrawingTest, OnlyTheFirstDrawIsReported) {
    ASSERT_TRUE(scene.frame_driver.write_frame(1));
    start_worker(320, 180);
    ASSERT_EQ(first_frame->recv_for(patience).status, RecvStatus::value);
    first_frame->release();  // the session start has its answer and listens no more
    ASSERT_TRUE(scene.frame_driver.write_frame(2));
    // Frame 2 is drawn even though nobody listens for first frames any more; only the first report
    // needs a receiver.
    ASSERT_TRUE(scene.gdi.wait_for_draws(2, patience));
    EXPECT_TRUE(stop_and_finish());
}

TEST_F(FrameDrawingTest, OpeningFailuresReleaseWhatWasOpened) {
    struct Case {
        char const* name;
        std::function<void(sim::Scene&, FrameChannelNames&)> arrange;
        std::string error;
    };
    // Appending x to a name makes the open miss, and file-not-found reaches the text as the
    // HRESULT 0x80070002; the view and DC faults give fixed texts without a code.
    std::vector<Case> const cases{
        {"no mapping", [](sim::Scene&, FrameChannelNames& n) { n.mapping_name += u"x"; },
         "OpenFileMappingW failed: The system cannot find the file specified. (0x80070002)"},
        {"no view", [](sim::Scene& s, FrameChannelNames&) { s.faults.fail(Call::MapViewOfFile, 8, 1); },
         "MapViewOfFile failed"},
        {"no event", [](sim::Scene&, FrameChannelNames& n) { n.event_name += u"x"; },
         "OpenEventW failed: The system cannot find the file specified. (0x80070002)"},
        {"no DC", [](sim::Scene& s, FrameChannelNames&) { s.faults.fail(Call::GetDC, 0, 1); },
         "GetDC(target) failed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FrameChannelNames names = clone_frame_channel_names(*transport);
        c.arrange(scene, names);
        stop = false;
        // The altered names go to this worker only; the transport keeps its own objects.
        start_worker(320, 180, names);
        DrawResult const ended = finish();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), c.error);
        expect_released();
    }
}

TEST_F(FrameDrawingTest, DrawAndWaitFailuresEndTheLoop) {
    struct Case {
        char const* name;
        Call call;
        std::string error;
    };
    // Each fault is limited to one call with code 6; a failed wait is reported by its return
    // value, 0xFFFFFFFF, printed as 4294967295.
    for (Case const& c :
         std::vector<Case>{{"draw", Call::StretchDIBits, "StretchDIBits failed"},
                           {"wait", Call::WaitForSingleObject, "frame event wait failed: 4294967295"}}) {
        SCOPED_TRACE(c.name);
        stop = false;
        scene.faults.fail(c.call, 6, 1);
        start_worker(320, 180);
        ASSERT_TRUE(scene.frame_driver.write_frame(5));
        DrawResult const ended = finish();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), c.error);
        if (c.call == Call::StretchDIBits) {
            EXPECT_EQ(reader_index(), no_frame_buffer);  // the claim was withdrawn
        }
        expect_released();
    }
}

TEST_F(FrameDrawingTest, WindowWithoutADcIsReported) {
    platform::Hwnd const gone = scene.windows.create_window(10, 10);
    // GetDC on a destroyed window fails without any injected fault.
    scene.windows.destroy_window(gone);
    start_worker_on(gone, 10, 10, clone_frame_channel_names(*transport));
    DrawResult const ended = finish();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "GetDC(target) failed");
    expect_released();
}

}  // namespace
}  // namespace norv
