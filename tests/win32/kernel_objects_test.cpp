// Named events, mutexes and file mappings through the Win32 backend, within one process and between two.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/platform.hpp"

namespace norv::win32_tests {
namespace {

using platform::Handle;

// Generous: the child is a fresh Wine process. Only a hang reaches it.
constexpr std::uint32_t child_wait_ms = 60'000;

TEST(Win32KernelObjects, OpeningAMissingEventFailsWithFileNotFound) {
    auto& kernel = platform::kernel_objects();
    std::u16string const name = unique_object_name(u"missing");
    // The error is cleared first, so a file_not_found afterwards can only have come from
    // OpenEventW.
    platform::system_errors().SetLastError(0);
    EXPECT_EQ(kernel.OpenEventW(platform::synchronize | platform::event_modify_state, 0, name.c_str()),
              nullptr);
    EXPECT_EQ(platform::system_errors().GetLastError(), platform::error_code::file_not_found);
}

TEST(Win32KernelObjects, SecondCreateOpensTheSameEvent) {
    auto& kernel = platform::kernel_objects();
    auto& errors = platform::system_errors();
    std::u16string const name = unique_object_name(u"shared");

    // The error is seeded with a failure, so reading success afterwards shows that creating a new
    // event sets it.
    errors.SetLastError(platform::error_code::gen_failure);
    Handle const first = kernel.CreateEventW(nullptr, 0, 0, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::success);

    // The same name yields a second handle to the existing event, and already_exists is reported
    // instead of success.
    Handle const second = kernel.CreateEventW(nullptr, 0, 0, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::already_exists);

    // Both handles name one event, created unsignalled (third argument 0): setting it through the
    // second handle ends a wait on the first.
    EXPECT_EQ(kernel.WaitForSingleObject(first, 0), platform::wait_timeout);
    ASSERT_NE(kernel.SetEvent(second), 0);
    EXPECT_EQ(kernel.WaitForSingleObject(first, 0), platform::wait_object_0);
    // Auto-reset: the wait consumed the signal.
    EXPECT_EQ(kernel.WaitForSingleObject(second, 0), platform::wait_timeout);

    // Both handles closed, the event is gone, so opening it by name fails as with a name never
    // used.
    EXPECT_NE(kernel.CloseHandle(first), 0);
    EXPECT_NE(kernel.CloseHandle(second), 0);
    // The last handle closed, the name is free again.
    EXPECT_EQ(kernel.OpenEventW(platform::synchronize, 0, name.c_str()), nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::file_not_found);
}

TEST(Win32KernelObjects, AMutexNameIsTakenUntilItsLastHandleCloses) {
    auto& kernel = platform::kernel_objects();
    auto& errors = platform::system_errors();
    std::u16string const name = unique_object_name(u"mutex");
    Handle const event = kernel.CreateEventW(nullptr, 0, 0, name.c_str());
    ASSERT_NE(event, nullptr);
    // Events and mutexes share one name space, so a mutex cannot take a name an event holds.
    errors.SetLastError(0);
    EXPECT_EQ(kernel.CreateMutexW(nullptr, 1, name.c_str()), nullptr);  // taken by an event
    EXPECT_EQ(errors.GetLastError(), platform::error_code::invalid_handle);
    EXPECT_NE(kernel.CloseHandle(event), 0);

    // As with events, seeding a failure shows that a new mutex sets success and a second create of
    // the same name reports already_exists.
    errors.SetLastError(platform::error_code::gen_failure);
    Handle const first = kernel.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::success);
    Handle const second = kernel.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::already_exists);
    EXPECT_NE(kernel.CloseHandle(first), 0);
    EXPECT_NE(kernel.CloseHandle(second), 0);
    // With both earlier handles closed, the name is free and this create makes a new mutex,
    // reporting success.
    Handle const again = kernel.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::success);
    EXPECT_NE(kernel.CloseHandle(again), 0);
}

