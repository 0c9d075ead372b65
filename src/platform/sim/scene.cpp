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
    // The driver serves the virtual display with stamp frames at 60 Hz.
    scene.frame_driver.serve_devices(true, SimFrameDriver::default_interval);
}

}  // namespace norv::sim
