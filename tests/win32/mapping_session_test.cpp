// A whole mapping session on the Win32 backend under Wine, with only what Wine lacks stood in for (the
// software device, the virtual display's adapter and the display driver, see wine_desktop.hpp): a helper
// process's windows on the primary X monitor move to the second one, which is the virtual display; the mirror
// over the primary shows the driver's frames; a click from the X server begins capture, motion from it
// arrives as injected moves on the virtual display, F8 releases; the stop puts every window back and leaves
// no named object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_windows.hpp"
#include "cli/console.hpp"
#include "desktop_probe.hpp"
#include "geometry/rect_transform.hpp"
#include "mapping/session.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/win32/testing/test_window.hpp"
#include "wine_desktop.hpp"

namespace norv::win32_tests {
namespace {

using namespace std::chrono_literals;
using platform::Rect;

// The colour of the mirror's pixel at the centre of each quarter, in the order of Quadrants.
std::vector<std::uint32_t> quarter_centres(platform::win32::testing::ClientPixels const& pixels) {
    int const w = pixels.width;
    int const h = pixels.height;
    return {pixels.at(w / 4, h / 4), pixels.at(3 * w / 4, h / 4), pixels.at(w / 4, 3 * h / 4),
            pixels.at(3 * w / 4, 3 * h / 4)};
}

bool name_exists(std::u16string const& name) {
    auto& kernel = platform::kernel_objects();
    platform::Handle const mapping = kernel.OpenFileMappingW(platform::file_map_read, 0, name.c_str());
    if (mapping != nullptr) {
        kernel.CloseHandle(mapping);
        return true;
    }
    platform::Handle const event = kernel.OpenEventW(platform::synchronize, 0, name.c_str());
    if (event != nullptr) {
        kernel.CloseHandle(event);
        return true;
    }
    return false;
}

// Wine refuses the per-monitor (v2) DPI awareness that the console entry asks for (ERROR_INVALID_PARAMETER),
// and then the per-monitor awareness too (ERROR_ACCESS_DENIED: its processes have theirs from the start).
// This takes the request and leaves the process with the awareness that Wine gave it; every other request
// is Wine's.
class StandInDpi final : public platform::Dpi {
  public:
    explicit StandInDpi(platform::Dpi& wine) : wine_(wine) {}

    std::int32_t SetProcessDpiAwarenessContext(platform::DpiAwarenessContext value) override {
        if (std::int32_t const set = wine_.SetProcessDpiAwarenessContext(value); set != 0) {
            return set;
        }
        if (value != platform::dpi_awareness_context_per_monitor_aware_v2 ||
            platform::system_errors().GetLastError() != platform::error_code::invalid_parameter) {
            return 0;
        }
        wine_refused_v2_ = true;
        if (wine_.SetProcessDpiAwarenessContext(per_monitor_aware) == 0) {
            per_monitor_error_ = platform::system_errors().GetLastError();
        }
        return 1;
    }

    bool wine_refused_v2() const { return wine_refused_v2_; }
    // The error of Wine's refusal of the per-monitor awareness, 0 when it took it.
    std::uint32_t per_monitor_error() const { return per_monitor_error_; }

  private:
    static constexpr platform::DpiAwarenessContext per_monitor_aware = -3;

    platform::Dpi& wine_;
    bool wine_refused_v2_ = false;
    std::uint32_t per_monitor_error_ = 0;
};

// Wine's console facility with the command line of our choosing, keeping a copy of what goes to the standard
// output.
class CommandLineConsole final : public platform::Console {
  public:
    CommandLineConsole(platform::Console& wine, std::vector<std::u16string> args)
        : wine_(wine), args_(std::move(args)) {}

    std::vector<std::u16string> GetCommandLineArgs() override { return args_; }
    platform::Handle GetStdHandle(std::uint32_t stdHandle) override { return wine_.GetStdHandle(stdHandle); }
    std::int32_t GetConsoleMode(platform::Handle handle, std::uint32_t* mode) override {
        return wine_.GetConsoleMode(handle, mode);
    }
    std::int32_t WriteConsoleW(platform::Handle handle, char16_t const* buffer, std::uint32_t count,
                               std::uint32_t* written, void* reserved) override {
        if (handle == wine_.GetStdHandle(platform::std_output_handle)) {
            output_ += platform::utf16_to_utf8(std::u16string_view(buffer, count));
        }
        return wine_.WriteConsoleW(handle, buffer, count, written, reserved);
    }
    std::int32_t ReadConsoleW(platform::Handle handle, char16_t* buffer, std::uint32_t count,
                              std::uint32_t* read, void const* inputControl) override {
        return wine_.ReadConsoleW(handle, buffer, count, read, inputControl);
    }
    std::int32_t WriteFile(platform::Handle handle, void const* buffer, std::uint32_t count,
                           std::uint32_t* written, void* overlapped) override {
        if (handle == wine_.GetStdHandle(platform::std_output_handle)) {
            output_.append(static_cast<char const*>(buffer), count);
        }
        return wine_.WriteFile(handle, buffer, count, written, overlapped);
    }
    std::int32_t ReadFile(platform::Handle handle, void* buffer, std::uint32_t count, std::uint32_t* read,
                          void* overlapped) override {
        return wine_.ReadFile(handle, buffer, count, read, overlapped);
    }

