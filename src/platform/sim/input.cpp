/*
 * Simulates the system input layer for tests: physical mouse, pen and key events and SendInput
 * calls become Queued events in one queue, which a worker thread drains in order; the thread is
 * started by the first enqueue. For each mouse event deliver_mouse posts a raw-input record to the
 * registered target window, runs the low-level hooks of that kind newest first on their owners'
 * threads, and, unless a hook swallows the event, moves the cursor, updates key state and posts
 * the window message to the window under the cursor. Key events take the same path without raw
 * input or window messages. Queue, hooks, cursor, clip, key state, raw records and histories are
 * all guarded by mutex_, and changed_ is notified after each delivery so that wait_delivered and
 * wait_until wake. Hook procedures and window posts run without the lock held.
 */
#include "platform/sim/input.hpp"

#include <algorithm>
#include <cstring>

#include "platform/sim/last_error.hpp"

namespace norv::sim {

namespace {

// Stored in every raw record's header.wParam and sent as the WM_INPUT wParam, so every record
// reads as input for a background sink.
inline constexpr std::uint32_t rim_inputsink = 1;
// post_raw keeps at most this many records; older handles then fail in GetRawInputData with
// invalid_handle.
inline constexpr std::size_t kept_raw_records = 4096;

// Puts x in the low 16 bits and y in the high 16 bits, each cut to 16 bits; x = -1, y = 2 gives
// 0x0002FFFF. Coordinates beyond 16 bits wrap, so 70000 becomes 4464.
platform::Lparam pack_point(std::int32_t x, std::int32_t y) {
    auto const low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x));
    auto const high = static_cast<std::uint32_t>(static_cast<std::uint16_t>(y));
    // The value passes through int32 so that a y with its top bit set gives a negative result
    // rather than a large positive one.
    return static_cast<platform::Lparam>(static_cast<std::int32_t>(low | (high << 16)));
}

// Sets a non-zero dwSize, which deliver_mouse requires (together with the mouse type) before it
// posts the record as raw input.
platform::RawInputMouse raw_record(platform::Handle device, std::uint16_t flags, std::int32_t x,
                                   std::int32_t y, std::uint16_t buttons, std::uint16_t data,
                                   std::uint32_t extra) {
    platform::RawInputMouse raw{};
    raw.header.dwType = platform::rim_typemouse;
    raw.header.dwSize = sizeof(platform::RawInputMouse);
    raw.header.hDevice = device;
    raw.mouse.usFlags = flags;
    raw.mouse.usButtonFlags = buttons;
    raw.mouse.usButtonData = data;
    raw.mouse.lLastX = x;
    raw.mouse.lLastY = y;
    raw.mouse.ulExtraInformation = extra;
    return raw;
}

struct ButtonInfo {
    std::uint32_t down_message;
    std::uint32_t up_message;
    std::uint16_t raw_down;
    std::uint16_t raw_up;
    std::uint32_t x_number;  // high word of mouseData for the X buttons
    std::uint32_t vk;
};

// x3, and any value not handled by the switch, falls through to the last return: X messages with X
// number 3 and no raw button flag, for which button_vk then gives 0, so key state stays unchanged.
ButtonInfo button_info(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return {
                platform::wm_lbuttondown, platform::wm_lbuttonup, ri_mouse::left_down, ri_mouse::left_up, 0,
                platform::vk_lbutton};
        case MouseButton::right:
            return {
                platform::wm_rbuttondown, platform::wm_rbuttonup, ri_mouse::right_down, ri_mouse::right_up, 0,
                platform::vk_rbutton};
        case MouseButton::middle:
            return {platform::wm_mbuttondown,
                    platform::wm_mbuttonup,
                    ri_mouse::middle_down,
                    ri_mouse::middle_up,
                    0,
                    0x04};
        case MouseButton::x1:
            return {platform::wm_xbuttondown,
                    platform::wm_xbuttonup,
                    ri_mouse::button_4_down,
                    ri_mouse::button_4_up,
                    1,
                    0x05};
        case MouseButton::x2:
            return {platform::wm_xbuttondown,
                    platform::wm_xbuttonup,
                    ri_mouse::button_5_down,
                    ri_mouse::button_5_up,
                    2,
                    0x06};
        case MouseButton::x3:
            break;
    }
    return {platform::wm_xbuttondown, platform::wm_xbuttonup, 0, 0, 3, 0};
}

