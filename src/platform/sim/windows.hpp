// The window table and window manager of the simulated desktop: every top-level window of every simulated
// process, with its owner process and thread, class, title, styles, outer rectangle (desktop coordinates),
// visibility, owner window and z-order, its show state and restored (normal) rectangle, and a client area
// whose pixels GDI draws into and a test can read. The client area of a window is its whole outer rectangle
// (the windows here have no frame of their own); its pixels are made when they are first asked for.
//
// The window manager follows Windows:
// - the monitors are the active displays of the display configuration; the primary one stands at (0, 0);
//   its work area leaves out the taskbar;
// - a maximized window fills the work area of the monitor of its normal rectangle; a minimized one stands
//   at (-32000, -32000), 160 x 28, and keeps its normal rectangle, by which it also counts for its monitor;
// - the placement's rectangles are in workspace coordinates: relative to the corner of the work area of the
//   window's monitor (the one its normal rectangle is on), so they differ from desktop coordinates where a
//   taskbar stands at the top or left of that monitor; those of tool windows are desktop coordinates;
// - a call on a window of another thread is handled by that thread: SetWindowPos with SWP_ASYNCWINDOWPOS,
//   ShowWindowAsync and SetWindowPlacement with WPF_ASYNCWINDOWPLACEMENT are posted to it and return at
//   once; SetWindowPos without that flag, SetWindowPlacement without it and SendMessageTimeoutW are sent to
//   it and block the caller (sleeping on the scene's clock) until the thread has handled them, without
//   limit while the thread is hung (SendMessageTimeoutW up to its time-out). The thread handles a request
//   once its delay (see set_thread_delay) has passed since the request was made, and nothing while it is
//   hung; whenever it handles requests it handles all that are due, the sent ones first, each kind in
//   the order in which they were made. Calls on windows of the calling thread take effect at once;
// - a snapped (arranged) window stands at its snapped rectangle while its placement keeps the rectangle
//   from before the snap (IsWindowArranged, GetWindowPlacement gives SW_SHOWNORMAL); SetWindowPos,
//   SetWindowPlacement, a restore or a maximize ends the arrangement; a snapped window minimized and
//   restored is snapped again;
// - SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, SW_SHOW and SW_RESTORE (by ShowWindowAsync or a
//   placement) activate the window; the activation is recorded (see activations) and the foreground stays
//   with the window the user works with (the foreground lock);
// - when a monitor leaves, its windows move onto the primary monitor at the same offset from its corner,
//   pushed inside its work area; maximized ones fill the primary work area;
// - each monitor has a DPI (96 unless set_monitor_dpi says otherwise) and each window the DPI it is scaled
//   for. When a normal window comes to stand on a monitor of another DPI (a move, placement or show command
//   handled by its thread, or the system's relocation from a monitor that left), its program resizes it to
//   the rectangle of WM_DPICHANGED: the same top-left corner, the width and height scaled by the new DPI
//   over the old one (rounded as MulDiv does), so that it keeps its size as the user sees it. A maximized
//   window takes the new DPI without a change to its normal rectangle; a minimized one keeps its DPI. A
//   user's drag ends where the user let go, at the DPI of the monitor there;
// - one window at most has the foreground: the one that SetForegroundWindow or the user (user_activate) made
//   so, until it is destroyed; SetForegroundWindow also raises it to the top of its band;
// - message-only windows (under HWND_MESSAGE) belong to a process and thread like top-level windows, but
//   stand in no z-order, on no monitor, and only FindWindowExW under HWND_MESSAGE lists them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/types.hpp"
#include "platform/windows.hpp"

