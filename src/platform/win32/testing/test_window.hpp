// A real top-level window for the Windows-target tests, and the pixels of its client area as the system keeps
// them. Built into the library that only the Windows-target tests link.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/gdi.hpp"

namespace norv::platform::win32::testing {

// The client area's pixels as 0x00RRGGBB, top row first.
struct ClientPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A shown, borderless, top-most window that does not take the activation, with a client area of exactly
// width x height at (x, y) of the desktop. It has no background brush, so nothing paints over what is drawn
// into it. It belongs to the thread that creates it, which must also destroy it.
class TestWindow {
  public:
    // On failure the Win32 error code.
    static std::expected<TestWindow, std::uint32_t> create(int x, int y, int width, int height);
    // An application window instead: captioned, sizable, with the minimize and maximize boxes
    // (WS_OVERLAPPEDWINDOW), shown without activation, its outer rectangle at x, y, width x height.
    static std::expected<TestWindow, std::uint32_t> create_app_window(int x, int y, int width, int height);

    TestWindow(TestWindow&& other) noexcept;
    TestWindow& operator=(TestWindow&&) = delete;
    TestWindow(TestWindow const&) = delete;
    TestWindow& operator=(TestWindow const&) = delete;
    ~TestWindow();

    Hwnd handle() const { return window_; }

    // Handles the messages waiting in the calling thread's queue.
    static void pump_messages();

    // Paints the whole client area in one colour (0x00RRGGBB) through the window's device context. False on
    // failure.
    bool fill_client(std::uint32_t colour) const;

    // The client area read back from the window's device context (BitBlt into a 32-bit DIB section).
    std::expected<ClientPixels, std::uint32_t> read_client_pixels() const;

  private:
    explicit TestWindow(Hwnd window) : window_(window) {}

    Hwnd window_ = nullptr;
};

// The client area of any window of the process, read back in the same way.
std::expected<ClientPixels, std::uint32_t> read_window_client_pixels(Hwnd window);

}  // namespace norv::platform::win32::testing
