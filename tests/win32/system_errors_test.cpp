// System message texts, the last error and error-information objects through the Win32 backend, and the
// engine's HresultError on top of them. Wine's English wording differs from Windows', so the tests check the
// shape of the texts and where they come from rather than the words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "mapping/errors.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/win32/testing/error_info.hpp"

namespace norv::win32_tests {
namespace {

using platform::Hresult;

// The last error LoadLibraryExW leaves for a library that cannot be found.
constexpr std::uint32_t error_mod_not_found = 126;
// The last error FormatMessageW leaves when a code has no message text.
constexpr std::uint32_t error_mr_mid_not_found = 317;
// Every lookup here reads the system's table and leaves insert markers as they are, so texts with
// %1 need no arguments.
constexpr std::uint32_t system_flags =
    platform::format_message_from_system | platform::format_message_ignore_inserts;

// Keeps the bit pattern, so codes at or above 0x80000000 can be written as unsigned literals.
constexpr Hresult as_hresult(std::uint32_t bits) {
    return static_cast<Hresult>(bits);
}

// The text without the line break and blanks that system messages end with.
std::string trimmed(std::u16string const& text) {
    std::string result = platform::utf16_to_utf8(text);
    // Pops trailing blanks, tabs, CR and LF: "File not found.\r\n" becomes "File not found."; an
    // empty or all-blank text ends empty.
    while (!result.empty() && std::string_view(" \t\r\n").find(result.back()) != std::string_view::npos) {
        result.pop_back();
    }
    return result;
}

// The system's text for a Win32 code, through the backend.
std::u16string system_text(std::uint32_t code) {
    std::u16string text;
    // The return value is dropped; on failure text stays empty, which the NT-status test relies on
    // for a code without text.
    platform::system_errors().FormatMessageW(platform::format_message_allocate_buffer | system_flags, nullptr,
                                             code, 0, text);
    return text;
}

TEST(Win32SystemErrors, LastErrorRoundTrips) {
    auto& errors = platform::system_errors();
    // Each value, zero and one with the high bits set among them, must come back unchanged.
    for (std::uint32_t const code : {0u, 2u, 87u, 1460u, 0xE0001234u}) {
        errors.SetLastError(code);
        EXPECT_EQ(errors.GetLastError(), code);
    }
}

TEST(Win32SystemErrors, AllocatedAndCallerBuffersGiveTheSameText) {
    auto& errors = platform::system_errors();
    std::u16string allocated;
    std::uint32_t const allocated_length =
        errors.FormatMessageW(platform::format_message_allocate_buffer | system_flags, nullptr,
                              platform::error_code::file_not_found, 0, allocated);
    ASSERT_GT(allocated_length, 0u);
    EXPECT_EQ(allocated.size(), allocated_length);

    // The caller's 1024 '#' units must end up exactly the allocated text, so the backend cuts the
    // string to the written length and no filler remains.
    std::u16string supplied(1024, u'#');
    std::uint32_t const supplied_length =
        errors.FormatMessageW(system_flags, nullptr, platform::error_code::file_not_found, 0, supplied);
    EXPECT_EQ(supplied_length, allocated_length);
    EXPECT_EQ(supplied, allocated);
}

TEST(Win32SystemErrors, CallerBufferTooSmallFailsWithInsufficientBuffer) {
    auto& errors = platform::system_errors();
    // Precondition: the text is longer than three units, so a 3-unit buffer cannot hold it.
    ASSERT_GT(system_text(platform::error_code::file_not_found).size(), 3u);
    std::u16string small(3, u'#');
    // A caller buffer that is too small makes the call return 0 rather than a cut text.
    EXPECT_EQ(errors.FormatMessageW(system_flags, nullptr, platform::error_code::file_not_found, 0, small),
              0u);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::insufficient_buffer);
}

TEST(Win32SystemErrors, CodeWithoutMessageFails) {
    auto& errors = platform::system_errors();
    std::u16string text = u"untouched";
    // 0x20000001 has no system message: the call returns 0 and leaves text as it was.
    EXPECT_EQ(errors.FormatMessageW(platform::format_message_allocate_buffer | system_flags, nullptr,
                                    0x20000001u, 0, text),
              0u);
    EXPECT_EQ(errors.GetLastError(), error_mr_mid_not_found);
    EXPECT_EQ(text, u"untouched");
}

TEST(Win32SystemErrors, LibraryLoadsAndFrees) {
    auto& errors = platform::system_errors();
    platform::Module const ntdll =
        errors.LoadLibraryExW(u"ntdll.dll", nullptr, platform::load_library_search_default_dirs);
    ASSERT_NE(ntdll, nullptr);
    EXPECT_NE(errors.FreeLibrary(ntdll), 0);

    EXPECT_EQ(errors.LoadLibraryExW(u"norv-no-such-library.dll", nullptr,
                                    platform::load_library_search_default_dirs),
              nullptr);
    EXPECT_EQ(errors.GetLastError(), error_mod_not_found);
}

// Win32 codes: the system text, trimmed, then the HRESULT.
TEST(Win32HresultError, Win32CodesShowTheSystemTextAndTheHresult) {
    std::set<std::string> messages;
    for (std::uint32_t const code : {2u, 5u, 87u}) {
        SCOPED_TRACE(code);
        HresultError const error = HresultError::from_win32(code);
        // from_win32 ORs 0x80070000 with the code, so 5 becomes 0x80070005.
        EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x80070000u | code);
        ASSERT_FALSE(error.message().empty());
        // The message is the system text with trailing whitespace trimmed, so it never ends in a
        // line break.
        EXPECT_EQ(error.message(), trimmed(system_text(code)));
        EXPECT_THAT(error.message(), testing::Not(testing::EndsWith("\n")));
        // display is the message, a space and the hex code in parentheses; debug wraps both in a
        // struct-like form with the message quoted by quote_debug.
        EXPECT_EQ(error.display(), error.message() + " (" + hresult_hex(error.code()) + ")");
        EXPECT_EQ(error.debug(), "Error { code: HRESULT(" + hresult_hex(error.code()) +
                                     "), message: " + quote_debug(error.message()) + " }");
        messages.insert(error.message());
    }
    EXPECT_EQ(messages.size(), 3u) << "each code has its own text";
}

