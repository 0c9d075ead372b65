// Windows of the simulated desktop, as far as drawing needs them: each window has a client area whose
// pixels GDI draws into and a test can read. (Placement, classes and messages are not modelled here.)
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gdi.hpp"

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

class SimWindows {
  public:
    // A window whose client area is `width` x `height` pixels of `fill` (masked to 0x00RRGGBB); null when
    // either is not positive.
    platform::Hwnd create_window(std::int32_t width, std::int32_t height, std::uint32_t fill = 0);
    // False for a window that does not exist.
    bool destroy_window(platform::Hwnd window);
    bool is_window(platform::Hwnd window) const;
    std::size_t window_count() const;

    std::optional<WindowSize> client_size(platform::Hwnd window) const;
    // A copy of the client area (see WindowSurface), nullopt for a window that does not exist.
    std::optional<std::vector<std::uint32_t>> pixels(platform::Hwnd window) const;
    std::optional<std::uint32_t> pixel(platform::Hwnd window, std::int32_t x, std::int32_t y) const;

    // The surface of a live window, for GDI; null for a window that does not exist.
    std::shared_ptr<WindowSurface> surface(platform::Hwnd window) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::shared_ptr<WindowSurface>> windows_;
    std::uintptr_t next_window_ = 0x10010;
};

}  // namespace norv::sim
