/*
 * Simulates a desktop window manager in memory: a table of top-level windows keyed by their handle
 * value, a separate table of message-only windows, a front-to-back z-order list and a monitor list
 * rebuilt from a display configuration. Most calls take the one mutex and call sync(), which first
 * rebuilds the monitors when the display generation has changed and then carries out queued
 * requests whose time has come. A positional call aimed at a window of another thread is queued as
 * a request stamped with that thread's delay; a sent request blocks in await, which drops the lock
 * while it sleeps, while a posted one returns at once. The Win32-named methods follow the system
 * facility, with last-error codes and failures armed in faults_, while the set_ and user_ methods
 * act as test knobs and as the user.
 */
#include "platform/sim/windows.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sim/last_error.hpp"
#include "platform/window_classes.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;
using platform::Hwnd;
using platform::Point;
using platform::Rect;

// Only the low 24 bits of a requested fill colour are kept; fill_record masks the top byte away
// before storing it.
inline constexpr std::uint32_t colour_mask = 0x00FFFFFF;
// Handle value that GetDesktopWindow returns; no table entry exists for it, so each call that
// accepts the desktop tests for this key before looking at the entry.
inline constexpr std::uintptr_t desktop_key = 0x10010;
// Process and thread ids that GetWindowThreadProcessId reports for the desktop handle.
inline constexpr std::uint32_t desktop_process_id = 600;
inline constexpr std::uint32_t desktop_thread_id = 604;
// Every minimized window gets the same rectangle built from these four values by minimized_rect(),
// so its rect no longer says where it stands; normal_rect keeps that place.
inline constexpr std::int32_t minimized_x = -32000;
inline constexpr std::int32_t minimized_y = -32000;
inline constexpr std::int32_t minimized_width = 160;
inline constexpr std::int32_t minimized_height = 28;
// Returned by DwmGetWindowAttribute and DwmSetWindowAttribute, the first for an unknown window and
// the second for a bad attribute, size or pointer.
inline constexpr platform::Hresult e_handle = static_cast<platform::Hresult>(0x80070006);
inline constexpr platform::Hresult e_invalidarg = static_cast<platform::Hresult>(0x80070057);

