/*
 * Creates real top-level windows for tests and reads their client pixels back. window_class
 * registers one class per process on first use, and make_shown builds each window from that class,
 * shows it without activation and pumps the thread's queue. create then checks that the client
 * area it got matches the size asked for. The destructor destroys the window and pumps again, so
 * it has to run on the thread that created the window. fill_client and read_window_client_pixels
 * both work through the window's device context; the second copies it into a top-down 32-bit DIB
 * section and clears each pixel's top byte.
 */
#include "platform/win32/testing/test_window.hpp"

#include <windows.h>

#include <cstring>
#include <utility>

namespace norv::platform::win32::testing {

namespace {

// Used both to register the class and to create each window, which finds the class by this name
// within the module from GetModuleHandleW(nullptr).
constexpr wchar_t class_name[] = L"NorvWin32TestWindow";
constexpr DWORD style = WS_POPUP;
// Top-most, kept off the taskbar by the tool-window style, and not activated when shown or
// clicked, so a test window does not take the focus from anything else.
constexpr DWORD extended_style = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;

// Registered once per process; 0 when it failed, with the error in `error`.
ATOM window_class(DWORD& error) {
    // Function-local statics are initialised once, thread-safely, on the first call. Every later
    // call reports the same atom and the same error, so a failed registration is not tried again.
    static DWORD registration_error = ERROR_SUCCESS;
    static ATOM const atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // With no brush, the erase that DefWindowProcW does leaves the client area as it is.
        wc.hbrBackground = nullptr;
        wc.lpszClassName = class_name;
        ATOM const registered = ::RegisterClassExW(&wc);
        if (registered == 0) {
            registration_error = ::GetLastError();
        }
        return registered;
    }();
    error = registration_error;
    return atom;
}

// A window of the test class with its outer rectangle `frame`, shown without being activated and with its
// first paint done, so that no later one is pending.
std::expected<HWND, std::uint32_t> make_shown(DWORD extended, wchar_t const* title, DWORD window_style,
                                              RECT const& frame) {
    DWORD error = ERROR_SUCCESS;
    // window_class always writes the registration error into `error`, but only a zero atom turns
    // it into the result.
    if (window_class(error) == 0) {
        return std::unexpected(error);
    }
    // frame is the outer rectangle, so the size is right - left by bottom - top: a frame {10, 20,
    // 330, 260} gives a 320 x 240 window at (10, 20).
    HWND const window = ::CreateWindowExW(extended, class_name, title, window_style, frame.left, frame.top,
                                          frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                          nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return std::unexpected(::GetLastError());
    }
    ::ShowWindow(window, SW_SHOWNOACTIVATE);
    ::UpdateWindow(window);
    TestWindow::pump_messages();
    return window;
}

}  // namespace

std::expected<TestWindow, std::uint32_t> TestWindow::create(int x, int y, int width, int height) {
    // AdjustWindowRectEx grows the wanted client rectangle into the outer one for this style. When
    // the style adds no frame, the rectangle stays as given.
    RECT frame{x, y, x + width, y + height};
    if (!::AdjustWindowRectEx(&frame, style, FALSE, extended_style)) {
        return std::unexpected(::GetLastError());
    }
    auto const window = make_shown(extended_style, L"NORV test window", style, frame);
    if (!window) {
        return std::unexpected(window.error());
    }
    // Wrapped at once, so every failure return below destroys the window through the destructor.
    TestWindow result(*window);
    RECT client{};
    if (!::GetClientRect(*window, &client)) {
        return std::unexpected(::GetLastError());
    }
    // GetClientRect's origin is 0,0, so right and bottom are the client width and height. A window
    // the system sized differently is turned down with ERROR_INVALID_WINDOW_STYLE.
    if (client.right != width || client.bottom != height) {
        return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_WINDOW_STYLE));
    }
    return result;
}

std::expected<TestWindow, std::uint32_t> TestWindow::create_app_window(int x, int y, int width, int height) {
    // No AdjustWindowRectEx here: the rectangle is the outer one, so the caption and borders make
    // the client area smaller than width x height.
    auto const window = make_shown(0, L"NORV test application window", WS_OVERLAPPEDWINDOW,
                                   RECT{x, y, x + width, y + height});
    if (!window) {
        return std::unexpected(window.error());
    }
    return TestWindow(*window);
}

// The moved-from object is left with a null handle, so its destructor destroys nothing.
TestWindow::TestWindow(TestWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}