namespace norv::sim {

// The client area of a window: 32-bit pixels, top row first, each as the little-endian word of its blue,
// green, red and unused bytes (0x00RRGGBB; the unused byte is always 0).
struct WindowSurface {
    WindowSurface(std::int32_t w, std::int32_t h, std::uint32_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

    std::int32_t const width;
    std::int32_t const height;
    std::mutex mutex;
    std::vector<std::uint32_t> pixels;  // guarded by mutex
    std::atomic<bool> alive{true};      // false once the window is destroyed
};

struct WindowSize {
    std::int32_t width;
    std::int32_t height;
};

enum class ShowState { normal, minimized, maximized };

// What a new top-level window is made of.
struct NewWindow {
    std::u16string class_name;
    std::u16string title;
    std::uint32_t style = 0;     // WS_VISIBLE makes it visible at once
    std::uint32_t ex_style = 0;  // WS_EX_TOPMOST puts it in the top-most band
    platform::Rect rect{};  // outer (for a maximized or minimized window: normal) rectangle; may be empty
    ShowState show = ShowState::normal;
    platform::Hwnd owner = nullptr;
    std::uint32_t process_id = 0;  // 0: the calling process
    std::uint32_t thread_id = 0;   // 0: the calling thread
    std::uint32_t cloaked = 0;     // the DWMWA_CLOAKED value
    std::uint32_t fill = 0;        // the client area's first colour
};

// A window as the table holds it.
struct SimWindow {
    platform::Hwnd hwnd = nullptr;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::u16string class_name;
    std::u16string title;
    std::uint32_t style = 0;  // WS_MINIMIZE and WS_MAXIMIZE follow `show`
    std::uint32_t ex_style = 0;
    platform::Rect rect{};         // the outer rectangle
    platform::Rect normal_rect{};  // the restored rectangle, desktop coordinates
    ShowState show = ShowState::normal;
    bool restore_to_maximized = false;  // minimized from the maximized state
    platform::Point min_position{-1, -1};
    platform::Point max_position{-1, -1};
    platform::Hwnd owner = nullptr;
    std::uint32_t cloaked = 0;
    std::uint32_t corner_preference = 0;   // the DWMWA_WINDOW_CORNER_PREFERENCE value
    bool refuses_moves = false;            // keeps its position and size whatever SetWindowPos asks
    platform::Point landing_offset{0, 0};  // a move lands this far from where it was asked to
    // The snapped rectangle while the window is arranged (kept while it is minimized from that state).
    std::optional<platform::Rect> arranged_rect;
    std::uint32_t dpi = 96;  // the DPI its program has scaled it for

    bool visible() const { return (style & platform::ws_visible) != 0; }
    bool topmost() const { return (ex_style & platform::ws_ex_topmost) != 0; }
};

// A monitor of the simulated desktop.
struct SimMonitor {
    platform::Hmonitor handle = nullptr;
    std::u16string device_path;
    platform::Rect rect{};
    platform::Rect work{};
    bool primary = false;
    std::uint32_t dpi = 96;
};

class SimWindows final : public platform::Windows {
  public:
    // A table without monitors and in real time, for tests of the table alone.
    SimWindows();
    // The scene's window manager: monitors from `display`, delays on `clock`, failures from `faults`.
    SimWindows(Faults& faults, SimDisplayConfig& display, platform::Clock& clock);

    // The ids of the calling process and thread, as the simulated desktop gives them to windows.
    static std::uint32_t current_process_id();
    static std::uint32_t current_thread_id();

    // ---- The table --------------------------------------------------------------------------------------
    // A top-level window, placed on top of its band of the z-order (the top-most band for WS_EX_TOPMOST,
    // else the band below it). Its client area is the size of its rectangle (none when that is empty).
    platform::Hwnd create_top_level(NewWindow const& window);
    // A message-only window of `class_name` and `title`, of the calling process and thread unless given.
    platform::Hwnd create_message_window(std::u16string class_name, std::u16string title = {},
                                         std::uint32_t process_id = 0, std::uint32_t thread_id = 0);
    // An invisible window of the calling process at (0, 0) whose client area is `width` x `height` pixels
    // of `fill` (masked to 0x00RRGGBB); null when either is not positive.
    platform::Hwnd create_window(std::int32_t width, std::int32_t height, std::uint32_t fill = 0);
    // False for a window that does not exist. Requests still queued for it are dropped.
    bool destroy_window(platform::Hwnd window);
    // Destroys the window and makes a new one under the same handle, as when a handle is used again.
    bool recreate_window(platform::Hwnd window, NewWindow const& replacement);
    bool is_window(platform::Hwnd window) const;
    std::size_t window_count() const;

    // Sets or clears WS_VISIBLE; false for a window that does not exist.
    bool set_visible(platform::Hwnd window, bool visible);
    // A copy of the window's record (after the requests that are due), nullopt for one that does not exist.
    std::optional<SimWindow> window(platform::Hwnd window) const;
    // Every window, top of the z-order first.
    std::vector<platform::Hwnd> z_order() const;
    // The visible window highest in the z-order whose rectangle holds the point (right and bottom edges
    // excluded); null when there is none.
    platform::Hwnd window_from_point(platform::Point point) const;

    std::optional<WindowSize> client_size(platform::Hwnd window) const;
    // A copy of the client area (see WindowSurface), nullopt for a window that does not exist or has no
    // client area.
    std::optional<std::vector<std::uint32_t>> pixels(platform::Hwnd window) const;
    std::optional<std::uint32_t> pixel(platform::Hwnd window, std::int32_t x, std::int32_t y) const;

