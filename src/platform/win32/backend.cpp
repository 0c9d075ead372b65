/*
 * Collects the Win32 facility objects into one Backend record and installs it as the native
 * backend. backend() only stores the address each *_facility() function returns, so it allocates
 * nothing itself, and repeated calls give equal pointers as long as those functions keep returning
 * the same objects.
 */
#include "platform/win32/backend.hpp"

#include "platform/native_backend.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform {

namespace win32 {

// Any Backend member not assigned here keeps what default construction gives it, so a new facility
// needs both a declaration in facilities.hpp and an assignment here.
Backend backend() {
    Backend result;
    result.display_config = &display_config_facility();
    result.kernel_objects = &kernel_objects_facility();
    result.system_errors = &system_errors_facility();
    result.dpi = &dpi_facility();
    result.clock = &clock_facility();
    result.console = &console_facility();
    result.console_control = &console_control_facility();
    result.software_devices = &software_devices_facility();
    result.security = &security_facility();
    result.random = &random_facility();
    result.gdi = &gdi_facility();
    result.files = &files_facility();
    result.windows = &windows_facility();
    result.window_classes = &window_classes_facility();
    result.input = &input_facility();
    result.notification_area = &notification_area_facility();
    result.threads = &threads_facility();
    return result;
}

}  // namespace win32

// The system's command line is read through Console::GetCommandLineArgs, so argc and argv are not needed.
void install_native_backend(int, char**) {
    install(win32::backend());
}

}  // namespace norv::platform