// The virtual key of a mouse message, 0 when it has none.
std::uint32_t button_vk(std::uint32_t message, std::uint32_t mouse_data) {
    switch (message) {
        case platform::wm_lbuttondown:
        case platform::wm_lbuttonup:
            return platform::vk_lbutton;
        case platform::wm_rbuttondown:
        case platform::wm_rbuttonup:
            return platform::vk_rbutton;
        case platform::wm_mbuttondown:
        case platform::wm_mbuttonup:
            return 0x04;
        case platform::wm_xbuttondown:
        case platform::wm_xbuttonup:
            // X messages carry the button number in the high word of mouse_data; 1 and 2 give the
            // codes that button_info uses for x1 and x2, and any other number gives 0.
            return (mouse_data >> 16) == 1 ? 0x05 : (mouse_data >> 16) == 2 ? 0x06 : 0;
        default:
            return 0;
    }
}

// Only called for messages that have a virtual key, so anything other than a down message means
// release.
bool is_down_message(std::uint32_t message) {
    return message == platform::wm_lbuttondown || message == platform::wm_rbuttondown ||
           message == platform::wm_mbuttondown || message == platform::wm_xbuttondown;
}

// Gives b, not an empty rectangle, when the two do not overlap: a = {0,0,10,10} and b =
// {20,20,30,30} make r = {20,20,10,10}, which is empty, so b is returned. Callers pass the virtual
// screen as b, so a clip rectangle that lies entirely off screen becomes the whole screen.
platform::Rect intersect(platform::Rect a, platform::Rect b) {
    platform::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) {
        return b;
    }
    return r;
}

}  // namespace

// No thread is started here; enqueue_locked starts the worker when the first event arrives.
SimInput::SimInput(Faults& faults, SimDisplayConfig& display, SimWindows& windows, SimWindowClasses& classes)
    : faults_(faults), display_(display), windows_(windows), classes_(classes) {}

// stopping_ is set under the lock so the worker's wait predicate sees it. wake_callers releases a
// hook call that is still waiting in call_on_thread, whose abort check reads stopping_. Events
// still queued are dropped, because run returns as soon as stopping_ is set.
SimInput::~SimInput() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    classes_.wake_callers();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Milliseconds since start_, cut to 32 bits, so the hook time wraps after about 49.7 days.
std::uint32_t SimInput::now_ms() const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count());
}

void SimInput::enqueue(Queued event) {
    std::lock_guard lock(mutex_);
    enqueue_locked(std::move(event));
}

