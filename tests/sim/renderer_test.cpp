// The renderer: the mirror over the target, the first frame, every way it fails or ends, and stop.
#include "renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "mapping/errors.hpp"
#include "renderer_test_support.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;
using sim::Call;
using sim::SimFrameDriver;
using test::eventually;
using test::renderer_target;

// The texts that reach the user, written out here so that a changed text in the renderer shows.
std::string const no_first_frame = "renderer did not receive and draw a first frame within 10 seconds";
std::string const not_stopped = "renderer did not stop within 2 seconds";
std::string const thread_panicked = "renderer thread panicked";

// The shared fixture as it is: each test gets a fresh scene, a frame transport with the simulated
// driver connected, and the kernel handle count taken before any renderer starts.
class RendererTest : public test::RendererTest {};

TEST_F(RendererTest, ShowsTheFirstFrameInATopMostPopupOverTheTarget) {
    scene.frame_driver.set_fill(SimFrameDriver::Fill::full);
    // Frame 41 is written before start, so the first-frame wait can end on it; `buffer` keeps what
    // the driver wrote, which the pixel check below reads back.
    auto const buffer = scene.frame_driver.write_frame(41);
    ASSERT_TRUE(buffer);
    auto const t0 = scene.clock.now();
    auto handle = start();
    ASSERT_TRUE(handle) << handle.error();
    auto const ends = wait_ends(t0 + 10s);  // the first-frame wait, ended by the frame
    ASSERT_FALSE(ends.empty());
    // A wait that ends other than at its deadline means the frame, not the 10 second limit, ended
    // the first-frame wait.
    EXPECT_NE(ends.front(), sim::ClockWait::End::deadline);

    platform::Hwnd const window = mirror();
    ASSERT_NE(window, nullptr);
    auto const record = scene.windows.window(window);
    EXPECT_EQ(record->title, u"NORV");
    EXPECT_EQ(record->style, platform::ws_popup | platform::ws_visible);
    EXPECT_EQ(record->ex_style, 0x08000088u);
    EXPECT_EQ(record->rect, renderer_target);  // x 1920, y 0, 1920 x 1080
    // The mirror was created on a thread of the renderer's, not on the thread running the test.
    EXPECT_NE(record->thread_id, sim::SimWindows::current_thread_id());
    auto const wndclass = scene.window_classes.registered_class(mirror_class_name);
    ASSERT_TRUE(wndclass);
    // Every field of the registered class is compared, so a change to any of them in the renderer
    // shows here.
    EXPECT_EQ(wndclass->style, 3u);
    EXPECT_EQ(wndclass->lpfnWndProc, &mirror_window_proc);
    EXPECT_EQ(wndclass->cbClsExtra, 0);
    EXPECT_EQ(wndclass->cbWndExtra, 0);
    EXPECT_EQ(wndclass->hInstance, sim::own_module);
    EXPECT_EQ(wndclass->hIcon, nullptr);
    EXPECT_EQ(wndclass->hCursor, nullptr);
    EXPECT_EQ(wndclass->hbrBackground, nullptr);
    EXPECT_EQ(wndclass->lpszMenuName, nullptr);
    // The input mapper runs on the mirror.
    EXPECT_EQ(scene.input.hook_count(platform::wh_mouse_ll), 1u);
    EXPECT_EQ(scene.input.hook_count(platform::wh_keyboard_ll), 1u);
    ASSERT_TRUE(scene.input.raw_mouse_registration());
    EXPECT_EQ(scene.input.raw_mouse_registration()->hwndTarget, window);

    auto const pixels = scene.windows.pixels(window);
    ASSERT_TRUE(pixels);
    std::size_t mismatches = 0;
    // Sampling every 7th row and 13th column gives 155 rows (0 to 1078) by 148 columns (0 to
    // 1911), 22,940 points instead of all 2,073,600.
    for (std::uint32_t y = 0; y < 1080; y += 7) {
        for (std::uint32_t x = 0; x < 1920; x += 13) {
            // Pixels are row-major at 1920 per row; mirror pixel (x, y) must equal the frame's
            // pixel at (2x, 2y), e.g. mirror (13, 7) against frame (26, 14).
            if ((*pixels)[y * 1920 + x] != SimFrameDriver::expected_pixel(41, *buffer, x * 2, y * 2)) {
                ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // With nothing to do the pump sleeps 1 ms at a time.
    ASSERT_TRUE(eventually([&] { return scene.clock.sleeps().size() >= 3; }));
    auto const sleeps = scene.clock.sleeps();
    EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), 1u)), sleeps.size());

    EXPECT_TRUE(stop_renderer(*handle));
    // After the first stop nothing the renderer made may remain, and the kernel handle count is
    // back at its value from before start.
    expect_nothing_left();
    std::size_t const waits = scene.clock.waits().size();
    EXPECT_TRUE(stop_renderer(*handle));  // stopped already: success without waiting
    EXPECT_EQ(scene.clock.waits().size(), waits);
}