    // The surface of a live window, for GDI; null for a window that does not exist or whose rectangle is
    // empty.
    std::shared_ptr<WindowSurface> surface(platform::Hwnd window) const;

    // ---- The window manager's knobs and the user's actions
    // ------------------------------------------------- How long the thread takes to carry out an
    // asynchronous request (0 by default: at the next look).
    void set_thread_delay(std::uint32_t thread_id, std::chrono::milliseconds delay);
    // A hung thread carries out nothing; its requests wait until it is no longer hung.
    void set_thread_hung(std::uint32_t thread_id, bool hung);
    void set_refuses_moves(platform::Hwnd window, bool refuses);
    void set_landing_offset(platform::Hwnd window, platform::Point offset);
    void set_class_name(platform::Hwnd window, std::u16string name);
    void set_cloaked(platform::Hwnd window, std::uint32_t cloaked);
    void set_shell_window(platform::Hwnd window);
    // The primary monitor's taskbar: along its bottom edge, 48 pixels high by default; 0: none.
    enum class TaskbarEdge { bottom, top, left, right };
    void set_taskbar(TaskbarEdge edge, std::int32_t thickness);
    // A taskbar (or app bar) on the monitor of `monitor_device_path`; the other monitors have none.
    void set_taskbar(std::u16string const& monitor_device_path, TaskbarEdge edge, std::int32_t thickness);
    // The DPI of the monitor of `monitor_device_path` (96 by default); the windows standing on it are scaled
    // to it as when they cross to a monitor of that DPI.
    void set_monitor_dpi(std::u16string const& monitor_device_path, std::uint32_t dpi);
    // The user drags the window to `rect` or shows it with a show command: done at once, as the owning
    // thread would.
    void user_move(platform::Hwnd window, platform::Rect rect);
    void user_show(platform::Hwnd window, std::uint32_t show_command);
    // The user snaps a normal window to `rect` (half or a quarter of a monitor); its placement keeps the
    // normal rectangle it had. False for a window that does not exist or is not in the normal state.
    bool user_snap(platform::Hwnd window, platform::Rect rect);
    // Every window that took the foreground by SetForegroundWindow, in order.
    std::vector<platform::Hwnd> foreground_changes() const;
    // Every window that an activating show command activated, in order.
    std::vector<platform::Hwnd> activations() const;
    // The user clicks the window (of any process) and it takes the foreground, without a raise of its own;
    // null: no window has the foreground.
    void user_activate(platform::Hwnd window);
    // The next EnumWindows stops after reporting `count` windows and fails with `code`.
    void fail_enumeration_after(std::size_t count, std::uint32_t code);
    // Called at the start of every call of the facility, with the call and its window (null for calls
    // without one), outside the table's lock: a test can close, re-create or change a window there.
    void set_call_hook(std::function<void(Call, platform::Hwnd)> hook);
    // Asynchronous requests not carried out yet.
    std::size_t pending_requests() const;
    std::vector<SimMonitor> monitors() const;

