// PNG pictures of the simulated desktop: what a window of the scene shows, written as a PNG file (libpng), so
// that a person can look at it. The default scene of the programs saves what the mirror window showed this
// way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/sim/windows.hpp"
#include "platform/types.hpp"

namespace norv::sim {

class Scene;

// Writes `width` x `height` pixels (top row first, each 0x00RRGGBB as the window surfaces hold them) as an
// 8-bit RGB PNG to `file`, replacing it. The error is a message naming the file; nothing is left at `file`
// after a failure.
std::expected<void, std::string> write_png(std::filesystem::path const& file, std::int32_t width,
                                           std::int32_t height, std::span<std::uint32_t const> pixels);

// What `window` shows now: its client area (see SimWindows::pixels) as a PNG.
std::expected<void, std::string> write_window_png(SimWindows const& windows, platform::Hwnd window,
                                                  std::filesystem::path const& file);

// From now on, whenever DestroyWindow destroys a window of the class `class_name` (compared ignoring ASCII
// case, as class names are), what it showed is written to `file` just before. A failed write is reported on
// the scene's standard error as a "warning: " line.
void save_windows_on_destroy(Scene& scene, std::u16string class_name, std::filesystem::path file);

}  // namespace norv::sim