    std::string const& output() const { return output_; }

  private:
    platform::Console& wine_;
    std::vector<std::u16string> const args_;
    std::string output_;
};

TEST(Win32MappingSession, TheWholeSessionRunsOnTheWineDesktop) {
    auto const monitors = x_monitors();
    ASSERT_EQ(monitors.size(), 2u) << "run under scripts/with-wine-display.sh (two X monitors)";
    WineDesktop desktop;
    auto& windows = platform::windows();

    auto const before_displays = read_active_displays();
    ASSERT_TRUE(before_displays) << before_displays.error().display();
    ASSERT_EQ(before_displays->size(), 1u) << "no virtual display before the session";
    ActiveDisplay const target = before_displays->front();
    Rect const target_rect = rect_of(target);
    ASSERT_EQ(target_rect, monitors[0].rect());
    Rect const virtual_rect = monitors[1].rect();
    platform::Hmonitor const target_monitor =
        windows.MonitorFromRect(&target_rect, platform::monitor_defaulttonull);
    platform::Hmonitor const virtual_monitor =
        windows.MonitorFromRect(&virtual_rect, platform::monitor_defaulttonull);
    ASSERT_NE(target_monitor, virtual_monitor);

    AppWindows app(target_rect, u"normals");
    ASSERT_EQ(app.failure(), "");
    std::vector<MigratedWindow> const helper = app.windows_on(target_monitor);
    ASSERT_EQ(helper.size(), 2u);
    std::vector<Seen> before;
    for (MigratedWindow const& window : helper) {
        before.push_back(seen(window.hwnd));
    }

    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->target_id, target.id);
    EXPECT_NE(session->virtual_display_id, target.id);
    FrameChannelNames const names = clone_frame_channel_names(*session->transport);

    // The helper's windows are on the virtual display, in the state they had.
    for (std::size_t i = 0; i < helper.size(); ++i) {
        Seen const moved = seen(helper[i].hwnd);
        EXPECT_EQ(moved.monitor, virtual_monitor) << "window " << i;
        EXPECT_EQ(moved.zoomed, before[i].zoomed) << "window " << i;
    }

    // The mirror covers the target and shows the driver's frames, stretched.
    platform::Hwnd const mirror = find_mirror();
    ASSERT_NE(mirror, nullptr);
    Rect mirror_rect{};
    ASSERT_NE(windows.GetWindowRect(mirror, &mirror_rect), 0);
    EXPECT_EQ(mirror_rect, target_rect);
    Quadrants const colours = desktop.driver().colours();
    std::vector<std::uint32_t> const wanted{colours.top_left, colours.top_right, colours.bottom_left,
                                            colours.bottom_right};
    std::vector<std::uint32_t> shown;
    EXPECT_TRUE(eventually([&] {
        auto const pixels = platform::win32::testing::read_window_client_pixels(mirror);
        shown = pixels ? quarter_centres(*pixels) : std::vector<std::uint32_t>{};
        return shown == wanted;
    })) << testing::PrintToString(shown);
    if (std::string const folder = artefact_folder(); !folder.empty()) {
        EXPECT_TRUE(save_x_screen(folder + "/mapping-session.png"));
    }

    // A click on the mirror from the X server begins capture: the cursor is clipped to the virtual display
    // and put at the point that corresponds to the click. Under Wine either may be undone before it is seen
    // (Wine ends the clip by itself, see below, and moves its cursor to the X pointer with the button's
    // release), so either shows the capture.
    auto const transform = build_rect_transform(
        {0, 0, target_rect.right - target_rect.left, target_rect.bottom - target_rect.top},
        {virtual_rect.left, virtual_rect.top, virtual_rect.right - virtual_rect.left,
         virtual_rect.bottom - virtual_rect.top},
        Rotation::Deg0);
    ASSERT_TRUE(transform);
    auto const click_and_capture = [&](std::int32_t x, std::int32_t y) {
        auto const mapped = map_point(*transform, x, y);
        return mapped && click_and_watch_capture({target_rect.left + x, target_rect.top + y}, target_rect,
                                                 virtual_rect, {mapped->x, mapped->y})
                             .began();
    };
    // (The clicks are replayed where no window of the helper is.)
    ASSERT_TRUE(click_and_capture(1800, 1000)) << "capture did not begin";

