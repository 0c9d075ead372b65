/*
 * Builds a scene's facilities and exposes them as one backend, and sets up the default desktop:
 * two monitors, a shell window and taskbar, six application windows and a frame driver serving
 * test cards. The constructor first decides whether the scene owns a fresh kernel-object namespace
 * or joins a given directory, and every namespace-bound member is built from that one path.
 * describe_app_windows turns the application windows back into sorted text, so a test can compare
 * layouts before and after.
 */
#include "platform/sim/scene.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.hpp"

namespace norv::sim {

namespace {

// An empty option makes a ScopedNamespaceDir in place, which the scene then owns; a given
// directory is swept with sweep_unheld and left unowned.
std::optional<ScopedNamespaceDir> own_namespace_unless_given(SceneOptions const& options) {
    if (!options.namespace_dir.empty()) {
        // A namespace shared with other processes: what killed ones left there goes as this one joins.
        ObjectNamespace(options.namespace_dir).sweep_unheld();
        return std::nullopt;
    }
    return std::optional<ScopedNamespaceDir>(std::in_place);
}

// Relies on owned_namespace_ being built before display and kernel, which holds because Scene
// declares it first.
std::filesystem::path const& namespace_of(std::optional<ScopedNamespaceDir> const& owned,
                                          SceneOptions const& options) {
    return owned ? owned->path() : options.namespace_dir;
}

}  // namespace

Scene::Scene(SceneOptions options)
    : owned_namespace_(own_namespace_unless_given(options)),
      display(faults, namespace_of(owned_namespace_, options)),
      kernel(namespace_of(owned_namespace_, options), faults),
      frame_driver(kernel.namespace_dir()) {
    // Before a virtual-time wait jumps to its deadline, the clock asks the devices whether
    // completions are pending; the lambda captures this, so the clock must not be used after the
    // scene is gone.
    clock.set_work_in_flight([this] { return devices.work_in_flight(); });
    devices.set_driver(&frame_driver);
}

// Each pointer refers to a member of this scene, so the backend is usable only while the scene
// lives.
platform::Backend Scene::backend() {
    platform::Backend b;
    b.display_config = &display;
    b.kernel_objects = &kernel;
    b.system_errors = &errors;
    b.dpi = &dpi;
    b.clock = &clock;
    b.console = &console;
    b.console_control = &console_control;
    b.software_devices = &devices;
    b.security = &security;
    b.random = &random;
    b.gdi = &gdi;
    b.files = &files;
    b.windows = &windows;
    b.window_classes = &window_classes;
    b.input = &input;
    b.notification_area = &notification_area;
    b.threads = &threads;
    return b;
}

std::vector<SimDisplay> default_displays() {
    SimDisplay primary = physical_display(0, 0, 0, 2560, 1440);
    // The refresh rate is numerator over denominator: 143912/1000 gives about 143.9 Hz on the
    // primary, and 60/1 gives exactly 60 Hz on the left display.
    primary.refresh_numerator = 143912;
    primary.refresh_denominator = 1000;
    // At x = -1920 the left display's right edge meets the primary's left edge at 0; it sits 180
    // pixels lower.
    SimDisplay left = physical_display(1, -1920, 180, 1920, 1080);
    left.refresh_numerator = 60;
    left.refresh_denominator = 1;
    return {primary, left};
}

void add_default_windows(SimWindows& windows) {
    auto const add = [&](std::uint32_t process, std::u16string class_name, std::u16string title,
                         platform::Rect rect, ShowState show, std::uint32_t style, std::uint32_t ex_style) {
        NewWindow window;
        window.class_name = std::move(class_name);
        window.title = std::move(title);
        // Every window is made visible whatever style is passed; the thread id is the default app
        // thread for the default process and process + 4 otherwise, so the shell's windows get
        // thread 4004.
        window.style = style | platform::ws_visible;
        window.ex_style = ex_style;
        window.rect = rect;
        window.show = show;
        window.process_id = process;
        window.thread_id = process == default_app_process ? default_app_thread : process + 4;
        window.fill = 0x2050A0;
        return windows.create_top_level(window);
    };
    std::vector<SimDisplay> const displays = default_displays();
    auto const on = [](SimDisplay const& d, std::int32_t dx, std::int32_t dy, std::int32_t w,
                       std::int32_t h) {
        // The rectangle is left, top, right, bottom in desktop coordinates: on(left, 120, 100,
        // 900, 600) gives (-1800, 280, -900, 880).
        return platform::Rect{d.x + dx, d.y + dy, d.x + dx + w, d.y + dy + h};
    };
    SimDisplay const& primary = displays[0];
    SimDisplay const& left = displays[1];
    auto const width = static_cast<std::int32_t>(primary.width);
    auto const height = static_cast<std::int32_t>(primary.height);
    std::uint32_t const app = platform::ws_overlappedwindow;
    // The shell (one process): the desktop behind everything and the taskbar along the primary's bottom.
    std::uint32_t const shell = 4000;
    windows.set_shell_window(add(shell, u"Progman", u"Program Manager", on(primary, 0, 0, width, height),
                                 ShowState::normal, platform::ws_popup, 0));
    // The taskbar is the bottom 48 pixels of the primary: (0, 1392, 2560, 1440).
    add(shell, u"Shell_TrayWnd", u"", on(primary, 0, height - 48, width, 48), ShowState::normal,
        platform::ws_popup, platform::ws_ex_topmost | platform::ws_ex_toolwindow);
    add(default_app_process, u"DocumentEditor", u"Notes - Editor", on(primary, 200, 150, 1000, 700),
        ShowState::normal, app, 0);
    add(default_app_process, u"FileBrowser", u"Documents", on(primary, 400, 300, 1200, 800),
        ShowState::maximized, app, 0);
    add(default_app_process, u"MailClient", u"Inbox - Mail", on(primary, 600, 200, 1100, 750),
        ShowState::minimized, app, 0);
    add(default_app_process, u"TerminalHost", u"Terminal", on(left, 120, 100, 900, 600), ShowState::normal,
        app, 0);
    add(default_app_process, u"WebBrowser", u"New Tab - Browser", on(left, 200, 80, 1400, 900),
        ShowState::maximized, app, 0);
    add(default_app_process, u"MediaPlayer", u"Media Player", on(left, 500, 300, 800, 500),
        ShowState::minimized, app, 0);
}

std::string describe_app_windows(SimWindows const& windows) {
    auto const rect = [](platform::Rect const& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    std::vector<std::string> lines;
    for (platform::Hwnd const hwnd : windows.z_order()) {
        std::optional<SimWindow> const window = windows.window(hwnd);
        // Handles that no longer name a window are skipped, as are windows of any other process,
        // such as the shell's.
        if (!window || window->process_id != default_app_process) {
            continue;
        }
        char const* const show = window->show == ShowState::maximized   ? "maximized"
                                 : window->show == ShowState::minimized ? "minimized"
                                                                        : "normal";
        lines.push_back(platform::utf16_to_utf8(window->class_name) + " show=" + show +
                        " rect=" + rect(window->rect) + " normal=" + rect(window->normal_rect) + "\n");
    }
    // Sorting whole lines orders them by class name first, so the text does not depend on the
    // z-order.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (std::string const& line : lines) {
        text += line;
    }
    return text;
}

void populate_default_scene(Scene& scene) {
    scene.display.start_displays(default_displays());
    add_default_windows(scene.windows);
    // The driver serves the virtual display with test cards at 60 Hz.
    scene.frame_driver.set_fill(SimFrameDriver::Fill::test_card);
    scene.frame_driver.serve_devices(true, SimFrameDriver::default_interval);
}

}  // namespace norv::sim