// Keys and handles are the same integer, so hwnd_of(key_of(h)) gives back h; the tables, z-order
// and requests all store keys.
std::uintptr_t key_of(Hwnd window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

Hwnd hwnd_of(std::uintptr_t key) {
    return reinterpret_cast<Hwnd>(key);
}

// Length of a span clamped at zero, so an inverted rectangle reports no size rather than a
// negative one; extent(10, 4) is 0, extent(4, 10) is 6.
std::int32_t extent(std::int32_t from, std::int32_t to) {
    return to > from ? to - from : 0;
}

// Half-open test: left and top edges are inside, right and bottom are outside, so {0,0,100,50}
// contains (99,49) but not (100,0).
bool contains(Rect const& rect, Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Intersection area in 64 bits so the product of two int32 differences cannot overflow;
// {0,0,100,100} and {50,50,200,200} give 50 * 50 = 2500, while disjoint or edge-touching
// rectangles give 0.
std::int64_t overlap(Rect const& a, Rect const& b) {
    std::int64_t const w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    std::int64_t const h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Distance between two spans on one axis, 0 when they overlap or touch; spans [0,10) and [15,20)
// are 5 apart in either argument order.
std::int64_t gap(std::int32_t a_from, std::int32_t a_to, std::int32_t b_from, std::int32_t b_to) {
    if (a_to <= b_from) {
        return std::int64_t{b_from} - a_to;
    }
    if (b_to <= a_from) {
        return std::int64_t{a_from} - b_to;
    }
    return 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
std::int64_t distance(Rect const& a, Rect const& b) {
    std::int64_t const dx = gap(a.left, a.right, b.left, b.right);
    std::int64_t const dy = gap(a.top, a.bottom, b.top, b.bottom);
    // With a gap of 3 across and 4 down this yields 25; the value is only compared with others, so
    // the square root is never needed.
    return dx * dx + dy * dy;
}

// Shifts all four edges by the same amount; the placement calls use it to convert between screen
// and workspace coordinates.
Rect offset_rect(Rect const& rect, std::int32_t dx, std::int32_t dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

// Same rectangle for every minimized window, 160 by 28.
Rect minimized_rect() {
    return {minimized_x, minimized_y, minimized_x + minimized_width, minimized_y + minimized_height};
}

// Keeps the ws_minimize and ws_maximize bits in step with record.show; both are cleared first so a
// change from maximized to minimized never leaves both set. Call it after each change of show.
void set_state_style(SimWindow& record) {
    record.style &= ~(platform::ws_minimize | platform::ws_maximize);
    if (record.show == ShowState::minimized) {
        record.style |= platform::ws_minimize;
    } else if (record.show == ShowState::maximized) {
        record.style |= platform::ws_maximize;
    }
}

}  // namespace

SimWindows::SimWindows() = default;

// Stores the addresses of the three collaborators, so they must outlive this object; now(),
// refresh_monitors and begin_faultable each test their pointer for null before using it.
SimWindows::SimWindows(Faults& faults, SimDisplayConfig& display, platform::Clock& clock)
    : faults_(&faults), display_(&display), clock_(&clock) {}

// Real process id of the host, so windows created with a zero process id belong to the calling
// process.
std::uint32_t SimWindows::current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

// Linux thread id from the kernel; the Win32-named calls compare it with record.thread_id to
// choose between acting at once and queuing a request.
std::uint32_t SimWindows::current_thread_id() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

// ---- The table ------------------------------------------------------------------------------------------

void SimWindows::fill_record(Entry& entry, NewWindow const& window) const {
    SimWindow& record = entry.record;
    // A zero id in the request means the creating process or thread.
    record.process_id = window.process_id != 0 ? window.process_id : current_process_id();
    record.thread_id = window.thread_id != 0 ? window.thread_id : current_thread_id();
    record.class_name = window.class_name;
    record.title = window.title;
    record.style = window.style;
    record.ex_style = window.ex_style;
    // normal_rect always takes the requested rectangle, even for a window created minimized or
    // maximized, so a later restore returns there.
    record.normal_rect = window.rect;
    record.owner = window.owner;
    record.cloaked = window.cloaked;
    record.show = window.show;
    // The visible rect depends on the initial state; a window created maximized gets the work area
    // of the monitor nearest its requested rectangle.
    switch (window.show) {
        case ShowState::normal:
            record.rect = window.rect;
            break;
        case ShowState::minimized:
            record.rect = minimized_rect();
            break;
        case ShowState::maximized:
            record.rect = maximized_rect(window.rect);
            break;
    }
    set_state_style(record);
    // DPI comes from the monitor under normal_rect rather than rect, so a window created minimized
    // still gets the DPI of the monitor it will restore on.
    record.dpi = dpi_at(record.normal_rect);
    entry.fill = window.fill & colour_mask;
}

Hwnd SimWindows::create_top_level(NewWindow const& window) {
    std::lock_guard lock(mutex_);
    // Monitors must be current before fill_record calls maximized_rect and dpi_at.
    sync();
    Entry entry;
    fill_record(entry, window);
    // Handles come from a counter stepped by 0x10 that only grows and is shared with message
    // windows, so a new window never gets a handle already in use; only recreate_window reuses
    // one.
    std::uintptr_t const value = next_window_;
    next_window_ += 0x10;
    entry.record.hwnd = hwnd_of(value);
    // Read before the entry is moved into the map.
    bool const topmost = entry.record.topmost();
    windows_.emplace(value, std::move(entry));
    // A topmost window goes to the very front; any other goes just below the last topmost window.
    insert_on_top(value, topmost);
    return hwnd_of(value);
}

Hwnd SimWindows::create_message_window(std::u16string class_name, std::u16string title,
                                       std::uint32_t process_id, std::uint32_t thread_id) {
    // Message-only windows live in their own map with no rectangle and no place in the z-order;
    // find() never returns them, so the positional calls reject them while IsWindow,
    // GetWindowThreadProcessId and FindWindowExW with hwnd_message accept them.
    std::lock_guard lock(mutex_);
    std::uintptr_t const value = next_window_;
    next_window_ += 0x10;
    SimWindow record;
    record.hwnd = hwnd_of(value);
    record.process_id = process_id != 0 ? process_id : current_process_id();
    record.thread_id = thread_id != 0 ? thread_id : current_thread_id();
    record.class_name = std::move(class_name);
    record.title = std::move(title);
    message_windows_.emplace(value, std::move(record));
    return hwnd_of(value);
}

Hwnd SimWindows::create_window(std::int32_t width, std::int32_t height, std::uint32_t fill) {
    // A zero or negative size creates nothing and returns null; otherwise the window starts at the
    // origin in the normal state.
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    NewWindow window;
    window.rect = {0, 0, width, height};
    window.fill = fill;
    return create_top_level(window);
}

// The front of z_order_ is the top. A non-topmost key is inserted before the first non-topmost
// window, i.e. just below the topmost band: [T1, T2, A, B] plus N gives [T1, T2, N, A, B]; with
// only topmost windows, find_if reaches the end and N is appended. Every key already in z_order_
// must be in windows_, since the predicate uses at().
void SimWindows::insert_on_top(std::uintptr_t key, bool topmost) const {
    auto position = z_order_.begin();
    if (!topmost) {
        position = std::find_if(z_order_.begin(), z_order_.end(), [this](std::uintptr_t other) {
            return !windows_.at(other).record.topmost();
        });
    }
    z_order_.insert(position, key);
}

bool SimWindows::destroy_window(Hwnd window) {
    std::shared_ptr<WindowSurface> surface;
    {
        std::lock_guard lock(mutex_);
        // Message windows are checked first and need no further cleanup.
        if (message_windows_.erase(key_of(window)) != 0) {
            return true;
        }
        auto const it = windows_.find(key_of(window));
        if (it == windows_.end()) {
            return false;
        }
        // Destroying the foreground window leaves no foreground window.
        if (foreground_ == window) {
            foreground_ = nullptr;
        }
        // The surface is taken out under the lock and marked dead after it is released; anyone
        // still holding the shared surface keeps a valid buffer and can read alive to learn the
        // window is gone.
        surface = std::move(it->second.surface);
        windows_.erase(it);
        std::erase(z_order_, key_of(window));
        // Queued requests for the window are dropped, so a caller awaiting one of them sees it
        // gone and then finds no window.
        std::erase_if(requests_, [&](Request const& r) { return r.key == key_of(window); });
    }
    if (surface) {
        surface->alive.store(false);
    }
    return true;
}

// Destroys the window and adds a new record under the same handle; the two steps take the lock
// separately, so another thread can see the handle missing between them. The window comes back at
// the top of its band, and the next surface() call makes a fresh buffer.
bool SimWindows::recreate_window(Hwnd window, NewWindow const& replacement) {
    if (!destroy_window(window)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    Entry entry;
    fill_record(entry, replacement);
    entry.record.hwnd = window;
    bool const topmost = entry.record.topmost();
    windows_.emplace(key_of(window), std::move(entry));
    insert_on_top(key_of(window), topmost);
    return true;
}

// Accepts both kinds of window but, unlike IsWindow, not the desktop handle, and it does not sync.
bool SimWindows::is_window(Hwnd window) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(key_of(window)) || message_windows_.contains(key_of(window));
}

std::size_t SimWindows::window_count() const {
    std::lock_guard lock(mutex_);
    // Counts top-level windows only.
    return windows_.size();
}

// Flips only the visible style bit: the show state, logs and foreground are left as they are.
bool SimWindows::set_visible(Hwnd window, bool visible) {
    std::lock_guard lock(mutex_);
    Entry* entry = find(window);
    if (!entry) {
        return false;
    }
    if (visible) {
        entry->record.style |= platform::ws_visible;
    } else {
        entry->record.style &= ~platform::ws_visible;
    }
    return true;
}

// Returns a copy taken after sync, so requests that fell due are already applied.
std::optional<SimWindow> SimWindows::window(Hwnd window) const {
    std::lock_guard lock(mutex_);
    sync();
    Entry const* entry = find(window);
    if (!entry) {
        return std::nullopt;
    }
    return entry->record;
}

// Front to back; no sync, so requests that are due but not yet carried out are not reflected.
std::vector<Hwnd> SimWindows::z_order() const {
    std::lock_guard lock(mutex_);
    std::vector<Hwnd> order;
    order.reserve(z_order_.size());
    for (std::uintptr_t const key : z_order_) {
        order.push_back(hwnd_of(key));
    }
    return order;
}

Hwnd SimWindows::window_from_point(Point point) const {
    std::lock_guard lock(mutex_);
    sync();
    // Walks front to back so the first hit is the top visible window; a minimized window can only
    // be hit inside the shared minimized rectangle.
    for (std::uintptr_t const key : z_order_) {
        SimWindow const& record = windows_.at(key).record;
        if (record.visible() && contains(record.rect, point)) {
            return record.hwnd;
        }
    }
    return nullptr;
}

std::optional<WindowSize> SimWindows::client_size(Hwnd window) const {
    std::lock_guard lock(mutex_);
    sync();
    Entry const* entry = find(window);
    if (!entry) {
        return std::nullopt;
    }
    // The whole window rectangle, with no frame subtracted: rect {10,20,110,70} gives 100 by 50.
    Rect const& rect = entry->record.rect;
    return WindowSize{extent(rect.left, rect.right), extent(rect.top, rect.bottom)};
}

std::optional<std::vector<std::uint32_t>> SimWindows::pixels(Hwnd window) const {
    // surface() has released mutex_ by now; the buffer is copied under the surface's own mutex.
    auto const found = surface(window);
    if (!found) {
        return std::nullopt;
    }
    std::lock_guard lock(found->mutex);
    return found->pixels;
}

std::optional<std::uint32_t> SimWindows::pixel(Hwnd window, std::int32_t x, std::int32_t y) const {
    auto const found = surface(window);
    // Checked against the surface's size, which is the window's size when surface() ran.
    if (!found || x < 0 || y < 0 || x >= found->width || y >= found->height) {
        return std::nullopt;
    }
    std::lock_guard lock(found->mutex);
    // Row-major index in size_t so it cannot overflow int32: with width 100, pixel (3,2) is
    // element 203.
    return found->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(found->width) +
                         static_cast<std::size_t>(x)];
}

// Creates the surface lazily on first request and returns null for an unknown window or one of
// zero width or height, such as a window moved with a zero size.
std::shared_ptr<WindowSurface> SimWindows::surface(Hwnd window) const {
    std::lock_guard lock(mutex_);
    sync();
    Entry const* entry = find(window);
    if (!entry) {
        return nullptr;
    }
    Rect const& rect = entry->record.rect;
    std::int32_t const width = extent(rect.left, rect.right);
    std::int32_t const height = extent(rect.top, rect.bottom);
    if (width == 0 || height == 0) {
        return nullptr;
    }
    if (!entry->surface || entry->surface->width != width || entry->surface->height != height) {
        // A window whose size changed gets a new client area; DCs taken before draw into the old one.
        entry->surface = std::make_shared<WindowSurface>(width, height, entry->fill);
    }
    // The shared pointer keeps the buffer alive for the caller after a resize or destroy replaces
    // or drops it.
    return entry->surface;
}

// ---- Knobs and the user's actions ----------------------------------------------------------------------

void SimWindows::set_thread_delay(std::uint32_t thread_id, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Creates the thread's state on first use; the delay applies only to requests queued
    // afterwards, since queue() stamps the due time then.
    threads_[thread_id].delay = delay;
}

void SimWindows::set_thread_hung(std::uint32_t thread_id, bool hung) {
    std::lock_guard lock(mutex_);
    // Requests of a hung thread wait until it is unhung, and await polls for that instead of
    // sleeping to a due time.
    threads_[thread_id].hung = hung;
}

// A refusing window keeps its rectangle in apply_pos, though z-order and visibility flags still
// apply.
void SimWindows::set_refuses_moves(Hwnd window, bool refuses) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find(window)) {
        entry->record.refuses_moves = refuses;
    }
}

// Added to every requested position in apply_pos: with offset (8,0), a move to x 100 lands the
// left edge at 108.
void SimWindows::set_landing_offset(Hwnd window, Point offset) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find(window)) {
        entry->record.landing_offset = offset;
    }
}

void SimWindows::set_class_name(Hwnd window, std::u16string name) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find(window)) {
        entry->record.class_name = std::move(name);
    }
}

