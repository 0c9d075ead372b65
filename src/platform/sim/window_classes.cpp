#include "platform/sim/window_classes.hpp"

#include <algorithm>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool same_class_name(std::u16string const& a, std::u16string const& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// Forgets the queues of a thread when it ends, so that a later thread with the same id starts empty.
struct ThreadExit {
    std::vector<std::weak_ptr<SimWindowClasses::Queues>> watched;
    std::uint32_t thread_id = SimWindows::current_thread_id();

    ~ThreadExit() {
        for (auto const& weak : watched) {
            if (auto queues = weak.lock()) {
                std::lock_guard lock(queues->mutex);
                auto const it = queues->queues.find(thread_id);
                if (it != queues->queues.end()) {
                    for (auto const& pending : it->second.calls) {
                        pending->dropped = true;
                    }
                    queues->queues.erase(it);
                }
                queues->changed.notify_all();
            }
        }
    }
};

thread_local ThreadExit thread_exit;

bool in_filter(platform::Msg const& msg, platform::Hwnd window, std::uint32_t filter_min,
               std::uint32_t filter_max) {
    if (window != nullptr && msg.hwnd != window) {
        return false;
    }
    if (filter_min == 0 && filter_max == 0) {
        return true;
    }
    return msg.message >= filter_min && msg.message <= filter_max;
}

}  // namespace

SimWindowClasses::SimWindowClasses(Faults& faults, SimWindows& windows)
    : faults_(faults), windows_(windows) {}

SimWindowClasses::~SimWindowClasses() {
    wake_callers();
}

void SimWindowClasses::watch_current_thread() {
    auto& watched = thread_exit.watched;
    bool const known = std::any_of(watched.begin(), watched.end(),
                                   [this](auto const& weak) { return weak.lock() == queues_; });
    if (!known) {
        std::erase_if(watched, [](auto const& weak) { return weak.expired(); });
        watched.push_back(queues_);
    }
}

SimWindowClasses::Queues::Queue& SimWindowClasses::queue_of(std::uint32_t thread_id) {
    return queues_->queues[thread_id];
}

platform::Hinstance SimWindowClasses::GetModuleHandleW(char16_t const* moduleName) {
    if (auto const code = faults_.take(Call::GetModuleHandleW)) {
        set_last_error(*code);
        return nullptr;
    }
    if (moduleName != nullptr) {
        set_last_error(error::mod_not_found);
        return nullptr;
    }
    return own_module;
}

std::vector<SimWindowClasses::Class>::iterator SimWindowClasses::find_class(std::u16string const& name,
                                                                            platform::Hinstance instance) {
    return std::find_if(classes_.begin(), classes_.end(), [&](Class const& c) {
        return c.wndclass.hInstance == instance && same_class_name(c.name, name);
    });
}

platform::Atom SimWindowClasses::RegisterClassW(platform::WndClassW const* wndClass) {
    if (auto const code = faults_.take(Call::RegisterClassW)) {
        set_last_error(*code);
        return 0;
    }
    if (wndClass == nullptr || wndClass->lpszClassName == nullptr || wndClass->lpfnWndProc == nullptr ||
        wndClass->cbClsExtra < 0 || wndClass->cbWndExtra < 0) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::u16string const name(wndClass->lpszClassName);
    std::lock_guard lock(mutex_);
    if (find_class(name, wndClass->hInstance) != classes_.end()) {
        set_last_error(error::class_already_exists);
        return 0;
    }
    Class added{name, *wndClass, next_atom_++};
    added.wndclass.lpszClassName = nullptr;  // the name is kept in `name`
    added.wndclass.lpszMenuName = nullptr;
    classes_.push_back(std::move(added));
    return classes_.back().atom;
}