    // Wine ends the clip by itself soon after (when the replayed click lands on another process's window or
    // on the desktop; on a window of the helper at once), while the capture goes on: motion from the X server
    // then moves the X pointer, and Wine's cursor with it, and is not replayed (Wine delivers no relative raw
    // motion without its clip).
    xdotool("mousemove_relative -- 300 -200");
    std::this_thread::sleep_for(300ms);
    std::printf("[ info ] after the motion the cursor is at %d, %d, the clip %d,%d,%d,%d\n", cursor().x,
                cursor().y, clip().left, clip().top, clip().right, clip().bottom);

    // F8 from the X server releases: the clip is restored and the cursor put over the mirror, at the virtual
    // cursor's point (the X server's motion may have moved it).
    auto const over_mirror = [&] {
        platform::Point const at = cursor();
        return at.x >= target_rect.left && at.x < target_rect.right && at.y >= target_rect.top &&
               at.y < target_rect.bottom;
    };
    xdotool("key F8");
    EXPECT_TRUE(eventually(over_mirror))
        << "F8 did not release: the cursor is at " << cursor().x << "," << cursor().y;
    EXPECT_EQ(clip(), virtual_screen());

    // Released, a click on the mirror begins capture again; F8 ends it again.
    ASSERT_TRUE(click_and_capture(1700, 950)) << "capture did not begin again";
    EXPECT_FALSE(over_mirror()) << "the cursor went to the virtual display";
    xdotool("key F8");
    EXPECT_TRUE(eventually(over_mirror))
        << "F8 did not release again: the cursor is at " << cursor().x << "," << cursor().y;

    auto const stopped = stop_mapping_session(*session);
    EXPECT_TRUE(stopped) << stopped.error().display();
    EXPECT_FALSE(session->renderer || session->device || session->transport || session->window_migration);

    // Every window is back, in its rectangle and state; the topology is as before; no name is left.
    for (std::size_t i = 0; i < helper.size(); ++i) {
        Seen const now = seen(helper[i].hwnd);
        EXPECT_EQ(now.rect, before[i].rect) << "window " << i;
        EXPECT_EQ(now.normal, before[i].normal) << "window " << i;
        EXPECT_EQ(now.show_command, before[i].show_command) << "window " << i;
        EXPECT_EQ(now.zoomed, before[i].zoomed) << "window " << i;
        EXPECT_EQ(now.monitor, target_monitor) << "window " << i;
    }
    EXPECT_EQ(windows.IsWindow(mirror), 0);
    EXPECT_EQ(clip(), virtual_screen());
    auto const after_displays = read_active_displays();
    ASSERT_TRUE(after_displays) << after_displays.error().display();
    EXPECT_EQ(*after_displays, *before_displays);
    EXPECT_FALSE(desktop.devices().device_present());
    for (std::u16string const& name :
         {std::u16string(session_gate_name), names.mapping_name, names.event_name}) {
        EXPECT_FALSE(name_exists(name)) << platform::utf16_to_utf8(name);
    }
}

// `norv map --target <id> --hold-ms <ms>` through the console entry, after the test program's own set-up:
// the stand-ins above, and the DPI step passed with the awareness that Wine has.
TEST(Win32MappingSession, TheConsoleEntryMapsTheTargetForTheHoldTime) {
    WineDesktop desktop;
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays) << displays.error().display();
    ASSERT_EQ(displays->size(), 1u);
    std::string const target_id = displays->front().id;

    platform::Backend const wine = platform::installed();
    StandInDpi dpi(*wine.dpi);
    CommandLineConsole console(*wine.console, {u"norv.exe", u"map", u"--target",
                                               platform::utf8_to_utf16(target_id), u"--hold-ms", u"1500"});
    platform::Backend backend = wine;
    backend.dpi = &dpi;
    backend.console = &console;
    platform::install(backend);
    auto const started = std::chrono::steady_clock::now();
    auto const result = console_main();
    auto const took = std::chrono::steady_clock::now() - started;
    platform::install(wine);

    EXPECT_TRUE(dpi.wine_refused_v2()) << "Wine took the per-monitor v2 awareness";
    std::printf("[ info ] Wine's answer to the per-monitor awareness: error %u\n", dpi.per_monitor_error());
    ASSERT_TRUE(result) << result.error().debug();
    // "running=<the virtual display's id>", then "stopped".
    std::string const& output = console.output();
    std::string const virtual_id =
        output.substr(0, output.find('\n')).substr(std::min<std::size_t>(8, output.size()));
    EXPECT_EQ(output, "running=" + virtual_id + "\nstopped\n");
    EXPECT_FALSE(virtual_id.empty());
    EXPECT_NE(virtual_id, target_id);
    EXPECT_GE(took, 1500ms) << "the session is held for the hold time";
    auto const after = read_active_displays();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(*after, *displays);
    EXPECT_FALSE(desktop.devices().device_present());
    EXPECT_EQ(desktop.devices().devices_created(), 1);
    EXPECT_FALSE(name_exists(session_gate_name));
}

}  // namespace
}  // namespace norv::win32_tests
