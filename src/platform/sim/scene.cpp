#include "platform/sim/scene.hpp"

namespace norv::sim {

namespace {

std::optional<ScopedNamespaceDir> own_namespace_unless_given(SceneOptions const& options) {
    if (!options.namespace_dir.empty()) {
        return std::nullopt;
    }
    return std::optional<ScopedNamespaceDir>(std::in_place);
}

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
    clock.set_work_in_flight([this] { return devices.work_in_flight(); });
    devices.set_driver(&frame_driver);
}

platform::Backend Scene::backend() {
    platform::Backend b;
    b.display_config = &display;
    b.kernel_objects = &kernel;
    b.system_errors = &errors;
    b.dpi = &dpi;
    b.clock = &clock;
    b.console = &console;
    b.software_devices = &devices;
    b.security = &security;
    b.random = &random;
    b.gdi = &gdi;
    b.files = &files;
    b.windows = &windows;
    b.window_classes = &window_classes;
    b.input = &input;
    return b;
}

std::vector<SimDisplay> default_displays() {
    SimDisplay primary = physical_display(0, 0, 0, 2560, 1440);
    primary.refresh_numerator = 143912;
    primary.refresh_denominator = 1000;
    SimDisplay left = physical_display(1, -1920, 180, 1920, 1080);
    left.refresh_numerator = 60;
    left.refresh_denominator = 1;
    return {primary, left};
}

void populate_default_scene(Scene& scene) {
    scene.display.start_displays(default_displays());
    // A few application windows of another process, on both monitors.
    struct App {
        char16_t const* class_name;
        char16_t const* title;
        platform::Rect rect;
        ShowState show;
    };
    for (App const& app : {App{u"NotesWindow", u"Notes", {-1800, 300, -1000, 900}, ShowState::normal},
                           App{u"BrowserWindow", u"Browser", {-1700, 250, -300, 1000}, ShowState::maximized},
                           App{u"TerminalWindow", u"Terminal", {200, 150, 1400, 850}, ShowState::normal}}) {
        NewWindow window;
        window.class_name = app.class_name;
        window.title = app.title;
        window.style = platform::ws_overlappedwindow | platform::ws_visible;
        window.rect = app.rect;
        window.show = app.show;
        window.process_id = default_app_process;
        window.thread_id = default_app_thread;
        window.fill = 0x2050A0;
        scene.windows.create_top_level(window);
    }
    // The driver serves the virtual display with test cards at 60 Hz.
    scene.frame_driver.set_fill(SimFrameDriver::Fill::test_card);
    scene.frame_driver.serve_devices(true, SimFrameDriver::default_interval);
}

}  // namespace norv::sim
