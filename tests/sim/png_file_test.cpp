// PNG pictures of the simulated desktop, read back with libpng.
#include "platform/sim/png_file.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/scene.hpp"

namespace norv::sim {
namespace {

namespace fs = std::filesystem;

// Decoded form the tests compare against: width and height as the PNG header gives them, and one
// packed value per pixel in row order, the same layout that write_png takes.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
};

// Uses libpng's simplified API. begin_read fills width, height and the stored format from the
// header. Asking for PNG_FORMAT_RGB then has libpng convert whatever the file holds into three
// bytes per pixel, which are packed into 0x00RRGGBB. A failure to open or to decode gives nullopt,
// so a test never compares a partial picture.
std::optional<Picture> read_png(fs::path const& file) {
    png_image image;
    // The simplified API expects a zeroed png_image with only the version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE uses the format, so the format must be set before the buffer is sized; a 3×2
    // RGB image needs 18 bytes.
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for the minimal stride, so rows sit back to back and the loop below
    // can walk the buffer as one run of byte triples.
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture{image.width, image.height, {}};
    // Each triple becomes one pixel: bytes 0x12, 0x34, 0x56 give 0x123456. The i + 2 bound stops
    // at the last whole triple.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        picture.pixels.push_back(std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    }
    return picture;
}

// Hands every message to the default procedure, so the test windows add no behaviour beyond what
// the scene itself gives them.
platform::Lresult plain_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                             platform::Lparam lParam) {
    return platform::window_classes().DefWindowProcW(window, message, wParam, lParam);
}

class PngFileTest : public ::testing::Test {
  protected:
    // Standard error is captured so tests can assert on warnings. The folder is made before any
    // test writes into it.
    PngFileTest() {
        scene.console.capture_output(true);
        fs::create_directories(folder);
    }
    // Removing the folder after each test keeps a file left by one test from passing another
    // test's exists checks.
    ~PngFileTest() override { fs::remove_all(folder); }

    // A window of `class_name` whose pixel (x, y) is 0x00RRGGBB of x * 40 + y (a different colour each).
    platform::Hwnd window_of(char16_t const* class_name, std::int32_t width, std::int32_t height) {
        platform::WndClassW wc{};
        wc.lpfnWndProc = &plain_proc;
        wc.hInstance = own_module;
        wc.lpszClassName = class_name;
        EXPECT_NE(scene.window_classes.RegisterClassW(&wc), 0);
        platform::Hwnd const window =
            scene.window_classes.CreateWindowExW(0, class_name, u"", platform::ws_popup, 10, 20, width,
                                                 height, nullptr, nullptr, own_module, nullptr);
        EXPECT_NE(window, nullptr);
        auto const surface = scene.windows.surface(window);
        EXPECT_NE(surface, nullptr);
        // The EXPECT above already records a missing surface; this guard only keeps the fill from
        // dereferencing null. The surface's mutex is held while its pixels are written.
        if (surface != nullptr) {
            std::lock_guard lock(surface->mutex);
            for (std::int32_t y = 0; y < height; ++y) {
                for (std::int32_t x = 0; x < width; ++x) {
                    // Row-major index: in a 6-wide window, pixel (2, 1) is at 1 * 6 + 2 = 8.
                    surface->pixels[static_cast<std::size_t>(y * width + x)] = colour(x, y);
                }
            }
        }
        return window;
    }
    static std::uint32_t colour(std::int32_t x, std::int32_t y) {
        // The multiply spreads x * 40 + y over the three channels, and the mask keeps the result
        // within 24 bits. For example, (1, 0) gives 40 * 0x010307 = 0x287918.
        return static_cast<std::uint32_t>(x * 40 + y) * 0x010307u & 0xFFFFFF;
    }

    InstalledScene scene;
    // Suffixing the process id keeps test processes that run at the same time from sharing one
    // folder.
    fs::path const folder = fs::temp_directory_path() / ("norv-png-" + std::to_string(::getpid()));
};

TEST_F(PngFileTest, APictureReadsBackPixelForPixel) {
    // A 3×2 picture made of pure red, green and blue, a mixed value, all ones and all zeros, so a
    // swapped or dropped channel shows up.
    std::vector<std::uint32_t> const pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
    fs::path const file = folder / "small.png";
    ASSERT_TRUE(write_png(file, 3, 2, pixels).has_value());
    auto const picture = read_png(file);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 2u);
    EXPECT_EQ(picture->pixels, pixels);
}

TEST_F(PngFileTest, AFailedWriteNamesTheFileAndLeavesNothing) {
    std::vector<std::uint32_t> const six(6, 0x808080);
    struct Case {
        fs::path file;
        std::int32_t width;
        std::int32_t height;
        std::size_t count;
    };
    // Four writes that must fail: a parent directory that does not exist, a 4×2 size given only 6
    // pixels, a zero width, and a negative height. Each must name the file in its error and leave
    // no file behind.
    for (Case const& c : {Case{folder / "missing" / "a.png", 3, 2, 6}, Case{folder / "b.png", 4, 2, 6},
                          Case{folder / "c.png", 0, 2, 0}, Case{folder / "d.png", 3, -2, 6}}) {
        SCOPED_TRACE(c.file.string());
        auto const written = write_png(c.file, c.width, c.height, std::span(six).first(c.count));
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().starts_with("cannot write " + c.file.string() + ": ")) << written.error();
        EXPECT_FALSE(fs::exists(c.file));
    }
}

TEST_F(PngFileTest, AWindowOfTheNamedClassIsSavedWhenItIsDestroyed) {
    fs::path const file = folder / "mirror.png";
    save_windows_on_destroy(scene, u"NORVMirrorWindow", file);
    platform::Hwnd const other = window_of(u"SomethingElse", 5, 4);
    // The second window's class name differs from the registered name only in letter case.
    platform::Hwnd const mirror = window_of(u"norvmirrorwindow", 6, 3);  // class names ignore ASCII case

    // Destroying a window of another class must write nothing.
    EXPECT_NE(scene.window_classes.DestroyWindow(other), 0);
    EXPECT_FALSE(fs::exists(file));

    EXPECT_NE(scene.window_classes.DestroyWindow(mirror), 0);
    auto const picture = read_png(file);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 6u);
    EXPECT_EQ(picture->height, 3u);
    std::vector<std::uint32_t> expected;
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            expected.push_back(colour(x, y));
        }
    }
    EXPECT_EQ(picture->pixels, expected);
    // A successful save prints nothing to standard error.
    EXPECT_EQ(scene.console.captured(platform::StdStream::error), "");
    EXPECT_FALSE(scene.windows.is_window(mirror));
}

TEST_F(PngFileTest, AWindowThatCannotBeSavedGivesAWarningAndIsStillDestroyed) {
    // The "missing" directory is never created, so the save must fail. Destruction must still
    // happen, with exactly one warning line.
    fs::path const file = folder / "missing" / "mirror.png";
    save_windows_on_destroy(scene, u"NORVMirrorWindow", file);
    platform::Hwnd const mirror = window_of(u"NORVMirrorWindow", 2, 2);
    EXPECT_NE(scene.window_classes.DestroyWindow(mirror), 0);
    EXPECT_FALSE(scene.windows.is_window(mirror));
    std::string const warning = scene.console.captured(platform::StdStream::error);
    EXPECT_TRUE(warning.starts_with("warning: cannot write " + file.string() + ": ")) << warning;
    EXPECT_TRUE(warning.ends_with("\n"));
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1);
}

}  // namespace
}  // namespace norv::sim
