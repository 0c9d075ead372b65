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

// What a click on the mirror showed of the capture it should begin.
struct CaptureSeen {
    bool clipped = false;      // the clip was seen on the source
    bool placed = false;       // the cursor was seen at the mapped point
    bool left_mirror = false;  // the cursor was seen off the mirror
    bool began() const { return clipped || placed || left_mirror; }
};

// Moves the X pointer to `at`, a point over the mirror, waits until Wine's cursor is there, then clicks the
// left button and watches for the capture: the cursor clipped to `source` and put at `mapped`. Under Wine
// either can be undone before a poll sees it (Wine ends the clip by itself soon after the replayed click
// lands on the source, and moves its cursor back to the X pointer, clamped into the clip, with the button's
// release); once the cursor stood over the mirror, nothing but the capture takes it off, so that shows the
// capture too.
CaptureSeen click_and_watch_capture(platform::Point at, platform::Rect mirror, platform::Rect source,
                                    platform::Point mapped);

}  // namespace norv::win32_tests
