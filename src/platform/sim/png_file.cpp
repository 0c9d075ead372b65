#include "platform/sim/png_file.hpp"

#include <png.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "platform/sim/scene.hpp"

namespace norv::sim {

std::expected<void, std::string> write_png(std::filesystem::path const& file, std::int32_t width,
                                           std::int32_t height, std::span<std::uint32_t const> pixels) {
    std::string const shown = file.string();
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return std::unexpected("cannot write " + shown + ": " + std::to_string(pixels.size()) +
                               " pixels do not make a " + std::to_string(width) + " x " +
                               std::to_string(height) + " picture");
    }
    std::vector<std::uint8_t> rgb(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    int const written = png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr);
    std::string const message = image.message;
    png_image_free(&image);
    if (written == 0) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::unexpected("cannot write " + shown + ": " + message);
    }
    return {};
}

std::expected<void, std::string> write_window_png(SimWindows const& windows, platform::Hwnd window,
                                                  std::filesystem::path const& file) {
    auto const size = windows.client_size(window);
    auto const pixels = windows.pixels(window);
    if (!size || !pixels) {
        return std::unexpected("cannot write " + file.string() + ": the window has no client area");
    }
    return write_png(file, size->width, size->height, *pixels);
}

void save_windows_on_destroy(Scene& scene, std::u16string class_name, std::filesystem::path file) {
    auto const lower = [](std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        return text;
    };
    scene.window_classes.set_destroy_observer(
        [&scene, lower, wanted = lower(std::move(class_name)), file = std::move(file)](
            platform::Hwnd window, std::u16string const& name) {
            if (lower(name) != wanted) {
                return;
            }
            if (auto written = write_window_png(scene.windows, window, file); !written) {
                scene.console.WriteStd(platform::StdStream::error, "warning: " + written.error() + "\n");
            }
        });
}

}  // namespace norv::sim
