// Simulated GDI: device contexts of simulated windows, and StretchDIBits drawing real pixels.
#include <gtest/gtest.h>

#include "support/fault_cases.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"

namespace norv::sim {
namespace {

using platform::Hdc;
using platform::Hwnd;

// The fill colour of every test window. Any pixel a draw does not reach must still hold it, and
// its top byte is zero so it can be compared directly with drawn pixels after their top byte is
// masked off.
constexpr std::uint32_t background = 0x00123456;

// A 32-bit bitmap whose every pixel is unique, with the unused byte set (GDI must drop it).
struct Bitmap {
    // Each pixel holds its memory row from bit 12 up and its column in the low 12 bits, under an
    // 0xAB top byte. For example, row 2, column 3 gives 0xAB002003. A wrongly sampled pixel
    // therefore shows up as a wrong value, as long as widths stay below 4096.
    Bitmap(std::int32_t w, std::int32_t h, bool top_down) : width(w), height(h), pixels(std::size_t(w) * h) {
        for (std::int32_t row = 0; row < h; ++row) {
            for (std::int32_t x = 0; x < w; ++x) {
                pixels[std::size_t(row) * w + x] = 0xAB000000u | std::uint32_t(row) << 12 | std::uint32_t(x);
            }
        }
        info.bmiHeader.biSize = sizeof(platform::BitmapInfoHeader);
        info.bmiHeader.biWidth = w;
        // As in GDI, a negative height means the rows are stored top row first, and a positive
        // height means bottom row first.
        info.bmiHeader.biHeight = top_down ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = platform::bi_rgb;
    }
    // The pixel at (x, y) of the image as shown, y counted from the top.
    std::uint32_t shown(std::int32_t x, std::int32_t y) const {
        // A bottom-up bitmap keeps its shown row y in memory row height-1-y. For example, with
        // height 3, shown row 0 is read from memory row 2.
        std::int32_t const row = info.bmiHeader.biHeight < 0 ? y : height - 1 - y;
        return pixels[std::size_t(row) * width + x];
    }

    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint32_t> pixels;  // in memory order
    platform::BitmapInfo info{};
};

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

class GdiTest : public ::testing::Test {
  protected:
    Hwnd window(std::int32_t width, std::int32_t height) {
        return scene.windows.create_window(width, height, background);
    }
    // Passes both rectangles unchanged with RGB colour usage and a plain copy raster operation.
    // The tests expect the source height back on success and 0 on failure.
    int stretch(Hdc dc, Rect dest, Rect source, Bitmap const& bitmap) {
        return gdi.StretchDIBits(dc, dest.x, dest.y, dest.width, dest.height, source.x, source.y,
                                 source.width, source.height, bitmap.pixels.data(), &bitmap.info,
                                 platform::dib_rgb_colors, platform::srccopy);
    }