TestWindow::~TestWindow() {
    if (window_ != nullptr) {
        ::DestroyWindow(static_cast<HWND>(window_));
        pump_messages();
    }
}

void TestWindow::pump_messages() {
    MSG message;
    // With a null window and PM_REMOVE, every waiting message of the calling thread is taken in
    // turn; the loop ends as soon as the queue is empty and does not wait for more.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool TestWindow::fill_client(std::uint32_t colour) const {
    auto* const window = static_cast<HWND>(window_);
    RECT client{};
    if (!::GetClientRect(window, &client)) {
        return false;
    }
    HDC const dc = ::GetDC(window);
    if (dc == nullptr) {
        return false;
    }
    // RGB packs the bytes the other way round (0x00BBGGRR), so the colour is split first:
    // 0x00FF8000 gives red 0xFF, green 0x80 and blue 0.
    HBRUSH const brush = ::CreateSolidBrush(RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    // FillRect's result is kept before the brush is deleted, and the brush is deleted whether or
    // not the fill worked.
    bool const filled = brush != nullptr && ::FillRect(dc, &client, brush) != 0;
    if (brush != nullptr) {
        ::DeleteObject(brush);
    }
    ::GdiFlush();
    ::ReleaseDC(window, dc);
    // filled reflects only CreateSolidBrush and FillRect. The GdiFlush before the release sends
    // batched drawing to the window, so a read that follows sees the colour.
    return filled;
}

std::expected<ClientPixels, std::uint32_t> TestWindow::read_client_pixels() const {
    return read_window_client_pixels(window_);
}

std::expected<ClientPixels, std::uint32_t> read_window_client_pixels(Hwnd handle) {
    auto* const window = static_cast<HWND>(handle);
    RECT client{};
    if (!::GetClientRect(window, &client)) {
        return std::unexpected(::GetLastError());
    }
    ClientPixels result;
    // The client origin is 0,0, so right and bottom give the size.
    result.width = client.right;
    result.height = client.bottom;

    HDC const window_dc = ::GetDC(window);
    if (window_dc == nullptr) {
        return std::unexpected(static_cast<std::uint32_t>(ERROR_DC_NOT_FOUND));
    }
    HDC const memory_dc = ::CreateCompatibleDC(window_dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = result.width;
    // A negative height makes the DIB top-down, so buffer row 0 is the top row and y * width + x
    // indexes pixel (x, y).
    info.bmiHeader.biHeight = -result.height;
    info.bmiHeader.biPlanes = 1;
    // With 32 bits and BI_RGB, rows carry no padding and each pixel is one little-endian uint32 of
    // 0xXXRRGGBB, so the bits copy straight into the vector.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A null memory DC skips CreateDIBSection and ends in the same ERROR_NOT_ENOUGH_MEMORY as a
    // failed section.
    HBITMAP const bitmap = memory_dc == nullptr
                               ? nullptr
                               : ::CreateDIBSection(memory_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    DWORD error = ERROR_SUCCESS;
    if (bitmap == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        // BitBlt draws into the bitmap only while it is selected. The previous object is put back
        // before DeleteObject, because a bitmap still selected into a DC is not deleted.
        HGDIOBJ const previous = ::SelectObject(memory_dc, bitmap);
        if (!::BitBlt(memory_dc, 0, 0, result.width, result.height, window_dc, 0, 0, SRCCOPY)) {
            error = ::GetLastError();
            // BitBlt can fail without setting a last error; ERROR_GEN_FAILURE keeps that failure
            // from reading as success.
            if (error == ERROR_SUCCESS) {
                error = ERROR_GEN_FAILURE;
            }
        }
        ::GdiFlush();
        if (error == ERROR_SUCCESS) {
            result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
            std::memcpy(result.pixels.data(), bits, result.pixels.size() * sizeof(std::uint32_t));
            for (std::uint32_t& pixel : result.pixels) {
                // The top byte of a 32-bit BI_RGB pixel is unused and can hold anything, so it is
                // cleared.
                pixel &= 0x00FFFFFF;
            }
        }
        ::SelectObject(memory_dc, previous);
        ::DeleteObject(bitmap);
    }
    // Cleanup runs on every path, so the DC and bitmap are released before an error is returned.
    if (memory_dc != nullptr) {
        ::DeleteDC(memory_dc);
    }
    ::ReleaseDC(window, window_dc);
    if (error != ERROR_SUCCESS) {
        return std::unexpected(static_cast<std::uint32_t>(error));
    }
    return result;
}

}  // namespace norv::platform::win32::testing
