// The window table of the simulated desktop: every top-level window of every simulated process, with its
// owner process and thread, class, title, styles, outer rectangle (desktop coordinates), visibility, owner
// window and z-order, and a client area whose pixels GDI draws into and a test can read. The client area of
// a window is its whole outer rectangle (the windows here have no frame of their own).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// What a new top-level window is made of.
struct NewWindow {
    std::u16string class_name;
    std::u16string title;
    std::uint32_t style = 0;     // WS_VISIBLE makes it visible at once
    std::uint32_t ex_style = 0;  // WS_EX_TOPMOST puts it in the top-most band
    platform::Rect rect{};       // outer rectangle in desktop coordinates; may be empty
    platform::Hwnd owner = nullptr;
    std::uint32_t process_id = 0;  // 0: the calling process
    std::uint32_t thread_id = 0;   // 0: the calling thread
    std::uint32_t fill = 0;        // the client area's first colour
};

// A window as the table holds it.
struct SimWindow {
    platform::Hwnd hwnd = nullptr;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::u16string class_name;
    std::u16string title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    platform::Rect rect{};
    platform::Hwnd owner = nullptr;

    bool visible() const { return (style & platform::ws_visible) != 0; }
    bool topmost() const { return (ex_style & platform::ws_ex_topmost) != 0; }
};

class SimWindows {
  public:
    // The ids of the calling process and thread, as the simulated desktop gives them to windows.
    static std::uint32_t current_process_id();
    static std::uint32_t current_thread_id();

    // A top-level window, placed on top of its band of the z-order (the top-most band for WS_EX_TOPMOST,
    // else the band below it). Its client area is the size of its rectangle (none when that is empty).
    platform::Hwnd create_top_level(NewWindow const& window);
    // An invisible window of the calling process at (0, 0) whose client area is `width` x `height` pixels
    // of `fill` (masked to 0x00RRGGBB); null when either is not positive.
    platform::Hwnd create_window(std::int32_t width, std::int32_t height, std::uint32_t fill = 0);
    // False for a window that does not exist.
    bool destroy_window(platform::Hwnd window);
    bool is_window(platform::Hwnd window) const;
    std::size_t window_count() const;

    // Sets or clears WS_VISIBLE; false for a window that does not exist.
    bool set_visible(platform::Hwnd window, bool visible);
    // A copy of the window's record, nullopt for a window that does not exist.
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

  private:
    struct Entry {
        SimWindow record;
        std::uint32_t fill = 0;
        mutable std::shared_ptr<WindowSurface> surface;  // made on first use
    };

    // Inserts `key` on top of its band. Called with mutex_ held.
    void insert_on_top(std::uintptr_t key, bool topmost);

    mutable std::mutex mutex_;
    std::map<std::uintptr_t, Entry> windows_;
    std::vector<std::uintptr_t> z_order_;  // top first; the top-most band before the others
    std::uintptr_t next_window_ = 0x10010;
};

}  // namespace norv::sim