// The caller holds mutex_. Because thread_ is tested under that lock, only one worker is ever
// created, and once stopping_ is set new events are discarded.
void SimInput::enqueue_locked(Queued event) {
    if (stopping_) {
        return;
    }
    queue_.push_back(std::move(event));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void SimInput::enqueue_injected(platform::MouseInput const& input, std::vector<MouseEvent> const& events) {
    // The record and its events appear together, so that a test which has seen the record and then waits
    // for the queue to drain also waits for those events.
    std::lock_guard lock(mutex_);
    // The injected record is kept even when `events` is empty, as for an input whose flags produce
    // no event.
    injected_.push_back(input);
    for (MouseEvent const& e : events) {
        Queued q;
        q.mouse = e;
        enqueue_locked(std::move(q));
    }
}

// Worker loop: delivering_ is set before the lock is dropped, so that idle and wait_delivered do
// not report completion between popping an event and finishing it. Delivery runs unlocked because
// hooks run on other threads and deliver_* take mutex_ themselves.
void SimInput::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Checked before the queue, so shutdown abandons whatever events remain.
        if (stopping_) {
            return;
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        lock.unlock();
        if (next.is_key) {
            deliver_key(next.key);
        } else {
            deliver_mouse(next.mouse);
        }
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

// Relative move from the physical mouse; the offset is applied to the cursor, and clamped to the
// clip, only at delivery.
void SimInput::physical_move(std::int32_t dx, std::int32_t dy) {
    Queued q;
    q.mouse.message = platform::wm_mousemove;
    q.mouse.dx = dx;
    q.mouse.dy = dy;
    q.mouse.raw = raw_record(physical_mouse_device, platform::mouse_move_relative, dx, dy, 0, 0, 0);
    enqueue(std::move(q));
}

// The X number goes into the high word of mouseData (0 for left, right and middle), matching what
// button_vk reads back.
void SimInput::physical_button(MouseButton button, bool down) {
    ButtonInfo const info = button_info(button);
    Queued q;
    q.mouse.message = down ? info.down_message : info.up_message;
    q.mouse.mouseData = info.x_number << 16;
    q.mouse.raw = raw_record(physical_mouse_device, platform::mouse_move_relative, 0, 0,
                             down ? info.raw_down : info.raw_up, 0, 0);
    enqueue(std::move(q));
}

void SimInput::physical_wheel(std::int16_t delta) {
    enqueue_wheel(platform::wm_mousewheel, ri_mouse::wheel, delta);
}

void SimInput::physical_hwheel(std::int16_t delta) {
    enqueue_wheel(platform::wm_mousehwheel, ri_mouse::hwheel, delta);
}

// The delta goes as 16-bit two's complement into the high word of mouseData and into the raw
// button data; -120 becomes 0xFF88, so mouseData is 0xFF880000.
void SimInput::enqueue_wheel(std::uint32_t message, std::uint16_t raw_flag, std::int16_t delta) {
    Queued q;
    q.mouse.message = message;
    q.mouse.mouseData = static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16;
    q.mouse.raw = raw_record(physical_mouse_device, platform::mouse_move_relative, 0, 0, raw_flag,
                             static_cast<std::uint16_t>(delta), 0);
    enqueue(std::move(q));
}

// Key events carry no raw record and are not marked injected.
void SimInput::physical_key(std::uint32_t vk, bool down) {
    Queued q;
    q.is_key = true;
    q.key.vk = vk;
    q.key.down = down;
    enqueue(std::move(q));
}

// The pixel position stays in dx/dy for the cursor, while the raw record gets coordinates
// normalised to 0..65535 across the virtual screen. With the screen at left 0 and width 1920, the
// span is 1919: x = 1919 gives 65535 and x = 960 gives 960 * 65535 / 1919 = 32784. Points off the
// screen clamp to 0 or 65535.
void SimInput::physical_absolute(std::int32_t x, std::int32_t y) {
    platform::Rect const screen = virtual_screen();
    auto normalise = [](std::int32_t value, std::int32_t origin, std::int32_t extent) {
        std::int64_t const span = std::max<std::int64_t>(static_cast<std::int64_t>(extent) - 1, 1);
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>((static_cast<std::int64_t>(value) - origin) * 65535 / span, 0, 65535));
    };
    Queued q;
    q.mouse.message = platform::wm_mousemove;
    q.mouse.absolute = true;
    q.mouse.dx = x;
    q.mouse.dy = y;
    q.mouse.raw =
        raw_record(physical_pen_device, platform::mouse_move_absolute | platform::mouse_virtual_desktop,
                   normalise(x, screen.left, screen.right - screen.left),
                   normalise(y, screen.top, screen.bottom - screen.top), 0, 0, 0);
    enqueue(std::move(q));
}

// True at once when nothing is queued or being delivered; otherwise each delivery's notify
// re-checks the condition until the timeout passes.
bool SimInput::wait_delivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !delivering_; });
}

// `ready` is evaluated without the lock, so it can call back into this object (cursor(),
// mouse_events()) without deadlock. It is tested before the deadline, so a condition that already
// holds returns true even with a zero timeout.
bool SimInput::wait_until(std::function<bool()> const& ready, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        bool const done = ready();
        lock.lock();
        if (done) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Things outside this model (a thread's pump) can make `ready` true too: look again soon.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

bool SimInput::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !delivering_;
}

void SimInput::set_hook_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    hook_timeout_ = timeout;
}

// Bounding box of all displays, or a zero rectangle when there are none. Displays at (0,0)
// 1920x1080 and (-1280,0) 1280x1024 give {-1280, 0, 1920, 1080}.
platform::Rect SimInput::virtual_screen() const {
    auto const displays = display_.displays();
    if (displays.empty()) {
        return {0, 0, 0, 0};
    }
    platform::Rect r{displays.front().x, displays.front().y, displays.front().x, displays.front().y};
    for (SimDisplay const& d : displays) {
        r.left = std::min(r.left, d.x);
        r.top = std::min(r.top, d.y);
        r.right = std::max(r.right, d.x + static_cast<std::int32_t>(d.width));
        r.bottom = std::max(r.bottom, d.y + static_cast<std::int32_t>(d.height));
    }
    return r;
}

// The first display whose origin is (0,0), or a zero rectangle when none has that origin.
platform::Rect SimInput::primary_rect() const {
    auto const displays = display_.displays();
    for (SimDisplay const& d : displays) {
        if (d.x == 0 && d.y == 0) {
            return {0, 0, static_cast<std::int32_t>(d.width), static_cast<std::int32_t>(d.height)};
        }
    }
    return {0, 0, 0, 0};
}

// Reads clip_, so callers hold mutex_. The stored clip is intersected again with the current
// screen, so a display change can shrink it.
platform::Rect SimInput::clip_rect() const {
    platform::Rect const screen = virtual_screen();
    return clip_ ? intersect(*clip_, screen) : screen;
}

