// The simulated desktop's window classes, message queues and input.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;
using sim::Call;
using sim::MouseButton;

// Messages the test procedure saw, with the thread it ran on.
struct Seen {
    platform::Hwnd window;
    std::uint32_t message;
    platform::Lparam lParam;
    std::uint32_t thread;
};
std::mutex seen_mutex;
std::vector<Seen> seen;

// Appends the window, message, lParam and calling thread under the mutex before anything else, so
// a message counts as seen even if the default procedure later destroys the window. On WM_DESTROY
// it posts quit code 7, which the tests read back through pump().
platform::Lresult recording_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                 platform::Lparam lParam) {
    {
        std::lock_guard lock(seen_mutex);
        seen.push_back({window, message, lParam, sim::SimWindows::current_thread_id()});
    }
    if (message == platform::wm_destroy) {
        platform::window_classes().PostQuitMessage(7);
    }
    return platform::window_classes().DefWindowProcW(window, message, wParam, lParam);
}

// Filters the shared record by window while holding the same lock the procedure takes, so a
// procedure running on another thread cannot append while the copy is made.
std::vector<std::uint32_t> seen_messages(platform::Hwnd window) {
    std::lock_guard lock(seen_mutex);
    std::vector<std::uint32_t> out;
    for (Seen const& s : seen) {
        if (s.window == window) {
            out.push_back(s.message);
        }
    }
    return out;
}

// Takes and dispatches every queued message; the WM_QUIT code if one came.
std::optional<int> pump() {
    auto& wc = platform::window_classes();
    platform::Msg msg{};
    // pm_remove takes each message off the queue, and the loop ends as soon as the queue reports
    // nothing, so a call never blocks. A WM_QUIT returns at once and leaves anything queued behind
    // it for the next call.
    while (wc.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove) != 0) {
        if (msg.message == platform::wm_quit) {
            return static_cast<int>(msg.wParam);
        }
        // Translation runs before dispatch so that any message derived from the current one is
        // queued behind it and taken later in the same loop.
        wc.TranslateMessage(&msg);
        wc.DispatchMessageW(&msg);
    }
    return std::nullopt;
}

class SimWindowClassesTest : public testing::Test {
  protected:
    // The shared record is cleared before the class is registered, because the globals outlive
    // each test while the scene is rebuilt for each fixture.
    SimWindowClassesTest() {
        std::lock_guard lock(seen_mutex);
        seen.clear();
        platform::WndClassW wc{};
        wc.lpfnWndProc = &recording_proc;
        wc.hInstance = sim::own_module;
        wc.lpszClassName = u"TestClass";
        // An EXPECT rather than an ASSERT, since an ASSERT cannot be used in a constructor; a
        // failure here shows up again as a null window in create().
        EXPECT_NE(scene.window_classes.RegisterClassW(&wc), 0);
    }

    // The rectangle's right and bottom are turned into width and height, so the default {100, 50,
    // 300, 250} becomes a 200 by 200 popup at (100, 50).
    platform::Hwnd create(platform::Rect rect = {100, 50, 300, 250}, std::uint32_t ex_style = 0) {
        return scene.window_classes.CreateWindowExW(
            ex_style, u"TestClass", u"T", platform::ws_popup, rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top, nullptr, nullptr, sim::own_module, nullptr);
    }

    // The scene is destroyed with the fixture, which takes the registered class and any windows
    // left with it.
    sim::InstalledScene scene;
};

