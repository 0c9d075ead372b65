// GDI drawing into a window (GetDC, ReleaseDC, SetStretchBltMode, StretchDIBits).
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

using Hdc = void*;

// Stretch mode that drops rows and columns when shrinking instead of blending them.
inline constexpr int coloroncolor = 3;
inline constexpr std::uint32_t bi_rgb = 0;
inline constexpr std::uint32_t dib_rgb_colors = 0;
inline constexpr std::uint32_t srccopy = 0x00CC0020;

// biSize must be 40. A negative biHeight describes rows stored top to bottom.
struct BitmapInfoHeader {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

struct RgbQuad {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

// With bi_rgb above 8 bits per pixel, the one-entry colour table is unused but gives the 44 bytes
// asserted below.
struct BitmapInfo {
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[1];
};

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(BitmapInfo) == 44);

class Gdi {
  public:
    virtual ~Gdi() = default;
    // Null on failure.
    virtual Hdc GetDC(Hwnd window) = 0;
    // Each DC from GetDC must be released with the same window.
    virtual int ReleaseDC(Hwnd window, Hdc dc) = 0;
    // The previous mode, 0 on failure.
    virtual int SetStretchBltMode(Hdc dc, int mode) = 0;
    // The number of scan lines copied, 0 on failure.
    virtual int StretchDIBits(Hdc dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                              int srcWidth, int srcHeight, void const* bits, BitmapInfo const* bitsInfo,
                              std::uint32_t usage, std::uint32_t rop) = 0;
};

}  // namespace norv::platform