TEST(Win32HresultError, CodeWithoutSystemMessageShowsTheBareHresult) {
    HresultError const error = HresultError::from_hresult(as_hresult(0x20000001u));
    // With no text the message is empty and display falls back to the bare hex code without
    // parentheses.
    EXPECT_EQ(error.message(), "");
    EXPECT_EQ(error.display(), "0x20000001");
    EXPECT_EQ(error.debug(), "Error { code: HRESULT(0x20000001), message: \"\" }");
}

// The NT-status bit: the text is looked up for the status without the bit, in ntdll's table and then the
// system's. (Wine's ntdll has no message table, so under Wine only the system's texts show.)
TEST(Win32HresultError, NtStatusBitLooksUpTheStatusInNtdll) {
    auto& errors = platform::system_errors();
    platform::Module const ntdll =
        errors.LoadLibraryExW(u"ntdll.dll", nullptr, platform::load_library_search_default_dirs);
    ASSERT_NE(ntdll, nullptr);
    for (std::uint32_t const status : {0xC0000005u, 0xC0000034u, 0x00000103u}) {
        SCOPED_TRACE(status);
        std::u16string ntdll_text;
        // Looked up in ntdll's table and, through the system flag, in the system's; under Wine the
        // text can be empty.
        errors.FormatMessageW(
            platform::format_message_allocate_buffer | platform::format_message_from_hmodule | system_flags,
            ntdll, status, 0, ntdll_text);

        // Setting bit 28 turns 0xC0000005 into 0xD0000005; that stays the error's code while the
        // message comes from the status without the bit.
        HresultError const error = HresultError::from_hresult(as_hresult(0x10000000u | status));
        EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x10000000u | status);
        EXPECT_EQ(error.message(), trimmed(ntdll_text));
        // An empty message makes display the bare hex, as with a code that has no text.
        EXPECT_EQ(error.display(), error.message().empty()
                                       ? hresult_hex(error.code())
                                       : error.message() + " (" + hresult_hex(error.code()) + ")");
    }
    errors.FreeLibrary(ntdll);

    // A code with the bit set has no text of its own; the status without it has one.
    EXPECT_EQ(system_text(0x10000103u), u"");
    // from_hresult strips the bit and finds the text for 0x103, so the message is not empty though
    // the code as given has none.
    EXPECT_FALSE(HresultError::from_hresult(as_hresult(0x10000103u)).message().empty());
}

