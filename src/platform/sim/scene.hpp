// A simulated desktop: one coherent model of the facilities the engine uses. Every test builds its own scene;
// the Linux programs run on the default scene.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/platform.hpp"
#include "platform/sim/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "platform/sim/process_parts.hpp"
#include "platform/sim/software_devices.hpp"
#include "platform/sim/system_errors.hpp"

namespace norv::sim {

struct SceneOptions {
    // Where the scene's named kernel objects live. Empty: a fresh namespace of the scene's own, removed with
    // it. Processes that use the same directory share their named objects.
    std::filesystem::path namespace_dir;
};

class Scene {
  public:
    explicit Scene(SceneOptions options = {});
    Scene(Scene const&) = delete;
    Scene& operator=(Scene const&) = delete;

    // The facilities as a backend to install.
    platform::Backend backend();
    std::filesystem::path const& namespace_dir() const { return kernel.namespace_dir(); }

    Faults faults;
    SimDisplayConfig display{faults};
    SimSystemErrors errors{faults};
    SimDpi dpi{faults};
    SimClock clock;
    SimConsole console{faults};
    SimSoftwareDevices devices{faults, display};

  private:
    // Declared before `kernel`, so that its handles are closed before a namespace of the scene's own goes.
    std::optional<ScopedNamespaceDir> owned_namespace_;

  public:
    SimKernelObjects kernel;
};

// The monitors of the default scene: a primary 2560 x 1440 display at (0, 0) and a 1920 x 1080 display to
// its left.
std::vector<SimDisplay> default_displays();

// The scene that the Linux programs run on: the default monitors and the per-user default namespace.
void populate_default_scene(Scene& scene);

// A scene that installs itself for its lifetime, for tests.
class InstalledScene : public Scene {
  public:
    explicit InstalledScene(SceneOptions options = {}) : Scene(std::move(options)), installed_(backend()) {}

  private:
    platform::ScopedBackend installed_;
};

}  // namespace norv::sim
