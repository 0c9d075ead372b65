#include "platform/sim/gdi.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/system_pixels.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;

inline constexpr std::uint32_t colour_mask = 0x00FFFFFF;

// One row of a stretch: pixel i of `out` is the pixel at column `source_column[i]` of `source_row`.
NORV_SIM_SYSTEM_PIXELS void copy_stretched_row(std::uint32_t* out, std::uint8_t const* source_row,
                                               std::uint32_t const* source_column, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value;
        __builtin_memcpy(&value, source_row + std::size_t{source_column[i]} * 4, 4);
        out[i] = value & colour_mask;
    }
}

int fail(std::uint32_t code) {
    set_last_error(code);
    return 0;
}

}  // namespace

platform::Hdc SimGdi::GetDC(platform::Hwnd window) {
    if (auto const code = faults_.take(Call::GetDC)) {
        set_last_error(*code);
        return nullptr;
    }
    auto surface = windows_.surface(window);
    if (!surface) {
        set_last_error(ec::invalid_handle);  // ERROR_INVALID_WINDOW_HANDLE in the system
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    std::uintptr_t const value = next_dc_;
    next_dc_ += 0x10;
    dcs_.emplace(value, Dc{window, std::move(surface), blackonwhite});
    return reinterpret_cast<platform::Hdc>(value);
}

int SimGdi::ReleaseDC(platform::Hwnd window, platform::Hdc dc) {
    if (auto const code = faults_.take(Call::ReleaseDC)) {
        return fail(*code);
    }
    std::lock_guard lock(mutex_);
    auto const it = dcs_.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == dcs_.end() || it->second.window != window) {
        return 0;
    }
    dcs_.erase(it);
    return 1;
}

int SimGdi::SetStretchBltMode(platform::Hdc dc, int mode) {
    if (auto const code = faults_.take(Call::SetStretchBltMode)) {
        return fail(*code);
    }
    std::lock_guard lock(mutex_);
    auto const it = dcs_.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == dcs_.end()) {
        return fail(ec::invalid_handle);
    }
    if (mode < blackonwhite || mode > halftone) {
        return fail(ec::invalid_parameter);
    }
    return std::exchange(it->second.mode, mode);
}

int SimGdi::StretchDIBits(platform::Hdc dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                          int ySrc, int srcWidth, int srcHeight, void const* bits,
                          platform::BitmapInfo const* bitsInfo, std::uint32_t usage, std::uint32_t rop) {
    last_entry_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    stretch_calls_.fetch_add(1, std::memory_order_acq_rel);
    if (auto const code = faults_.take(Call::StretchDIBits)) {
        return fail(*code);
    }
    std::shared_ptr<WindowSurface> surface;
    StretchRecord record;
    {
        std::lock_guard lock(mutex_);
        auto const it = dcs_.find(reinterpret_cast<std::uintptr_t>(dc));
        if (it == dcs_.end()) {
            return fail(ec::invalid_handle);
        }
        surface = it->second.surface;
        record.window = it->second.window;
        record.mode = it->second.mode;
    }
    if (!surface->alive.load() || bits == nullptr || bitsInfo == nullptr) {
        return fail(ec::invalid_parameter);
    }
    platform::BitmapInfoHeader const& header = bitsInfo->bmiHeader;
    std::int64_t const bitmap_width = header.biWidth;
    std::int64_t const bitmap_height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
    bool const top_down = header.biHeight < 0;
    if (header.biSize < sizeof(platform::BitmapInfoHeader) || header.biPlanes != 1 ||
        header.biBitCount != 32 || header.biCompression != platform::bi_rgb || bitmap_width <= 0 ||
        bitmap_height == 0 || usage != platform::dib_rgb_colors || rop != platform::srccopy) {
        return fail(ec::invalid_parameter);
    }
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 || ySrc < 0 ||
        std::int64_t{xSrc} + srcWidth > bitmap_width || std::int64_t{ySrc} + srcHeight > bitmap_height) {
        return fail(ec::invalid_parameter);
    }

    if (draw_pixels_.load(std::memory_order_relaxed)) {
        // The destination columns and rows inside the client area, and the source column of each column.
        std::int64_t const x_first = std::max<std::int64_t>(xDest, 0);
        std::int64_t const x_last = std::min<std::int64_t>(std::int64_t{xDest} + destWidth, surface->width);
        std::int64_t const y_first = std::max<std::int64_t>(yDest, 0);
        std::int64_t const y_last = std::min<std::int64_t>(std::int64_t{yDest} + destHeight, surface->height);
        std::vector<std::uint32_t> source_column;
        if (x_first < x_last) {
            source_column.resize(static_cast<std::size_t>(x_last - x_first));
            for (std::int64_t x = x_first; x < x_last; ++x) {
                source_column[static_cast<std::size_t>(x - x_first)] =
                    static_cast<std::uint32_t>(xSrc + (x - xDest) * srcWidth / destWidth);
            }
        }
        auto const* const source = static_cast<std::uint8_t const*>(bits);
        std::size_t const stride = static_cast<std::size_t>(bitmap_width) * 4;
        std::lock_guard lock(surface->mutex);
        for (std::int64_t y = y_first; y < y_last && !source_column.empty(); ++y) {
            std::int64_t const rect_row = (y - yDest) * srcHeight / destHeight;  // from the rectangle's top
            std::int64_t const memory_row = top_down ? ySrc + rect_row : ySrc + srcHeight - 1 - rect_row;
            std::uint8_t const* const row = source + static_cast<std::size_t>(memory_row) * stride;
            std::uint32_t* const out =
                surface->pixels.data() +
                static_cast<std::size_t>(y) * static_cast<std::size_t>(surface->width) +
                static_cast<std::size_t>(x_first);
            copy_stretched_row(out, row, source_column.data(), source_column.size());
        }
    }

    record.xDest = xDest;
    record.yDest = yDest;
    record.destWidth = destWidth;
    record.destHeight = destHeight;
    record.xSrc = xSrc;
    record.ySrc = ySrc;
    record.srcWidth = srcWidth;
    record.srcHeight = srcHeight;
    record.bits = bits;
    record.biWidth = header.biWidth;
    record.biHeight = header.biHeight;
    {
        std::lock_guard lock(mutex_);
        ++draws_;
        last_draw_ = record;
    }
    drawn_.notify_all();
    return srcHeight;
}

std::size_t SimGdi::open_dcs() const {
    std::lock_guard lock(mutex_);
    return dcs_.size();
}

std::optional<int> SimGdi::stretch_mode(platform::Hdc dc) const {
    std::lock_guard lock(mutex_);
    auto const it = dcs_.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == dcs_.end()) {
        return std::nullopt;
    }
    return it->second.mode;
}

std::uint64_t SimGdi::draws() const {
    std::lock_guard lock(mutex_);
    return draws_;
}

std::optional<StretchRecord> SimGdi::last_draw() const {
    std::lock_guard lock(mutex_);
    return last_draw_;
}

bool SimGdi::wait_for_draws(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return drawn_.wait_for(lock, timeout, [&] { return draws_ >= count; });
}

}  // namespace norv::sim