    // ---- The facility
    // ---------------------------------------------------------------------------------------
    std::int32_t EnumWindows(platform::EnumWindowsProc proc, std::intptr_t lParam) override;
    std::int32_t IsWindow(platform::Hwnd window) override;
    std::int32_t IsWindowVisible(platform::Hwnd window) override;
    std::int32_t IsIconic(platform::Hwnd window) override;
    std::int32_t IsZoomed(platform::Hwnd window) override;
    std::int32_t IsWindowArranged(platform::Hwnd window) override;
    std::int32_t GetWindowRect(platform::Hwnd window, platform::Rect* rect) override;
    // `length` must be 44 (ERROR_INVALID_PARAMETER otherwise).
    std::int32_t GetWindowPlacement(platform::Hwnd window, platform::WindowPlacement* placement) override;
    std::int32_t SetWindowPlacement(platform::Hwnd window,
                                    platform::WindowPlacement const* placement) override;
    // SWP_NOMOVE, SWP_NOSIZE, SWP_NOZORDER (else HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or a
    // window to go below), SWP_SHOWWINDOW, SWP_HIDEWINDOW and SWP_ASYNCWINDOWPOS take effect; the other
    // flags change nothing here.
    std::int32_t SetWindowPos(platform::Hwnd window, platform::Hwnd insertAfter, std::int32_t X,
                              std::int32_t Y, std::int32_t cx, std::int32_t cy, std::uint32_t flags) override;
    std::int32_t ShowWindowAsync(platform::Hwnd window, std::int32_t nCmdShow) override;
    // WM_NULL only (ERROR_INVALID_PARAMETER for another message); SMTO_ABORTIFHUNG gives up at once on a
    // hung thread. A request that timed out stays with the thread, which handles it later.
    std::intptr_t SendMessageTimeoutW(platform::Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::uint32_t flags, std::uint32_t timeout,
                                      std::uintptr_t* result) override;
    // GWL_STYLE and GWL_EXSTYLE; ERROR_INVALID_INDEX for any other index.
    std::intptr_t GetWindowLongPtrW(platform::Hwnd window, std::int32_t index) override;
    std::int32_t GetClassNameW(platform::Hwnd window, char16_t* className, std::int32_t maxCount) override;
    std::uint32_t GetWindowThreadProcessId(platform::Hwnd window, std::uint32_t* processId) override;
    platform::Hwnd GetShellWindow() override;
    // A window of the system that EnumWindows does not report; visible, the size of the primary monitor.
    platform::Hwnd GetDesktopWindow() override;
    std::uint32_t GetCurrentProcessId() override;
    // DWMWA_CLOAKED with a 4-byte value; E_INVALIDARG for another attribute or size, E_HANDLE for a window
    // that does not exist.
    platform::Hresult DwmGetWindowAttribute(platform::Hwnd window, std::uint32_t attribute, void* value,
                                            std::uint32_t size) override;
    // DWMWA_WINDOW_CORNER_PREFERENCE only (E_INVALIDARG for any other attribute or size); its value can be
    // read back with DwmGetWindowAttribute.
    platform::Hresult DwmSetWindowAttribute(platform::Hwnd window, std::uint32_t attribute, void const* value,
                                            std::uint32_t size) override;
    // By the largest overlap (first in the display order on a tie), else as `flags` say.
    platform::Hmonitor MonitorFromWindow(platform::Hwnd window, std::uint32_t flags) override;
    platform::Hmonitor MonitorFromRect(platform::Rect const* rect, std::uint32_t flags) override;
    // The monitor that holds the point (right and bottom edges excluded), else as `flags` say.
    platform::Hmonitor MonitorFromPoint(platform::Point point, std::uint32_t flags) override;
    // cbSize must be 40.
    std::int32_t GetMonitorInfoW(platform::Hmonitor monitor, platform::MonitorInfo* info) override;
    platform::Hwnd GetForegroundWindow() override;
    // ERROR_INVALID_WINDOW_HANDLE for a window that is not a top-level window.
    std::int32_t SetForegroundWindow(platform::Hwnd window) override;
    // Under HWND_MESSAGE the message-only windows in creation order; under null the top-level windows in
    // z-order. No window has children here: any other parent gives null (ERROR_INVALID_WINDOW_HANDLE when it
    // is no window). Null with ERROR_FILE_NOT_FOUND when nothing after `childAfter` matches.
    platform::Hwnd FindWindowExW(platform::Hwnd parent, platform::Hwnd childAfter, char16_t const* className,
                                 char16_t const* windowName) override;

  private:
    struct Entry {
        SimWindow record;
        std::uint32_t fill = 0;
        mutable std::shared_ptr<WindowSurface> surface;  // made on first use
    };
    enum class RequestKind { pos, show, placement, null };
    struct Request {
        std::uint64_t id = 0;
        std::uintptr_t key = 0;
        std::uint32_t thread_id = 0;
        std::chrono::nanoseconds due{0};
        bool sent = false;  // sent (the caller waits for it) rather than posted
        RequestKind kind = RequestKind::null;
        std::uint32_t show_command = 0;
        platform::Hwnd insert_after = nullptr;
        std::int32_t x = 0, y = 0, cx = 0, cy = 0;
        std::uint32_t flags = 0;
        platform::WindowPlacement placement{};
    };
    struct ThreadState {
        std::chrono::milliseconds delay{0};
        bool hung = false;
    };

    // The table's lock, taken by a facility call, with the entry of the call's window (null when there is
    // none).
    struct Held {
        std::unique_lock<std::mutex> lock;
        Entry* entry;
    };
    // What every facility call does first: the call hook (outside the lock), then the lock, the due
    // requests and the window's entry.
    Held begin(Call call, platform::Hwnd window) const;
    // The same for a call that a test can make fail: a failure planted for `call` comes first and ends the
    // call with its code (also set as the last error).
    std::expected<Held, std::uint32_t> begin_faultable(Call call, platform::Hwnd window) const;
    // False, with ERROR_INVALID_WINDOW_HANDLE as the last error, for a null entry.
    static bool found(Entry const* entry);
    Held locked(platform::Hwnd window) const;

