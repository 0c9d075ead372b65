// GDI drawing into a window.
#include <windows.h>

#include <cstddef>

#include "platform/gdi.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// BitmapInfoHeader must match the system's BITMAPINFOHEADER in size, alignment and the checked
// field offsets. StretchDIBits below reads the caller's BitmapInfo as a BITMAPINFO, so a layout
// mismatch stops the build instead of producing a misread header.
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(alignof(BitmapInfoHeader) == alignof(BITMAPINFOHEADER));
static_assert(offsetof(BitmapInfoHeader, biWidth) == offsetof(BITMAPINFOHEADER, biWidth));
static_assert(offsetof(BitmapInfoHeader, biHeight) == offsetof(BITMAPINFOHEADER, biHeight));
static_assert(offsetof(BitmapInfoHeader, biPlanes) == offsetof(BITMAPINFOHEADER, biPlanes));
static_assert(offsetof(BitmapInfoHeader, biBitCount) == offsetof(BITMAPINFOHEADER, biBitCount));
static_assert(offsetof(BitmapInfoHeader, biCompression) == offsetof(BITMAPINFOHEADER, biCompression));
static_assert(offsetof(BitmapInfoHeader, biSizeImage) == offsetof(BITMAPINFOHEADER, biSizeImage));
static_assert(offsetof(BitmapInfoHeader, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant));
static_assert(sizeof(RgbQuad) == sizeof(RGBQUAD));
static_assert(offsetof(RgbQuad, rgbRed) == offsetof(RGBQUAD, rgbRed));
static_assert(sizeof(BitmapInfo) == sizeof(BITMAPINFO));
static_assert(offsetof(BitmapInfo, bmiColors) == offsetof(BITMAPINFO, bmiColors));

// These constants must equal the system's values. Callers then pass the project's names unchanged
// as the stretch mode, compression, colour usage and raster operation.
static_assert(coloroncolor == COLORONCOLOR);
static_assert(bi_rgb == BI_RGB);
static_assert(dib_rgb_colors == DIB_RGB_COLORS);
static_assert(srccopy == SRCCOPY);
// Window and device-context handles cross the interface as the project's own types. Equal sizes
// let each method cast them to HWND and HDC without losing bits.
static_assert(sizeof(Hwnd) == sizeof(HWND) && sizeof(Hdc) == sizeof(HDC));

class Win32Gdi final : public Gdi {
  public:
    Hdc GetDC(Hwnd window) override { return ::GetDC(static_cast<HWND>(window)); }

    int ReleaseDC(Hwnd window, Hdc dc) override {
        return ::ReleaseDC(static_cast<HWND>(window), static_cast<HDC>(dc));
    }

    int SetStretchBltMode(Hdc dc, int mode) override {
        return ::SetStretchBltMode(static_cast<HDC>(dc), mode);
    }

    int StretchDIBits(Hdc dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                      int srcWidth, int srcHeight, void const* bits, BitmapInfo const* bitsInfo,
                      std::uint32_t usage, std::uint32_t rop) override {
        return ::StretchDIBits(static_cast<HDC>(dc), xDest, yDest, destWidth, destHeight, xSrc, ySrc,
                               srcWidth, srcHeight, bits, reinterpret_cast<BITMAPINFO const*>(bitsInfo),
                               usage, rop);
    }
};

}  // namespace

// One Win32Gdi is built on the first call and kept until the process ends. Every caller gets that
// same object, and C++ builds a function-local static only once, even when first calls race.
Gdi& gdi_facility() {
    static Win32Gdi instance;
    return instance;
}

}  // namespace norv::platform::win32
