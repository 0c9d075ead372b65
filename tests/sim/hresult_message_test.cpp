#include <gtest/gtest.h>

#include "mapping/errors.hpp"
#include "platform/sim/scene.hpp"

namespace norv {
namespace {

class HresultMessageTest : public testing::Test {
  protected:
    sim::InstalledScene scene;
};

TEST_F(HresultMessageTest, SystemMessageWithoutTrailingLineBreak) {
    HresultError const error = HresultError::from_win32(1460);
    EXPECT_EQ(error.code(), static_cast<platform::Hresult>(0x800705B4));
    EXPECT_EQ(error.display(), "This operation returned because the timeout period expired. (0x800705B4)");
    EXPECT_EQ(
        error.debug(),
        "Error { code: HRESULT(0x800705B4), message: \"This operation returned because the timeout period "
        "expired.\" }");
}

TEST_F(HresultMessageTest, CodeWithoutMessageShowsTheHresultAlone) {
    HresultError const error = HresultError::from_hresult(0x20000001);
    EXPECT_EQ(error.display(), "0x20000001");
    EXPECT_EQ(error.debug(), "Error { code: HRESULT(0x20000001), message: \"\" }");
}

TEST_F(HresultMessageTest, TrimsEveryTrailingSpaceCharacter) {
    scene.errors.set_system_message(0x80040200, u"Spaced out.\t\v\f \r\n");
    EXPECT_EQ(HresultError::from_hresult(static_cast<platform::Hresult>(0x80040200)).message(),
              "Spaced out.");
    scene.errors.set_system_message(0x80040201, u" \r\n");
    EXPECT_EQ(HresultError::from_hresult(static_cast<platform::Hresult>(0x80040201)).display(), "0x80040201");
}

TEST_F(HresultMessageTest, NtStatusBitLooksTheMessageUpInNtdll) {
    // 0xD0000022 is 0xC0000022 with the NT-status bit set.
    HresultError const error = HresultError::from_hresult(static_cast<platform::Hresult>(0xD0000022));
    EXPECT_EQ(
        error.message(),
        "{Access Denied}\r\nA process has requested access to an object, but has not been granted those "
        "access rights.");
    EXPECT_EQ(error.debug().substr(0, 40), "Error { code: HRESULT(0xD0000022), messa");

    scene.faults.fail(sim::Call::LoadLibraryExW, 126, 1);
    EXPECT_EQ(HresultError::from_hresult(static_cast<platform::Hresult>(0xD0000022)).display(), "0xD0000022");
}

TEST_F(HresultMessageTest, FailedLookupGivesAnEmptyMessage) {
    scene.faults.fail(sim::Call::FormatMessageW, 8, 1);
    EXPECT_EQ(HresultError::from_win32(2).display(), "0x80070002");
}

TEST_F(HresultMessageTest, LastErrorIsConvertedAtTheTimeOfTheFailure) {
    scene.errors.SetLastError(0x12345);
    EXPECT_EQ(HresultError::from_last_error().code(), static_cast<platform::Hresult>(0x80072345));
    scene.errors.SetLastError(0);
    EXPECT_EQ(HresultError::from_last_error().display(),
              "The operation completed successfully. (0x00000000)");
}

TEST_F(HresultMessageTest, ErrorInformationObjectAloneGivesTheMessage) {
    struct Case {
        std::optional<std::u16string> description;
        bool restricted;
        std::optional<std::u16string> details_description;
        std::optional<std::u16string> restricted_description;
        std::string message;
    };
    for (Case const& c : std::vector<Case>{
             {u"plain\r\n", false, std::nullopt, std::nullopt, "plain"},
             {u"plain", true, u"details", u"restricted  ", "restricted"},
             {u"plain", true, u"details\n", u"", "details"},
             {u"plain", true, u"", u"", "plain"},
             {u"plain", true, std::nullopt, std::nullopt, "plain"},
             {std::nullopt, false, std::nullopt, std::nullopt, ""},
         }) {
        sim::SimErrorInfo info;
        info.description = c.description;
        info.restricted = c.restricted;
        info.details = platform::RestrictedErrorDetails{c.details_description, 0, c.restricted_description};
        // 0x80070002 has a system message, which must not be used.
        HresultError const error =
            HresultError::from_error_info(static_cast<platform::Hresult>(0x80070002), info);
        EXPECT_EQ(error.message(), c.message);
    }
}

}  // namespace
}  // namespace norv