// Value DwmGetWindowAttribute reports for dwmwa_cloaked; it cannot be changed through
// DwmSetWindowAttribute.
void SimWindows::set_cloaked(Hwnd window, std::uint32_t cloaked) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find(window)) {
        entry->record.cloaked = cloaked;
    }
}

// Stored as given; GetShellWindow returns it only while a top-level window with that handle
// exists.
void SimWindows::set_shell_window(Hwnd window) {
    std::lock_guard lock(mutex_);
    shell_window_ = window;
}

void SimWindows::set_taskbar(TaskbarEdge edge, std::int32_t thickness) {
    // The overload without a monitor writes under the empty device path.
    set_taskbar(std::u16string(), edge, thickness);
}

void SimWindows::set_taskbar(std::u16string const& monitor_device_path, TaskbarEdge edge,
                             std::int32_t thickness) {
    std::lock_guard lock(mutex_);
    // An empty path replaces every taskbar with the one default entry, which work_area uses only
    // for the primary monitor; a named path adds or replaces that monitor's taskbar. A negative
    // thickness is stored as 0.
    if (monitor_device_path.empty()) {
        taskbars_.clear();
    }
    taskbars_[monitor_device_path] = Taskbar{edge, std::max(thickness, 0)};
    // Forces the next refresh_monitors to rebuild, provided the display's generation is not this
    // value.
    display_generation_ = ~std::uint64_t{0};  // the work areas change
}

void SimWindows::set_monitor_dpi(std::u16string const& monitor_device_path, std::uint32_t dpi) {
    std::lock_guard lock(mutex_);
    // A DPI of 0 is stored as 96.
    monitor_dpis_[monitor_device_path] = dpi == 0 ? 96 : dpi;
    display_generation_ = ~std::uint64_t{0};  // the monitors change
}

// Acts as the user dragging the window: applied at once whichever thread owns it, without
// restacking. Width and height come from the rectangle, and a normal window takes the new
// monitor's DPI without being rescaled, unlike the follow_dpi path.
void SimWindows::user_move(Hwnd window, Rect rect) {
    std::lock_guard lock(mutex_);
    sync();
    if (Entry* entry = find(window)) {
        SimWindow& record = entry->record;
        apply_pos(record, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                  platform::swp_nozorder);
        if (record.show == ShowState::normal) {
            record.dpi = dpi_at(record.rect);
        }
    }
}

// Applied at once with no queuing; follow_dpi may then rescale the window to its monitor.
void SimWindows::user_show(Hwnd window, std::uint32_t show_command) {
    std::lock_guard lock(mutex_);
    sync();
    if (Entry* entry = find(window)) {
        apply_show(entry->record, show_command);
        follow_dpi(entry->record);
    }
}

// Only a window in the normal state can be snapped. normal_rect is left as it was, so a restore
// goes back to the place before the snap, and IsWindowArranged reports it until a move, show or
// placement clears arranged_rect.
bool SimWindows::user_snap(Hwnd window, Rect rect) {
    std::lock_guard lock(mutex_);
    sync();
    Entry* entry = find(window);
    if (!entry || entry->record.show != ShowState::normal) {
        return false;
    }
    entry->record.arranged_rect = rect;
    entry->record.rect = rect;
    return true;
}

// Both logs are returned after sync, so activations caused by due requests are included; entries
// repeat when a window is activated again.
std::vector<Hwnd> SimWindows::activations() const {
    std::lock_guard lock(mutex_);
    sync();
    return activations_;
}

std::vector<Hwnd> SimWindows::foreground_changes() const {
    std::lock_guard lock(mutex_);
    sync();
    return foreground_changes_;
}

// One-shot: the next EnumWindows takes it, reports count windows and then fails with code.
void SimWindows::fail_enumeration_after(std::size_t count, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    enum_failure_ = std::pair{count, code};
}

// The hook is held as a shared pointer to a const function so enter() can copy it under the lock
// and call it without the lock; an empty function clears it.
void SimWindows::set_call_hook(std::function<void(Call, Hwnd)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = hook ? std::make_shared<std::function<void(Call, Hwnd)> const>(std::move(hook)) : nullptr;
}

std::size_t SimWindows::pending_requests() const {
    std::lock_guard lock(mutex_);
    sync();
    // Counts requests still queued after the due ones have been carried out.
    return requests_.size();
}

std::vector<SimMonitor> SimWindows::monitors() const {
    std::lock_guard lock(mutex_);
    sync();
    return monitors_;
}

// ---- The window manager
// ------------------------------------------------------------------------------------

std::chrono::nanoseconds SimWindows::now() const {
    // Simulated time from the clock when one was given, otherwise real steady time; request due
    // times and await deadlines use it.
    return clock_ ? clock_->now() : std::chrono::steady_clock::now().time_since_epoch();
}

// Runs the hook without holding mutex_, so the hook may call back into this object; the
// Win32-named calls run it before they take the lock.
void SimWindows::enter(Call call, Hwnd window) const {
    std::shared_ptr<std::function<void(Call, Hwnd)> const> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) {
        (*hook)(call, window);
    }
}

// Hook first, then the lock, which Held keeps until the caller returns; the entry may be null.
SimWindows::Held SimWindows::begin(Call call, Hwnd window) const {
    enter(call, window);
    return locked(window);
}

// Held owns a unique_lock, so mutex_ stays locked until the Held is destroyed at the end of the
// calling method; the entry pointer is valid only that long.
SimWindows::Held SimWindows::locked(Hwnd window) const {
    Held held{std::unique_lock(mutex_), nullptr};
    sync();
    held.entry = find(window);
    return held;
}

// A failure armed in faults_ for this call is consumed and returned before the lock is taken or
// the window looked up, with the last error set to its code; the Dwm calls pass the code on as
// their HRESULT.
std::expected<SimWindows::Held, std::uint32_t> SimWindows::begin_faultable(Call call, Hwnd window) const {
    enter(call, window);
    if (faults_) {
        if (auto code = faults_->take(call)) {
            set_last_error(*code);
            return std::unexpected(*code);
        }
    }
    return locked(window);
}

// A null entry sets invalid_window_handle.
bool SimWindows::found(Entry const* entry) {
    if (entry == nullptr) {
        set_last_error(ec::invalid_window_handle);
        return false;
    }
    return true;
}

// Monitors come first so due requests work against the current layout when they compute maximized
// rectangles and DPI.
void SimWindows::sync() const {
    refresh_monitors();
    carry_out_due_requests();
}

// Top-level windows only: message windows and the desktop key give null.
SimWindows::Entry* SimWindows::find(Hwnd window) const {
    auto const it = windows_.find(key_of(window));
    return it == windows_.end() ? nullptr : &it->second;
}

