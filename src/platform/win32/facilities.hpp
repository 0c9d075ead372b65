// The facilities of the Win32 backend, one source file each. Private to src/platform/win32.
#pragma once

#include "platform/platform.hpp"

namespace norv::platform::win32 {

DisplayConfig& display_config_facility();
KernelObjects& kernel_objects_facility();
SystemErrors& system_errors_facility();
Dpi& dpi_facility();
Clock& clock_facility();
Console& console_facility();
ConsoleControl& console_control_facility();
SoftwareDevices& software_devices_facility();
Security& security_facility();
Random& random_facility();
Gdi& gdi_facility();
Files& files_facility();
Windows& windows_facility();
WindowClasses& window_classes_facility();
InputFacility& input_facility();
NotificationArea& notification_area_facility();
Threads& threads_facility();

}  // namespace norv::platform::win32