TEST_F(RendererTest, AnIdlePumpKeepsTheClocksRecordBounded) {
    scene.frame_driver.set_fill(SimFrameDriver::Fill::full);
    ASSERT_TRUE(scene.frame_driver.write_frame(7));
    auto handle = start();
    ASSERT_TRUE(handle) << handle.error();
    // In virtual time the pump's 1 ms sleeps return at once: a long run of it in a moment.
    std::atomic<std::size_t> slept{0};
    // The hook only counts sleeps; it captures the local counter by reference, so it is cleared
    // again before the checks.
    scene.clock.set_sleep_hook([&](std::uint32_t) { slept.fetch_add(1); });
    scene.clock.use_virtual_time(true);
    // Twice the record's bound, so at least half of these sleeps must have been dropped from the
    // record.
    std::size_t const run = 2 * sim::SimClock::kept_records;
    EXPECT_TRUE(eventually([&] { return slept.load() >= run; })) << slept.load();
    scene.clock.use_virtual_time(false);
    scene.clock.set_sleep_hook({});
    // After 2 x kept_records sleeps the record holds exactly its bound, not every sleep the pump
    // made.
    EXPECT_EQ(scene.clock.sleeps().size(), sim::SimClock::kept_records);
    EXPECT_TRUE(stop_renderer(*handle));
    expect_nothing_left();
}

TEST_F(RendererTest, FailuresBeforeTheFirstFrameReachTheStartAndLeaveNothing) {
    struct Case {
        Call call;
        std::uint32_t code;
        std::string text;  // followed by the system error's text when `with_error`
        bool with_error;
    };
    std::vector<Case> const cases{
        {Call::GetModuleHandleW, 126, "GetModuleHandleW failed: ", true},
        {Call::RegisterClassW, 1410, "RegisterClassW failed", false},
        {Call::CreateWindowExW, 8, "CreateWindowExW failed: ", true},
        {Call::SetWindowsHookExW, 5, "SetWindowsHookExW(mouse) failed: ", true},
        {Call::OpenFileMappingW, 2, "OpenFileMappingW failed: ", true},
        {Call::StretchDIBits, 8, "StretchDIBits failed", false},
    };
    // One frame is there for every case, so a start that gets as far as drawing reaches
    // StretchDIBits.
    ASSERT_TRUE(scene.frame_driver.write_frame(1));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // The fault hits only one call of that kind, and it is cleared after the case so the next
        // case starts with no fault.
        scene.faults.fail(c.call, c.code, 1);
        auto const t0 = scene.clock.now();
        auto handle = start();
        ASSERT_FALSE(handle);
        // For the `with_error` cases the text ends with the display form of the same code as a
        // Win32 error, e.g. "CreateWindowExW failed: " followed by
        // HresultError::from_win32(8).display().
        std::string const expected =
            c.text + (c.with_error ? HresultError::from_win32(c.code).display() : std::string());
        EXPECT_EQ(handle.error(), expected);
        // The failure must come without the 10 s first-frame wait running out, and the scene must
        // be as it was before start.
        EXPECT_FALSE(waited_out(t0 + 10s));
        expect_nothing_left();
        scene.faults.clear(c.call);
    }
}

