// Input of the simulated desktop: a physical mouse, keyboard and pen for tests, SendInput, low-level hooks,
// raw input, the cursor with its clip, the system metrics of the virtual screen and the key state.
//
// Every event, physical or injected, goes through the system's input thread of the scene, one after
// another, the way Windows sends it:
//  1. a raw-input record to the registered mouse sink (WM_INPUT posted to its window), also for an event
//     that a hook swallows later;
//  2. the low-level hooks, newest first, each called on its installing thread while that thread takes its
//     messages; a hook whose thread does not take them within the hook time-out is skipped; a hook that
//     returns non-zero swallows the event and ends the chain;
//  3. unless swallowed: the cursor moves (within the clip), the key state changes, and the top-level window
//     under the cursor gets its mouse message (client coordinates in lParam; screen coordinates for the
//     wheels), posted to its thread.
// Injected events carry LLMHF_INJECTED and their dwExtraInfo through the hooks; their raw-input record has no
// device handle, the flags of the injected coordinates (MOUSE_MOVE_ABSOLUTE, MOUSE_VIRTUAL_DESKTOP) and the
// dwExtraInfo in ulExtraInformation, as Windows gives them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/input.hpp"
#include "platform/sim/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/window_classes.hpp"
#include "platform/sim/windows.hpp"

namespace norv::sim {

namespace error {
inline constexpr std::uint32_t invalid_hook_handle = 1404;
inline constexpr std::uint32_t invalid_hook_filter = 1426;
inline constexpr std::uint32_t invalid_filter_proc = 1427;
inline constexpr std::uint32_t hook_needs_hmod = 1428;
inline constexpr std::uint32_t global_only_hook = 1429;
}  // namespace error

// RAWMOUSE.usButtonFlags.
namespace ri_mouse {
inline constexpr std::uint16_t left_down = 0x0001;
inline constexpr std::uint16_t left_up = 0x0002;
inline constexpr std::uint16_t right_down = 0x0004;
inline constexpr std::uint16_t right_up = 0x0008;
inline constexpr std::uint16_t middle_down = 0x0010;
inline constexpr std::uint16_t middle_up = 0x0020;
inline constexpr std::uint16_t button_4_down = 0x0040;
inline constexpr std::uint16_t button_4_up = 0x0080;
inline constexpr std::uint16_t button_5_down = 0x0100;
inline constexpr std::uint16_t button_5_up = 0x0200;
inline constexpr std::uint16_t wheel = 0x0400;
inline constexpr std::uint16_t hwheel = 0x0800;
}  // namespace ri_mouse

// The physical mouse's device handle in its raw-input records.
inline platform::Handle const physical_mouse_device = reinterpret_cast<platform::Handle>(0x0B01);
// The pen (absolute input) device.
inline platform::Handle const physical_pen_device = reinterpret_cast<platform::Handle>(0x0B02);

enum class MouseButton { left, right, middle, x1, x2, x3 };

// One mouse event as the system delivers it.
struct MouseEvent {
    std::uint32_t message = platform::wm_mousemove;  // the hook's wParam
    bool injected = false;
    bool absolute = false;  // the move gives a point, not a delta
    std::int32_t dx = 0;    // relative: the delta; absolute: the desktop point
    std::int32_t dy = 0;
    std::uint32_t mouseData = 0;  // MSLLHOOKSTRUCT.mouseData
    std::uintptr_t extra = 0;
    // The raw-input record of the event (before the hooks).
    platform::RawInputMouse raw{};
};

// What the hooks and the desktop made of an event.
struct DeliveredMouseEvent {
    MouseEvent event;
    bool swallowed = false;
    platform::Point cursor{};         // the cursor after the event
    platform::Hwnd window = nullptr;  // the window that got a message, if any
};

struct KeyEvent {
    std::uint32_t vk = 0;
    bool down = true;
    bool injected = false;
    std::uintptr_t extra = 0;
    bool swallowed = false;
};

// A mouse message the desktop sent to a window.
struct WindowMouseMessage {
    platform::Hwnd window;
    std::uint32_t message;
    platform::Wparam wParam;
    platform::Lparam lParam;
};

class SimInput final : public platform::InputFacility {
  public:
    // The longest a low-level hook may take before the system goes on without it.
    static constexpr std::chrono::milliseconds default_hook_timeout{1000};

    SimInput(Faults& faults, SimDisplayConfig& display, SimWindows& windows, SimWindowClasses& classes);
    ~SimInput() override;
    SimInput(SimInput const&) = delete;
    SimInput& operator=(SimInput const&) = delete;

    // --- The physical devices. Each call queues one event and returns; the input thread delivers it.
    void physical_move(std::int32_t dx, std::int32_t dy);
    void physical_button(MouseButton button, bool down);
    void physical_wheel(std::int16_t delta);
    void physical_hwheel(std::int16_t delta);
    void physical_key(std::uint32_t vk, bool down);
    // A pen or touch contact at a desktop point (absolute input).
    void physical_absolute(std::int32_t x, std::int32_t y);