TEST_F(SimWindowClassesTest, ClassesAreUniquePerModuleAndStayWhileTheyHaveWindows) {
    platform::WndClassW wc{};
    wc.lpfnWndProc = &recording_proc;
    wc.hInstance = sim::own_module;
    wc.lpszClassName = u"testclass";
    // Only the case of the name differs from the fixture's "TestClass", so refusing it shows that
    // names match case-insensitively within one module.
    EXPECT_EQ(scene.window_classes.RegisterClassW(&wc), 0);
    EXPECT_EQ(sim::last_error(), sim::error::class_already_exists);

    platform::Hwnd const window = create();
    ASSERT_NE(window, nullptr);
    auto const record = scene.windows.window(window);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->class_name, u"TestClass");
    EXPECT_EQ(record->rect, (platform::Rect{100, 50, 300, 250}));
    EXPECT_EQ(record->thread_id, sim::SimWindows::current_thread_id());
    // A new window is hidden until ShowWindow runs. ShowWindow returns 0 because it reports the
    // previous visibility, which was hidden.
    EXPECT_FALSE(record->visible());
    EXPECT_EQ(scene.window_classes.ShowWindow(window, static_cast<int>(platform::sw_show)), 0);
    EXPECT_TRUE(scene.windows.window(window)->visible());

    // Unregistering fails while a window of the class exists, and succeeds only after that window
    // is destroyed.
    EXPECT_EQ(scene.window_classes.UnregisterClassW(u"TestClass", sim::own_module), 0);
    EXPECT_EQ(sim::last_error(), sim::error::class_has_windows);
    EXPECT_EQ(scene.window_classes.DestroyWindow(window), 1);
    EXPECT_EQ(scene.window_classes.UnregisterClassW(u"TestClass", sim::own_module), 1);
    // Once the class is gone, creating a window of it fails with cannot_find_wnd_class rather than
    // reusing any leftover record.
    EXPECT_EQ(scene.window_classes.CreateWindowExW(0, u"TestClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                                   sim::own_module, nullptr),
              nullptr);
    EXPECT_EQ(sim::last_error(), sim::error::cannot_find_wnd_class);
}

TEST_F(SimWindowClassesTest, DestroyWindowSendsWmDestroyAtOnceAndOnlyOnTheOwnerThread) {
    platform::Hwnd const window = create();
    // A message is posted first so the test can show that a window's queued messages are discarded
    // when it is destroyed.
    ASSERT_TRUE(scene.window_classes.PostMessageW(window, platform::wm_app, 1, 2));
    int other_result = -1;
    std::uint32_t other_error = 0;
    // DestroyWindow from a thread other than the owner is refused with access_denied and leaves
    // the window alive; the thread is joined before its results are read.
    std::thread([&] {
        other_result = scene.window_classes.DestroyWindow(window);
        other_error = sim::last_error();
    }).join();
    EXPECT_EQ(other_result, 0);
    EXPECT_EQ(other_error, platform::error_code::access_denied);

    // On the owner thread the destroy runs synchronously: by the time it returns, the procedure
    // has seen WM_DESTROY and WM_NCDESTROY and the handle is no longer a window.
    EXPECT_EQ(scene.window_classes.DestroyWindow(window), 1);
    EXPECT_EQ(seen_messages(window), (std::vector<std::uint32_t>{platform::wm_create, platform::wm_destroy,
                                                                 platform::wm_ncdestroy}));
    EXPECT_FALSE(scene.windows.is_window(window));
    // The posted message went with the window; the quit message the procedure posted is what is left.
    EXPECT_EQ(pump(), 7);
    EXPECT_EQ(pump(), std::nullopt);
}