// A renderer that ends without a first frame: start fails at once, not after 10 seconds.
TEST_F(RendererTest, MirrorClosedOrRendererFaultedBeforeTheFirstFrameFailsTheStartAtOnce) {
    for (bool const close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "faulted");
        if (!close) {
            // In the faulted case the renderer thread throws at its first GetModuleHandleW call.
            scene.faults.throw_once(Call::GetModuleHandleW);
        }
        auto const t0 = scene.clock.now();
        // Start runs on another thread because in the closed case it blocks in its first-frame
        // wait until the test sends WM_CLOSE below.
        auto started = std::async(std::launch::async, [this] { return start(); });
        if (close) {
            // Once the draw loop waits for frames with the window's DC.
            ASSERT_TRUE(eventually([&] { return mirror() != nullptr && scene.gdi.open_dcs() == 1; }));
            // No frame has been written in this test, so WM_CLOSE ends the mirror before any first
            // frame.
            EXPECT_TRUE(scene.window_classes.send_message(mirror(), platform::wm_close, 0, 0));
        }
        auto handle = started.get();
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), no_first_frame);
        EXPECT_FALSE(waited_out(t0 + 10s));
        // The leftovers are checked only once every spawned thread has ended.
        EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; }));
        expect_nothing_left();
    }
}

TEST_F(RendererTest, NoFirstFrameWithinTenSecondsGivesTheRendererTwoMoreToStop) {
    // The renderer thread is held at its first call until the start has given up on it; the clock's
    // timed waits are then the start's alone.
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    // The hook blocks the renderer thread inside its first GetModuleHandleW call until `release`
    // is set.
    scene.faults.set_call_hook(Call::GetModuleHandleW, [released] { released.wait(); });
    // Virtual time lets the 10 s and 2 s deadlines pass without waiting that long in real time.
    scene.clock.use_virtual_time(true);
    auto const t0 = scene.clock.now();
    auto handle = start();
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), no_first_frame);
    auto const waits = scene.clock.waits();
    // Exactly two timed waits: the first-frame wait running out about 10 s after t0, then the 2 s
    // given to the renderer to stop, each allowed under 0.5 s of slack.
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].end, sim::ClockWait::End::deadline);
    EXPECT_GE(waits[0].deadline - t0, 10s);
    EXPECT_LT(waits[0].deadline - t0, 10500ms);
    EXPECT_EQ(waits[1].end, sim::ClockWait::End::deadline);
    EXPECT_GE(waits[1].deadline - waits[0].deadline, 2s);
    EXPECT_LT(waits[1].deadline - waits[0].deadline, 2500ms);
    EXPECT_EQ(live_spawned_threads(), 1u);  // given up, not joined
    release.set_value();
    // The renderer sees the flag and takes everything down by itself.
    EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; }));
    // Cleared before the checks, since the hook holds the shared future.
    scene.faults.set_call_hook(Call::GetModuleHandleW, {});
    expect_nothing_left();
}

TEST_F(RendererTest, MirrorEndedAfterTheFirstFrameLeavesTheSessionUpAndStopReportsWhy) {
    struct Case {
        char const* name;
        bool close;  // WM_CLOSE, else the second draw fails
        RendererResult result;
    };
    std::vector<Case> const cases{
        {"closed", true, {}},
        {"draw failed", false, std::unexpected(std::string("StretchDIBits failed"))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.close) {
            // Set up so the first draw works and the second, for frame 2, fails with code 8, as
            // the case's comment says.
            scene.faults.fail(Call::StretchDIBits, 8, 1, 1);
        }
        ASSERT_TRUE(scene.frame_driver.write_frame(1));
        auto handle = start();
        ASSERT_TRUE(handle) << handle.error();
        if (c.close) {
            EXPECT_TRUE(scene.window_classes.send_message(mirror(), platform::wm_close, 0, 0));
        } else {
            ASSERT_TRUE(scene.frame_driver.write_frame(2));
        }
        // The renderer takes the mirror down on its own thread, so the test polls until its class
        // is unregistered.
        ASSERT_TRUE(eventually([&] { return !scene.window_classes.class_registered(mirror_class_name); }));
        EXPECT_EQ(mirror(), nullptr);
        EXPECT_TRUE(scene.frame_driver.write_frame(3));  // the channel is still there
        // Stop reports why the mirror ended: success after WM_CLOSE, the draw's error text after
        // the failed draw.
        EXPECT_EQ(stop_renderer(*handle), c.result);
        expect_nothing_left();
    }
}