    // All with mutex_ held.
    void sync() const;
    void refresh_monitors() const;
    void carry_out_due_requests() const;
    void carry_out(Request const& request) const;
    // Queues a request for the window's thread (due after the thread's delay) and gives its id.
    std::uint64_t queue(Request request) const;
    // Waits, sleeping on the scene's clock with the lock released, until the request has been handled (or
    // dropped with its window): true; false when `deadline` came first.
    // Queues a placement or move request of the window's thread; a sent one waits until it is handled
    // (whether the window still exists then), a posted one returns at once (1).
    std::int32_t submit(Request const& request, std::unique_lock<std::mutex>& lock,
                        platform::Hwnd window) const;
    bool await(std::unique_lock<std::mutex>& lock, std::uint64_t id,
               std::optional<std::chrono::nanoseconds> deadline) const;
    void pause(std::chrono::nanoseconds length) const;
    void apply_placement(SimWindow& record, platform::WindowPlacement const& placement) const;
    void activate(SimWindow const& record) const;
    // An activating show command: the foreground moves to the window only where its program may take it.
    void activate_by_show(SimWindow const& record) const;
    Entry* find(platform::Hwnd window) const;
    void insert_on_top(std::uintptr_t key, bool topmost) const;
    SimMonitor const* monitor_of_rect(platform::Rect const& rect, std::uint32_t flags) const;
    SimMonitor const* monitor_of_window(SimWindow const& record, std::uint32_t flags) const;
    platform::Rect maximized_rect(platform::Rect const& normal) const;
    // Where workspace coordinates have their origin for a rectangle (desktop coordinates) of a window.
    platform::Point workspace_origin(platform::Rect const& rect) const;
    platform::Rect work_area(SimMonitor const& monitor) const;
    void apply_show(SimWindow& record, std::uint32_t command) const;
    void apply_pos(SimWindow& record, platform::Hwnd insert_after, std::int32_t x, std::int32_t y,
                   std::int32_t cx, std::int32_t cy, std::uint32_t flags) const;
    void restack(std::uintptr_t key, platform::Hwnd insert_after) const;
    void relocate_from(SimMonitor const& gone, SimMonitor const& primary) const;
    // WM_DPICHANGED as the window's program handles it, where the window stands on a monitor of another DPI
    // than the one it is scaled for.
    void follow_dpi(SimWindow& record) const;
    std::uint32_t dpi_at(platform::Rect const& rect) const;
    std::chrono::nanoseconds now() const;
    void enter(Call call, platform::Hwnd window) const;
    void fill_record(Entry& entry, NewWindow const& window) const;

    Faults* faults_ = nullptr;
    SimDisplayConfig* display_ = nullptr;
    platform::Clock* clock_ = nullptr;

    mutable std::mutex mutex_;
    // The state below changes on reads too (due requests, monitor changes), hence mutable.
    mutable std::map<std::uintptr_t, Entry> windows_;
    std::map<std::uintptr_t, SimWindow> message_windows_;  // by handle, so in creation order
    mutable platform::Hwnd foreground_ = nullptr;
    mutable std::vector<platform::Hwnd> foreground_changes_;
    mutable std::vector<platform::Hwnd> activations_;
    mutable std::uint64_t next_request_ = 1;
    mutable std::vector<std::uintptr_t> z_order_;  // top first; the top-most band before the others
    mutable std::deque<Request> requests_;
    mutable std::map<std::uint32_t, ThreadState> threads_;
    mutable std::vector<SimMonitor> monitors_;
    mutable std::map<std::u16string, platform::Hmonitor> monitor_handles_;
    mutable std::uint64_t display_generation_ = ~std::uint64_t{0};
    mutable std::uintptr_t next_monitor_ = 0x20010;
    std::uintptr_t next_window_ = 0x10020;
    platform::Hwnd shell_window_ = nullptr;
    struct Taskbar {
        TaskbarEdge edge;
        std::int32_t thickness;
    };
    // By monitor device path; the empty path stands for the primary monitor.
    std::map<std::u16string, Taskbar> taskbars_{{u"", Taskbar{TaskbarEdge::bottom, 48}}};
    std::map<std::u16string, std::uint32_t> monitor_dpis_;  // by monitor device path
    std::optional<std::pair<std::size_t, std::uint32_t>> enum_failure_;
    std::shared_ptr<std::function<void(Call, platform::Hwnd)> const> hook_;
};

}  // namespace norv::sim