TEST_F(SimWindowClassesTest, PostedAndSentMessagesRunOnTheWindowsThreadWhenItPumps) {
    // Each value crossing between the app thread and the test is atomic, because the test reads
    // them while the app thread may still be writing.
    std::atomic<platform::Hwnd> window{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> owner{0};
    std::atomic<bool> go{false};
    std::thread app([&] {
        owner = sim::SimWindows::current_thread_id();
        window = create();
        // The thread pumps only once both messages wait for it, so the sent one is seen first.
        while (!go) {
            std::this_thread::sleep_for(1ms);
        }
        // The loop ends either on stop or when pump() returns the quit code that the procedure
        // posts while handling WM_DESTROY.
        while (!stop) {
            if (pump()) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // Waits until the app thread has created the window, since the handle is only known after
    // that.
    ASSERT_TRUE(scene.input.wait_until([&] { return window.load() != nullptr; }));
    ASSERT_TRUE(scene.window_classes.PostMessageW(window, platform::wm_app + 5, 0, 42));
    // WM_CLOSE sent from another thread: the procedure runs on the window's thread, destroys the window and
    // quits.
    std::optional<platform::Lresult> sent;
    // send_message blocks its caller until the owner thread runs the procedure, so it runs on a
    // separate thread while the app thread has not started pumping.
    std::thread sender([&] { sent = scene.window_classes.send_message(window, platform::wm_close, 0, 0); });
    // Exactly one pending call for the owner thread means the sent WM_CLOSE is queued as a
    // cross-thread call behind the posted message.
    bool const queued =
        scene.input.wait_until([&] { return scene.window_classes.pending_calls(owner) == 1; });
    go = true;
    sender.join();
    app.join();
    // The result is checked only after both threads are joined, because an ASSERT failing earlier
    // would leave joinable threads and end the process.
    ASSERT_TRUE(queued);
    EXPECT_TRUE(sent.has_value());
    std::lock_guard lock(seen_mutex);
    std::vector<std::uint32_t> messages;
    for (Seen const& s : seen) {
        // Every recorded message, including the sent WM_CLOSE, must have run on the owner thread.
        EXPECT_EQ(s.thread, owner.load());
        messages.push_back(s.message);
    }
    EXPECT_EQ(messages, (std::vector<std::uint32_t>{platform::wm_create, platform::wm_close,
                                                    platform::wm_destroy, platform::wm_ncdestroy}))
        << "the posted message is dropped with the window";
}

TEST_F(SimWindowClassesTest, QuitComesOnlyOnceTheQueueIsEmpty) {
    platform::Hwnd const window = create();
    // The quit request is made before the application message is posted, yet PeekMessageW returns
    // the application message first and WM_QUIT only once nothing else is queued.
    scene.window_classes.PostQuitMessage(3);
    ASSERT_TRUE(scene.window_classes.PostMessageW(window, platform::wm_app, 0, 0));
    platform::Msg msg{};
    ASSERT_EQ(scene.window_classes.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove), 1);
    EXPECT_EQ(msg.message, platform::wm_app);
    ASSERT_EQ(scene.window_classes.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove), 1);
    EXPECT_EQ(msg.message, platform::wm_quit);
    // The quit code passed to PostQuitMessage comes back in wParam.
    EXPECT_EQ(msg.wParam, 3u);
    // After the quit message has been taken, the queue is empty and PeekMessageW returns 0.
    EXPECT_EQ(scene.window_classes.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove), 0);
    scene.window_classes.DestroyWindow(window);
}

// --- Input.

std::atomic<int> mouse_hook_calls{0};
// When set, the hook returns nonzero so that the event goes no further.
std::atomic<bool> swallow_mouse{false};
// Holds the thread that last ran the hook, so a test can compare it with the thread that installed
// it.
std::atomic<std::uint32_t> hook_thread{0};
std::mutex hooked_mutex;
// Copies of each MSLLHOOKSTRUCT the hook received, guarded by hooked_mutex because the hook runs
// on the app thread.
std::vector<platform::MsllHookStruct> hooked;

// Counts and records every call before deciding, so a swallowed event is still counted. Otherwise
// it passes the event on through CallNextHookEx.
platform::Lresult test_mouse_hook(int code, platform::Wparam wParam, platform::Lparam lParam) {
    ++mouse_hook_calls;
    hook_thread = sim::SimWindows::current_thread_id();
    {
        std::lock_guard lock(hooked_mutex);
        // The structure is copied out because lParam only points at it for the length of the call.
        hooked.push_back(*reinterpret_cast<platform::MsllHookStruct const*>(lParam));
    }
    if (swallow_mouse) {
        return 1;
    }
    return platform::input().CallNextHookEx(nullptr, code, wParam, lParam);
}

class SimInputTest : public SimWindowClassesTest {
  protected:
    SimInputTest() {
        // The hook's globals are reset here because they are shared by every test in this file.
        mouse_hook_calls = 0;
        swallow_mouse = false;
        std::lock_guard lock(hooked_mutex);
        hooked.clear();
        scene.display.set_displays(sim::default_displays());  // (-1920, 0)..(2560, 1440)
    }

    // Stopping in the destructor joins the app thread even when an assertion ended the test early;
    // otherwise a joinable std::thread would be destroyed.
    ~SimInputTest() override { stop_app(); }

    // A thread that installs the mouse hook, owns a window and pumps until told to stop (or, with
    // `pumping` false, does not pump at all).
    void start_app(bool pumping = true, platform::Rect rect = {100, 50, 300, 250}) {
        // The thread creates and shows the window and installs the low-level mouse hook itself, so
        // both the window and the hook belong to that thread.
        app = std::thread([this, pumping, rect] {
            app_thread = sim::SimWindows::current_thread_id();
            app_window = create(rect);
            scene.window_classes.ShowWindow(app_window, static_cast<int>(platform::sw_show));
            hook = scene.input.SetWindowsHookExW(platform::wh_mouse_ll, &test_mouse_hook, sim::own_module, 0);
            // ready is set only after the hook is installed, so start_app returns only once input
            // will reach the hook.
            ready = true;
            while (!stop) {
                if (pumping) {
                    pump();
                }
                std::this_thread::sleep_for(1ms);
            }
            // The hook is removed and the window destroyed on the thread that owns them, after the
            // loop has ended.
            scene.input.UnhookWindowsHookEx(hook);
            scene.window_classes.DestroyWindow(app_window);
        });
        EXPECT_TRUE(scene.input.wait_until([&] { return ready.load(); }));
    }

    void stop_app() {
        // Setting stop is enough to end the app thread's loop, which checks it every millisecond
        // whether or not it pumps.
        stop = true;
        // The join is guarded because stop_app runs from the destructor too, and a test may
        // already have called it or never started the thread.
        if (app.joinable()) {
            app.join();
        }
    }

    std::thread app;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> app_thread{0};
    platform::Hwnd app_window = nullptr;
    platform::Hhook hook = nullptr;
};

TEST_F(SimInputTest, VirtualScreenMetricsFollowTheTopology) {
    auto& in = scene.input;
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_xvirtualscreen), -1920);
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_yvirtualscreen), 0);
    // The width spans both displays: 2560 - (-1920) = 4480.
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cxvirtualscreen), 4480);
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cyvirtualscreen), 1440);
    // sm_cxscreen gives only the primary display's width, not the virtual screen's.
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cxscreen), 2560);
    sim::SimDisplay added = sim::physical_display(7, 2560, -200, 1000, 800);
    scene.display.add_display(added);
    // The added display reaches y = -200, so the top edge moves up. The width becomes 2560 + 1000
    // + 1920 = 5480, and the height becomes 1440 + 200 = 1640.
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_yvirtualscreen), -200);
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cxvirtualscreen), 5480);
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cyvirtualscreen), 1640);
    scene.display.remove_display(added.monitor_device_path);
    // Removing the display by its monitor device path returns the metrics to the default topology.
    EXPECT_EQ(in.GetSystemMetrics(platform::sm_cxvirtualscreen), 4480);
    platform::Rect clip{};
    ASSERT_TRUE(in.GetClipCursor(&clip));
    EXPECT_EQ(clip, (platform::Rect{-1920, 0, 2560, 1440}));  // no clip: the whole virtual screen
}

