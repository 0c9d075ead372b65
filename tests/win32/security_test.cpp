// The process token, the user's SID and security descriptors through the Win32 backend, and a descriptor
// made from SDDL guarding a named event.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv::win32_tests {
namespace {

using platform::Handle;

// The user's SID as text, read the way the engine reads it.
std::u16string user_sid_text() {
    // Each EXPECT here lets the test go on after a failure, so the null checks below return an
    // empty text instead of passing a null token or text further on.
    auto& security = platform::security();
    Handle token = nullptr;
    EXPECT_NE(security.OpenProcessToken(security.GetCurrentProcess(), platform::token_query, &token), 0);
    if (token == nullptr) {
        return {};
    }
    std::uint32_t needed = 0;
    // Size protocol: the first call, with no buffer and zero length, must fail with
    // insufficient_buffer and report in needed how many bytes the user's entry takes.
    EXPECT_EQ(security.GetTokenInformation(token, platform::token_information_class_token_user, nullptr, 0,
                                           &needed),
              0);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::insufficient_buffer);
    EXPECT_GE(needed, sizeof(platform::TokenUser));

    // Whole uint64 words round needed up and keep the TokenUser aligned; for needed 44, (44 + 7) /
    // 8 gives 6 words, 48 bytes.
    std::vector<std::uint64_t> storage((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    std::uint32_t written = 0;
    EXPECT_NE(security.GetTokenInformation(token, platform::token_information_class_token_user,
                                           storage.data(), needed, &written),
              0);
    EXPECT_NE(security.CloseHandle(token), 0);

    auto const* user = reinterpret_cast<platform::TokenUser const*>(storage.data());
    char16_t* text = nullptr;
    EXPECT_NE(security.ConvertSidToStringSidW(user->User.Sid, &text), 0);
    if (text == nullptr) {
        return {};
    }
    // ConvertSidToStringSidW allocates the text, so it is copied into result before LocalFree,
    // which gives null back on success.
    std::u16string result = text;
    EXPECT_EQ(security.LocalFree(text), nullptr);
    return result;
}

TEST(Win32Security, TokenUserGivesTheUsersSid) {
    // A SID read from the token must be S-1-5 followed by one or more dash-separated numbers; the
    // empty text of a failed read fails the match.
    std::string const sid = platform::utf16_to_utf8(user_sid_text());
    // GoogleTest's regular expressions on Windows are too simple for this one.
    EXPECT_TRUE(std::regex_match(sid, std::regex("S-1-5(-[0-9]+)+"))) << sid;
}

TEST(Win32Security, DescriptorFromSddlGuardsANamedEvent) {
    auto& security = platform::security();
    auto& kernel = platform::kernel_objects();
    // A protected DACL with a single ACE allowing generic all to the user's SID, so the user is
    // the only one it grants.
    std::u16string const sddl = u"D:P(A;;GA;;;" + user_sid_text() + u")";
    void* descriptor = nullptr;
    std::uint32_t size = 0;
    ASSERT_NE(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  sddl.c_str(), platform::sddl_revision_1, &descriptor, &size),
              0);
    EXPECT_GT(size, 0u);

    platform::SecurityAttributes attributes{sizeof(platform::SecurityAttributes), descriptor, 0};
    std::u16string const name = unique_object_name(u"guarded");
    Handle const event = kernel.CreateEventW(&attributes, 1, 0, name.c_str());
    ASSERT_NE(event, nullptr);
    // Opened by name with synchronize and modify-state rights and no inheritance; this succeeds
    // only because the DACL grants the user all access.
    Handle const opened =
        kernel.OpenEventW(platform::synchronize | platform::event_modify_state, 0, name.c_str());
    EXPECT_NE(opened, nullptr) << "the user may open what the descriptor grants to the user";
    if (opened != nullptr) {
        EXPECT_NE(kernel.CloseHandle(opened), 0);
    }
    EXPECT_NE(kernel.CloseHandle(event), 0);
    EXPECT_EQ(security.LocalFree(descriptor), nullptr);
}

TEST(Win32Security, MalformedSddlFails) {
    void* descriptor = nullptr;
    // The unclosed parenthesis makes the text invalid; the size pointer is passed as null since no
    // size is wanted.
    EXPECT_EQ(platform::security().ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  u"D:(this is not SDDL", platform::sddl_revision_1, &descriptor, nullptr),
              0);
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_NE(platform::system_errors().GetLastError(), platform::error_code::success);
}

}  // namespace
}  // namespace norv::win32_tests