int SimWindowClasses::UnregisterClassW(char16_t const* className, platform::Hinstance instance) {
    if (auto const code = faults_.take(Call::UnregisterClassW)) {
        set_last_error(*code);
        return 0;
    }
    if (className == nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::u16string const name(className);
    std::lock_guard lock(mutex_);
    auto const it = find_class(name, instance);
    if (it == classes_.end()) {
        set_last_error(error::class_does_not_exist);
        return 0;
    }
    bool const has_windows = std::any_of(windows_of_.begin(), windows_of_.end(), [&](auto const& entry) {
        return entry.second.instance == instance && same_class_name(entry.second.class_name, name);
    });
    if (has_windows) {
        set_last_error(error::class_has_windows);
        return 0;
    }
    classes_.erase(it);
    return 1;
}

platform::Hwnd SimWindowClasses::CreateWindowExW(std::uint32_t exStyle, char16_t const* className,
                                                 char16_t const* windowName, std::uint32_t style, int x,
                                                 int y, int width, int height, platform::Hwnd, void*,
                                                 platform::Hinstance instance, void*) {
    if (auto const code = faults_.take(Call::CreateWindowExW)) {
        set_last_error(*code);
        return nullptr;
    }
    if (className == nullptr) {
        set_last_error(error::cannot_find_wnd_class);
        return nullptr;
    }
    Window window{};
    {
        std::lock_guard lock(mutex_);
        auto const it = find_class(className, instance);
        if (it == classes_.end()) {
            set_last_error(error::cannot_find_wnd_class);
            return nullptr;
        }
        window.proc = it->wndclass.lpfnWndProc;
        window.class_name = it->name;
    }
    window.thread_id = SimWindows::current_thread_id();
    window.instance = instance;
    NewWindow record;
    record.class_name = window.class_name;
    record.title = windowName != nullptr ? windowName : u"";
    record.style = style;
    record.ex_style = exStyle;
    record.rect = platform::Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    platform::Hwnd const hwnd = windows_.create_top_level(record);
    {
        std::lock_guard lock(mutex_);
        windows_of_.emplace(hwnd, window);
    }
    watch_current_thread();
    if (window.proc(hwnd, platform::wm_create, 0, 0) == -1) {
        DestroyWindow(hwnd);
        set_last_error(0);
        return nullptr;
    }
    return hwnd;
}

int SimWindowClasses::ShowWindow(platform::Hwnd window, int showCmd) {
    auto const record = windows_.window(window);
    if (!record) {
        set_last_error(error::invalid_window_handle);
        return 0;
    }
    windows_.set_visible(window, showCmd != static_cast<int>(platform::sw_hide));
    return record->visible() ? 1 : 0;
}

std::optional<SimWindowClasses::Window> SimWindowClasses::find_window(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto const it = windows_of_.find(window);
    if (it == windows_of_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SimWindowClasses::set_destroy_observer(
    std::function<void(platform::Hwnd, std::u16string const&)> observer) {
    std::lock_guard lock(mutex_);
    destroy_observer_ = std::move(observer);
}

int SimWindowClasses::DestroyWindow(platform::Hwnd window) {
    if (auto const code = faults_.take(Call::DestroyWindow)) {
        set_last_error(*code);
        return 0;
    }
    auto const found = find_window(window);
    if (!found) {
        set_last_error(error::invalid_window_handle);
        return 0;
    }
    if (found->thread_id != SimWindows::current_thread_id()) {
        set_last_error(platform::error_code::access_denied);
        return 0;
    }
    std::function<void(platform::Hwnd, std::u16string const&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = destroy_observer_;
    }
    if (observer) {
        observer(window, found->class_name);
    }
    found->proc(window, platform::wm_destroy, 0, 0);
    found->proc(window, platform::wm_ncdestroy, 0, 0);
    {
        std::lock_guard lock(mutex_);
        if (windows_of_.erase(window) == 0) {
            return 1;  // the procedure destroyed it already
        }
    }
    windows_.destroy_window(window);
    std::lock_guard lock(queues_->mutex);
    auto const it = queues_->queues.find(found->thread_id);
    if (it != queues_->queues.end()) {
        std::erase_if(it->second.posted, [&](platform::Msg const& msg) { return msg.hwnd == window; });
    }
    return 1;
}

platform::Lresult SimWindowClasses::DefWindowProcW(platform::Hwnd window, std::uint32_t message,
                                                   platform::Wparam, platform::Lparam) {
    if (message == platform::wm_close) {
        DestroyWindow(window);
    }
    return 0;
}

int SimWindowClasses::PeekMessageW(platform::Msg* msg, platform::Hwnd window, std::uint32_t filterMin,
                                   std::uint32_t filterMax, std::uint32_t removeMsg) {
    std::uint32_t const self = SimWindows::current_thread_id();
    watch_current_thread();
    std::unique_lock lock(queues_->mutex);
    // Calls the system makes on this thread run first, one after another.
    for (;;) {
        auto& queue = queue_of(self);
        if (queue.calls.empty()) {
            break;
        }
        std::shared_ptr<PendingCall> pending = std::move(queue.calls.front());
        queue.calls.pop_front();
        pending->taken = true;
        lock.unlock();
        platform::Lresult const result = pending->call();
        lock.lock();
        pending->result = result;
        queues_->changed.notify_all();
    }
    auto& queue = queue_of(self);
    auto const it = std::find_if(queue.posted.begin(), queue.posted.end(), [&](platform::Msg const& posted) {
        return in_filter(posted, window, filterMin, filterMax);
    });
    if (it != queue.posted.end()) {
        *msg = *it;
        if ((removeMsg & platform::pm_remove) != 0) {
            queue.posted.erase(it);
        }
        return 1;
    }
    if (queue.quit && queue.posted.empty()) {
        *msg = platform::Msg{nullptr, platform::wm_quit, static_cast<platform::Wparam>(queue.quit_code), 0, 0,
                             {}};
        if ((removeMsg & platform::pm_remove) != 0) {
            queue.quit = false;
        }
        return 1;
    }
    return 0;
}

int SimWindowClasses::TranslateMessage(platform::Msg const* msg) {
    return msg != nullptr && (msg->message == platform::wm_keydown || msg->message == platform::wm_syskeydown)
               ? 1
               : 0;
}

platform::Lresult SimWindowClasses::DispatchMessageW(platform::Msg const* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) {
        return 0;
    }
    auto const found = find_window(msg->hwnd);
    if (!found || found->thread_id != SimWindows::current_thread_id()) {
        set_last_error(error::invalid_window_handle);
        return 0;
    }
    return found->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int SimWindowClasses::PostMessageW(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                   platform::Lparam lParam) {
    if (auto const code = faults_.take(Call::PostMessageW)) {
        set_last_error(*code);
        return 0;
    }
    std::uint32_t thread_id = SimWindows::current_thread_id();
    if (window != nullptr) {
        auto const found = find_window(window);
        if (!found) {
            set_last_error(error::invalid_window_handle);
            return 0;
        }
        thread_id = found->thread_id;
    } else {
        watch_current_thread();
    }
    std::lock_guard lock(queues_->mutex);
    queue_of(thread_id).posted.push_back(platform::Msg{window, message, wParam, lParam, 0, {}});
    queues_->changed.notify_all();
    return 1;
}

bool SimWindowClasses::post_from_system(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                        platform::Lparam lParam) {
    auto const found = find_window(window);
    if (!found) {
        return false;
    }
    std::lock_guard lock(queues_->mutex);
    queue_of(found->thread_id).posted.push_back(platform::Msg{window, message, wParam, lParam, 0, {}});
    queues_->changed.notify_all();
    return true;
}

void SimWindowClasses::PostQuitMessage(int exitCode) {
    watch_current_thread();
    std::lock_guard lock(queues_->mutex);
    auto& queue = queue_of(SimWindows::current_thread_id());
    queue.quit = true;
    queue.quit_code = exitCode;
}

std::optional<platform::Lresult> SimWindowClasses::call_on_thread(std::uint32_t thread_id,
                                                                  std::function<platform::Lresult()> call,
                                                                  std::chrono::nanoseconds timeout,
                                                                  std::function<bool()> const& give_up) {
    if (thread_id == SimWindows::current_thread_id()) {
        return call();
    }
    auto pending = std::make_shared<PendingCall>();
    pending->call = std::move(call);
    std::unique_lock lock(queues_->mutex);
    queue_of(thread_id).calls.push_back(pending);
    queues_->changed.notify_all();
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    auto const finished = [&] { return pending->result.has_value() || pending->dropped; };
    for (;;) {
        if (finished()) {
            break;
        }
        if (give_up && give_up() && !pending->taken) {
            break;
        }
        if (!pending->taken && std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        if (pending->taken) {
            // Once the thread runs the call it is waited for to its end.
            queues_->changed.wait(lock);
        } else {
            queues_->changed.wait_until(lock, deadline);
        }
    }
    if (!pending->result) {
        // Not taken in time: the thread never runs it.
        auto const it = queues_->queues.find(thread_id);
        if (it != queues_->queues.end()) {
            std::erase(it->second.calls, pending);
        }
    }
    return pending->result;
}

void SimWindowClasses::wake_callers() {
    std::lock_guard lock(queues_->mutex);
    queues_->changed.notify_all();
}

std::optional<platform::Lresult> SimWindowClasses::send_message(platform::Hwnd window, std::uint32_t message,
                                                                platform::Wparam wParam,
                                                                platform::Lparam lParam,
                                                                std::chrono::nanoseconds timeout) {
    auto const found = find_window(window);
    if (!found) {
        set_last_error(error::invalid_window_handle);
        return std::nullopt;
    }
    platform::WndProc const proc = found->proc;
    return call_on_thread(
        found->thread_id, [=] { return proc(window, message, wParam, lParam); }, timeout);
}

std::optional<std::uint32_t> SimWindowClasses::window_thread(platform::Hwnd window) const {
    auto const found = find_window(window);
    if (!found) {
        return std::nullopt;
    }
    return found->thread_id;
}

std::size_t SimWindowClasses::queued_messages(std::uint32_t thread_id) const {
    std::lock_guard lock(queues_->mutex);
    auto const it = queues_->queues.find(thread_id);
    return it == queues_->queues.end() ? 0 : it->second.posted.size();
}

std::size_t SimWindowClasses::pending_calls(std::uint32_t thread_id) const {
    std::lock_guard lock(queues_->mutex);
    auto const it = queues_->queues.find(thread_id);
    if (it == queues_->queues.end()) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(it->second.calls.begin(), it->second.calls.end(),
                      [](auto const& call) { return !call->taken && !call->dropped; }));
}

std::size_t SimWindowClasses::class_count() const {
    std::lock_guard lock(mutex_);
    return classes_.size();
}

bool SimWindowClasses::class_registered(std::u16string const& name) const {
    std::lock_guard lock(mutex_);
    return std::any_of(classes_.begin(), classes_.end(),
                       [&](Class const& c) { return same_class_name(c.name, name); });
}

std::optional<platform::WndClassW> SimWindowClasses::registered_class(std::u16string const& name) const {
    std::lock_guard lock(mutex_);
    auto const found = std::find_if(classes_.begin(), classes_.end(),
                                    [&](Class const& c) { return same_class_name(c.name, name); });
    if (found == classes_.end()) {
        return std::nullopt;
    }
    return found->wndclass;
}

}  // namespace norv::sim