TEST_F(SimInputTest, HooksRunOnTheInstallingThreadAndTheWindowUnderTheCursorGetsTheClick) {
    start_app();
    ASSERT_TRUE(scene.input.SetCursorPos(150, 80));
    // The move starts from (150, 80) and ends at (170, 90). The button press that follows happens
    // at that new position.
    scene.input.physical_move(20, 10);
    scene.input.physical_button(MouseButton::left, true);
    ASSERT_TRUE(scene.input.wait_delivered());
    // Two hook calls, one for the move and one for the button press, both made on the app thread
    // that installed the hook.
    EXPECT_EQ(mouse_hook_calls.load(), 2);
    EXPECT_EQ(hook_thread.load(), app_thread.load());
    EXPECT_EQ(scene.input.cursor(), (platform::Point{170, 90}));
    {
        std::lock_guard lock(hooked_mutex);
        ASSERT_EQ(hooked.size(), 2u);
        EXPECT_EQ(hooked[0].pt, (platform::Point{170, 90}));
        // Flags are 0 for physical input; injected input is marked with llmhf_injected instead.
        EXPECT_EQ(hooked[0].flags, 0u);
    }
    auto const messages = scene.input.window_messages();
    ASSERT_EQ(messages.size(), 2u);
    // The first window message comes from the move, and the second from the button press.
    EXPECT_EQ(messages[1].window, app_window);
    EXPECT_EQ(messages[1].message, platform::wm_lbuttondown);
    // The window's top-left corner is (100, 50), so the screen point (170, 90) is (70, 40) in
    // client coordinates. lParam packs y in the high word and x in the low word: (40 << 16) | 70.
    EXPECT_EQ(messages[1].lParam, (40 << 16) | 70);  // client coordinates
    // The click is queued for the app thread, so this waits until that thread's pump has
    // dispatched it to the procedure.
    EXPECT_TRUE(scene.input.wait_until([&] {
        std::lock_guard lock(seen_mutex);
        return std::any_of(seen.begin(), seen.end(), [&](Seen const& s) {
            return s.window == app_window && s.message == platform::wm_lbuttondown &&
                   s.lParam == ((40 << 16) | 70);
        });
    }));
}

