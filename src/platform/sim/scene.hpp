// A simulated desktop: one coherent model of the facilities the engine uses. Every test builds its own scene;
// the Linux programs run on the default scene.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/platform.hpp"
#include "platform/sim/console.hpp"
#include "platform/sim/console_control.hpp"
#include "platform/sim/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/files.hpp"
#include "platform/sim/frame_driver.hpp"
#include "platform/sim/gdi.hpp"
#include "platform/sim/input.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "platform/sim/notification_area.hpp"
#include "platform/sim/process_parts.hpp"
#include "platform/sim/random.hpp"
#include "platform/sim/security.hpp"
#include "platform/sim/software_devices.hpp"
#include "platform/sim/system_errors.hpp"
#include "platform/sim/threads.hpp"
#include "platform/sim/window_classes.hpp"
#include "platform/sim/windows.hpp"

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

  private:
    // First, so that a namespace of the scene's own goes only after everything that holds objects in it.
    std::optional<ScopedNamespaceDir> owned_namespace_;

  public:
    Faults faults;
    // The desktop's topology, shared with the other processes of the scene's namespace.
    SimDisplayConfig display;
    SimSystemErrors errors{faults};
    SimDpi dpi{faults};
    SimClock clock;
    SimConsole console{faults};
    SimConsoleControl console_control{faults};
    SimFiles files{faults, errors};
    SimKernelObjects kernel;
    SimSecurity security{faults};
    SimRandom random{faults};
    SimWindows windows{faults, display, clock};
    SimGdi gdi{faults, windows};
    SimWindowClasses window_classes{faults, windows};
    // The system's input thread reaches the window classes' queues: declared after them.
    SimInput input{faults, display, windows, window_classes};
    SimNotificationArea notification_area{faults, windows};
    SimThreads threads{faults};
    // The frame side of the NORV driver: another party with handles (and faults) of its own, which the NORV
    // devices of `devices` start and stop. Declared before `devices`, whose completion threads reach it.
    SimFrameDriver frame_driver;
    SimSoftwareDevices devices{faults, display};
};

// The monitors of the default scene: a primary 2560 x 1440 display at (0, 0) and a 1920 x 1080 display to
// its left.
std::vector<SimDisplay> default_displays();

// The process and thread of the default scene's application windows.
inline constexpr std::uint32_t default_app_process = 4100;
inline constexpr std::uint32_t default_app_thread = 4101;

// The application windows of another process on the default monitors: on each display one normal, one
// maximized and one minimized window; the desktop's shell window and the taskbar on the primary display.
void add_default_windows(SimWindows& windows);

// The application windows of the default process, one line each in the order of their class names: class,
// show state, outer and normal rectangles. What a program test compares to see the windows back in place.
std::string describe_app_windows(SimWindows const& windows);

// The scene that the Linux programs run on: the default monitors (unless another process of the scene's
// namespace has set up the desktop already), the default windows and the simulated driver serving the NORV
// device with test cards.
void populate_default_scene(Scene& scene);

// A scene that installs itself for its lifetime, for tests.
class InstalledScene : public Scene {
  public:
    explicit InstalledScene(SceneOptions options = {}) : Scene(std::move(options)), installed_(backend()) {}

  private:
    platform::ScopedBackend installed_;
};

}  // namespace norv::sim