class Win32ErrorInfo : public testing::Test {
  protected:
    // Each test starts with no error-information object on the thread.
    void SetUp() override { platform::system_errors().GetErrorInfo(); }
    // A restricted object still counted after the test means a reference to it was never released.
    void TearDown() override { EXPECT_EQ(platform::win32::testing::live_restricted_error_infos(), 0); }
};

TEST_F(Win32ErrorInfo, NoneSetGivesNull) {
    EXPECT_EQ(platform::system_errors().GetErrorInfo(), nullptr);
}

TEST_F(Win32ErrorInfo, SystemObjectGivesItsDescriptionOnce) {
    // 0 is success; the description carries a non-ASCII letter so its UTF-16 must pass through
    // unchanged.
    ASSERT_EQ(platform::win32::testing::set_thread_error_info(u"The disk is on fire. \u00C9tat: critique"),
              0);
    std::shared_ptr<platform::ErrorInfo> const info = platform::system_errors().GetErrorInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDescription(), u"The disk is on fire. \u00C9tat: critique");
    EXPECT_FALSE(info->HasRestrictedErrorInfo());
    EXPECT_EQ(info->GetErrorDetails(), std::nullopt);
    EXPECT_EQ(platform::system_errors().GetErrorInfo(), nullptr) << "GetErrorInfo takes the object";
}

TEST_F(Win32ErrorInfo, RestrictedDetailsPassThroughAndObjectIsReleased) {
    constexpr Hresult e_fail = as_hresult(0x80004005u);
    ASSERT_EQ(platform::win32::testing::set_thread_restricted_error_info(u"Generic failure", e_fail,
                                                                         u"The widget went away.\r\n"),
              0);
    {
        // Held in an inner block so the shared_ptr, and with it the object, is released at the
        // closing brace; the live count goes from 1 inside to 0 after.
        std::shared_ptr<platform::ErrorInfo> const info = platform::system_errors().GetErrorInfo();
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(info->HasRestrictedErrorInfo());
        std::optional<platform::RestrictedErrorDetails> const details = info->GetErrorDetails();
        ASSERT_TRUE(details.has_value());
        EXPECT_EQ(details->description, u"Generic failure");
        EXPECT_EQ(details->error, e_fail);
        EXPECT_EQ(details->restrictedDescription, u"The widget went away.\r\n");
        EXPECT_EQ(info->GetDescription(), u"Generic failure");

        HresultError const error = HresultError::from_error_info(e_fail, *info);
        // display prefers the restricted description, trimmed: "The widget went away.\r\n" becomes
        // "The widget went away." followed by " (0x80004005)".
        EXPECT_EQ(error.display(), "The widget went away. (0x80004005)");
        EXPECT_EQ(platform::win32::testing::live_restricted_error_infos(), 1);
    }
    EXPECT_EQ(platform::win32::testing::live_restricted_error_infos(), 0);
}

TEST_F(Win32ErrorInfo, NullRestrictedDescriptionIsAbsent) {
    constexpr Hresult e_fail = as_hresult(0x80004005u);
    ASSERT_EQ(platform::win32::testing::set_thread_restricted_error_info(u"Generic failure", e_fail, u""), 0);
    std::shared_ptr<platform::ErrorInfo> const info = platform::system_errors().GetErrorInfo();
    ASSERT_NE(info, nullptr);
    std::optional<platform::RestrictedErrorDetails> const details = info->GetErrorDetails();
    ASSERT_TRUE(details.has_value());
    // Given no restricted text, the details report it as absent and the message falls back to the
    // plain description.
    EXPECT_EQ(details->restrictedDescription, std::nullopt);
    EXPECT_EQ(HresultError::from_error_info(e_fail, *info).message(), "Generic failure");
}

}  // namespace
}  // namespace norv::win32_tests