TEST_F(SimInputTest, ASwallowedEventStillGivesRawInputButMovesNothing) {
    start_app();
    // ridev_inputsink sends raw input to app_window even when it is not in the foreground; it
    // needs a target window.
    platform::RawInputDevice device{1, 2, platform::ridev_inputsink, app_window};
    ASSERT_TRUE(scene.input.RegisterRawInputDevices(&device, 1, sizeof device));
    ASSERT_TRUE(scene.input.SetCursorPos(150, 80));
    swallow_mouse = true;
    scene.input.physical_move(-7, 3);
    ASSERT_TRUE(scene.input.wait_delivered());
    // The swallowed move leaves the cursor and the window messages unchanged, yet a WM_INPUT still
    // reaches the window.
    EXPECT_EQ(scene.input.cursor(), (platform::Point{150, 80}));
    EXPECT_TRUE(scene.input.window_messages().empty());
    platform::Lparam raw_handle = 0;
    ASSERT_TRUE(scene.input.wait_until([&] {
        std::lock_guard lock(seen_mutex);
        for (Seen const& s : seen) {
            if (s.message == platform::wm_input) {
                // The lParam of WM_INPUT is the raw-input handle that GetRawInputData reads.
                raw_handle = s.lParam;
                return true;
            }
        }
        return false;
    }));
    platform::RawInputMouse raw{};
    std::uint32_t size = sizeof raw;
    EXPECT_EQ(scene.input.GetRawInputData(reinterpret_cast<platform::Hrawinput>(raw_handle),
                                          platform::rid_input, &raw, &size, sizeof(platform::RawInputHeader)),
              48u);
    EXPECT_EQ(raw.header.dwType, platform::rim_typemouse);
    EXPECT_EQ(raw.header.hDevice, sim::physical_mouse_device);
    // A physical move is reported as relative, with the physical device handle and the deltas as
    // given.
    EXPECT_EQ(raw.mouse.usFlags, platform::mouse_move_relative);
    EXPECT_EQ(raw.mouse.lLastX, -7);
    EXPECT_EQ(raw.mouse.lLastY, 3);
    // A buffer one byte smaller than the record makes the call fail and return (UINT)-1.
    std::uint32_t small = 47;
    EXPECT_EQ(
        scene.input.GetRawInputData(reinterpret_cast<platform::Hrawinput>(raw_handle), platform::rid_input,
                                    &raw, &small, sizeof(platform::RawInputHeader)),
        static_cast<std::uint32_t>(-1));
}

TEST_F(SimInputTest, AHookWhoseThreadDoesNotPumpIsSkippedAfterTheTimeOut) {
    // The timeout is shortened so the test only waits 30 ms for a hook whose thread never pumps.
    scene.input.set_hook_timeout(30ms);
    start_app(false);
    ASSERT_TRUE(scene.input.SetCursorPos(0, 0));
    swallow_mouse = true;  // would swallow, if it ran
    auto const before = std::chrono::steady_clock::now();
    scene.input.physical_move(5, 5);
    ASSERT_TRUE(scene.input.wait_delivered());
    // Delivery waited at least the full timeout before skipping the hook.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_EQ(mouse_hook_calls.load(), 0);
    // The skipped hook could not swallow the move, so the cursor moves from (0, 0) by (5, 5).
    EXPECT_EQ(scene.input.cursor(), (platform::Point{5, 5}));
}

