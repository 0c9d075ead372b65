/*
 * Starts and stops one renderer thread per session. That thread creates a topmost popup mirror
 * window over the target display, starts the input mapper on it, and pumps its messages while a
 * draw worker thread draws frames into it. start_renderer blocks until the first frame is drawn or
 * fails. Results come back on two channels: the first-frame channel, which the draw worker or a
 * failing renderer thread writes, and the result channel, which stop_renderer reads. One shared
 * atomic stop flag is set by start_renderer on failure, by stop_renderer, or by WM_QUIT, and the
 * pump loop checks it. MirrorSetup undoes the window setup in reverse on every exit path,
 * including a throw.
 */
#include "renderer/renderer.hpp"

#include <stdexcept>

#include "input/input_mapper.hpp"
#include "input/mouse_capture.hpp"
#include "mapping/errors.hpp"
#include "platform/platform.hpp"

namespace norv {

namespace {

// Copies the display's left, top, right and bottom edges into a platform rectangle in the same
// order.
platform::Rect rect_of(ActiveDisplay const& display) {
    return {display.left, display.top, display.right, display.bottom};
}

// Display text of the calling thread's last error, so call it right after the failing call.
std::string last_error_text() {
    return HresultError::from_last_error().display();
}

// What run_mirror_window has set up, taken down in reverse when it returns, also when a fault of the draw
// worker's scope unwinds through it: the input mapper, the window (which may be gone already) and the class.
class MirrorSetup {
  public:
    // Must be built only after RegisterClassW has succeeded, because the destructor always
    // unregisters the class.
    explicit MirrorSetup(platform::Hinstance module) : module_(module) {}
    MirrorSetup(MirrorSetup const&) = delete;
    MirrorSetup& operator=(MirrorSetup const&) = delete;
    // Order matters: the mapper stops while the window still exists, and the window is destroyed
    // before its class is unregistered. Win32 refuses to unregister a class that still has
    // windows.
    ~MirrorSetup() {
        auto& classes = platform::window_classes();
        if (mapper_started_) {
            stop_input_mapper();
        }
        if (window_ != nullptr) {
            classes.DestroyWindow(window_);
        }
        classes.UnregisterClassW(mirror_class_name, module_);
    }

    void set_window(platform::Hwnd window) { window_ = window; }
    void set_mapper_started() { mapper_started_ = true; }

