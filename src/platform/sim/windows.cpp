#include "platform/sim/windows.hpp"

namespace norv::sim {

namespace {

inline constexpr std::uint32_t colour_mask = 0x00FFFFFF;

std::uintptr_t key_of(platform::Hwnd window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

}  // namespace

platform::Hwnd SimWindows::create_window(std::int32_t width, std::int32_t height, std::uint32_t fill) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    auto surface = std::make_shared<WindowSurface>(width, height, fill & colour_mask);
    std::lock_guard lock(mutex_);
    std::uintptr_t const value = next_window_;
    next_window_ += 0x10;
    windows_.emplace(value, std::move(surface));
    return reinterpret_cast<platform::Hwnd>(value);
}

bool SimWindows::destroy_window(platform::Hwnd window) {
    std::shared_ptr<WindowSurface> surface;
    {
        std::lock_guard lock(mutex_);
        auto const it = windows_.find(key_of(window));
        if (it == windows_.end()) {
            return false;
        }
        surface = std::move(it->second);
        windows_.erase(it);
    }
    surface->alive.store(false);
    return true;
}

bool SimWindows::is_window(platform::Hwnd window) const {
    return surface(window) != nullptr;
}

std::size_t SimWindows::window_count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

std::optional<WindowSize> SimWindows::client_size(platform::Hwnd window) const {
    auto const found = surface(window);
    if (!found) {
        return std::nullopt;
    }
    return WindowSize{found->width, found->height};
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
    return it == windows_.end() ? nullptr : it->second;
}

}  // namespace norv::sim
