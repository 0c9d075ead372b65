// The virtual display where the system lacks the software-device API (Wine's cfgmgr32 does not export it).
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/testing/error_info.hpp"
#include "virtual_display/virtual_display.hpp"

namespace norv {
namespace {

TEST(Win32VirtualDisplay, MissingSoftwareDeviceApiIsAnErrorValue) {
    platform::ScopedBackend installed(platform::win32::backend());
    auto display = create_virtual_display();
    ASSERT_FALSE(display);
    // ERROR_PROC_NOT_FOUND as an HRESULT: the lookup of SwDeviceCreate failed.
    EXPECT_EQ(display.error().code(), static_cast<platform::Hresult>(0x8007007F));
    EXPECT_NE(display.error().display().find("(0x8007007F)"), std::string::npos) << display.error().display();
}

TEST(Win32VirtualDisplay, ARefusalWithAnErrorInformationObjectTakesItsText) {
    platform::ScopedBackend installed(platform::win32::backend());
    platform::system_errors().GetErrorInfo();  // none left by an earlier test
    ASSERT_EQ(platform::win32::testing::set_thread_error_info(u"Software devices are blocked here.\r\n"), 0);
    auto display = create_virtual_display();
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().code(), static_cast<platform::Hresult>(0x8007007F));
    EXPECT_EQ(display.error().display(), "Software devices are blocked here. (0x8007007F)");
    EXPECT_EQ(platform::system_errors().GetErrorInfo(), nullptr) << "the creator took the object";
}

}  // namespace
}  // namespace norv