  private:
    platform::Hinstance module_;
    platform::Hwnd window_ = nullptr;
    bool mapper_started_ = false;
};

}  // namespace

RendererHandle::RendererHandle(Receiver<RendererResult> result, StopFlag flag, JoinHandle<void> join)
    : result_receiver(std::move(result)), stop_flag(std::move(flag)), thread(std::move(join)) {}

// The thread is exchanged out, so the moved-from handle holds no thread. Its destructor's
// stop_renderer then returns at once and never touches its moved-from, null stop flag.
RendererHandle::RendererHandle(RendererHandle&& other) noexcept
    : result_receiver(std::move(other.result_receiver)),
      stop_flag(std::move(other.stop_flag)),
      thread(std::exchange(other.thread, std::nullopt)) {}

RendererHandle::~RendererHandle() {
    dispose_renderer(*this);
}

std::expected<RendererHandle, std::string> start_renderer(ActiveDisplay target, ActiveDisplay source,
                                                          FrameChannelNames names) {
    // Shared by this function, the renderer thread, the pump and the draw worker. Each holds its
    // own shared_ptr, so the flag outlives whichever ends first.
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto [first_sender, first_receiver] = make_channel<DrawResult>(std::nullopt);
    auto [result_sender, result_receiver] = make_channel<RendererResult>(1);
    RendererLaunch launch{std::move(first_sender), std::move(result_sender), std::move(names), stop_flag,
                          rect_of(target),         rect_of(source)};
    JoinHandle<void> thread =
        spawn_thread([launch = std::move(launch)]() mutable { run_renderer_thread(std::move(launch)); });

    // Waits up to first_frame_timeout (10 s). A value arrives either from the draw worker after it
    // draws a frame, or from run_renderer_thread carrying an error.
    Received<DrawResult> first = first_receiver.recv_for(first_frame_timeout);
    // After this, nothing reads the first-frame channel.
    first_receiver.release();
    // Success needs both a received value and a DrawResult that holds no error.
    if (first.status == RecvStatus::value && *first.value) {
        return RendererHandle(std::move(result_receiver), std::move(stop_flag), std::move(thread));
    }
    stop_flag->store(true);
    // The thread sent an error, so it is finishing: it is joined with no time limit and its error
    // text is returned.
    if (first.status == RecvStatus::value) {
        (void)thread.join();
        return std::unexpected(std::move(first.value->error()));
    }
    (void)result_receiver.recv_for(renderer_stop_timeout);
    thread.give_up();
    return std::unexpected(std::string(no_first_frame_text));
}

// Idempotent: the thread is taken out of the handle before waiting, so any later call takes the
// first branch and reports success, even after a failed stop.
RendererResult stop_renderer(RendererHandle& handle) {
    if (!handle.thread) {
        return {};
    }
    JoinHandle<void> thread = std::move(*handle.thread);
    handle.thread.reset();
    handle.stop_flag->store(true);
    Received<RendererResult> received = handle.result_receiver.recv_for(renderer_stop_timeout);
    // No result within 2 s: the thread is given up rather than joined, and not_stopped_text is
    // returned.
    if (received.status != RecvStatus::value) {
        thread.give_up();
        return std::unexpected(std::string(not_stopped_text));
    }
    // A false join means the thread ended by a fault, which outranks whatever result it sent.
    if (!thread.join()) {
        return std::unexpected(std::string(renderer_panicked_text));
    }
    return std::move(*received.value);
}

// Runs from the destructor, so every path of stop_renderer must return. On a timeout it gives the
// thread up instead of blocking.
void dispose_renderer(RendererHandle& handle) {
    (void)stop_renderer(handle);
    handle.result_receiver.release();
    handle.stop_flag.reset();
    handle.thread.reset();
}

// A setup failure is also sent on the first-frame channel, so start_renderer sees the error
// instead of waiting out its 10 s. The result channel gets it either way for stop_renderer.
void run_renderer_thread(RendererLaunch launch) {
    RendererResult result = run_mirror_window(launch.target_rect, launch.source_rect, std::move(launch.names),
                                              launch.stop_flag, launch.first_frame_sender);
    if (!result) {
        launch.first_frame_sender.send(std::unexpected(result.error()));
    }
    launch.result_sender.send(std::move(result));
}

RendererResult run_mirror_window(platform::Rect target_rect, platform::Rect source_rect,
                                 FrameChannelNames names, StopFlag stop_flag,
                                 Sender<DrawResult> first_frame) {
    auto& classes = platform::window_classes();
    // Passing null yields the handle of the running executable, which owns the window class.
    platform::Hinstance const module = classes.GetModuleHandleW(nullptr);
    if (module == nullptr) {
        return std::unexpected("GetModuleHandleW failed: " + last_error_text());
    }
    platform::WndClassW wndclass{};
    wndclass.style = mirror_class_style;
    wndclass.lpfnWndProc = &mirror_window_proc;
    wndclass.hInstance = module;
    wndclass.lpszClassName = mirror_class_name;
    if (classes.RegisterClassW(&wndclass) == 0) {
        return std::unexpected(std::string("RegisterClassW failed"));
    }
    // From here on, every return, and any exception out of the pump, runs the setup's destructor
    // on this same thread.
    MirrorSetup setup(module);
    // Example: a target from left 1920 to right 3840 gives width 1920. The window covers exactly
    // the target rectangle.
    std::int32_t const width = target_rect.right - target_rect.left;
    std::int32_t const height = target_rect.bottom - target_rect.top;
    platform::Hwnd const window =
        classes.CreateWindowExW(mirror_ex_style, mirror_class_name, u"NORV", mirror_style, target_rect.left,
                                target_rect.top, width, height, nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        return std::unexpected("CreateWindowExW failed: " + last_error_text());
    }
    // Recorded only after creation, so the destructor destroys only a window that exists.
    setup.set_window(window);
    classes.ShowWindow(window, platform::sw_show);
    if (auto started = start_input_mapper(window, target_rect, source_rect, module); !started) {
        return std::unexpected(std::move(started.error()));
    }
    // Set only after the mapper started, so a failed start is not stopped again.
    setup.set_mapper_started();
    return pump_mirror_window(std::move(names), window, width, height, std::move(stop_flag),
                              std::move(first_frame));
}

// Input messages go first to the mirror input handler. WM_CLOSE destroys the window, and
// WM_DESTROY posts the WM_QUIT that the pump turns into the stop flag.
platform::Lresult mirror_window_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                     platform::Lparam lParam) noexcept {
    if (handle_mirror_input_message(message, lParam)) {
        return 0;
    }
    auto& classes = platform::window_classes();
    switch (message) {
        case platform::wm_destroy:
            classes.PostQuitMessage(0);
            return 0;
        case platform::wm_close:
            classes.DestroyWindow(window);
            return 0;
        default:
            return classes.DefWindowProcW(window, message, wParam, lParam);
    }
}