    // Waits until every event queued so far has been delivered (injections that they cause included, when
    // they were queued before the last event finished). False when `timeout` passed first.
    bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `ready()` holds; checked after every delivered event and every call here.
    bool wait_until(std::function<bool()> const& ready,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void set_hook_timeout(std::chrono::milliseconds timeout);
    // No event is waiting or being delivered.
    bool idle() const;

    // --- What happened.
    std::vector<DeliveredMouseEvent> mouse_events() const;
    std::vector<KeyEvent> key_events() const;
    // Accepted SendInput mouse records, in order.
    std::vector<platform::MouseInput> injected_mouse() const;
    std::vector<WindowMouseMessage> window_messages() const;
    void clear_history();
    std::size_t hook_count(int idHook) const;
    std::optional<platform::RawInputDevice> raw_mouse_registration() const;
    platform::Point cursor() const;
    // The clip that is set, nullopt when none.
    std::optional<platform::Rect> clip() const;
    platform::Rect virtual_screen() const;

    // --- The facility.
    platform::Hhook SetWindowsHookExW(int idHook, platform::HookProc proc, platform::Hinstance module,
                                      std::uint32_t threadId) override;
    int UnhookWindowsHookEx(platform::Hhook hook) override;
    // The chain goes on by itself when a hook returns 0, so this gives 0.
    platform::Lresult CallNextHookEx(platform::Hhook hook, int code, platform::Wparam wParam,
                                     platform::Lparam lParam) override;
    // Only the mouse (usage page 1, usage 2) is modelled; the process has one registration for it.
    // Removing a registration that does not exist fails with ERROR_INVALID_PARAMETER.
    int RegisterRawInputDevices(platform::RawInputDevice const* devices, std::uint32_t count,
                                std::uint32_t size) override;
    std::uint32_t GetRawInputData(platform::Hrawinput rawInput, std::uint32_t command, void* data,
                                  std::uint32_t* size, std::uint32_t headerSize) override;
    // A fault planned for Call::SendInput rejects the call (0, last error set), as UIPI does.
    std::uint32_t SendInput(std::uint32_t count, platform::Input const* inputs, int size) override;
    int ClipCursor(platform::Rect const* rect) override;
    int GetClipCursor(platform::Rect* rect) override;
    int SetCursorPos(int x, int y) override;
    int GetCursorPos(platform::Point* point) override;
    // SM_CXSCREEN/SM_CYSCREEN: the primary display; the virtual-screen metrics: the bounding rectangle of
    // every display of the topology at the moment of the call; every other index gives 0.
    int GetSystemMetrics(int index) override;
    std::int16_t GetAsyncKeyState(int key) override;

  private:
    struct Hook {
        int id;
        platform::HookProc proc;
        std::uint32_t thread_id;
    };
    struct Queued {
        bool is_key = false;
        MouseEvent mouse;
        KeyEvent key;
    };

    void enqueue(Queued event);
    void enqueue_locked(Queued event);  // with mutex_ held
    // Records an accepted SendInput mouse record and queues its events, in one step.
    void enqueue_injected(platform::MouseInput const& input, std::vector<MouseEvent> const& events);
    void enqueue_wheel(std::uint32_t message, std::uint16_t raw_flag, std::int16_t delta);
    void run();
    void deliver_mouse(MouseEvent event);
    void deliver_key(KeyEvent event);
    // Calls the hooks of `id`, newest first; true when one swallowed the event.
    bool call_hooks(int id, platform::Wparam wParam, platform::Lparam lParam);
    platform::Point absolute_to_desktop(std::int32_t dx, std::int32_t dy, bool virtual_desk) const;
    platform::Point clamp_to_clip(std::int64_t x, std::int64_t y) const;  // with mutex_ held
    platform::Rect clip_rect() const;                                     // with mutex_ held
    platform::Rect primary_rect() const;
    void post_raw(platform::RawInputMouse const& record);
    std::uint32_t now_ms() const;

    Faults& faults_;
    SimDisplayConfig& display_;
    SimWindows& windows_;
    SimWindowClasses& classes_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    bool delivering_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::chrono::milliseconds hook_timeout_ = default_hook_timeout;
    std::map<std::uintptr_t, Hook> hooks_;  // by handle; higher handles are newer
    std::uintptr_t next_hook_ = 0x0A0010;
    std::optional<platform::RawInputDevice> raw_registration_;
    std::map<std::uintptr_t, platform::RawInputMouse> raw_records_;
    std::uintptr_t next_raw_ = 0x0C0010;
    platform::Point cursor_{0, 0};
    std::optional<platform::Rect> clip_;
    std::map<std::uint32_t, bool> keys_down_;
    std::vector<DeliveredMouseEvent> mouse_events_;
    std::vector<KeyEvent> key_events_;
    std::vector<platform::MouseInput> injected_;
    std::vector<WindowMouseMessage> window_messages_;
    std::chrono::steady_clock::time_point const start_ = std::chrono::steady_clock::now();
};

}  // namespace norv::sim