// Right and bottom are exclusive: with the clip {0,0,1920,1080}, x = 2000 becomes 1919. An empty
// rectangle (no displays) lets the point through unclamped.
platform::Point SimInput::clamp_to_clip(std::int64_t x, std::int64_t y) const {
    platform::Rect const r = clip_rect();
    if (r.right <= r.left || r.bottom <= r.top) {
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    }
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(x, r.left, r.right - 1)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(y, r.top, r.bottom - 1))};
}

// Used by SendInput for MOUSEEVENTF_ABSOLUTE; the virtual-desk flag selects the whole virtual
// screen instead of the primary display.
platform::Point SimInput::absolute_to_desktop(std::int32_t dx, std::int32_t dy, bool virtual_desk) const {
    platform::Rect const r = virtual_desk ? virtual_screen() : primary_rect();
    // The normalised range 0..65535 spans the first to the last pixel; a value lands on the nearest pixel.
    auto to_pixel = [](std::int32_t value, std::int32_t origin, std::int32_t extent) {
        std::int64_t const span = std::max<std::int64_t>(static_cast<std::int64_t>(extent) - 1, 0);
        std::int64_t const v = std::clamp<std::int64_t>(value, 0, 65535);
        // Rounds to the nearest pixel: width 1920 and v = 32768 give (32768 * 1919 + 32767) /
        // 65535 = 960, and v = 65535 gives 1919. A zero width maps every value to the origin.
        return static_cast<std::int32_t>(origin + (v * span + 32767) / 65535);
    };
    return {to_pixel(dx, r.left, r.right - r.left), to_pixel(dy, r.top, r.bottom - r.top)};
}

// Records are only kept and posted when a registration names a target window. Each gets a fresh
// handle 0x10 above the last, and the post happens after the lock is released.
void SimInput::post_raw(platform::RawInputMouse const& record) {
    platform::Hwnd target = nullptr;
    platform::Hrawinput handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!raw_registration_ || raw_registration_->hwndTarget == nullptr) {
            return;  // without a target window the records go to the focus, which is not modelled
        }
        target = raw_registration_->hwndTarget;
        std::uintptr_t const key = next_raw_;
        next_raw_ += 0x10;
        platform::RawInputMouse stored = record;
        stored.header.wParam = rim_inputsink;
        raw_records_.emplace(key, stored);
        // Drops the smallest key, which is the oldest record while next_raw_ keeps growing.
        while (raw_records_.size() > kept_raw_records) {
            raw_records_.erase(raw_records_.begin());
        }
        handle = reinterpret_cast<platform::Hrawinput>(key);
    }
    classes_.post_from_system(target, platform::wm_input, rim_inputsink,
                              reinterpret_cast<platform::Lparam>(handle));
}

// The matching hooks are copied under the lock in reverse handle order, so the newest runs first,
// and each is then run unlocked on the thread that installed it, with hook_timeout_ as the limit.
// A hook removed meanwhile is skipped. The first non-zero result stops the chain and swallows the
// event; a call that yields no value counts like 0. lParam points into the caller's hook struct,
// which stays alive until this returns.
bool SimInput::call_hooks(int id, platform::Wparam wParam, platform::Lparam lParam) {
    std::vector<std::pair<std::uintptr_t, Hook>> chain;
    std::chrono::milliseconds timeout{};
    {
        std::lock_guard lock(mutex_);
        for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
            if (it->second.id == id) {
                chain.emplace_back(it->first, it->second);
            }
        }
        timeout = hook_timeout_;
    }
    for (auto const& [handle, hook] : chain) {
        {
            std::lock_guard lock(mutex_);
            if (!hooks_.contains(handle)) {
                continue;  // removed while the chain ran
            }
        }
        platform::HookProc const proc = hook.proc;
        auto const result = classes_.call_on_thread(
            hook.thread_id, [=] { return proc(platform::hc_action, wParam, lParam); }, timeout,
            [this] {
                std::lock_guard lock(mutex_);
                return stopping_;
            });
        if (result && *result != 0) {
            return true;
        }
    }
    return false;
}

