// The simulated GetModuleFileNameW: the program's own executable, by the system's size protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"

namespace norv {
namespace {

namespace ec = platform::error_code;

TEST(SimModuleFileNameTest, TheProgramsOwnFileBySizeProtocol) {
    sim::InstalledScene scene;
    std::u16string const program =
        platform::utf8_to_utf16(std::filesystem::read_symlink("/proc/self/exe").string());
    // The length counts UTF-16 units of the path read from /proc/self/exe, without the terminating
    // NUL.
    auto const length = static_cast<std::uint32_t>(program.size());

    // The buffer is filled with 'x' so that any unit the call does not write stays visible.
    std::u16string buffer(length + 1, u'x');
    EXPECT_EQ(scene.files.GetModuleFileNameW(nullptr, buffer.data(), length + 1), length);
    EXPECT_EQ(buffer, program + u'\0');

    // One unit short: what fits, NUL-ended, and the size given back.
    buffer.assign(length + 1, u'x');
    EXPECT_EQ(scene.files.GetModuleFileNameW(nullptr, buffer.data(), length), length);
    EXPECT_EQ(sim::last_error(), ec::insufficient_buffer);
    EXPECT_EQ(buffer.substr(0, length), program.substr(0, length - 1) + u'\0');
    // Nothing is written past the size the caller gave.
    EXPECT_EQ(buffer[length], u'x');

    int other_module = 0;
    // A module handle that is not null and names no module is refused with invalid_handle.
    EXPECT_EQ(scene.files.GetModuleFileNameW(&other_module, buffer.data(), length + 1), 0u);
    EXPECT_EQ(sim::last_error(), ec::invalid_handle);
    // A fault armed for one call makes GetModuleFileNameW fail with that call's code.
    scene.faults.fail(sim::Call::GetModuleFileNameW, ec::access_denied, 1);
    EXPECT_EQ(scene.files.GetModuleFileNameW(nullptr, buffer.data(), length + 1), 0u);
    EXPECT_EQ(sim::last_error(), ec::access_denied);
}

}  // namespace
}  // namespace norv
