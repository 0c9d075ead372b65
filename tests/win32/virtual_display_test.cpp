// The virtual display through the Win32 backend: what the backend hands to the system's SwDeviceCreate,
// seen by a stand-in for cfgmgr32 that reads the documented SW_DEVICE_CREATE_INFO layout, and the error
// values where the system lacks the API (Wine's cfgmgr32 does not export it) or refuses the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/testing/error_info.hpp"
#include "platform/win32/testing/software_devices.hpp"
#include "virtual_display/virtual_display.hpp"

namespace norv {
namespace {

using namespace std::string_literals;
using platform::win32::testing::ScopedSwDeviceStandIn;
using platform::win32::testing::SwDeviceStandInOptions;

constexpr platform::Hresult access_denied = static_cast<platform::Hresult>(0x80070005);

TEST(Win32VirtualDisplay, MissingSoftwareDeviceApiIsAnErrorValue) {
    platform::ScopedBackend installed(platform::win32::backend());
    auto display = create_virtual_display();
    ASSERT_FALSE(display);
    // ERROR_PROC_NOT_FOUND as an HRESULT: the lookup of SwDeviceCreate failed.
    EXPECT_EQ(display.error().code(), static_cast<platform::Hresult>(0x8007007F));
    EXPECT_NE(display.error().display().find("(0x8007007F)"), std::string::npos) << display.error().display();
}

TEST(Win32VirtualDisplay, TheSystemGetsTheDocumentedDeviceAndTheHandleIsClosed) {
    platform::ScopedBackend installed(platform::win32::backend());
    ScopedSwDeviceStandIn stand_in;
    {
        auto display = create_virtual_display();
        ASSERT_TRUE(display) << display.error().display();
        EXPECT_EQ(display->instance_id(), "SWD\\NORV\\VirtualDisplay-01");
        EXPECT_TRUE(stand_in.closes().empty());
    }
    EXPECT_EQ(stand_in.closes(),
              std::vector<platform::SwDeviceHandle>{ScopedSwDeviceStandIn::device_handle()});

    auto const creates = stand_in.creates();
    ASSERT_EQ(creates.size(), 1u);
    auto const& call = creates[0];
    EXPECT_EQ(call.enumerator, u"NORV");
    EXPECT_EQ(call.parent, u"HTREE\\ROOT\\0");
    EXPECT_EQ(call.cbSize, 72u);
    EXPECT_EQ(call.instance_id, u"VirtualDisplay-01");
    EXPECT_EQ(call.hardware_ids, u"NORV\\IndirectDisplay\0"s);
    EXPECT_EQ(call.compatible_ids, std::nullopt);
    ASSERT_TRUE(call.container_id);
    // {71D2C4B2-0E4E-4A65-93C5-80C9C616F42C}
    EXPECT_EQ(call.container_id->Data1, 0x71D2C4B2u);
    EXPECT_EQ(call.container_id->Data2, 0x0E4Eu);
    EXPECT_EQ(call.container_id->Data3, 0x4A65u);
    std::array<std::uint8_t, 8> const data4{0x93, 0xC5, 0x80, 0xC9, 0xC6, 0x16, 0xF4, 0x2C};
    EXPECT_TRUE(std::equal(data4.begin(), data4.end(), call.container_id->Data4));
    EXPECT_EQ(call.capability_flags, 0x0000000Bu);
    EXPECT_EQ(call.description, u"NORV Virtual Display");
    EXPECT_EQ(call.location, u"Software device");
    EXPECT_FALSE(call.security_descriptor);
    EXPECT_EQ(call.property_count, 0u);
    EXPECT_FALSE(call.properties);
    EXPECT_TRUE(call.callback);
    EXPECT_TRUE(call.device_out);
}

TEST(Win32VirtualDisplay, ARefusalTakesTheTextOfItsOwnErrorInformationOnly) {
    platform::ScopedBackend installed(platform::win32::backend());
    // The system's own text for the HRESULT.
    std::string const system_text = HresultError::from_hresult(access_denied).display();
    struct Case {
        char const* name;
        char16_t const* earlier;  // an object left on the thread before the call, or null
        std::u16string refusal;   // the object the refusal leaves, or none when empty
        std::string display;
    };
    for (Case const& c : {
             Case{"the refusal's object", nullptr, u"Software devices are blocked here.\r\n",
                  "Software devices are blocked here. (0x80070005)"},
             Case{"an earlier call's object", u"Left by an earlier call.", u"", system_text},
             Case{"both", u"Left by an earlier call.", u"The refusal's own.",
                  "The refusal's own. (0x80070005)"},
         }) {
        SCOPED_TRACE(c.name);
        platform::system_errors().GetErrorInfo();  // none left by an earlier test
        if (c.earlier != nullptr) {
            ASSERT_EQ(platform::win32::testing::set_thread_error_info(c.earlier), 0);
        }
        ScopedSwDeviceStandIn stand_in(SwDeviceStandInOptions{access_denied, c.refusal});
        auto display = create_virtual_display();
        ASSERT_FALSE(display);
        EXPECT_EQ(display.error().code(), access_denied);
        EXPECT_EQ(display.error().display(), c.display);
        EXPECT_EQ(platform::system_errors().GetErrorInfo(), nullptr) << "an object was left on the thread";
        EXPECT_TRUE(stand_in.closes().empty()) << "a refused request has no handle to close";
    }
}

}  // namespace
}  // namespace norv