// Rebuilds the monitor list only when the display's generation differs from the last one seen,
// then moves windows whose monitor moved or disappeared, recomputes maximized rectangles and
// rescales for DPI.
void SimWindows::refresh_monitors() const {
    if (!display_) {
        return;
    }
    std::uint64_t const generation = display_->generation();
    if (generation == display_generation_) {
        return;
    }
    display_generation_ = generation;
    std::vector<SimMonitor> fresh;
    for (SimDisplay const& display : display_->displays()) {
        SimMonitor monitor;
        monitor.device_path = display.monitor_device_path;
        monitor.rect = {display.x, display.y, display.x + static_cast<std::int32_t>(display.width),
                        display.y + static_cast<std::int32_t>(display.height)};
        // A monitor is primary only when its origin is (0,0); with none there, no monitor is
        // primary, defaulttoprimary finds nothing and windows of removed monitors are not moved.
        monitor.primary = display.x == 0 && display.y == 0;
        monitor.work = work_area(monitor);
        // A DPI set with set_monitor_dpi for this path overrides the monitor's default.
        if (auto const dpi = monitor_dpis_.find(monitor.device_path); dpi != monitor_dpis_.end()) {
            monitor.dpi = dpi->second;
        }
        // A device path keeps its handle across rebuilds; a path seen for the first time gets the
        // next counter value.
        auto [it, added] = monitor_handles_.try_emplace(monitor.device_path, nullptr);
        if (added) {
            it->second = reinterpret_cast<platform::Hmonitor>(next_monitor_);
            next_monitor_ += 0x10;
        }
        monitor.handle = it->second;
        fresh.push_back(std::move(monitor));
    }
    std::vector<SimMonitor> const previous = std::exchange(monitors_, fresh);
    // A monitor that moved on the desktop takes its windows with it: the system keeps each window on its
    // monitor when the layout changes. Which windows stood on it is decided against the old layout; they
    // move after the windows of monitors that are gone have been placed.
    struct Shift {
        std::uintptr_t key;
        std::int32_t dx;
        std::int32_t dy;
    };
    std::vector<Shift> shifts;
    {
        // The old list is swapped back in so monitor_of_window judges each window by the old
        // layout, and the new one restored afterwards; monitors are matched by handle, which is
        // stable per path. A monitor moved from left 1920 to 2560 gives its windows a dx of 640.
        std::vector<SimMonitor> const current = std::exchange(monitors_, previous);
        for (auto const& [key, entry] : windows_) {
            SimMonitor const* on = monitor_of_window(entry.record, platform::monitor_defaulttonearest);
            if (on == nullptr) {
                continue;
            }
            auto const now = std::find_if(current.begin(), current.end(),
                                          [&](SimMonitor const& m) { return m.handle == on->handle; });
            if (now != current.end() && (now->rect.left != on->rect.left || now->rect.top != on->rect.top)) {
                shifts.push_back({key, now->rect.left - on->rect.left, now->rect.top - on->rect.top});
            }
        }
        monitors_ = current;
    }
    auto const primary =
        std::find_if(monitors_.begin(), monitors_.end(), [](auto const& m) { return m.primary; });
    // For each monitor that is gone, its handle mapping is dropped and its windows are moved onto
    // the primary monitor's work area at the same offset from the corner as before.
    for (SimMonitor const& old : previous) {
        bool const still_there = std::any_of(monitors_.begin(), monitors_.end(),
                                             [&](SimMonitor const& m) { return m.handle == old.handle; });
        if (!still_there) {
            // A monitor that comes back later is a new monitor with a new handle.
            monitor_handles_.erase(old.device_path);
            // Without a primary monitor the windows of a removed monitor stay where they were.
            if (primary != monitors_.end()) {
                // Which windows stood on the monitor is decided against the old layout.
                std::vector<SimMonitor> const current = std::exchange(monitors_, previous);
                std::vector<std::uintptr_t> leaving;
                for (auto const& [key, entry] : windows_) {
                    if (SimMonitor const* on =
                            monitor_of_window(entry.record, platform::monitor_defaulttonearest);
                        on && on->handle == old.handle) {
                        leaving.push_back(key);
                    }
                }
                monitors_ = current;
                auto const primary_now =
                    std::find_if(monitors_.begin(), monitors_.end(), [](auto const& m) { return m.primary; });
                for (std::uintptr_t const key : leaving) {
                    SimWindow& record = windows_.at(key).record;
                    auto const move = [&](Rect const& r) {
                        std::int32_t const w = r.right - r.left;
                        std::int32_t const h = r.bottom - r.top;
                        Rect const& work = primary_now->work;
                        std::int32_t x = work.left + (r.left - old.rect.left);
                        std::int32_t y = work.top + (r.top - old.rect.top);
                        // Clamped into the work area, min before max, so a window wider than the
                        // area gets its left edge at work.left. Old monitor at x 1920, left edge
                        // 2020, width 1000, work area 0 to 1920: x becomes 100.
                        x = std::max(work.left, std::min(x, work.right - w));
                        y = std::max(work.top, std::min(y, work.bottom - h));
                        return Rect{x, y, x + w, y + h};
                    };
                    record.normal_rect = move(record.normal_rect);
                    // Minimized windows keep the shared minimized rect, but their normal_rect
                    // moves so they restore onto the primary monitor.
                    record.arranged_rect.reset();
                    if (record.show == ShowState::normal) {
                        record.rect = record.normal_rect;
                    } else if (record.show == ShowState::maximized) {
                        record.rect = primary_now->work;
                    }
                }
            }
        }
    }
    // Each window is either shifted or evacuated, never both, because both are decided by its one
    // old monitor. Minimized windows move only their normal_rect; maximized ones get their rect in
    // the pass below.
    for (Shift const& shift : shifts) {
        SimWindow& record = windows_.at(shift.key).record;
        auto const moved = [&](Rect const& r) {
            return Rect{r.left + shift.dx, r.top + shift.dy, r.right + shift.dx, r.bottom + shift.dy};
        };
        record.normal_rect = moved(record.normal_rect);
        if (record.show == ShowState::normal) {
            record.rect = moved(record.rect);
        }
    }
    // A maximized window follows the work area of its monitor; a window that now stands on a monitor of
    // another DPI is scaled to it.
    for (auto& [key, entry] : windows_) {
        if (entry.record.show == ShowState::maximized) {
            entry.record.rect = maximized_rect(entry.record.normal_rect);
        }
        follow_dpi(entry.record);
    }
}

// Requests are kept in queue order. Per thread they run first in, first out: once one request of a
// thread waits, because the thread is hung or it is not yet due, every later request of that
// thread waits too. A thread with requests due at 50 ms and then 20 ms runs neither at 30 ms.
void SimWindows::carry_out_due_requests() const {
    if (requests_.empty()) {
        return;
    }
    std::chrono::nanoseconds const at = now();
    std::vector<std::uint32_t> blocked;  // threads whose earlier request is still waiting
    std::vector<Request> due;
    for (auto it = requests_.begin(); it != requests_.end();) {
        // operator[] creates a default state for a thread never configured, which has no delay and
        // is not hung.
        ThreadState const& thread = threads_[it->thread_id];
        bool const waits = thread.hung || it->due > at ||
                           std::find(blocked.begin(), blocked.end(), it->thread_id) != blocked.end();
        if (waits) {
            blocked.push_back(it->thread_id);
            ++it;
            continue;
        }
        due.push_back(*it);
        it = requests_.erase(it);
    }
    // A thread that takes its messages handles the sent ones before the posted ones.
    std::stable_partition(due.begin(), due.end(), [](Request const& request) { return request.sent; });
    for (Request const& request : due) {
        carry_out(request);
    }
}

// A request whose window has been destroyed is dropped; a null request only has to leave the
// queue, which is what SendMessageTimeoutW waits for.
void SimWindows::carry_out(Request const& request) const {
    Entry* entry = find(hwnd_of(request.key));
    if (entry == nullptr) {
        return;
    }
    switch (request.kind) {
        case RequestKind::show:
            apply_show(entry->record, request.show_command);
            break;
        case RequestKind::pos:
            apply_pos(entry->record, request.insert_after, request.x, request.y, request.cx, request.cy,
                      request.flags);
            break;
        case RequestKind::placement:
            apply_placement(entry->record, request.placement);
            break;
        case RequestKind::null:
            return;
    }
    follow_dpi(entry->record);
}

// Ids increase with each request; the due time is now plus the target thread's delay at this
// moment.
std::uint64_t SimWindows::queue(Request request) const {
    request.id = next_request_++;
    request.due = now() + threads_[request.thread_id].delay;
    requests_.push_back(request);
    return request.id;
}