RendererResult pump_mirror_window(FrameChannelNames names, platform::Hwnd window, std::int32_t width,
                                  std::int32_t height, StopFlag stop_flag, Sender<DrawResult> first_frame) {
    // Capacity 1: the worker sends a single final DrawResult. The worker captures its own copy of
    // the stop flag pointer, so the atomic it reads by reference stays alive.
    auto [worker_sender, worker_receiver] = make_channel<DrawResult>(1);
    JoinHandle<void> worker =
        spawn_thread([window, width, height, names = std::move(names), stop_flag,
                      first = std::move(first_frame), sender = std::move(worker_sender)]() mutable {
            run_draw_worker(window, width, height, std::move(names), *stop_flag, std::move(first),
                            std::move(sender));
        });

    auto& classes = platform::window_classes();
    auto& clock = platform::clock();
    std::optional<RendererResult> result;
    // Cleared when the worker's channel closed without a value; the worker is then joined only
    // after its receiver is released.
    bool join_worker = true;
    while (!result) {
        // The worker has finished on its own, with success or an error; its result ends the loop.
        if (Received<DrawResult> got = worker_receiver.try_recv(); got.status == RecvStatus::value) {
            result = std::move(*got.value);
            break;
        }
        if (stop_flag->load()) {
            // Blocks with no time limit until the worker, which reads the same flag, sends its
            // result or drops its sender.
            Received<DrawResult> got = worker_receiver.recv();
            if (got.status == RecvStatus::value) {
                result = std::move(*got.value);
            } else {
                result = std::unexpected(std::string(worker_silent_text));
                join_worker = false;
            }
            break;
        }
        platform::Msg msg{};
        bool quit = false;
        // Drains every pending message for this thread before the idle sleep. WM_QUIT sets the
        // stop flag, and `continue` goes back to the collecting branch above.
        while (classes.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove) != 0) {
            if (msg.message == platform::wm_quit) {
                stop_flag->store(true);
                quit = true;
                break;
            }
            classes.TranslateMessage(&msg);
            classes.DispatchMessageW(&msg);
        }
        if (quit) {
            continue;
        }
        // Runs once per loop round after the queue is drained, then the thread sleeps 1 ms so an
        // idle pump does not spin.
        flush_pending_move();
        clock.Sleep(pump_idle_sleep_ms);
    }
    // A faulted worker replaces any result it sent with worker_panicked_text.
    if (join_worker && !worker.join()) {
        result = std::unexpected(std::string(worker_panicked_text));
    }
    worker_receiver.release();
    if (worker.joinable() && !worker.join()) {
        // The scope's thread ended by a fault that nobody collected: so does this one.
        throw std::runtime_error("a scoped thread panicked");
    }
    return std::move(*result);
}

}  // namespace norv
