// Simulated GDI: device contexts of the simulated windows, and StretchDIBits that really stretches a
// device-independent bitmap into a window's client area, sampling the nearest source pixel as COLORONCOLOR
// does (the mode is remembered but every mode samples this way).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/gdi.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/windows.hpp"

namespace norv::sim {

inline constexpr int blackonwhite = 1;
inline constexpr int halftone = 4;

// One successful StretchDIBits, as it was called.
struct StretchRecord {
    platform::Hwnd window = nullptr;
    int mode = 0;  // the DC's stretch mode at the call
    int xDest = 0;
    int yDest = 0;
    int destWidth = 0;
    int destHeight = 0;
    int xSrc = 0;
    int ySrc = 0;
    int srcWidth = 0;
    int srcHeight = 0;
    void const* bits = nullptr;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
};

class SimGdi final : public platform::Gdi {
  public:
    SimGdi(Faults& faults, SimWindows& windows) : faults_(faults), windows_(windows) {}

    // A new DC for a window that exists; null for any other (the screen DC of a null window is not
    // modelled).
    platform::Hdc GetDC(platform::Hwnd window) override;
    // 1 when `dc` is a DC of `window` that was not released yet, else 0.
    int ReleaseDC(platform::Hwnd window, platform::Hdc dc) override;
    // Modes BLACKONWHITE (the DC's first mode) to HALFTONE; 0 for another mode or an unknown DC.
    int SetStretchBltMode(platform::Hdc dc, int mode) override;
    // Draws a 32-bit BI_RGB bitmap (negative height: top row first; positive: bottom row first, and the
    // source rectangle is then measured from the bottom) with DIB_RGB_COLORS and SRCCOPY. Destination pixel
    // (x, y) of the destination rectangle takes source pixel (x * srcWidth / destWidth, y * srcHeight /
    // destHeight) of the source rectangle; what falls outside the client area is clipped. The unused byte of
    // each pixel is dropped. Gives srcHeight, or 0 (and ERROR_INVALID_PARAMETER) for an unknown DC, a
    // window that is gone, another bitmap format, a source rectangle outside the bitmap or a size that is
    // not positive (mirroring is not modelled).
    int StretchDIBits(platform::Hdc dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                      int ySrc, int srcWidth, int srcHeight, void const* bits,
                      platform::BitmapInfo const* bitsInfo, std::uint32_t usage, std::uint32_t rop) override;

    // DCs handed out and not released.
    std::size_t open_dcs() const;
    std::optional<int> stretch_mode(platform::Hdc dc) const;

    // Every StretchDIBits call counts, failed ones too; the time is steady_clock at the entry of the last
    // one. Both are cheap to keep and to read, for benchmarks.
    std::uint64_t stretch_calls() const { return stretch_calls_.load(std::memory_order_acquire); }
    std::chrono::steady_clock::time_point last_stretch_entry() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_entry_.load(std::memory_order_acquire)));
    }
    // Successful calls, whose pixels are in the window when they are counted.
    std::uint64_t draws() const;
    std::optional<StretchRecord> last_draw() const;
    // Waits until `count` successful calls have returned; false when `timeout` passes first.
    bool wait_for_draws(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // Off: StretchDIBits checks and counts as ever but leaves the window's pixels alone (for benchmarks
    // that measure everything but the copy).
    void set_draw_pixels(bool on) { draw_pixels_.store(on); }

  private:
    struct Dc {
        platform::Hwnd window;
        std::shared_ptr<WindowSurface> surface;
        int mode = blackonwhite;
    };

    Faults& faults_;
    SimWindows& windows_;
    mutable std::mutex mutex_;
    mutable std::condition_variable drawn_;
    std::map<std::uintptr_t, Dc> dcs_;
    std::uintptr_t next_dc_ = 0x01000010;
    std::uint64_t draws_ = 0;
    std::optional<StretchRecord> last_draw_;
    std::atomic<std::uint64_t> stretch_calls_{0};
    std::atomic<std::chrono::steady_clock::rep> last_entry_{0};
    std::atomic<bool> draw_pixels_{true};
};

}  // namespace norv::sim
