// GetModuleFileNameW through the Win32 backend under Wine: the program's own executable file, by the
// system's size protocol.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv::win32_tests {
namespace {

TEST(Win32ModuleFileName, TheProgramsOwnFileBySizeProtocol) {
    auto& files = platform::files();
    std::u16string buffer(1024, u'x');
    std::uint32_t const length = files.GetModuleFileNameW(nullptr, buffer.data(), 1024);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 1024u);
    std::string const path = platform::utf16_to_utf8(buffer.substr(0, length));
    EXPECT_EQ(buffer[length], u'\0');
    EXPECT_TRUE(path.ends_with("\\norv_win32_tests.exe")) << path;

    // One unit short: the size given back with ERROR_INSUFFICIENT_BUFFER, which is how a caller tells the
    // path was cut. (Windows 10 ends what fits with a NUL; Wine 8 fills the buffer without one, as Windows XP
    // did, so the last unit is not compared.)
    std::u16string short_buffer(length + 1, u'x');
    EXPECT_EQ(files.GetModuleFileNameW(nullptr, short_buffer.data(), length), length);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::insufficient_buffer);
    EXPECT_EQ(short_buffer.substr(0, length - 1), buffer.substr(0, length - 1));
    EXPECT_EQ(short_buffer[length], u'x');
}

}  // namespace
}  // namespace norv::win32_tests