    InstalledScene scene;
    // Binds to the scene's GDI. It is declared after scene, so it is initialised after scene is
    // constructed.
    SimGdi& gdi = scene.gdi;
};

TEST_F(GdiTest, StretchDIBitsSamplesTheNearestSourcePixel) {
    struct Case {
        char const* what;
        std::int32_t bitmap_width;
        std::int32_t bitmap_height;
        bool top_down;
        Rect source;  // y from the top of the rectangle for top-down bitmaps, from the bottom for bottom-up
                      // ones
        Rect dest;
        std::int32_t window_width;
        std::int32_t window_height;
    };
    for (Case const& c : {
             Case{"one to one", 5, 4, true, {0, 0, 5, 4}, {0, 0, 5, 4}, 5, 4},
             Case{"stretched up", 4, 3, true, {0, 0, 4, 3}, {0, 0, 10, 7}, 10, 7},
             Case{"shrunk", 9, 7, true, {0, 0, 9, 7}, {0, 0, 4, 3}, 4, 3},
             Case{"up in one direction, down in the other", 6, 6, true, {0, 0, 6, 6}, {0, 0, 13, 4}, 13, 4},
             Case{
                 "part of the source into part of the window", 8, 6, true, {2, 1, 5, 4}, {3, 2, 7, 5}, 12, 9},
             Case{"clipped at every edge", 5, 5, true, {0, 0, 5, 5}, {-3, -2, 12, 11}, 6, 7},
             Case{"bottom-up", 4, 3, false, {0, 0, 4, 3}, {0, 0, 9, 5}, 9, 5},
             Case{"bottom-up part", 8, 6, false, {1, 2, 5, 3}, {1, 1, 6, 6}, 8, 8},
         }) {
        SCOPED_TRACE(c.what);
        Bitmap const bitmap(c.bitmap_width, c.bitmap_height, c.top_down);
        Hwnd const target = window(c.window_width, c.window_height);
        Hdc const dc = gdi.GetDC(target);
        ASSERT_NE(dc, nullptr);
        // The first SetStretchBltMode on a fresh DC returns the previous mode, which starts as
        // blackonwhite.
        EXPECT_EQ(gdi.SetStretchBltMode(dc, platform::coloroncolor), blackonwhite);
        // A successful call returns the number of source rows, which is source.height.
        ASSERT_EQ(stretch(dc, c.dest, c.source, bitmap), c.source.height);

        // The rectangle's top row as shown: for a bottom-up bitmap its origin is its bottom-left corner.
        std::int32_t const source_top =
            c.top_down ? c.source.y : c.bitmap_height - (c.source.y + c.source.height);
        // source_top converts a bottom-up rectangle to shown rows. For example, in "bottom-up
        // part", a height-6 bitmap with source y 2 and height 3 gives 6 - (2 + 3) = 1.
        auto const pixels = scene.windows.pixels(target);
        ASSERT_TRUE(pixels.has_value());
        for (std::int32_t y = 0; y < c.window_height; ++y) {
            for (std::int32_t x = 0; x < c.window_width; ++x) {
                std::int32_t const dx = x - c.dest.x;
                std::int32_t const dy = y - c.dest.y;
                std::uint32_t expected = background;
                // Pixels outside the destination rectangle must keep the background. This includes
                // the pixels left of and above a negative destination origin.
                if (dx >= 0 && dy >= 0 && dx < c.dest.width && dy < c.dest.height) {
                    // This is a nearest-pixel mapping with integer division rounding down. In
                    // "stretched up", destination column 7 of 10 maps to source column 7*4/10 = 2.
                    // The top byte is masked because the drawn window must not carry the bitmap's
                    // unused byte.
                    expected = bitmap.shown(c.source.x + dx * c.source.width / c.dest.width,
                                            source_top + dy * c.source.height / c.dest.height) &
                               0x00FFFFFF;
                }
                ASSERT_EQ((*pixels)[std::size_t(y) * c.window_width + x], expected) << "at " << x << "," << y;
            }
        }
        // ReleaseDC returns 1 for a DC that belongs to the given window.
        EXPECT_EQ(gdi.ReleaseDC(target, dc), 1);
    }
}

TEST_F(GdiTest, StretchDIBitsRefusesWhatItDoesNotDraw) {
    Bitmap const good(4, 4, true);
    Hwnd const target = window(8, 8);
    Hdc const dc = gdi.GetDC(target);
    ASSERT_NE(dc, nullptr);
    struct Case {
        char const* what;
        // Each case changes exactly one of the otherwise valid inputs: the bitmap, the
        // destination, the source, the colour usage or the raster operation.
        std::function<void(Bitmap&, Rect&, Rect&, std::uint32_t&, std::uint32_t&)> change;
    };
    std::vector<Case> const cases = {
        {"24 bits", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biBitCount = 24; }},
        {"compressed", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biCompression = 3; }},
        {"two planes", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biPlanes = 2; }},
        {"short header", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biSize = 12; }},
        {"no width", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biWidth = 0; }},
        {"no height", [](Bitmap& b, Rect&, Rect&, auto&, auto&) { b.info.bmiHeader.biHeight = 0; }},
        {"palette colours", [](Bitmap&, Rect&, Rect&, std::uint32_t& usage, auto&) { usage = 1; }},
        {"another raster operation",
         [](Bitmap&, Rect&, Rect&, auto&, std::uint32_t& rop) { rop = 0x00EE0086; }},
        {"no source width", [](Bitmap&, Rect&, Rect& source, auto&, auto&) { source.width = 0; }},
        {"mirrored destination", [](Bitmap&, Rect& dest, Rect&, auto&, auto&) { dest.width = -8; }},
        {"no destination height", [](Bitmap&, Rect& dest, Rect&, auto&, auto&) { dest.height = 0; }},
        {"source past the right", [](Bitmap&, Rect&, Rect& source, auto&, auto&) { source.x = 1; }},
        {"source past the bottom", [](Bitmap&, Rect&, Rect& source, auto&, auto&) { source.height = 5; }},
        {"source left of the bitmap", [](Bitmap&, Rect&, Rect& source, auto&, auto&) { source.x = -1; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies on every pass keep one case's change from leaking into the next.
        Bitmap bitmap = good;
        Rect dest{0, 0, 8, 8};
        Rect source{0, 0, 4, 4};
        std::uint32_t usage = platform::dib_rgb_colors;
        std::uint32_t rop = platform::srccopy;
        c.change(bitmap, dest, source, usage, rop);
        EXPECT_EQ(
            gdi.StretchDIBits(dc, dest.x, dest.y, dest.width, dest.height, source.x, source.y, source.width,
                              source.height, bitmap.pixels.data(), &bitmap.info, usage, rop),
            0);
    }
    // A null bits pointer, a null header and an unknown DC handle must also be refused.
    EXPECT_EQ(gdi.StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 4, 4, nullptr, &good.info, platform::dib_rgb_colors,
                                platform::srccopy),
              0);
    EXPECT_EQ(gdi.StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 4, 4, good.pixels.data(), nullptr,
                                platform::dib_rgb_colors, platform::srccopy),
              0);
    EXPECT_EQ(stretch(reinterpret_cast<Hdc>(std::uintptr_t{0x777}), {0, 0, 8, 8}, {0, 0, 4, 4}, good), 0);
    // None of the refused calls may touch the window, so all 64 pixels of the 8 by 8 window stay
    // background.
    EXPECT_EQ(scene.windows.pixels(target), std::vector<std::uint32_t>(64, background));
    EXPECT_EQ(gdi.draws(), 0u);
    // The count is every case plus the three extra calls above. Refused calls raise stretch_calls
    // but not draws.
    EXPECT_EQ(gdi.stretch_calls(), cases.size() + 3);  // failed calls count as calls
}

