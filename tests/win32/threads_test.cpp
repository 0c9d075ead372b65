// Thread descriptions through the Win32 backend, read back with GetThreadDescription.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/win32/testing/threads.hpp"

namespace norv::win32_tests {
namespace {

using platform::win32::testing::current_thread_description;
using platform::win32::testing::hresult_proc_not_found;

// The code SetThreadDescription is expected to return for a handle that names no thread;
// AHandleThatIsNoThreadIsRefused compares each result with it.
constexpr platform::Hresult hresult_invalid_handle = static_cast<platform::Hresult>(0xD0000008);

// What a thread of its own did and then read back of its description.
struct Described {
    // Both fields start as failure values, so an outcome whose body never ran cannot pass for
    // success.
    platform::Hresult result = -1;
    std::expected<std::u16string, platform::Hresult> read{std::unexpect, -1};
};

// Runs body and then the read-back on a fresh thread, and joins it before returning, so a
// description never sticks to the test runner's thread and each case starts from an undescribed
// thread. The lambda captures outcome by reference, which holds only because join() finishes
// before the return.
template <class Body>
Described on_own_thread(Body body) {
    Described outcome;
    std::thread([&] {
        // body gets the process's Threads interface and returns an HRESULT, kept as result.
        outcome.result = body(platform::threads());
        // The read runs after body on the same thread, so it sees whatever description body left.
        outcome.read = current_thread_description();
    }).join();
    return outcome;
}

// Skips the rest of a test on a system without GetThreadDescription.
#define SKIP_WITHOUT_READ_BACK(outcome)                                                                 \
    if (!(outcome).read && (outcome).read.error() == hresult_proc_not_found) {                          \
        GTEST_SKIP() << "this system has no GetThreadDescription: the description cannot be read back"; \
    }

TEST(Win32Threads, CurrentThreadIsThePseudoHandle) {
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(platform::threads().GetCurrentThread()), -2);
    EXPECT_EQ(platform::threads().GetCurrentThread(), platform::current_thread_pseudo_handle);
}

TEST(Win32Threads, DescribeCurrentThreadIsReadBack) {
    Described const outcome = on_own_thread([](platform::Threads&) {
        platform::describe_current_thread(u"norv-window-scanner");
        return 0;
    });
    SKIP_WITHOUT_READ_BACK(outcome);
    ASSERT_TRUE(outcome.read.has_value()) << std::hex << outcome.read.error();
    EXPECT_EQ(*outcome.read, u"norv-window-scanner");
}

TEST(Win32Threads, TheLatestDescriptionCountsAndANullOneIsEmpty) {
    Described const renamed = on_own_thread([](platform::Threads& threads) {
        (void)threads.SetThreadDescription(threads.GetCurrentThread(), u"first");
        return threads.SetThreadDescription(threads.GetCurrentThread(), u"second");
    });
    // A success HRESULT: Wine gives HRESULT_FROM_NT(STATUS_SUCCESS), 0x10000000, not S_OK.
    EXPECT_GE(renamed.result, 0) << std::hex << renamed.result;
    // The skip comes after the result check, so the HRESULT is still checked on a system without
    // GetThreadDescription.
    SKIP_WITHOUT_READ_BACK(renamed);
    EXPECT_EQ(renamed.read, u"second");

    // Passing nullptr clears the description: the read gives an empty string, not an error. No
    // second skip is needed, as a system without read-back already left the test at the first one.
    Described const cleared = on_own_thread([](platform::Threads& threads) {
        (void)threads.SetThreadDescription(threads.GetCurrentThread(), u"named");
        return threads.SetThreadDescription(threads.GetCurrentThread(), nullptr);
    });
    EXPECT_GE(cleared.result, 0) << std::hex << cleared.result;
    EXPECT_EQ(cleared.read, u"");
}

TEST(Win32Threads, AHandleThatIsNoThreadIsRefused) {
    // Two handle values are tried in turn; SCOPED_TRACE labels any failure with the value that
    // caused it.
    for (std::intptr_t const value : {std::intptr_t{0}, std::intptr_t{0x1234}}) {
        SCOPED_TRACE(value);
        Described const outcome = on_own_thread([value](platform::Threads& threads) {
            return threads.SetThreadDescription(reinterpret_cast<platform::Handle>(value), u"refused");
        });
        EXPECT_EQ(outcome.result, hresult_invalid_handle) << std::hex << outcome.result;
        // The read may itself fail; only when it succeeds must it not show the text, which shows
        // that the refused call left the description alone.
        if (outcome.read) {
            EXPECT_NE(*outcome.read, u"refused");
        }
    }
}

}  // namespace
}  // namespace norv::win32_tests
