// What the Windows-target tests do to and read from the Wine desktop: input sent into its X server with
// xdotool, a picture of the whole X screen, the cursor and its clip, and the mirror window.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace norv::win32_tests {

// Runs xdotool with `arguments` on the X display (a Unix program, started through the shell's /unix), and
// waits for it to end.
void xdotool(std::string const& arguments);

// Saves a picture of the X screen as the PNG file `unix_path` (ImageMagick's import). False when it failed.
bool save_x_screen(std::string const& unix_path);

// The folder of the tests' artefacts (NORV_WINE_ARTEFACTS, a Unix path, set by the build), empty when unset.
std::string artefact_folder();

// Polls `ready` every 10 ms for up to `limit`: true once it holds.
bool eventually(std::function<bool()> const& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The cursor's clip (GetClipCursor), and the clip when none is set: the virtual screen.
platform::Rect clip();
platform::Rect virtual_screen();
platform::Point cursor();

// The process's mirror window, or null.
platform::Hwnd find_mirror();

}  // namespace norv::win32_tests
