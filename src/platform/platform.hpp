// The installed operating-system backend. A program entry installs the backend of its build at start-up; a
// test installs its own scene. Engine code reaches each facility through the accessors below.
#pragma once

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/console_control.hpp"
#include "platform/display_config.hpp"
#include "platform/dpi.hpp"
#include "platform/files.hpp"
#include "platform/gdi.hpp"
#include "platform/input.hpp"
#include "platform/kernel_objects.hpp"
#include "platform/notification_area.hpp"
#include "platform/random.hpp"
#include "platform/security.hpp"
#include "platform/software_devices.hpp"
#include "platform/system_errors.hpp"
#include "platform/threads.hpp"
#include "platform/window_classes.hpp"
#include "platform/windows.hpp"

namespace norv::platform {

struct Backend {
    DisplayConfig* display_config = nullptr;
    KernelObjects* kernel_objects = nullptr;
    SystemErrors* system_errors = nullptr;
    Dpi* dpi = nullptr;
    Clock* clock = nullptr;
    Console* console = nullptr;
    ConsoleControl* console_control = nullptr;
    SoftwareDevices* software_devices = nullptr;
    Security* security = nullptr;
    Random* random = nullptr;
    Gdi* gdi = nullptr;
    Files* files = nullptr;
    Windows* windows = nullptr;
    WindowClasses* window_classes = nullptr;
    InputFacility* input = nullptr;
    NotificationArea* notification_area = nullptr;
    Threads* threads = nullptr;
};

// Replaces the installed backend and returns the previous one. Not synchronised: install before any thread
// of the engine runs.
Backend install(Backend const& backend);
Backend const& installed();

inline DisplayConfig& display_config() {
    return *installed().display_config;
}
inline KernelObjects& kernel_objects() {
    return *installed().kernel_objects;
}
inline SystemErrors& system_errors() {
    return *installed().system_errors;
}
inline Dpi& dpi() {
    return *installed().dpi;
}
inline Clock& clock() {
    return *installed().clock;
}
inline Console& console() {
    return *installed().console;
}
inline ConsoleControl& console_control() {
    return *installed().console_control;
}
inline SoftwareDevices& software_devices() {
    return *installed().software_devices;
}
inline Security& security() {
    return *installed().security;
}
inline Random& random() {
    return *installed().random;
}
inline Gdi& gdi() {
    return *installed().gdi;
}
inline Files& files() {
    return *installed().files;
}
inline Windows& windows() {
    return *installed().windows;
}
inline WindowClasses& window_classes() {
    return *installed().window_classes;
}
inline InputFacility& input() {
    return *installed().input;
}
inline NotificationArea& notification_area() {
    return *installed().notification_area;
}
inline Threads& threads() {
    return *installed().threads;
}

// Installs a backend for the lifetime of the value and restores the previous one afterwards.
class ScopedBackend {
  public:
    explicit ScopedBackend(Backend const& backend) : previous_(install(backend)) {}
    ~ScopedBackend() { install(previous_); }
    ScopedBackend(ScopedBackend const&) = delete;
    ScopedBackend& operator=(ScopedBackend const&) = delete;

  private:
    Backend previous_;
};

}  // namespace norv::platform
