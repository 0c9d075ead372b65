// GDI drawing through the Win32 backend, on the screen's device context of the Wine desktop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/platform.hpp"

namespace norv::win32_tests {
namespace {

// StretchDIBits returns the number of scan lines it copied, so the 4x3 source, stretched to 8x6 at
// the screen's top-left corner, must report 3, its height.
TEST(Win32Gdi, StretchDIBitsCopiesEveryScanLineToTheScreen) {
    auto& gdi = platform::gdi();
    platform::Hdc const dc = gdi.GetDC(nullptr);
    ASSERT_NE(dc, nullptr);

    // SetStretchBltMode returns the previous mode, or 0 on failure; setting the previous mode back
    // must return coloroncolor, which shows the first call took effect.
    int const previous = gdi.SetStretchBltMode(dc, platform::coloroncolor);
    EXPECT_NE(previous, 0);
    EXPECT_EQ(gdi.SetStretchBltMode(dc, previous), platform::coloroncolor);

    // A 4x3 top-down 32-bit image.
    constexpr int width = 4;
    constexpr int height = 3;
    std::array<std::uint32_t, width * height> pixels{};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Each pixel gets its own value with a zero top byte: index 0 gives 0x00102030, index 11
        // gives 12 * 0x102030 = 0x00C18240.
        pixels[i] = 0x00102030u * static_cast<std::uint32_t>(i + 1);
    }
    platform::BitmapInfo info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows top-down, so the first row in the array is the top scan
    // line.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = platform::bi_rgb;
    EXPECT_EQ(gdi.StretchDIBits(dc, 0, 0, width * 2, height * 2, 0, 0, width, height, pixels.data(), &info,
                                platform::dib_rgb_colors, platform::srccopy),
              height);

    // ReleaseDC returns 1 when the screen's device context is released.
    EXPECT_EQ(gdi.ReleaseDC(nullptr, dc), 1);
}

// With no device context to act on, the call fails and returns 0.
TEST(Win32Gdi, NullDeviceContextFails) {
    EXPECT_EQ(platform::gdi().SetStretchBltMode(nullptr, platform::coloroncolor), 0);
}

}  // namespace
}  // namespace norv::win32_tests
