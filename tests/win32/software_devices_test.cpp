// Software devices through the Win32 backend. Wine's cfgmgr32.dll does not export SwDeviceCreate, so under
// Wine the backend reports the missing entry point as an ordinary error and never calls back.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.hpp"

namespace norv::win32_tests {
namespace {

std::atomic<int> callbacks{0};

void count_callback(platform::SwDeviceHandle, platform::Hresult, void*, char16_t const*) {
    ++callbacks;
}

TEST(Win32SoftwareDevices, MissingSwDeviceCreateFailsWithProcNotFoundUnderWine) {
    constexpr platform::Hresult proc_not_found = static_cast<platform::Hresult>(0x8007007Fu);
    platform::SwDeviceCreateInfo info{};
    info.cbSize = sizeof info;
    info.pszInstanceId = u"NorvWin32Test";
    info.pszzHardwareIds = u"NorvWin32TestDevice\0";
    info.CapabilityFlags =
        platform::sw_device_capability::silent_install | platform::sw_device_capability::driver_required;
    info.pszDeviceDescription = u"NORV test device";

    auto& devices = platform::software_devices();
    auto* const untouched = reinterpret_cast<platform::SwDeviceHandle>(0x1234);
    platform::SwDeviceHandle device = untouched;
    EXPECT_EQ(devices.SwDeviceCreate(u"NorvWin32Test", u"HTREE\\ROOT\\0", &info, 0, nullptr, count_callback,
                                     nullptr, &device),
              proc_not_found);
    EXPECT_EQ(device, untouched);
    devices.SwDeviceClose(nullptr);
    EXPECT_EQ(callbacks.load(), 0);
}

}  // namespace
}  // namespace norv::win32_tests