TEST_F(SimInputTest, CursorStaysInsideTheClip) {
    platform::Rect const clip{-1920, 100, 0, 1000};
    ASSERT_TRUE(scene.input.ClipCursor(&clip));
    // Right and bottom are exclusive, so the largest point inside the clip is (-1, 999). Setting
    // the clip pulls the cursor inside at once.
    EXPECT_EQ(scene.input.cursor(), (platform::Point{-1, 100}));  // moved inside at once
    // A huge relative move and an absolute point outside the clip are both clamped. (-1, 100) plus
    // (5000, -5000) stays at (-1, 100), and (2000, 1200) becomes (-1, 999).
    scene.input.physical_move(5000, -5000);
    scene.input.physical_absolute(2000, 1200);  // a pen outside the clip
    ASSERT_TRUE(scene.input.wait_delivered());
    auto const events = scene.input.mouse_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].cursor, (platform::Point{-1, 100}));
    EXPECT_EQ(events[1].cursor, (platform::Point{-1, 999}));
    // SetCursorPos is clamped too: (-5000, 5000) lands on the clip's lower-left corner, (-1920,
    // 999).
    ASSERT_TRUE(scene.input.SetCursorPos(-5000, 5000));
    EXPECT_EQ(scene.input.cursor(), (platform::Point{-1920, 999}));
    // A null rectangle removes the clip, so (2559, 0) on the right display is accepted as given.
    ASSERT_TRUE(scene.input.ClipCursor(nullptr));
    ASSERT_TRUE(scene.input.SetCursorPos(2559, 0));
    EXPECT_EQ(scene.input.cursor(), (platform::Point{2559, 0}));
}

TEST_F(SimInputTest, InjectedInputIsFlaggedCarriesItsTagAndGivesADevicelessRawRecord) {
    start_app();
    platform::RawInputDevice device{1, 2, platform::ridev_inputsink, app_window};
    ASSERT_TRUE(scene.input.RegisterRawInputDevices(&device, 1, sizeof device));
    platform::Input input{};
    input.type = platform::input_mouse;
    // (0, 720) on the virtual screen (-1920, 0)..(2560, 1440): 1920 * 65535 / 4479 and 720 * 65535 / 1439.
    input.mi.dx = 28092;
    input.mi.dy = 32789;
    input.mi.dwFlags =
        platform::mouseeventf_move | platform::mouseeventf_absolute | platform::mouseeventf_virtualdesk;
    // dwExtraInfo is passed through unchanged to the hook's structure and to the raw record.
    input.mi.dwExtraInfo = 0x1234567;
    ASSERT_EQ(scene.input.SendInput(1, &input, sizeof input), 1u);
    // The second event reuses the same coordinates and only changes the flags, so the right button
    // goes down without moving the cursor.
    input.mi.dwFlags =
        platform::mouseeventf_rightdown | platform::mouseeventf_absolute | platform::mouseeventf_virtualdesk;
    ASSERT_EQ(scene.input.SendInput(1, &input, sizeof input), 1u);
    ASSERT_TRUE(scene.input.wait_delivered());
    EXPECT_EQ(scene.input.cursor(), (platform::Point{0, 720}));
    {
        std::lock_guard lock(hooked_mutex);
        ASSERT_EQ(hooked.size(), 2u);
        for (auto const& h : hooked) {
            // Each injected event carries the injected flag in the hook's structure.
            EXPECT_EQ(h.flags & platform::llmhf_injected, platform::llmhf_injected);
            EXPECT_EQ(h.dwExtraInfo, 0x1234567u);
        }
    }
    // The right button stays down after the injected press, so the high bit of its async key state
    // is set.
    EXPECT_EQ(scene.input.GetAsyncKeyState(platform::vk_rbutton), static_cast<std::int16_t>(0x8000));
    std::vector<platform::Lparam> handles;
    ASSERT_TRUE(scene.input.wait_until([&] {
        std::lock_guard lock(seen_mutex);
        handles.clear();
        for (Seen const& s : seen) {
            if (s.message == platform::wm_input) {
                handles.push_back(s.lParam);
            }
        }
        return handles.size() == 2;
    }));
    platform::RawInputMouse raw{};
    std::uint32_t size = sizeof raw;
    ASSERT_EQ(scene.input.GetRawInputData(reinterpret_cast<platform::Hrawinput>(handles[0]),
                                          platform::rid_input, &raw, &size, sizeof(platform::RawInputHeader)),
              48u);
    // Injected input has no device, so the raw record's hDevice is null and its flags say absolute
    // on the virtual desktop.
    EXPECT_EQ(raw.header.hDevice, nullptr);
    EXPECT_EQ(raw.mouse.usFlags, platform::mouse_move_absolute | platform::mouse_virtual_desktop);
    EXPECT_EQ(raw.mouse.lLastX, 28092);
    EXPECT_EQ(raw.mouse.ulExtraInformation, 0x1234567u);

    // Rejected, as UIPI does: nothing is inserted.
    scene.faults.fail(Call::SendInput, platform::error_code::access_denied, 1);
    EXPECT_EQ(scene.input.SendInput(1, &input, sizeof input), 0u);
    EXPECT_EQ(sim::last_error(), platform::error_code::access_denied);
    // The two events from before are still the only injected ones.
    EXPECT_EQ(scene.input.injected_mouse().size(), 2u);
    // A size argument that does not match the INPUT structure is refused, and nothing is inserted.
    EXPECT_EQ(scene.input.SendInput(1, &input, 39), 0u);
}