// Rounds up to whole milliseconds with a minimum of 1, so a zero or negative wait still yields;
// through the clock each sleep is capped at 60000 ms, and await simply loops again if more is
// left.
void SimWindows::pause(std::chrono::nanoseconds length) const {
    auto const ms = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(length).count());
    if (clock_) {
        clock_->Sleep(static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 60'000)));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// A posted request returns 1 at once after running whatever is due, which includes it when the
// thread has no delay. A sent one waits without a deadline, so a hung thread blocks the caller
// until it is unhung, and returns 0 with invalid_window_handle if the window was destroyed
// meanwhile.
std::int32_t SimWindows::submit(Request const& request, std::unique_lock<std::mutex>& lock,
                                Hwnd window) const {
    std::uint64_t const id = queue(request);
    if (!request.sent) {
        carry_out_due_requests();
        return 1;
    }
    await(lock, id, std::nullopt);
    return found(find(window)) ? 1 : 0;
}

// Loops until the request with this id has left the queue, returning true, or the deadline passes,
// returning false with the request still queued, where a later sync can still carry it out.
bool SimWindows::await(std::unique_lock<std::mutex>& lock, std::uint64_t id,
                       std::optional<std::chrono::nanoseconds> deadline) const {
    constexpr std::chrono::nanoseconds hung_poll = std::chrono::milliseconds(10);
    for (;;) {
        carry_out_due_requests();
        auto const it =
            std::find_if(requests_.begin(), requests_.end(), [&](Request const& r) { return r.id == id; });
        if (it == requests_.end()) {
            return true;
        }
        std::chrono::nanoseconds const at = now();
        if (deadline && at >= *deadline) {
            return false;
        }
        // A hung thread is polled every 10 ms; otherwise sleep until this request is due. It may
        // still have to wait behind earlier requests of its thread, in which case the loop sleeps
        // again.
        std::chrono::nanoseconds wait = threads_[it->thread_id].hung ? hung_poll : it->due - at;
        if (deadline) {
            wait = std::min(wait, *deadline - at);
        }
        // The lock is released while sleeping so other threads can use this object; monitors are
        // refreshed on return and the loop carries out due requests.
        lock.unlock();
        pause(wait);
        lock.lock();
        refresh_monitors();
    }
}

// The monitor with the largest overlap wins, and on equal area the earlier one in the list. With
// no overlap, monitor_defaulttoprimary gives the primary, monitor_defaulttonearest the one at the
// smallest squared distance, and any other flags value null.
SimMonitor const* SimWindows::monitor_of_rect(Rect const& rect, std::uint32_t flags) const {
    SimMonitor const* best = nullptr;
    std::int64_t best_area = 0;
    for (SimMonitor const& monitor : monitors_) {
        std::int64_t const area = overlap(rect, monitor.rect);
        if (area > best_area) {
            best = &monitor;
            best_area = area;
        }
    }
    if (best) {
        return best;
    }
    if (flags == platform::monitor_defaulttoprimary) {
        auto const primary =
            std::find_if(monitors_.begin(), monitors_.end(), [](auto const& m) { return m.primary; });
        return primary == monitors_.end() ? nullptr : &*primary;
    }
    if (flags == platform::monitor_defaulttonearest) {
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        for (SimMonitor const& monitor : monitors_) {
            std::int64_t const d = distance(rect, monitor.rect);
            if (d < best_distance) {
                best = &monitor;
                best_distance = d;
            }
        }
    }
    return best;
}

// A minimized window is judged by normal_rect, since its rect is the shared minimized rectangle.
SimMonitor const* SimWindows::monitor_of_window(SimWindow const& record, std::uint32_t flags) const {
    return monitor_of_rect(record.show == ShowState::minimized ? record.normal_rect : record.rect, flags);
}

// The work area of the monitor nearest the normal rectangle; with no monitors at all the normal
// rectangle itself.
Rect SimWindows::maximized_rect(Rect const& normal) const {
    SimMonitor const* monitor = monitor_of_rect(normal, platform::monitor_defaulttonearest);
    return monitor ? monitor->work : normal;
}

// A monitor's own taskbar entry comes first; only the primary falls back to the entry under the
// empty path. The thickness is taken off one edge and clamped so the area never inverts: a bottom
// taskbar of 48 on {0,0,1920,1080} gives bottom 1032, one of 2000 gives bottom 0.
Rect SimWindows::work_area(SimMonitor const& monitor) const {
    auto taskbar = taskbars_.find(monitor.device_path);
    if (taskbar == taskbars_.end() && monitor.primary) {
        taskbar = taskbars_.find(std::u16string());
    }
    Rect work = monitor.rect;
    if (taskbar == taskbars_.end()) {
        return work;
    }
    std::int32_t const thickness = taskbar->second.thickness;
    switch (taskbar->second.edge) {
        case TaskbarEdge::bottom:
            work.bottom = std::max(work.top, work.bottom - thickness);
            break;
        case TaskbarEdge::top:
            work.top = std::min(work.bottom, work.top + thickness);
            break;
        case TaskbarEdge::left:
            work.left = std::min(work.right, work.left + thickness);
            break;
        case TaskbarEdge::right:
            work.right = std::max(work.left, work.right - thickness);
            break;
    }
    return work;
}

// Offset of the work area inside its monitor; placement rectangles are measured from it. A left
// taskbar of 60 gives (60,0). Without monitors the origin is (0,0).
Point SimWindows::workspace_origin(Rect const& rect) const {
    SimMonitor const* monitor = monitor_of_rect(rect, platform::monitor_defaulttonearest);
    if (monitor == nullptr) {
        return Point{0, 0};
    }
    return Point{monitor->work.left - monitor->rect.left, monitor->work.top - monitor->rect.top};
}

void SimWindows::apply_show(SimWindow& record, std::uint32_t command) const {
    auto const to_normal = [&] {
        record.show = ShowState::normal;
        record.rect = record.normal_rect;
        record.restore_to_maximized = false;
        record.arranged_rect.reset();
    };
    auto const to_maximized = [&] {
        record.show = ShowState::maximized;
        record.rect = maximized_rect(record.normal_rect);
        record.restore_to_maximized = false;
        record.arranged_rect.reset();
    };
    // Only these commands log an activation; sw_shownoactivate, sw_showdefault, the non-activating
    // minimizes, sw_hide and unknown commands do not.
    bool const activates = command == platform::sw_shownormal || command == platform::sw_showminimized ||
                           command == platform::sw_showmaximized || command == platform::sw_show ||
                           command == platform::sw_restore;
    switch (command) {
        // Hiding clears only the visible bit: state, style bits and logs are untouched.
        case platform::sw_hide:
            record.style &= ~platform::ws_visible;
            return;
        case platform::sw_shownormal:
        case platform::sw_shownoactivate:
        case platform::sw_showdefault:
            to_normal();
            break;
        case platform::sw_restore:
            // Restoring from minimized returns to maximized if the window was maximized when
            // minimized, else to its snapped rectangle if it had one, else to normal; on a window
            // that is not minimized it gives normal.
            if (record.show == ShowState::minimized && record.restore_to_maximized) {
                to_maximized();
            } else if (record.show == ShowState::minimized && record.arranged_rect) {
                // Snapped again, as it was before it was minimized.
                record.show = ShowState::normal;
                record.rect = *record.arranged_rect;
            } else {
                to_normal();
            }
            break;
        case platform::sw_showmaximized:
            to_maximized();
            break;
        case platform::sw_showminimized:
        case platform::sw_minimize:
        case platform::sw_showminnoactive:
        case platform::sw_forceminimize:
            // Recorded only on the change into minimized, so minimizing an already minimized
            // window keeps the flag.
            if (record.show != ShowState::minimized) {
                record.restore_to_maximized = record.show == ShowState::maximized;
            }
            record.show = ShowState::minimized;
            record.rect = minimized_rect();
            break;
        default:  // SW_SHOW, SW_SHOWNA: shown as it is
            break;
    }
    // Every command except sw_hide leaves the window visible, including unknown ones.
    record.style |= platform::ws_visible;
    set_state_style(record);
    if (activates) {
        activate_by_show(record);
    }
}

// 96 when there are no monitors.
std::uint32_t SimWindows::dpi_at(Rect const& rect) const {
    SimMonitor const* monitor = monitor_of_rect(rect, platform::monitor_defaulttonearest);
    return monitor ? monitor->dpi : 96;
}

// Minimized windows are skipped and maximized ones only take the new DPI, their rect already being
// the work area. A normal window keeps its top-left corner and scales width and height by new over
// old DPI with rounding: 800 wide moving from 96 to 144 becomes (800 * 144 + 48) / 96 = 1200.
void SimWindows::follow_dpi(SimWindow& record) const {
    if (record.show == ShowState::minimized) {
        return;
    }
    SimMonitor const* monitor = monitor_of_rect(record.rect, platform::monitor_defaulttonearest);
    if (monitor == nullptr || monitor->dpi == record.dpi) {
        return;
    }
    if (record.show == ShowState::normal) {
        // The far edge of a side from `from` to `to` once its length is scaled.
        auto const scaled_end = [&](std::int32_t from, std::int32_t to) {
            std::int64_t const length = std::int64_t{to} - from;
            return static_cast<std::int32_t>(from + (length * monitor->dpi + record.dpi / 2) /
                                                        std::max<std::uint32_t>(record.dpi, 1));
        };
        Rect const suggested{record.rect.left, record.rect.top,
                             scaled_end(record.rect.left, record.rect.right),
                             scaled_end(record.rect.top, record.rect.bottom)};
        record.rect = suggested;
        record.normal_rect = suggested;
        record.arranged_rect.reset();
    }
    record.dpi = monitor->dpi;
}

// Sets the foreground and logs the change; SetForegroundWindow is its caller here.
void SimWindows::activate(SimWindow const& record) const {
    foreground_ = record.hwnd;
    foreground_changes_.push_back(record.hwnd);
}

// Each activating show appends one entry, repeats included.
void SimWindows::activate_by_show(SimWindow const& record) const {
    // Recorded only: the foreground stays where it is. On Windows the window the user works with keeps the
    // foreground (the foreground lock), and the quick-access window of the Linux programs, which is the one
    // the user works with there, is no window of this desktop, so the desktop cannot tell that it has it.
    activations_.push_back(record.hwnd);
}

// A refusing window skips the geometry but still gets the z-order and visibility flags. A move
// keeps the size, a resize keeps the (possibly new) top-left, negative sizes become 0: rect
// {0,0,200,100} moved to (50,60) with swp_nosize becomes {50,60,250,160}. For a minimized or
// maximized window only rect changes, so its restore place stays.
void SimWindows::apply_pos(SimWindow& record, Hwnd insert_after, std::int32_t x, std::int32_t y,
                           std::int32_t cx, std::int32_t cy, std::uint32_t flags) const {
    if (!record.refuses_moves) {
        Rect moved = record.rect;
        if ((flags & platform::swp_nomove) == 0) {
            std::int32_t const w = moved.right - moved.left;
            std::int32_t const h = moved.bottom - moved.top;
            moved = {x + record.landing_offset.x, y + record.landing_offset.y, 0, 0};
            moved.right = moved.left + w;
            moved.bottom = moved.top + h;
        }
        if ((flags & platform::swp_nosize) == 0) {
            moved.right = moved.left + std::max(cx, 0);
            moved.bottom = moved.top + std::max(cy, 0);
        }
        record.rect = moved;
        if (record.show == ShowState::normal) {
            record.normal_rect = moved;
            record.arranged_rect.reset();
        }
    }
    if ((flags & platform::swp_nozorder) == 0) {
        restack(key_of(record.hwnd), insert_after);
    }
    if ((flags & platform::swp_showwindow) != 0) {
        record.style |= platform::ws_visible;
    }
    // Tested after swp_showwindow, so a call passing both flags leaves the window hidden.
    if ((flags & platform::swp_hidewindow) != 0) {
        record.style &= ~platform::ws_visible;
    }
}

// hwnd_topmost sets the topmost bit and hwnd_notopmost or hwnd_bottom clears it. hwnd_bottom
// appends the window at the very end. A window handle found in the order places it just below that
// window, taking that window's band. hwnd_top, the topmost flags and handles not in the order put
// it at the top of its band.
void SimWindows::restack(std::uintptr_t key, Hwnd insert_after) const {
    SimWindow& record = windows_.at(key).record;
    std::erase(z_order_, key);
    if (insert_after == platform::hwnd_topmost) {
        record.ex_style |= platform::ws_ex_topmost;
    } else if (insert_after == platform::hwnd_notopmost || insert_after == platform::hwnd_bottom) {
        record.ex_style &= ~platform::ws_ex_topmost;
    }
    if (insert_after == platform::hwnd_bottom) {
        z_order_.push_back(key);
        return;
    }
    if (insert_after != platform::hwnd_top && insert_after != platform::hwnd_topmost &&
        insert_after != platform::hwnd_notopmost) {
        auto const below = std::find(z_order_.begin(), z_order_.end(), key_of(insert_after));
        if (below != z_order_.end()) {
            if (windows_.at(*below).record.topmost()) {
                record.ex_style |= platform::ws_ex_topmost;
            } else {
                record.ex_style &= ~platform::ws_ex_topmost;
            }
            z_order_.insert(std::next(below), key);
            return;
        }
    }
    insert_on_top(key, record.topmost());
}

// ---- The facility ----------------------------------------------------------------------------------------

std::int32_t SimWindows::EnumWindows(platform::EnumWindowsProc proc, std::intptr_t lParam) {
    // The z-order is copied under the lock and the callback runs without it, so proc may call back
    // into this object; windows destroyed meanwhile are skipped, and windows created meanwhile are
    // not reported.
    std::vector<std::uintptr_t> order;
    std::optional<std::pair<std::size_t, std::uint32_t>> failure;
    {
        auto const held = begin_faultable(Call::EnumWindows, nullptr);
        if (!held) {
            return 0;
        }
        order = z_order_;
        // An armed failure is consumed by this call whether or not it triggers.
        failure = std::exchange(enum_failure_, std::nullopt);
    }
    std::size_t reported = 0;
    for (std::uintptr_t const key : order) {
        // The failure fires once the armed number of windows has been reported: with 2, proc runs
        // twice and the call then returns 0; with 0 it fails before proc runs.
        if (failure && reported == failure->first) {
            set_last_error(failure->second);
            return 0;
        }
        if (!is_window(hwnd_of(key))) {
            continue;
        }
        ++reported;
        // A callback returning 0 stops enumeration and the call returns 0 without setting a last
        // error.
        if (proc(hwnd_of(key), lParam) == 0) {
            return 0;
        }
    }
    if (failure && reported == failure->first) {
        set_last_error(failure->second);
        return 0;
    }
    return 1;
}

// True for the desktop handle, top-level windows and message windows; sets no last error for
// others.
std::int32_t SimWindows::IsWindow(Hwnd window) {
    Held const held = begin(Call::IsWindow, window);
    return key_of(window) == desktop_key || held.entry != nullptr || message_windows_.contains(key_of(window))
               ? 1
               : 0;
}

std::int32_t SimWindows::IsWindowVisible(Hwnd window) {
    Held const held = begin(Call::IsWindowVisible, window);
    // The desktop always counts as visible.
    if (key_of(window) == desktop_key) {
        return 1;
    }
    return held.entry && held.entry->record.visible() ? 1 : 0;
}

std::int32_t SimWindows::IsIconic(Hwnd window) {
    Held const held = begin(Call::IsIconic, window);
    return held.entry && held.entry->record.show == ShowState::minimized ? 1 : 0;
}

std::int32_t SimWindows::IsZoomed(Hwnd window) {
    Held const held = begin(Call::IsZoomed, window);
    return held.entry && held.entry->record.show == ShowState::maximized ? 1 : 0;
}

// True only while a normal window keeps the rectangle set by user_snap.
std::int32_t SimWindows::IsWindowArranged(Hwnd window) {
    Held const held = begin(Call::IsWindowArranged, window);
    return held.entry && held.entry->record.show == ShowState::normal && held.entry->record.arranged_rect ? 1
                                                                                                          : 0;
}

std::int32_t SimWindows::GetWindowRect(Hwnd window, Rect* rect) {
    auto const held = begin_faultable(Call::GetWindowRect, window);
    if (!held) {
        return 0;
    }
    // Failure, then null pointer, then window: a null rect fails with invalid_parameter even for
    // an unknown window.
    if (rect == nullptr) {
        set_last_error(ec::invalid_parameter);
        return 0;
    }
    // The desktop reports the primary monitor's rectangle, or an empty one when there is no
    // primary.
    if (key_of(window) == desktop_key) {
        auto const primary =
            std::find_if(monitors_.begin(), monitors_.end(), [](auto const& m) { return m.primary; });
        *rect = primary == monitors_.end() ? Rect{} : primary->rect;
        return 1;
    }
    if (!found(held->entry)) {
        return 0;
    }
    *rect = held->entry->record.rect;
    return 1;
}

std::int32_t SimWindows::GetWindowPlacement(Hwnd window, platform::WindowPlacement* placement) {
    auto const held = begin_faultable(Call::GetWindowPlacement, window);
    // Here the window is checked before the buffer; length must equal the structure's size.
    if (!held || !found(held->entry)) {
        return 0;
    }
    if (placement == nullptr || placement->length != sizeof(platform::WindowPlacement)) {
        set_last_error(ec::invalid_parameter);
        return 0;
    }
    SimWindow const& record = held->entry->record;
    // Non-tool windows report their normal rectangle relative to the work area: with a top taskbar
    // of 40, a normal top of 100 is reported as 60.
    Point const origin = (record.ex_style & platform::ws_ex_toolwindow) != 0
                             ? Point{0, 0}
                             : workspace_origin(record.normal_rect);
    placement->flags = record.show == ShowState::minimized && record.restore_to_maximized
                           ? platform::wpf_restoretomaximized
                           : 0;
    placement->showCmd = record.show == ShowState::minimized   ? platform::sw_showminimized
                         : record.show == ShowState::maximized ? platform::sw_showmaximized
                                                               : platform::sw_shownormal;
    placement->ptMinPosition = record.min_position;
    placement->ptMaxPosition = record.max_position;
    placement->rcNormalPosition = offset_rect(record.normal_rect, -origin.x, -origin.y);
    return 1;
}

std::int32_t SimWindows::SetWindowPlacement(Hwnd window, platform::WindowPlacement const* placement) {
    auto held = begin_faultable(Call::SetWindowPlacement, window);
    if (!held || !found(held->entry)) {
        return 0;
    }
    if (placement == nullptr || placement->length != sizeof(platform::WindowPlacement)) {
        set_last_error(ec::invalid_parameter);
        return 0;
    }
    SimWindow& record = held->entry->record;
    bool const async = (placement->flags & platform::wpf_asyncwindowplacement) != 0;
    // On the owning thread the placement applies at once; otherwise it is queued, sent unless
    // wpf_asyncwindowplacement is given.
    if (record.thread_id == current_thread_id()) {
        apply_placement(record, *placement);
        follow_dpi(record);
        return 1;
    }
    Request request;
    request.key = key_of(window);
    request.thread_id = record.thread_id;
    request.sent = !async;
    request.kind = RequestKind::placement;
    request.placement = *placement;
    return submit(request, held->lock, window);
}

// Inverse of GetWindowPlacement's offset; the origin comes from the monitor nearest the given
// workspace rectangle, before it is shifted to screen coordinates. The min position is taken only
// with wpf_setminposition, the max position always.
void SimWindows::apply_placement(SimWindow& record, platform::WindowPlacement const& placement) const {
    bool const tool = (record.ex_style & platform::ws_ex_toolwindow) != 0;
    Point const origin = tool ? Point{0, 0} : workspace_origin(placement.rcNormalPosition);
    record.normal_rect = offset_rect(placement.rcNormalPosition, origin.x, origin.y);
    record.arranged_rect.reset();
    if ((placement.flags & platform::wpf_setminposition) != 0) {
        record.min_position = placement.ptMinPosition;
    }
    record.max_position = placement.ptMaxPosition;
    std::uint32_t const command = placement.showCmd;
    bool const minimize = command == platform::sw_showminimized || command == platform::sw_minimize ||
                          command == platform::sw_showminnoactive || command == platform::sw_forceminimize;
    // Minimize commands set the state directly so restore_to_maximized comes from the placement's
    // flag; only sw_showminimized logs an activation.
    if (minimize) {
        record.show = ShowState::minimized;
        record.rect = minimized_rect();
        record.restore_to_maximized = (placement.flags & platform::wpf_restoretomaximized) != 0;
        record.style |= platform::ws_visible;
        set_state_style(record);
        if (command == platform::sw_showminimized) {
            activate_by_show(record);
        }
    } else if (command == platform::sw_showmaximized) {
        // Maximizing goes through apply_show, which logs the activation.
        apply_show(record, command);
    } else if (command == platform::sw_hide) {
        // Hidden, in the state it had, at its new normal place when it is not maximized or minimized.
        if (record.show == ShowState::normal) {
            record.rect = record.normal_rect;
        }
        record.style &= ~platform::ws_visible;
    } else {
        // Every other command shows the window restored at its normal rectangle; the activating ones
        // activate it.
        bool const activates = command == platform::sw_shownormal || command == platform::sw_show ||
                               command == platform::sw_restore;
        // Applied as a non-activating show so the window becomes normal even for sw_restore, which
        // here never returns to maximized or to a snap; the activation is then logged for
        // sw_shownormal, sw_show and sw_restore.
        apply_show(record, platform::sw_shownoactivate);
        if (activates) {
            activate_by_show(record);
        }
    }
}

std::int32_t SimWindows::SetWindowPos(Hwnd window, Hwnd insertAfter, std::int32_t X, std::int32_t Y,
                                      std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
    auto held = begin_faultable(Call::SetWindowPos, window);
    if (!held || !found(held->entry)) {
        return 0;
    }
    SimWindow& record = held->entry->record;
    // On the owning thread the change applies at once; otherwise it is queued, sent unless
    // swp_asyncwindowpos is set.
    if (record.thread_id == current_thread_id()) {
        apply_pos(record, insertAfter, X, Y, cx, cy, flags);
        follow_dpi(record);
        return 1;
    }
    bool const async = (flags & platform::swp_asyncwindowpos) != 0;
    Request request;
    request.key = key_of(window);
    request.thread_id = record.thread_id;
    request.sent = !async;
    request.kind = RequestKind::pos;
    request.insert_after = insertAfter;
    request.x = X;
    request.y = Y;
    request.cx = cx;
    request.cy = cy;
    request.flags = flags;
    return submit(request, held->lock, window);
}

// Has no armed failure; on another thread the command is queued and never awaited, so it returns 1
// even if the window is destroyed before the request runs.
std::int32_t SimWindows::ShowWindowAsync(Hwnd window, std::int32_t nCmdShow) {
    Held const held = begin(Call::ShowWindowAsync, window);
    if (!found(held.entry)) {
        return 0;
    }
    SimWindow& record = held.entry->record;
    if (record.thread_id == current_thread_id()) {
        apply_show(record, static_cast<std::uint32_t>(nCmdShow));
        follow_dpi(record);
        return 1;
    }
    Request request;
    request.key = key_of(window);
    request.thread_id = record.thread_id;
    request.kind = RequestKind::show;
    request.show_command = static_cast<std::uint32_t>(nCmdShow);
    queue(request);
    carry_out_due_requests();
    return 1;
}

std::intptr_t SimWindows::SendMessageTimeoutW(Hwnd window, std::uint32_t message, std::uintptr_t,
                                              std::intptr_t, std::uint32_t flags, std::uint32_t timeout,
                                              std::uintptr_t* result) {
    auto held = begin_faultable(Call::SendMessageTimeoutW, window);
    if (!held || !found(held->entry)) {
        return 0;
    }
    // Only wm_null is supported; wParam and lParam are ignored and the result is always 0.
    if (message != platform::wm_null) {
        set_last_error(ec::invalid_parameter);
        return 0;
    }
    if (result != nullptr) {
        *result = 0;
    }
    SimWindow const& record = held->entry->record;
    // The calling thread handles its own message at once.
    if (record.thread_id == current_thread_id()) {
        return 1;
    }
    // With smto_abortifhung a hung thread fails at once with a timeout instead of waiting.
    if ((flags & platform::smto_abortifhung) != 0 && threads_[record.thread_id].hung) {
        set_last_error(ec::timeout);
        return 0;
    }
    Request request;
    request.key = key_of(window);
    request.thread_id = record.thread_id;
    request.sent = true;
    request.kind = RequestKind::null;
    std::uint64_t const id = queue(request);
    // Waits up to timeout milliseconds of clock time; on timeout the null request stays queued and
    // leaves when the thread reaches it.
    if (!await(held->lock, id, now() + std::chrono::milliseconds(timeout))) {
        set_last_error(ec::timeout);
        return 0;
    }
    return found(find(window)) ? 1 : 0;
}

std::intptr_t SimWindows::GetWindowLongPtrW(Hwnd window, std::int32_t index) {
    Held const held = begin(Call::GetWindowLongPtrW, window);
    if (!found(held.entry)) {
        return 0;
    }
    if (index == platform::gwl_style) {
        // The 32-bit style is sign-extended through int32, so a style with its top bit set comes
        // back negative.
        return static_cast<std::intptr_t>(static_cast<std::int32_t>(held.entry->record.style));
    }
    if (index == platform::gwl_exstyle) {
        return static_cast<std::intptr_t>(static_cast<std::int32_t>(held.entry->record.ex_style));
    }
    set_last_error(ec::invalid_index);
    return 0;
}

// Copies at most maxCount - 1 characters and a terminator and returns the number copied: a
// 10-character name with maxCount 5 yields 4 characters and returns 4. Message windows are not
// found here.
std::int32_t SimWindows::GetClassNameW(Hwnd window, char16_t* className, std::int32_t maxCount) {
    Held const held = begin(Call::GetClassNameW, window);
    std::u16string name;
    if (key_of(window) == desktop_key) {
        name = u"#32769";
    } else if (found(held.entry)) {
        name = held.entry->record.class_name;
    } else {
        return 0;
    }
    // Checked after the window, so an unknown window reports invalid_window_handle rather than a
    // buffer error.
    if (className == nullptr || maxCount <= 0) {
        set_last_error(ec::insufficient_buffer);
        return 0;
    }
    std::size_t const copied = std::min(name.size(), static_cast<std::size_t>(maxCount - 1));
    std::copy_n(name.begin(), copied, className);
    className[copied] = u'\0';
    return static_cast<std::int32_t>(copied);
}

// Answers for the desktop with fixed ids, and for top-level and message windows from their
// records.
std::uint32_t SimWindows::GetWindowThreadProcessId(Hwnd window, std::uint32_t* processId) {
    Held const held = begin(Call::GetWindowThreadProcessId, window);
    if (key_of(window) == desktop_key) {
        if (processId) {
            *processId = desktop_process_id;
        }
        return desktop_thread_id;
    }
    Entry const* entry = held.entry;
    auto const message_window = message_windows_.find(key_of(window));
    if (!entry && message_window == message_windows_.end()) {
        set_last_error(ec::invalid_window_handle);
        return 0;
    }
    SimWindow const& record = entry ? entry->record : message_window->second;
    if (processId) {
        *processId = record.process_id;
    }
    return record.thread_id;
}

// Reports itself to the hook as Call::IsWindow; a shell window that is a message window or was
// destroyed gives null.
Hwnd SimWindows::GetShellWindow() {
    Held const held = begin(Call::IsWindow, nullptr);
    return find(shell_window_) ? shell_window_ : nullptr;
}

// Takes no lock and calls no hook.
Hwnd SimWindows::GetDesktopWindow() {
    return hwnd_of(desktop_key);
}

std::uint32_t SimWindows::GetCurrentProcessId() {
    return current_process_id();
}

platform::Hresult SimWindows::DwmGetWindowAttribute(Hwnd window, std::uint32_t attribute, void* value,
                                                    std::uint32_t size) {
    // An armed failure's code is returned directly as the HRESULT.
    auto const held = begin_faultable(Call::DwmGetWindowAttribute, window);
    if (!held) {
        return static_cast<platform::Hresult>(held.error());
    }
    Entry const* entry = held->entry;
    if (!entry) {
        return e_handle;
    }
    // Only the cloaked state and the corner preference can be read, each exactly four bytes.
    if ((attribute != platform::dwmwa_cloaked && attribute != platform::dwmwa_window_corner_preference) ||
        size != sizeof(std::uint32_t) || value == nullptr) {
        return e_invalidarg;
    }
    std::memcpy(
        value,
        attribute == platform::dwmwa_cloaked ? &entry->record.cloaked : &entry->record.corner_preference,
        sizeof(std::uint32_t));
    return 0;
}

platform::Hresult SimWindows::DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, void const* value,
                                                    std::uint32_t size) {
    auto held = begin_faultable(Call::DwmSetWindowAttribute, window);
    if (!held) {
        return static_cast<platform::Hresult>(held.error());
    }
    Entry* entry = held->entry;
    if (!entry) {
        return e_handle;
    }
    // Only the corner preference can be written; the cloaked state changes through set_cloaked.
    if (attribute != platform::dwmwa_window_corner_preference || size != sizeof(std::uint32_t) ||
        value == nullptr) {
        return e_invalidarg;
    }
    std::memcpy(&entry->record.corner_preference, value, sizeof(std::uint32_t));
    return 0;
}

platform::Hmonitor SimWindows::MonitorFromWindow(Hwnd window, std::uint32_t flags) {
    Held const held = begin(Call::MonitorFromWindow, window);
    // An unknown window gives null with invalid_window_handle; a minimized one is judged by its
    // normal rectangle.
    if (!found(held.entry)) {
        return nullptr;
    }
    SimMonitor const* monitor = monitor_of_window(held.entry->record, flags);
    return monitor ? monitor->handle : nullptr;
}

platform::Hmonitor SimWindows::MonitorFromRect(Rect const* rect, std::uint32_t flags) {
    Held const held = begin(Call::MonitorFromRect, nullptr);
    // A null rectangle gives null without setting a last error.
    if (rect == nullptr) {
        return nullptr;
    }
    SimMonitor const* monitor = monitor_of_rect(*rect, flags);
    return monitor ? monitor->handle : nullptr;
}

platform::Hmonitor SimWindows::MonitorFromPoint(Point point, std::uint32_t flags) {
    Held const held = begin(Call::MonitorFromPoint, nullptr);
    // The point becomes a one-pixel rectangle, so it overlaps a monitor that contains it with an
    // area of 1.
    SimMonitor const* monitor = monitor_of_rect(Rect{point.x, point.y, point.x + 1, point.y + 1}, flags);
    return monitor ? monitor->handle : nullptr;
}

std::int32_t SimWindows::GetMonitorInfoW(platform::Hmonitor monitor, platform::MonitorInfo* info) {
    if (!begin_faultable(Call::GetMonitorInfoW, nullptr)) {
        return 0;
    }
    auto const it = std::find_if(monitors_.begin(), monitors_.end(),
                                 [&](SimMonitor const& m) { return m.handle == monitor; });
    // An unknown handle, a null info and a wrong cbSize all give invalid_parameter.
    if (it == monitors_.end() || info == nullptr || info->cbSize != sizeof(platform::MonitorInfo)) {
        set_last_error(ec::invalid_parameter);
        return 0;
    }
    info->rcMonitor = it->rect;
    info->rcWork = it->work;
    info->dwFlags = it->primary ? platform::monitorinfof_primary : 0;
    return 1;
}

// Sets the foreground only, with no log entry and no restack; a null or unknown handle leaves no
// foreground window.
void SimWindows::user_activate(Hwnd window) {
    std::lock_guard lock(mutex_);
    foreground_ = window != nullptr && find(window) ? window : nullptr;
}

Hwnd SimWindows::GetForegroundWindow() {
    Held const held = begin(Call::GetForegroundWindow, nullptr);
    // Null after the foreground window is destroyed or after user_activate with an unknown handle.
    return foreground_;
}

// Succeeds whichever thread owns the window: logs the foreground change and brings the window to
// the top of its band.
std::int32_t SimWindows::SetForegroundWindow(Hwnd window) {
    auto const held = begin_faultable(Call::SetForegroundWindow, window);
    if (!held || !found(held->entry)) {
        return 0;
    }
    activate(held->entry->record);
    restack(key_of(window), platform::hwnd_top);
    return 1;
}

Hwnd SimWindows::FindWindowExW(Hwnd parent, Hwnd childAfter, char16_t const* className,
                               char16_t const* windowName) {
    Held const held = begin(Call::FindWindowExW, parent);
    // Class and title must match exactly; a null pointer matches anything.
    auto const matches = [&](SimWindow const& record) {
        return (className == nullptr || record.class_name == className) &&
               (windowName == nullptr || record.title == windowName);
    };
    std::vector<SimWindow const*> children;
    // Message windows are searched in the order their map yields them, top-level windows in
    // z-order from the front.
    if (parent == platform::hwnd_message) {
        for (auto const& [key, record] : message_windows_) {
            children.push_back(&record);
        }
    } else if (parent == nullptr) {
        for (std::uintptr_t key : z_order_) {
            children.push_back(&windows_.at(key).record);
        }
    } else {
        // Any other parent has no children here, so a known window gives file_not_found and an
        // unknown one invalid_window_handle.
        set_last_error(find(parent) || message_windows_.contains(key_of(parent)) ? ec::file_not_found
                                                                                 : ec::invalid_window_handle);
        return nullptr;
    }
    auto it = children.begin();
    // childAfter must be among the searched windows; the search starts just after it.
    if (childAfter != nullptr) {
        it = std::find_if(children.begin(), children.end(),
                          [&](SimWindow const* record) { return record->hwnd == childAfter; });
        if (it == children.end()) {
            set_last_error(ec::invalid_window_handle);
            return nullptr;
        }
        ++it;
    }
    it = std::find_if(it, children.end(), [&](SimWindow const* record) { return matches(*record); });
    if (it == children.end()) {
        set_last_error(ec::file_not_found);
        return nullptr;
    }
    return (*it)->hwnd;
}

}  // namespace norv::sim
