#include "desktop_probe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "renderer/renderer.hpp"

namespace norv::win32_tests {

namespace {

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
        ADD_FAILURE() << "GetClipCursor failed";
    }
    return rect;
}

platform::Rect virtual_screen() {
    auto& input = platform::input();
    std::int32_t const x = input.GetSystemMetrics(platform::sm_xvirtualscreen);
    std::int32_t const y = input.GetSystemMetrics(platform::sm_yvirtualscreen);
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

}  // namespace norv::win32_tests
