// Window classes, window procedures and message queues of the simulated desktop. Classes belong to the
// process (this one); a window made by CreateWindowExW is a record of the window table owned by the calling
// thread, and its procedure runs on that thread only. Every thread has its own queue: posted messages wait
// for that thread's PeekMessageW, and calls that the system makes on a thread (low-level hooks, messages
// sent from another thread) run inside its PeekMessageW, before any posted message, as on Windows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/faults.hpp"
#include "platform/sim/windows.hpp"
#include "platform/window_classes.hpp"

namespace norv::sim {

namespace error {
inline constexpr std::uint32_t invalid_window_handle = 1400;
inline constexpr std::uint32_t cannot_find_wnd_class = 1407;
inline constexpr std::uint32_t class_already_exists = 1410;
inline constexpr std::uint32_t class_does_not_exist = 1411;
inline constexpr std::uint32_t class_has_windows = 1412;
inline constexpr std::uint32_t mod_not_found = 126;
}  // namespace error

// The handle of the program's own module.
inline platform::Hinstance const own_module = reinterpret_cast<platform::Hinstance>(0x140000000);

class SimWindowClasses final : public platform::WindowClasses {
  public:
    SimWindowClasses(Faults& faults, SimWindows& windows);
    ~SimWindowClasses() override;
    SimWindowClasses(SimWindowClasses const&) = delete;
    SimWindowClasses& operator=(SimWindowClasses const&) = delete;

    // Only the program's own module (a null name) is known.
    platform::Hinstance GetModuleHandleW(char16_t const* moduleName) override;
    // Class names compare ignoring ASCII case, per module.
    platform::Atom RegisterClassW(platform::WndClassW const* wndClass) override;
    int UnregisterClassW(char16_t const* className, platform::Hinstance instance) override;
    // A top-level window of the calling thread (parents, menus and WM_CREATE's CREATESTRUCT are not
    // modelled: WM_CREATE is sent with lParam 0, and -1 from it destroys the window again).
    platform::Hwnd CreateWindowExW(std::uint32_t exStyle, char16_t const* className,
                                   char16_t const* windowName, std::uint32_t style, int x, int y, int width,
                                   int height, platform::Hwnd parent, void* menu,
                                   platform::Hinstance instance, void* param) override;
    // SW_HIDE hides, every other command shows.
    int ShowWindow(platform::Hwnd window, int showCmd) override;
    // Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise). WM_DESTROY is sent at
    // once; the window's posted messages are dropped with it.
    int DestroyWindow(platform::Hwnd window) override;
    // WM_CLOSE destroys the window; everything else gives 0.
    platform::Lresult DefWindowProcW(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                     platform::Lparam lParam) override;
    int PeekMessageW(platform::Msg* msg, platform::Hwnd window, std::uint32_t filterMin,
                     std::uint32_t filterMax, std::uint32_t removeMsg) override;
    int TranslateMessage(platform::Msg const* msg) override;
    platform::Lresult DispatchMessageW(platform::Msg const* msg) override;
    // A null window posts a message of the calling thread.
    int PostMessageW(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                     platform::Lparam lParam) override;
    void PostQuitMessage(int exitCode) override;

    // --- The system's side, for the input model and for tests.

    // Runs `call` on thread `thread_id` inside its next PeekMessageW and gives its result; nullopt when the
    // thread has not run it within `timeout` (it is then dropped), or when `give_up()` becomes true while
    // waiting (checked whenever wake_callers() is called). On the thread itself the call runs at once.
    std::optional<platform::Lresult> call_on_thread(std::uint32_t thread_id,
                                                    std::function<platform::Lresult()> call,
                                                    std::chrono::nanoseconds timeout,
                                                    std::function<bool()> const& give_up = {});
    void wake_callers();
    // PostMessageW as the system posts (no planned fault applies); false for a window not made here.
    bool post_from_system(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                          platform::Lparam lParam);

    // SendMessageW: calls the window's procedure on its own thread and waits up to `timeout` for the result.
    std::optional<platform::Lresult> send_message(
        platform::Hwnd window, std::uint32_t message, platform::Wparam wParam, platform::Lparam lParam,
        std::chrono::nanoseconds timeout = std::chrono::seconds(10));

    // Whether the window was made by CreateWindowExW here (and still exists); its owner thread.
    std::optional<std::uint32_t> window_thread(platform::Hwnd window) const;
    // Posted messages waiting for a thread.
    std::size_t queued_messages(std::uint32_t thread_id) const;
    // Sent messages and other calls of the system waiting for a thread (not yet taken by its PeekMessageW).
    std::size_t pending_calls(std::uint32_t thread_id) const;
    // Called on the destroying thread when DestroyWindow is about to destroy a window, before WM_DESTROY (so
    // its pixels are still there), with the window and its class name.
    void set_destroy_observer(std::function<void(platform::Hwnd, std::u16string const&)> observer);
    // Registered classes of the process.
    std::size_t class_count() const;
    bool class_registered(std::u16string const& name) const;
    // The class description as registered (its name pointer is the caller's and may be gone).
    std::optional<platform::WndClassW> registered_class(std::u16string const& name) const;
    // The thread's queue is forgotten when the thread ends.

  private:
    struct Class {
        std::u16string name;
        platform::WndClassW wndclass;
        platform::Atom atom;
    };
    struct Window {
        platform::WndProc proc;
        std::uint32_t thread_id;
        std::u16string class_name;
        platform::Hinstance instance;
    };
    struct PendingCall {
        std::function<platform::Lresult()> call;
        std::optional<platform::Lresult> result;
        bool taken = false;
        bool dropped = false;
    };

  public:
    // Shared with the threads' exit hooks, which forget the thread's queue.
    struct Queues {
        struct Queue {
            std::deque<platform::Msg> posted;
            std::deque<std::shared_ptr<PendingCall>> calls;
            bool quit = false;
            int quit_code = 0;
        };
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint32_t, Queue> queues;
    };

  private:
    Queues::Queue& queue_of(std::uint32_t thread_id);  // with queues_->mutex held
    void watch_current_thread();
    std::optional<Window> find_window(platform::Hwnd window) const;
    std::vector<Class>::iterator find_class(std::u16string const& name, platform::Hinstance instance);

    Faults& faults_;
    SimWindows& windows_;
    mutable std::mutex mutex_;  // classes_ and windows_of_
    std::vector<Class> classes_;
    std::map<platform::Hwnd, Window> windows_of_;
    platform::Atom next_atom_ = 0xC000;
    std::function<void(platform::Hwnd, std::u16string const&)> destroy_observer_;  // guarded by mutex_
    std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

}  // namespace norv::sim