TEST_F(SimInputTest, KeysPassTheHooksAndSetTheKeyState) {
    scene.input.physical_key(platform::vk_lshift, true);
    scene.input.physical_key(0x53, true);
    ASSERT_TRUE(scene.input.wait_delivered());
    EXPECT_EQ(scene.input.GetAsyncKeyState(platform::vk_lshift), static_cast<std::int16_t>(0x8000));
    // The side-independent shift key counts as down while either shift key is held, and the right
    // shift stays up.
    EXPECT_EQ(scene.input.GetAsyncKeyState(platform::vk_shift), static_cast<std::int16_t>(0x8000));
    EXPECT_EQ(scene.input.GetAsyncKeyState(platform::vk_rshift), 0);
    scene.input.physical_key(platform::vk_lshift, false);
    ASSERT_TRUE(scene.input.wait_delivered());
    EXPECT_EQ(scene.input.GetAsyncKeyState(platform::vk_shift), 0);
    // Three key events were recorded: two key presses and the release of left shift.
    EXPECT_EQ(scene.input.key_events().size(), 3u);
}

TEST_F(SimInputTest, HookAndRawRegistrationRules) {
    auto& in = scene.input;
    // A nonzero thread id is refused for a low-level hook, which can only be installed for all
    // threads.
    EXPECT_EQ(in.SetWindowsHookExW(platform::wh_mouse_ll, &test_mouse_hook, sim::own_module, 5), nullptr);
    EXPECT_EQ(sim::last_error(), sim::error::global_only_hook);
    // Any procedure can be registered as a low-level keyboard hook, since the signature is the
    // same as the mouse hook's.
    platform::Hhook const h =
        in.SetWindowsHookExW(platform::wh_keyboard_ll, &test_mouse_hook, sim::own_module, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.hook_count(platform::wh_keyboard_ll), 1u);
    EXPECT_EQ(in.UnhookWindowsHookEx(h), 1);
    // A handle that has already been released cannot be released again; the second call fails with
    // invalid_hook_handle.
    EXPECT_EQ(in.UnhookWindowsHookEx(h), 0);
    EXPECT_EQ(sim::last_error(), sim::error::invalid_hook_handle);

    platform::RawInputDevice remove{1, 2, platform::ridev_remove, nullptr};
    // Removing a registration that was never made fails.
    EXPECT_EQ(in.RegisterRawInputDevices(&remove, 1, sizeof remove), 0);  // nothing registered
    platform::RawInputDevice sink_without_window{1, 2, platform::ridev_inputsink, nullptr};
    // ridev_inputsink without a target window fails with invalid_parameter.
    EXPECT_EQ(in.RegisterRawInputDevices(&sink_without_window, 1, sizeof sink_without_window), 0);
    EXPECT_EQ(sim::last_error(), platform::error_code::invalid_parameter);
}

}  // namespace
}  // namespace norv