// The raw record is posted before the hooks run, so raw input arrives even for events a hook
// swallows.
void SimInput::deliver_mouse(MouseEvent event) {
    if (event.raw.header.dwType == platform::rim_typemouse && event.raw.header.dwSize != 0) {
        post_raw(event.raw);
    }
    platform::MsllHookStruct hook{};
    {
        std::lock_guard lock(mutex_);
        if (event.message == platform::wm_mousemove) {
            // For a move the hook sees the new cursor position already clamped to the clip;
            // absolute events carry pixel coordinates here. Other messages report the current
            // cursor.
            hook.pt = event.absolute ? clamp_to_clip(event.dx, event.dy)
                                     : clamp_to_clip(static_cast<std::int64_t>(cursor_.x) + event.dx,
                                                     static_cast<std::int64_t>(cursor_.y) + event.dy);
        } else {
            hook.pt = cursor_;
        }
    }
    hook.mouseData = event.mouseData;
    hook.flags = event.injected ? platform::llmhf_injected : 0;
    hook.time = now_ms();
    hook.dwExtraInfo = event.extra;
    bool const swallowed =
        call_hooks(platform::wh_mouse_ll, event.message, reinterpret_cast<platform::Lparam>(&hook));

    // The cursor is only stored if no hook swallowed the event; the recorded cursor is whatever
    // holds after this step.
    DeliveredMouseEvent delivered{event, swallowed, {}, nullptr};
    platform::Point cursor{};
    {
        std::lock_guard lock(mutex_);
        if (!swallowed) {
            if (event.message == platform::wm_mousemove) {
                cursor_ = hook.pt;
            }
            if (std::uint32_t const vk = button_vk(event.message, event.mouseData); vk != 0) {
                keys_down_[vk] = is_down_message(event.message);
            }
        }
        cursor = cursor_;
    }
    delivered.cursor = cursor;
    if (!swallowed) {
        platform::Hwnd const window = windows_.window_from_point(cursor);
        if (window != nullptr) {
            auto const record = windows_.window(window);
            bool const wheel =
                event.message == platform::wm_mousewheel || event.message == platform::wm_mousehwheel;
            // Wheel messages, and windows without a record, get screen coordinates; other messages
            // get coordinates relative to the window record's rect.
            platform::Lparam const lParam =
                wheel || !record ? pack_point(cursor.x, cursor.y)
                                 : pack_point(cursor.x - record->rect.left, cursor.y - record->rect.top);
            // Only the high word (X number or wheel delta) reaches the window; the low word is
            // left 0.
            platform::Wparam const wParam = event.mouseData & 0xFFFF0000U;
            classes_.post_from_system(window, event.message, wParam, lParam);
            delivered.window = window;
            std::lock_guard lock(mutex_);
            window_messages_.push_back({window, event.message, wParam, lParam});
        }
    }
    {
        std::lock_guard lock(mutex_);
        mouse_events_.push_back(std::move(delivered));
    }
    changed_.notify_all();
}

// The hooks' verdict is stored on the event; key state only changes for events that were not
// swallowed, while every event goes into key_events_.
void SimInput::deliver_key(KeyEvent event) {
    platform::KbdllHookStruct hook{};
    hook.vkCode = event.vk;
    hook.flags = (event.injected ? platform::llkhf_injected : 0) | (event.down ? 0 : 0x80);
    hook.time = now_ms();
    hook.dwExtraInfo = event.extra;
    platform::Wparam const message = event.down ? platform::wm_keydown : platform::wm_keyup;
    event.swallowed =
        call_hooks(platform::wh_keyboard_ll, message, reinterpret_cast<platform::Lparam>(&hook));
    {
        std::lock_guard lock(mutex_);
        if (!event.swallowed) {
            keys_down_[event.vk] = event.down;
        }
        key_events_.push_back(event);
    }
    changed_.notify_all();
}

std::vector<DeliveredMouseEvent> SimInput::mouse_events() const {
    std::lock_guard lock(mutex_);
    return mouse_events_;
}

std::vector<KeyEvent> SimInput::key_events() const {
    std::lock_guard lock(mutex_);
    return key_events_;
}

std::vector<platform::MouseInput> SimInput::injected_mouse() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

std::vector<WindowMouseMessage> SimInput::window_messages() const {
    std::lock_guard lock(mutex_);
    return window_messages_;
}

// Only the histories are cleared; hooks, raw registration and records, cursor, clip and key state
// remain.
void SimInput::clear_history() {
    std::lock_guard lock(mutex_);
    mouse_events_.clear();
    key_events_.clear();
    injected_.clear();
    window_messages_.clear();
}

std::size_t SimInput::hook_count(int idHook) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        hooks_.begin(), hooks_.end(), [&](auto const& entry) { return entry.second.id == idHook; }));
}

std::optional<platform::RawInputDevice> SimInput::raw_mouse_registration() const {
    std::lock_guard lock(mutex_);
    return raw_registration_;
}

platform::Point SimInput::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

std::optional<platform::Rect> SimInput::clip() const {
    std::lock_guard lock(mutex_);
    return clip_;
}

