/*
 * Drives and reads the Wine desktop for the Windows-target tests. Input goes to the X server by
 * running Unix programs through Wine's start /unix, and the cursor, its clip, the virtual screen
 * and windows are read back through the platform layer. eventually is the shared polling loop.
 * click_and_watch_capture uses it twice: once to wait for Wine's cursor to follow the xdotool
 * move, then to watch for the capture after the click.
 */
#include "desktop_probe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "renderer/renderer.hpp"

namespace norv::win32_tests {

namespace {

// EnumWindows callback. lParam carries the address of find_mirror's Hwnd. It returns 1 for every
// window, so enumeration never stops early and a later match overwrites an earlier one.
std::int32_t collect_mirror(platform::Hwnd window, std::intptr_t found) {
    char16_t name[64] = {};
    if (platform::windows().GetClassNameW(window, name, 64) > 0 &&
        std::u16string(name) == mirror_class_name) {
        *reinterpret_cast<platform::Hwnd*>(found) = window;
    }
    return 1;
}

}  // namespace

void xdotool(std::string const& arguments) {
    std::string const command = "start /wait /unix /usr/bin/xdotool " + arguments;
    // The exit status is ignored; callers confirm the effect by polling, as
    // click_and_watch_capture does with the cursor.
    std::system(command.c_str());
}

bool save_x_screen(std::string const& unix_path) {
    std::string const command = "start /wait /unix /usr/bin/import -window root \"" + unix_path + "\"";
    return std::system(command.c_str()) == 0;
}

std::string artefact_folder() {
    char const* const folder = std::getenv("NORV_WINE_ARTEFACTS");
    return folder == nullptr ? std::string() : std::string(folder);
}

bool eventually(std::function<bool()> const& ready, std::chrono::milliseconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    // ready is tested before the deadline, so a condition that already holds returns true without
    // sleeping.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

platform::Rect clip() {
    platform::Rect rect{};
    if (platform::input().GetClipCursor(&rect) == 0) {
        // ADD_FAILURE does not end the test, so a failed call returns the zero-initialised rect.
        ADD_FAILURE() << "GetClipCursor failed";
    }
    return rect;
}

platform::Rect virtual_screen() {
    auto& input = platform::input();
    std::int32_t const x = input.GetSystemMetrics(platform::sm_xvirtualscreen);
    std::int32_t const y = input.GetSystemMetrics(platform::sm_yvirtualscreen);
    // The metrics give an origin and a size, and adding them gives the right and bottom edges. For
    // example, x -1920 and width 3840 give left -1920 and right 1920.
    return {x, y, x + input.GetSystemMetrics(platform::sm_cxvirtualscreen),
            y + input.GetSystemMetrics(platform::sm_cyvirtualscreen)};
}

platform::Point cursor() {
    platform::Point point{};
    platform::input().GetCursorPos(&point);
    return point;
}

platform::Hwnd find_mirror() {
    platform::Hwnd found = nullptr;
    platform::windows().EnumWindows(&collect_mirror, reinterpret_cast<std::intptr_t>(&found));
    return found;
}

CaptureSeen click_and_watch_capture(platform::Point at, platform::Rect mirror, platform::Rect source,
                                    platform::Point mapped) {
    CaptureSeen seen;
    xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
    // If Wine's cursor never reaches at, the function returns with every flag false, so began() is
    // false.
    if (!eventually([&] { return cursor() == at; })) {
        ADD_FAILURE() << "the cursor did not reach " << at.x << ", " << at.y << " (it is at " << cursor().x
                      << ", " << cursor().y << ")";
        return seen;
    }
    xdotool("click 1");
    // The flags are ORed, so a state seen on one poll still counts after Wine undoes it. Polling
    // stops once both clip and placement are seen, or once the cursor is off the mirror.
    eventually([&] {
        platform::Point const now = cursor();
        seen.clipped = seen.clipped || clip() == source;
        seen.placed = seen.placed || now == mapped;
        // The mirror rect is half-open: right and bottom lie just outside it.
        seen.left_mirror = seen.left_mirror || now.x < mirror.left || now.x >= mirror.right ||
                           now.y < mirror.top || now.y >= mirror.bottom;
        return (seen.clipped && seen.placed) || seen.left_mirror;
    });
    std::printf(
        "[ info ] click at %d, %d: cursor at %d, %d (mapped point %d, %d), clip seen: %d, placed: %d, "
        "off the mirror: %d\n",
        at.x, at.y, cursor().x, cursor().y, mapped.x, mapped.y, seen.clipped ? 1 : 0, seen.placed ? 1 : 0,
        seen.left_mirror ? 1 : 0);
    return seen;
}

}  // namespace norv::win32_tests
