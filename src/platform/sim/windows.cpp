#include "platform/sim/windows.hpp"

#include <algorithm>

#include <sys/syscall.h>
#include <unistd.h>

namespace norv::sim {

namespace {

inline constexpr std::uint32_t colour_mask = 0x00FFFFFF;

std::uintptr_t key_of(platform::Hwnd window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

std::int32_t extent(std::int32_t from, std::int32_t to) {
    return to > from ? to - from : 0;
}

bool contains(platform::Rect const& rect, platform::Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

std::uint32_t SimWindows::current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t SimWindows::current_thread_id() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

platform::Hwnd SimWindows::create_top_level(NewWindow const& window) {
    Entry entry;
    entry.record.process_id = window.process_id != 0 ? window.process_id : current_process_id();
    entry.record.thread_id = window.thread_id != 0 ? window.thread_id : current_thread_id();
    entry.record.class_name = window.class_name;
    entry.record.title = window.title;
    entry.record.style = window.style;
    entry.record.ex_style = window.ex_style;
    entry.record.rect = window.rect;
    entry.record.owner = window.owner;
    entry.fill = window.fill & colour_mask;
    std::lock_guard lock(mutex_);
    std::uintptr_t const value = next_window_;
    next_window_ += 0x10;
    entry.record.hwnd = reinterpret_cast<platform::Hwnd>(value);
    bool const topmost = entry.record.topmost();
    windows_.emplace(value, std::move(entry));
    insert_on_top(value, topmost);
    return reinterpret_cast<platform::Hwnd>(value);
}

platform::Hwnd SimWindows::create_window(std::int32_t width, std::int32_t height, std::uint32_t fill) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    NewWindow window;
    window.rect = {0, 0, width, height};
    window.fill = fill;
    return create_top_level(window);
}

void SimWindows::insert_on_top(std::uintptr_t key, bool topmost) {
    auto position = z_order_.begin();
    if (!topmost) {
        position = std::find_if(z_order_.begin(), z_order_.end(), [this](std::uintptr_t other) {
            return !windows_.at(other).record.topmost();
        });
    }
    z_order_.insert(position, key);
}

bool SimWindows::destroy_window(platform::Hwnd window) {
    std::shared_ptr<WindowSurface> surface;
    {
        std::lock_guard lock(mutex_);
        auto const it = windows_.find(key_of(window));
        if (it == windows_.end()) {
            return false;
        }
        surface = std::move(it->second.surface);
        windows_.erase(it);
        std::erase(z_order_, key_of(window));
    }
    if (surface) {
        surface->alive.store(false);
    }
    return true;
}

bool SimWindows::is_window(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(key_of(window));
}

std::size_t SimWindows::window_count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

bool SimWindows::set_visible(platform::Hwnd window, bool visible) {
    std::lock_guard lock(mutex_);
    auto const it = windows_.find(key_of(window));
    if (it == windows_.end()) {
        return false;
    }
    if (visible) {
        it->second.record.style |= platform::ws_visible;
    } else {
        it->second.record.style &= ~platform::ws_visible;
    }
    return true;
}

std::optional<SimWindow> SimWindows::window(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto const it = windows_.find(key_of(window));
    if (it == windows_.end()) {
        return std::nullopt;
    }
    return it->second.record;
}

std::vector<platform::Hwnd> SimWindows::z_order() const {
    std::lock_guard lock(mutex_);
    std::vector<platform::Hwnd> order;
    order.reserve(z_order_.size());
    for (std::uintptr_t const key : z_order_) {
        order.push_back(reinterpret_cast<platform::Hwnd>(key));
    }
    return order;
}

platform::Hwnd SimWindows::window_from_point(platform::Point point) const {
    std::lock_guard lock(mutex_);
    for (std::uintptr_t const key : z_order_) {
        SimWindow const& record = windows_.at(key).record;
        if (record.visible() && contains(record.rect, point)) {
            return record.hwnd;
        }
    }
    return nullptr;
}

std::optional<WindowSize> SimWindows::client_size(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto const it = windows_.find(key_of(window));
    if (it == windows_.end()) {
        return std::nullopt;
    }
    platform::Rect const& rect = it->second.record.rect;
    return WindowSize{extent(rect.left, rect.right), extent(rect.top, rect.bottom)};
}

std::optional<std::vector<std::uint32_t>> SimWindows::pixels(platform::Hwnd window) const {
    auto const found = surface(window);
    if (!found) {
        return std::nullopt;
    }
    std::lock_guard lock(found->mutex);
    return found->pixels;
}

std::optional<std::uint32_t> SimWindows::pixel(platform::Hwnd window, std::int32_t x, std::int32_t y) const {
    auto const found = surface(window);
    if (!found || x < 0 || y < 0 || x >= found->width || y >= found->height) {
        return std::nullopt;
    }
    std::lock_guard lock(found->mutex);
    return found->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(found->width) +
                         static_cast<std::size_t>(x)];
}

std::shared_ptr<WindowSurface> SimWindows::surface(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto const it = windows_.find(key_of(window));
    if (it == windows_.end()) {
        return nullptr;
    }
    Entry const& entry = it->second;
    platform::Rect const& rect = entry.record.rect;
    std::int32_t const width = extent(rect.left, rect.right);
    std::int32_t const height = extent(rect.top, rect.bottom);
    if (width == 0 || height == 0) {
        return nullptr;
    }
    if (!entry.surface || entry.surface->width != width || entry.surface->height != height) {
        // A window whose size changed gets a new client area; DCs taken before draw into the old one.
        entry.surface = std::make_shared<WindowSurface>(width, height, entry.fill);
    }
    return entry.surface;
}

}  // namespace norv::sim