// Failures from faults_ come first, then the checks in this order, so an unknown hook type is
// reported before a null proc. Only global low-level mouse and keyboard hooks are accepted, and
// the calling thread is recorded because call_hooks runs the proc on it.
platform::Hhook SimInput::SetWindowsHookExW(int idHook, platform::HookProc proc, platform::Hinstance module,
                                            std::uint32_t threadId) {
    if (auto const code = faults_.take(Call::SetWindowsHookExW)) {
        set_last_error(*code);
        return nullptr;
    }
    if (idHook != platform::wh_mouse_ll && idHook != platform::wh_keyboard_ll) {
        set_last_error(error::invalid_hook_filter);
        return nullptr;
    }
    if (proc == nullptr) {
        set_last_error(error::invalid_filter_proc);
        return nullptr;
    }
    if (threadId != 0) {
        set_last_error(error::global_only_hook);
        return nullptr;
    }
    if (module == nullptr) {
        set_last_error(error::hook_needs_hmod);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    std::uintptr_t const handle = next_hook_;
    next_hook_ += 0x10;
    hooks_.emplace(handle, Hook{idHook, proc, SimWindows::current_thread_id()});
    return reinterpret_cast<platform::Hhook>(handle);
}

// call_hooks tests for the handle before each call, so removal also takes effect inside a chain
// that is running.
int SimInput::UnhookWindowsHookEx(platform::Hhook hook) {
    if (auto const code = faults_.take(Call::UnhookWindowsHookEx)) {
        set_last_error(*code);
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (hooks_.erase(reinterpret_cast<std::uintptr_t>(hook)) == 0) {
        set_last_error(error::invalid_hook_handle);
        return 0;
    }
    return 1;
}

// Returns 0 without calling anything, because call_hooks runs the whole chain itself: the next
// hook runs unless this one returns non-zero.
platform::Lresult SimInput::CallNextHookEx(platform::Hhook, int, platform::Wparam, platform::Lparam) {
    return 0;
}

// Only mouse entries (usage page 1, usage 2) count; others are skipped without error. One
// registration is kept, so later entries replace earlier ones, and an error partway leaves the
// entries before it applied.
int SimInput::RegisterRawInputDevices(platform::RawInputDevice const* devices, std::uint32_t count,
                                      std::uint32_t size) {
    if (auto const code = faults_.take(Call::RegisterRawInputDevices)) {
        set_last_error(*code);
        return 0;
    }
    if (devices == nullptr || count == 0 || size != sizeof(platform::RawInputDevice)) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::lock_guard lock(mutex_);
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::RawInputDevice const& device = devices[i];
        if (device.usUsagePage != 1 || device.usUsage != 2) {
            continue;  // only the mouse is modelled
        }
        // Removal needs a null target and an existing registration.
        if ((device.dwFlags & platform::ridev_remove) != 0) {
            if (device.hwndTarget != nullptr || !raw_registration_) {
                set_last_error(platform::error_code::invalid_parameter);
                return 0;
            }
            raw_registration_.reset();
            continue;
        }
        if ((device.dwFlags & platform::ridev_inputsink) != 0 && device.hwndTarget == nullptr) {
            set_last_error(platform::error_code::invalid_parameter);
            return 0;
        }
        if (device.hwndTarget != nullptr && !windows_.is_window(device.hwndTarget)) {
            set_last_error(error::invalid_window_handle);
            return 0;
        }
        raw_registration_ = device;
    }
    return 1;
}

// Two-call protocol: a null `data` writes the needed size and returns 0; a buffer that is too
// small fails with insufficient_buffer and leaves *size untouched. Records are not consumed, so a
// handle can be read again until it is evicted.
std::uint32_t SimInput::GetRawInputData(platform::Hrawinput rawInput, std::uint32_t command, void* data,
                                        std::uint32_t* size, std::uint32_t headerSize) {
    constexpr std::uint32_t failed = static_cast<std::uint32_t>(-1);
    if (auto const code = faults_.take(Call::GetRawInputData)) {
        set_last_error(*code);
        return failed;
    }
    if (headerSize != sizeof(platform::RawInputHeader) || size == nullptr || command != platform::rid_input) {
        set_last_error(platform::error_code::invalid_parameter);
        return failed;
    }
    std::lock_guard lock(mutex_);
    auto const it = raw_records_.find(reinterpret_cast<std::uintptr_t>(rawInput));
    if (it == raw_records_.end()) {
        set_last_error(platform::error_code::invalid_handle);
        return failed;
    }
    if (data == nullptr) {
        *size = sizeof(platform::RawInputMouse);
        return 0;
    }
    if (*size < sizeof(platform::RawInputMouse)) {
        set_last_error(platform::error_code::insufficient_buffer);
        return failed;
    }
    std::memcpy(data, &it->second, sizeof(platform::RawInputMouse));
    return sizeof(platform::RawInputMouse);
}

// Arguments are checked before faults_ is asked, unlike the other calls here. The return is always
// `count`, including elements of other types that were skipped, and count 0 returns 0 without
// setting an error.
std::uint32_t SimInput::SendInput(std::uint32_t count, platform::Input const* inputs, int size) {
    if (inputs == nullptr || size != static_cast<int>(sizeof(platform::Input))) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    if (auto const code = faults_.take(Call::SendInput)) {
        set_last_error(*code);
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::Input const& input = inputs[i];
        // Each keyboard input is queued on its own; it produces no raw record and no entry in
        // injected_.
        if (input.type == platform::input_keyboard) {
            Queued q;
            q.is_key = true;
            q.key.vk = input.ki.wVk;
            q.key.down = (input.ki.dwFlags & platform::keyeventf_keyup) == 0;
            q.key.injected = true;
            q.key.extra = input.ki.dwExtraInfo;
            enqueue(std::move(q));
            continue;
        }
        if (input.type != platform::input_mouse) {
            continue;
        }
        platform::MouseInput const& mi = input.mi;
        bool const absolute = (mi.dwFlags & platform::mouseeventf_absolute) != 0;
        bool const virtual_desk = (mi.dwFlags & platform::mouseeventf_virtualdesk) != 0;
        bool const moves = (mi.dwFlags & platform::mouseeventf_move) != 0;
        std::uint16_t raw_buttons = 0;
        std::uint16_t raw_data = 0;
        std::vector<MouseEvent> events;
        auto add = [&](std::uint32_t message, std::uint32_t mouse_data) {
            MouseEvent e;
            e.message = message;
            e.injected = true;
            e.extra = mi.dwExtraInfo;
            e.mouseData = mouse_data;
            events.push_back(e);
        };
        // Within one input the move comes first, then buttons in the order of the table below,
        // then the vertical and horizontal wheel.
        if (moves) {
            MouseEvent e;
            e.injected = true;
            e.extra = mi.dwExtraInfo;
            if (absolute) {
                platform::Point const p = absolute_to_desktop(mi.dx, mi.dy, virtual_desk);
                e.absolute = true;
                e.dx = p.x;
                e.dy = p.y;
            } else {
                e.dx = mi.dx;
                e.dy = mi.dy;
            }
            events.push_back(e);
        }
        struct FlagMessage {
            std::uint32_t flag;
            std::uint32_t message;
            std::uint16_t raw;
        };
        // SendInput passes the X number in the low word of mouseData, while the messages carry it
        // in the high word: mouseData 2 with XDOWN gives 0x00020000 and button_5_down.
        std::uint32_t const x_number = mi.mouseData & 0xFFFF;
        std::uint16_t const raw_x_down = x_number == 1   ? ri_mouse::button_4_down
                                         : x_number == 2 ? ri_mouse::button_5_down
                                                         : 0;
        std::uint16_t const raw_x_up = x_number == 1   ? ri_mouse::button_4_up
                                       : x_number == 2 ? ri_mouse::button_5_up
                                                       : 0;
        for (FlagMessage const& f : {
                 FlagMessage{platform::mouseeventf_leftdown, platform::wm_lbuttondown, ri_mouse::left_down},
                 FlagMessage{platform::mouseeventf_leftup, platform::wm_lbuttonup, ri_mouse::left_up},
                 FlagMessage{platform::mouseeventf_rightdown, platform::wm_rbuttondown, ri_mouse::right_down},
                 FlagMessage{platform::mouseeventf_rightup, platform::wm_rbuttonup, ri_mouse::right_up},
                 FlagMessage{platform::mouseeventf_middledown, platform::wm_mbuttondown,
                             ri_mouse::middle_down},
                 FlagMessage{platform::mouseeventf_middleup, platform::wm_mbuttonup, ri_mouse::middle_up},
                 FlagMessage{platform::mouseeventf_xdown, platform::wm_xbuttondown, raw_x_down},
                 FlagMessage{platform::mouseeventf_xup, platform::wm_xbuttonup, raw_x_up},
             }) {
            if ((mi.dwFlags & f.flag) != 0) {
                bool const x = f.message == platform::wm_xbuttondown || f.message == platform::wm_xbuttonup;
                add(f.message, x ? x_number << 16 : 0);
                raw_buttons |= f.raw;
            }
        }
        if ((mi.dwFlags & platform::mouseeventf_wheel) != 0) {
            // The wheel delta moves from the low to the high word: 120 gives 0x00780000. When both
            // wheel flags are set they share the same mouseData.
            add(platform::wm_mousewheel, (mi.mouseData & 0xFFFF) << 16);
            raw_buttons |= ri_mouse::wheel;
            raw_data = static_cast<std::uint16_t>(mi.mouseData);
        }
        if ((mi.dwFlags & platform::mouseeventf_hwheel) != 0) {
            add(platform::wm_mousehwheel, (mi.mouseData & 0xFFFF) << 16);
            raw_buttons |= ri_mouse::hwheel;
            raw_data = static_cast<std::uint16_t>(mi.mouseData);
        }
        if (!events.empty()) {
            // One raw-input record per injected input: no device, the coordinates as given.
            std::uint16_t const raw_flags = static_cast<std::uint16_t>(
                (absolute ? platform::mouse_move_absolute : platform::mouse_move_relative) |
                (virtual_desk ? platform::mouse_virtual_desktop : 0));
            // Only the first event carries the raw record, so each injected input yields one raw
            // record; its coordinates are the ones given, normalised values for absolute moves.
            events.front().raw =
                raw_record(nullptr, raw_flags, moves ? mi.dx : 0, moves ? mi.dy : 0, raw_buttons, raw_data,
                           static_cast<std::uint32_t>(mi.dwExtraInfo));
        }
        enqueue_injected(mi, events);
    }
    return count;
}

// A null rect clears the clip. Otherwise the clip is stored as its overlap with the current
// screen, or the whole screen when there is none, and clip_ is set first because clamp_to_clip
// reads it to pull the cursor inside at once.
int SimInput::ClipCursor(platform::Rect const* rect) {
    if (auto const code = faults_.take(Call::ClipCursor)) {
        set_last_error(*code);
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        if (rect == nullptr) {
            clip_.reset();
        } else {
            clip_ = intersect(*rect, virtual_screen());
            cursor_ = clamp_to_clip(cursor_.x, cursor_.y);
        }
    }
    changed_.notify_all();
    return 1;
}

// Without a clip this reports the whole virtual screen.
int SimInput::GetClipCursor(platform::Rect* rect) {
    if (auto const code = faults_.take(Call::GetClipCursor)) {
        set_last_error(*code);
        return 0;
    }
    if (rect == nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::lock_guard lock(mutex_);
    *rect = clip_rect();
    return 1;
}

// Sets the cursor directly, clamped to the clip: no hook sees it and no window message is posted.
int SimInput::SetCursorPos(int x, int y) {
    if (auto const code = faults_.take(Call::SetCursorPos)) {
        set_last_error(*code);
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        cursor_ = clamp_to_clip(x, y);
    }
    changed_.notify_all();
    return 1;
}

int SimInput::GetCursorPos(platform::Point* point) {
    if (auto const code = faults_.take(Call::GetCursorPos)) {
        set_last_error(*code);
        return 0;
    }
    if (point == nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::lock_guard lock(mutex_);
    *point = cursor_;
    return 1;
}

// faults_ is not consulted, and unknown indices give 0.
int SimInput::GetSystemMetrics(int index) {
    switch (index) {
        case platform::sm_cxscreen: {
            platform::Rect const r = primary_rect();
            return r.right - r.left;
        }
        case platform::sm_cyscreen: {
            platform::Rect const r = primary_rect();
            return r.bottom - r.top;
        }
        case platform::sm_xvirtualscreen:
            return virtual_screen().left;
        case platform::sm_yvirtualscreen:
            return virtual_screen().top;
        case platform::sm_cxvirtualscreen: {
            platform::Rect const r = virtual_screen();
            return r.right - r.left;
        }
        case platform::sm_cyvirtualscreen: {
            platform::Rect const r = virtual_screen();
            return r.bottom - r.top;
        }
        default:
            return 0;
    }
}

// Gives 0x8000 for a key that is down and 0 otherwise; keys never seen read as up. Generic shift
// is also down when either side is.
std::int16_t SimInput::GetAsyncKeyState(int key) {
    std::lock_guard lock(mutex_);
    auto const down = [&](int vk) {
        auto const it = keys_down_.find(static_cast<std::uint32_t>(vk));
        return it != keys_down_.end() && it->second;
    };
    bool const pressed = key == platform::vk_shift
                             ? down(platform::vk_lshift) || down(platform::vk_rshift) || down(key)
                             : down(key);
    return pressed ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

}  // namespace norv::sim