TEST_F(RendererTest, DrawWorkerFaultEndsTheRendererByAFaultAtStop) {
    // The draw throws once; since start still succeeds the first frame was drawn, so the throw
    // lands on the draw of frame 2.
    scene.faults.throw_once(Call::StretchDIBits, 1);
    ASSERT_TRUE(scene.frame_driver.write_frame(1));
    auto handle = start();
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(scene.frame_driver.write_frame(2));
    ASSERT_TRUE(eventually([] { return live_spawned_threads() == 1; }));  // the worker is gone
    EXPECT_NE(mirror(), nullptr);                                         // the pump goes on
    auto const t0 = scene.clock.now();
    // Stop reports not_stopped, as for a thread that throws without sending a result, yet its 2 s
    // wait does not run out.
    EXPECT_EQ(stop_renderer(*handle), RendererResult(std::unexpected(not_stopped)));
    EXPECT_FALSE(waited_out(t0 + 2s));
    EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; }));
    expect_nothing_left();
}

// stop_renderer on hand-made renderers: how the result channel and the thread's end are read.
TEST_F(RendererTest, StopReadsTheResultAndTheThreadsEnd) {
    enum class Body { reports_error, panics_after_report, panics_silently, never_reports };
    struct Case {
        Body body;
        RendererResult result;
        bool waits_out;  // the 2 s pass
    };
    // The four outcomes stop tells apart: a sent error comes back as is; a thread that sent a
    // result and then threw gives thread_panicked; one that threw without sending gives
    // not_stopped at once; one that neither sends nor ends gives not_stopped only after its 2 s
    // wait runs out.
    std::vector<Case> const cases{
        {Body::reports_error, std::unexpected(std::string("draw failed")), false},
        {Body::panics_after_report, std::unexpected(thread_panicked), false},
        {Body::panics_silently, std::unexpected(not_stopped), false},
        {Body::never_reports, std::unexpected(not_stopped), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.body));
        // Only the renderer that never reports has its 2 seconds passed in virtual time.
        scene.clock.use_virtual_time(c.body == Body::never_reports);
        auto [sender, receiver] = make_channel<RendererResult>(1);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::promise<void> release;
        auto const released = release.get_future().share();
        auto thread = spawn_thread([body = c.body, sender = std::move(sender), released]() mutable {
            switch (body) {
                case Body::reports_error:
                    sender.send(std::unexpected(std::string("draw failed")));
                    return;
                case Body::panics_after_report:
                    sender.send(RendererResult{});
                    throw std::runtime_error("fault");
                case Body::panics_silently:
                    throw std::runtime_error("fault");
                case Body::never_reports:
                    // Waits up to 10 s for `release`, well past stop's 2 s, so stop gives up on a
                    // thread that is still running.
                    released.wait_for(10s);
                    return;
            }
        });
        // The handle is assembled by hand from the channel's receiver, the stop flag and the
        // thread, so stop_renderer runs on bodies a real renderer would not have.
        RendererHandle handle(std::move(receiver), flag, std::move(thread));
        auto const t0 = scene.clock.now();
        EXPECT_EQ(stop_renderer(handle), c.result);
        // Stop sets the flag in every case and takes the thread out of the handle.
        EXPECT_TRUE(flag->load());
        EXPECT_FALSE(handle.thread);
        EXPECT_EQ(waited_out(t0 + 2s), c.waits_out);
        if (c.body == Body::never_reports) {
            EXPECT_EQ(live_spawned_threads(), 1u);  // given up, not joined
        }
        // Releasing lets the never-reporting body return, so each case ends with no spawned thread
        // left.
        release.set_value();
        EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; }));
    }
}

}  // namespace
}  // namespace norv