TEST_F(GdiTest, DeviceContextsBelongToTheirWindow) {
    Hwnd const a = window(4, 4);
    Hwnd const b = window(4, 4);
    // Null and unknown window handles give no DC.
    EXPECT_EQ(gdi.GetDC(nullptr), nullptr);
    EXPECT_EQ(gdi.GetDC(reinterpret_cast<Hwnd>(std::uintptr_t{0x999})), nullptr);
    Hdc const first = gdi.GetDC(a);
    Hdc const second = gdi.GetDC(a);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each GetDC returns a distinct DC, even for the same window, and both stay open until
    // released.
    EXPECT_NE(first, second);
    EXPECT_EQ(gdi.open_dcs(), 2u);

    EXPECT_EQ(gdi.stretch_mode(first), blackonwhite);
    EXPECT_EQ(gdi.SetStretchBltMode(first, platform::coloroncolor), blackonwhite);
    EXPECT_EQ(gdi.SetStretchBltMode(first, halftone), platform::coloroncolor);
    EXPECT_EQ(gdi.stretch_mode(first), halftone);
    EXPECT_EQ(gdi.stretch_mode(second), blackonwhite);  // each DC has its own mode
    // Out-of-range modes are refused with 0 and leave the current mode unchanged.
    for (int const bad : {0, 5, -1}) {
        EXPECT_EQ(gdi.SetStretchBltMode(first, bad), 0) << bad;
    }
    EXPECT_EQ(gdi.stretch_mode(first), halftone);

    // Releasing through the wrong window fails and leaves the DC open. A second release of an
    // already released DC also fails.
    EXPECT_EQ(gdi.ReleaseDC(b, first), 0);  // not b's
    EXPECT_EQ(gdi.ReleaseDC(a, first), 1);
    EXPECT_EQ(gdi.ReleaseDC(a, first), 0);
    EXPECT_EQ(gdi.SetStretchBltMode(first, platform::coloroncolor), 0);
    // Once released, a DC has no mode at all.
    EXPECT_EQ(gdi.stretch_mode(first), std::nullopt);
    EXPECT_EQ(gdi.open_dcs(), 1u);

    // A window that is gone takes no more drawing and gives no more DCs.
    Bitmap const bitmap(2, 2, true);
    ASSERT_TRUE(scene.windows.destroy_window(a));
    EXPECT_FALSE(scene.windows.destroy_window(a));
    // second still belongs to the destroyed window a, so drawing through it fails. ReleaseDC still
    // accepts it and closes the last open DC.
    EXPECT_EQ(stretch(second, {0, 0, 4, 4}, {0, 0, 2, 2}, bitmap), 0);
    EXPECT_EQ(gdi.GetDC(a), nullptr);
    EXPECT_EQ(scene.windows.pixels(a), std::nullopt);
    EXPECT_EQ(gdi.ReleaseDC(a, second), 1);
    EXPECT_EQ(gdi.open_dcs(), 0u);
    // Only b is left.
    EXPECT_EQ(scene.windows.window_count(), 1u);
    // A window with zero width is not created.
    EXPECT_EQ(scene.windows.create_window(0, 5), nullptr);
}