TEST(Win32KernelObjects, ManualResetEventStaysSignalled) {
    auto& kernel = platform::kernel_objects();
    // Manual reset (second argument 1) and created signalled (third argument 1): a wait does not
    // consume the signal, so both waits succeed.
    Handle const event = kernel.CreateEventW(nullptr, 1, 1, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(kernel.WaitForSingleObject(event, 0), platform::wait_object_0);
    EXPECT_EQ(kernel.WaitForSingleObject(event, 0), platform::wait_object_0);
    EXPECT_NE(kernel.CloseHandle(event), 0);
}

TEST(Win32KernelObjects, EventSetInAChildProcessWakesTheParent) {
    auto& kernel = platform::kernel_objects();
    std::u16string const name = unique_object_name(u"cross-process");
    Handle const event = kernel.CreateEventW(nullptr, 0, 0, name.c_str());
    ASSERT_NE(event, nullptr);

    // The child opens the event by the name it is given and sets it; the parent's wait is bounded
    // by child_wait_ms.
    ChildProcess child(signal_event_mode, {name});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(kernel.WaitForSingleObject(event, child_wait_ms), platform::wait_object_0);
    EXPECT_EQ(child.wait(), child_exit::success);
    EXPECT_NE(kernel.CloseHandle(event), 0);
}

TEST(Win32KernelObjects, ChildProcessCannotOpenAMissingEvent) {
    // A name that was never created makes the child's open fail, which it reports as its exit
    // code.
    ChildProcess child(signal_event_mode, {unique_object_name(u"never-created")});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), child_exit::open_failed);
}

// A named mapping's name lives as long as its handles; a view keeps only the memory.
TEST(Win32KernelObjects, TheNameGoesWithTheLastHandleWhileAViewKeepsTheMemory) {
    auto& kernel = platform::kernel_objects();
    auto& errors = platform::system_errors();
    std::u16string const name = unique_object_name(u"mapping-lifetime");
    // Both mappings use the same arguments: 4096 bytes backed by the paging file (no file handle)
    // under one name.
    auto const create = [&] {
        return kernel.CreateFileMappingW(platform::invalid_handle_value, nullptr, platform::page_readwrite, 0,
                                         4096, name.c_str());
    };
    Handle const mapping = create();
    ASSERT_NE(mapping, nullptr);
    // A size of 0 maps the whole 4096-byte mapping.
    auto* const view =
        static_cast<std::uint8_t*>(kernel.MapViewOfFile(mapping, platform::file_map_write, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // This marker byte tells the old memory apart from the new.
    view[42] = 0x5A;

    // While the handle is open, another process finds the mapping by its name.
    {
        // The scope makes the child finish before the handle is closed below.
        ChildProcess child(open_mapping_mode, {name});
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), child_exit::success);
    }
    ASSERT_NE(kernel.CloseHandle(mapping), 0);
    errors.SetLastError(0);
    EXPECT_EQ(kernel.OpenFileMappingW(platform::file_map_read, 0, name.c_str()), nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::file_not_found);
    {
        ChildProcess child(open_mapping_mode, {name});
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), child_exit::open_failed);
    }

    // The same name makes a new mapping; the old view keeps the old memory.
    errors.SetLastError(platform::error_code::gen_failure);
    // Success rather than already_exists shows that the name made a new mapping, although the old
    // view is still mapped.
    Handle const fresh = create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(errors.GetLastError(), platform::error_code::success);
    auto* const fresh_view =
        static_cast<std::uint8_t*>(kernel.MapViewOfFile(fresh, platform::file_map_write, 0, 0, 0));
    ASSERT_NE(fresh_view, nullptr);
    // The new mapping starts zeroed while the old view still holds its marker.
    EXPECT_EQ(fresh_view[42], 0);
    EXPECT_EQ(view[42], 0x5A);
    // A write through either view is not seen through the other, so the two views map separate
    // memory.
    view[43] = 0x11;
    fresh_view[44] = 0x22;
    EXPECT_EQ(fresh_view[43], 0);
    EXPECT_EQ(view[44], 0);

    EXPECT_NE(kernel.UnmapViewOfFile(view), 0);
    EXPECT_NE(kernel.UnmapViewOfFile(fresh_view), 0);
    EXPECT_NE(kernel.CloseHandle(fresh), 0);
}

}  // namespace
}  // namespace norv::win32_tests