TEST_F(GdiTest, EachDrawIsRecordedAndCanBeAwaited) {
    Bitmap const bitmap(3, 3, true);
    Hwnd const target = window(6, 6);
    Hdc const dc = gdi.GetDC(target);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(gdi.SetStretchBltMode(dc, platform::coloroncolor), blackonwhite);
    // With a zero timeout, waiting reports false before any draw and true as soon as one draw is
    // recorded.
    EXPECT_FALSE(gdi.wait_for_draws(1, std::chrono::milliseconds(0)));
    auto const before = std::chrono::steady_clock::now();
    ASSERT_EQ(stretch(dc, {1, 1, 5, 4}, {0, 0, 3, 3}, bitmap), 3);
    auto const after = std::chrono::steady_clock::now();
    EXPECT_TRUE(gdi.wait_for_draws(1, std::chrono::milliseconds(0)));
    // The recorded entry time of the last StretchDIBits must fall between the two timestamps taken
    // around the call.
    EXPECT_GE(gdi.last_stretch_entry(), before);
    EXPECT_LE(gdi.last_stretch_entry(), after);
    auto const record = gdi.last_draw();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->window, target);
    EXPECT_EQ(record->mode, platform::coloroncolor);
    EXPECT_EQ(record->destWidth, 5);
    EXPECT_EQ(record->bits, bitmap.pixels.data());
    // The record keeps the header height as passed, -3 for this 3-row top-down bitmap, and the
    // caller's own bits pointer.
    EXPECT_EQ(record->biHeight, -3);

    // Without pixel drawing the call is checked and counted, and the window keeps its pixels.
    gdi.set_draw_pixels(false);
    auto const drawn = scene.windows.pixels(target);
    Bitmap const other(3, 3, false);
    EXPECT_EQ(stretch(dc, {0, 0, 6, 6}, {0, 0, 3, 3}, other), 3);
    EXPECT_EQ(scene.windows.pixels(target), drawn);
    // Both calls count as draws even though the second wrote no pixels. stretch_calls matches
    // because neither call failed.
    EXPECT_EQ(gdi.draws(), 2u);
    EXPECT_EQ(gdi.stretch_calls(), 2u);
}

TEST_F(GdiTest, AnInjectedFaultFailsTheCall) {
    Bitmap const bitmap(2, 2, true);
    Hwnd const target = window(2, 2);
    Hdc const dc = gdi.GetDC(target);
    ASSERT_NE(dc, nullptr);
    // Each case makes one call and returns true only if it succeeded, so a fault injected into
    // that call shows as false.
    std::vector<test::FaultCase> const cases = {
        {Call::GetDC,
         [&] {
             Hdc const got = gdi.GetDC(target);
             return got != nullptr && gdi.ReleaseDC(target, got) == 1;
         }},
        {Call::ReleaseDC,
         [&] {
             Hdc const got = gdi.GetDC(target);
             if (gdi.ReleaseDC(target, got) == 1) {
                 return true;
             }
             // When ReleaseDC fails, the DC is released again so it does not stay open. The last
             // error is saved and restored around that retry, so the error left afterwards is the
             // one from the failed call.
             std::uint32_t const code = last_error();
             gdi.ReleaseDC(target, got);
             set_last_error(code);
             return false;
         }},
        {Call::SetStretchBltMode, [&] { return gdi.SetStretchBltMode(dc, platform::coloroncolor) != 0; }},
        {Call::StretchDIBits,
         [&] {
             return stretch(dc, {0, 0, 2, 2}, {0, 0, 2, 2}, bitmap) == 2;
         }},
    };
    constexpr std::uint32_t code = 1450;
    test::expect_each_fails_once(scene.faults, cases, code);
    // Only the DC taken at the start is still open, so no case left its own DC behind.
    EXPECT_EQ(gdi.open_dcs(), 1u);
}

}  // namespace
}  // namespace norv::sim
