// Page-file-backed file mappings of the simulated desktop: names shared within and between processes, views
// of real shared memory, access and alignment rules, and the lifetime that handles and views give a mapping.
#include <gtest/gtest.h>

#include <signal.h>
#include "support/fault_cases.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/child_process.hpp"

namespace norv::sim {
namespace {

using platform::Handle;
namespace ec = platform::error_code;

constexpr std::uint32_t error_invalid_address = 487;
constexpr std::uint32_t error_mapped_alignment = 1132;
constexpr std::uint32_t error_invalid_security_descr = 1338;
// View offsets are checked against this granularity, so the sizes and offsets below are built from
// whole blocks of it, plus a few bytes where a partial block is wanted.
constexpr std::uint64_t granularity = allocation_granularity;

// The permissions ("rw-s", ...) of the mapping of this process that holds `address`; nullopt when none does.
std::optional<std::string> permissions_at(void const* address) {
    // Each line of /proc/self/maps begins with a hexadecimal start-end range and a permission
    // field such as "rw-s"; the rest of the line is ignored.
    std::ifstream maps("/proc/self/maps");
    auto const target = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        // The range is split at the dash and each half is parsed as base 16: "7f00-7f10" gives
        // first 0x7f00 and last 0x7f10.
        std::size_t const dash = range.find('-');
        std::uintptr_t const first = std::stoull(range.substr(0, dash), nullptr, 16);
        std::uintptr_t const last = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end of a range is exclusive, so an address equal to `last` belongs to a later line
        // or to none.
        if (target >= first && target < last) {
            return permissions;
        }
    }
    // Reached when no range holds the address, and also when the file could not be read; the tests
    // take this to mean the memory is unmapped.
    return std::nullopt;
}

// Whether the page at `address` may be written, from the process's own memory map.
bool writable(void const* address) {
    std::optional<std::string> const permissions = permissions_at(address);
    // A missing mapping is recorded as a test failure rather than quietly answering false, because
    // callers ask this only of views they expect to be mapped.
    if (!permissions) {
        ADD_FAILURE() << "no mapping holds " << address;
        return false;
    }
    // The second character is 'w' or '-': "rw-s" gives true and "r--s" gives false.
    return permissions->size() > 1 && (*permissions)[1] == 'w';
}

class FileMappingTest : public ::testing::Test {
  protected:
    // Stops a test whose scene reports an empty namespace directory, before any named object is
    // made in it.
    void SetUp() override { ASSERT_FALSE(scene.namespace_dir().empty()) << "no fresh namespace"; }

    // Asks for a page-file-backed mapping by passing invalid_handle_value as the file. The 64-bit
    // size is split into high and low 32-bit halves: 1 << 50 puts 1 << 18 in the high half and 0
    // in the low. An empty name is passed as nullptr, which makes an unnamed mapping.
    Handle create(std::u16string const& name, std::uint64_t size,
                  std::uint32_t protect = platform::page_readwrite,
                  platform::SecurityAttributes const* attributes = nullptr) {
        return kernel.CreateFileMappingW(
            platform::invalid_handle_value, attributes, protect, static_cast<std::uint32_t>(size >> 32),
            static_cast<std::uint32_t>(size), name.empty() ? nullptr : name.c_str());
    }
    // Inherit is 0. The default of all access lets any view access a test tries pass the handle's
    // own check.
    Handle open(std::u16string const& name, std::uint32_t access = platform::file_map_all_access) {
        return kernel.OpenFileMappingW(access, 0, name.c_str());
    }
    // The offset is split into halves the same way as create's size. A byte count of 0 maps from
    // the offset to the end of the mapping.
    std::uint8_t* map(Handle mapping, std::uint32_t access = platform::file_map_write,
                      std::uint64_t offset = 0, std::size_t bytes = 0) {
        return static_cast<std::uint8_t*>(kernel.MapViewOfFile(mapping, access,
                                                               static_cast<std::uint32_t>(offset >> 32),
                                                               static_cast<std::uint32_t>(offset), bytes));
    }
    // Converts SDDL text into a descriptor allocated by scene.security. The caller frees it with
    // scene.security.LocalFree. A failed conversion is recorded as a non-fatal failure, and
    // nullptr is returned.
    void* descriptor(std::u16string const& sddl) {
        void* made = nullptr;
        EXPECT_NE(scene.security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      sddl.c_str(), platform::sddl_revision_1, &made, nullptr),
                  0);
        return made;
    }

    InstalledScene scene;
    // Binds to a member of `scene`, which is declared first and so is built before this reference
    // is bound.
    SimKernelObjects& kernel = scene.kernel;
};

TEST_F(FileMappingTest, ANewMappingIsZeroFilledAndATakenNameOpensIt) {
    // Three whole blocks plus 100 bytes, so the mapping ends partway through a block.
    std::uint64_t const size = 3 * granularity + 100;
    // A non-zero error beforehand shows that the create sets success itself when it makes a new
    // name, rather than leaving the old value.
    set_last_error(1234);
    Handle const first = create(u"Local\\Shared", size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    std::uint8_t* const one = map(first);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(std::all_of(one, one + size, [](std::uint8_t b) { return b == 0; }));
    // The byte written depends on its position, (i * 7 + 1) truncated to 8 bits, so reads through
    // the second view can be matched against offsets in the first.
    for (std::uint64_t i = 0; i < size; ++i) {
        one[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }

    // The size asked for now does not apply to the mapping that is there.
    Handle const second = create(u"Local\\Shared", 16);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    EXPECT_NE(second, first);
    // This offset is block-aligned, and byte count 0 runs to the end. That end is the original
    // one, 100 bytes on, even though the second create asked for only 16.
    std::uint8_t* const two = map(second, platform::file_map_write, 3 * granularity);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two, one + 3 * granularity);  // a view of its own, of the same memory
    EXPECT_EQ(two[99], one[3 * granularity + 99]);
    two[0] = 0xEE;
    EXPECT_EQ(one[3 * granularity], 0xEE);
    set_last_error(0);
    // 101 bytes from 3 * granularity end one byte past the mapping's 3 * granularity + 100, so the
    // view is refused.
    EXPECT_EQ(map(second, platform::file_map_read, 3 * granularity, 101), nullptr);
    EXPECT_EQ(last_error(), ec::access_denied);

    // One named object with two handles, and two views; the refused map added neither.
    EXPECT_EQ(kernel.handle_count(), 2u);
    EXPECT_EQ(kernel.view_count(), 2u);
}

TEST_F(FileMappingTest, CreateRefusesWhatThePageFileCannotBe) {
    // An event takes this name, so the last case shows a create meeting a name held by another
    // type of object.
    ASSERT_NE(kernel.CreateEventW(nullptr, 0, 0, u"Local\\AnEvent"), nullptr);
    struct Case {
        char const* what;
        Handle file;
        std::uint32_t protect;
        std::uint64_t size;
        char16_t const* name;
        std::uint32_t error;
    };
    Handle const some_file = reinterpret_cast<Handle>(std::uintptr_t{0x44});
    for (Case const& c : {
             // Only invalid_handle_value selects the page file: any other file handle, and null,
             // give invalid_handle.
             Case{"a file handle", some_file, platform::page_readwrite, 16, u"Local\\A", ec::invalid_handle},
             Case{"no file handle at all", nullptr, platform::page_readwrite, 16, u"Local\\A",
                  ec::invalid_handle},
             Case{"executable pages", platform::invalid_handle_value, 0x40, 16, u"Local\\A",
                  ec::invalid_parameter},
             Case{"no protection", platform::invalid_handle_value, 0, 16, u"Local\\A", ec::invalid_parameter},
             Case{"size 0", platform::invalid_handle_value, platform::page_readwrite, 0, u"Local\\A",
                  ec::invalid_parameter},
             Case{"size 0 unnamed", platform::invalid_handle_value, platform::page_readwrite, 0, nullptr,
                  ec::invalid_parameter},
             Case{"more than can be had", platform::invalid_handle_value, platform::page_readwrite,
                  std::uint64_t{1} << 50, u"Local\\A", ec::not_enough_memory},
             Case{"an event's name", platform::invalid_handle_value, platform::page_readwrite, 16,
                  u"Local\\AnEvent", ec::invalid_handle},
         }) {
        SCOPED_TRACE(c.what);
        // Every refused create must leave the handle count as it was, so no failure leaks a
        // handle.
        std::size_t const handles = kernel.handle_count();
        set_last_error(0);
        EXPECT_EQ(
            kernel.CreateFileMappingW(c.file, nullptr, c.protect, static_cast<std::uint32_t>(c.size >> 32),
                                      static_cast<std::uint32_t>(c.size), c.name),
            nullptr);
        EXPECT_EQ(last_error(), c.error);
        EXPECT_EQ(kernel.handle_count(), handles);
    }
    // None of the cases made Local\A, so opening it afterwards finds nothing.
    set_last_error(0);
    EXPECT_EQ(open(u"Local\\A"), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
}

TEST_F(FileMappingTest, OpenFindsOnlyALiveMappingOfThatName) {
    ASSERT_NE(create(u"Local\\Present", 16), nullptr);
    ASSERT_NE(kernel.CreateEventW(nullptr, 0, 0, u"Local\\Event"), nullptr);
    struct Case {
        char16_t const* name;
        std::uint32_t error;
    };
    // Names are compared case-sensitively: "local\present" misses "Local\Present". A name held by
    // an event gives invalid_handle rather than file_not_found. An empty name and a null name are
    // both parameter errors.
    for (Case const& c :
         {Case{u"Local\\Absent", ec::file_not_found}, Case{u"local\\present", ec::file_not_found},
          Case{u"Local\\Event", ec::invalid_handle}, Case{u"", ec::invalid_parameter},
          Case{nullptr, ec::invalid_parameter}}) {
        // The null name cannot be converted, so the trace shows "(null)" for it.
        SCOPED_TRACE(c.name == nullptr ? std::string("(null)") : platform::utf16_to_utf8(c.name));
        set_last_error(0);
        EXPECT_EQ(kernel.OpenFileMappingW(platform::file_map_read, 0, c.name), nullptr);
        EXPECT_EQ(last_error(), c.error);
    }
    Handle const present = open(u"Local\\Present", platform::file_map_read);
    ASSERT_NE(present, nullptr);
    // An event call on a mapping handle is refused.
    set_last_error(0);
    EXPECT_EQ(kernel.SetEvent(present), 0);
    EXPECT_EQ(last_error(), ec::invalid_handle);
}

TEST_F(FileMappingTest, ViewAccessFollowsTheHandleAndTheProtection) {
    ASSERT_NE(create(u"Local\\ReadWrite", 64, platform::page_readwrite), nullptr);
    ASSERT_NE(create(u"Local\\ReadOnly", 64, platform::page_readonly), nullptr);
    struct Case {
        char16_t const* name;
        std::uint32_t handle_access;
        std::uint32_t view_access;
        std::uint32_t error;  // 0: the view is mapped
        bool writable;
    };
    constexpr std::uint32_t read = platform::file_map_read;
    constexpr std::uint32_t write = platform::file_map_write;
    constexpr std::uint32_t all = platform::file_map_all_access;
    // A view is mapped only when its access is allowed both by the handle and by the page
    // protection. A read handle gives no write view, and a write handle gives no read view. A view
    // access of 0 is a parameter error. A page_readonly mapping refuses a write view even through
    // an all-access handle.
    for (Case const& c : {
             Case{u"Local\\ReadWrite", read, read, 0, false},
             Case{u"Local\\ReadWrite", read, write, ec::access_denied, false},
             Case{u"Local\\ReadWrite", write, write, 0, true},
             Case{u"Local\\ReadWrite", write, read, ec::access_denied, false},
             Case{u"Local\\ReadWrite", read | write, read | write, 0, true},
             Case{u"Local\\ReadWrite", all, all, 0, true},
             Case{u"Local\\ReadWrite", all, 0, ec::invalid_parameter, false},
             Case{u"Local\\ReadOnly", all, read, 0, false},
             Case{u"Local\\ReadOnly", all, write, ec::access_denied, false},
         }) {
        SCOPED_TRACE(testing::Message() << platform::utf16_to_utf8(c.name) << ", handle 0x" << std::hex
                                        << c.handle_access << ", view 0x" << c.view_access);
        // Each pass opens a new handle and leaves it open; only the view is unmapped again.
        Handle const handle = open(c.name, c.handle_access);
        ASSERT_NE(handle, nullptr);
        set_last_error(0);
        std::uint8_t* const view = map(handle, c.view_access);
        if (c.error != 0) {
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(last_error(), c.error);
            continue;
        }
        ASSERT_NE(view, nullptr);
        // Writability comes from the process's own memory map, so it checks the protection of the
        // real pages rather than the simulator's bookkeeping.
        EXPECT_EQ(writable(view), c.writable);
        EXPECT_EQ(kernel.UnmapViewOfFile(view), 1);
    }
}

TEST_F(FileMappingTest, ViewsHonourOffsetAndSize) {
    std::uint64_t const size = 4 * granularity;
    Handle const mapping = create(u"Local\\Offsets", size);
    ASSERT_NE(mapping, nullptr);
    std::uint8_t* const whole = map(mapping, platform::file_map_write, 0, size);
    ASSERT_NE(whole, nullptr);
    // Marks the first and last byte of each block with the block's number. For example, block 2
    // gets 0x12 at its start and 0x22 at its last byte.
    for (std::uint64_t block = 0; block < 4; ++block) {
        whole[block * granularity] = static_cast<std::uint8_t>(0x10 + block);
        whole[block * granularity + granularity - 1] = static_cast<std::uint8_t>(0x20 + block);
    }
    // Size 0 maps up to the end.
    std::uint8_t* const tail = map(mapping, platform::file_map_read, granularity, 0);
    ASSERT_NE(tail, nullptr);
    // `tail` starts at block 1. tail[0] is block 1's first byte (0x11), tail[2 * granularity] is
    // block 3's first byte (0x13), and tail[3 * granularity - 1] is the mapping's last byte
    // (0x23).
    EXPECT_EQ(tail[0], 0x11);
    EXPECT_EQ(tail[2 * granularity], 0x13);
    EXPECT_EQ(tail[3 * granularity - 1], 0x23);

    struct Case {
        char const* what;
        std::uint64_t offset;
        std::size_t bytes;
        std::uint32_t error;
    };
    // A misaligned offset gives error_mapped_alignment, and anything reaching past the end gives
    // access_denied. An offset equal to the size is an error, not an empty view. Offset
    // granularity with 3 * granularity + 1 bytes ends one byte past the size.
    for (Case const& c : {
             Case{"offset off the granularity", 4096, 16, error_mapped_alignment},
             Case{"offset one past a block", granularity + 1, 0, error_mapped_alignment},
             Case{"offset at the end", size, 0, ec::access_denied},
             Case{"offset beyond the end", std::uint64_t{1} << 32, 16, ec::access_denied},
             Case{"one byte too many", granularity, 3 * granularity + 1, ec::access_denied},
             Case{"more than all of it", 0, size + 1, ec::access_denied},
         }) {
        SCOPED_TRACE(c.what);
        set_last_error(0);
        EXPECT_EQ(map(mapping, platform::file_map_read, c.offset, c.bytes), nullptr);
        EXPECT_EQ(last_error(), c.error);
    }
    // Only `whole` and `tail` remain, so the refused requests added no view.
    EXPECT_EQ(kernel.view_count(), 2u);
}

TEST_F(FileMappingTest, UnmapNeedsTheBaseOfALiveView) {
    Handle const mapping = create(u"Local\\Unmap", 2 * granularity);
    ASSERT_NE(mapping, nullptr);
    std::uint8_t* const view = map(mapping);
    std::uint8_t* const other = map(mapping);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(kernel.view_count(), 2u);
    int stack_value = 0;
    // Only a view's base address unmaps it. An address one byte inside the view, null, and a stack
    // address all fail the same way and unmap nothing.
    for (void const* bad : {static_cast<void const*>(view + 1), static_cast<void const*>(nullptr),
                            static_cast<void const*>(&stack_value)}) {
        SCOPED_TRACE(testing::Message() << bad);
        set_last_error(0);
        EXPECT_EQ(kernel.UnmapViewOfFile(bad), 0);
        EXPECT_EQ(last_error(), error_invalid_address);
    }
    EXPECT_EQ(kernel.UnmapViewOfFile(view), 1);
    EXPECT_EQ(kernel.view_count(), 1u);
    // The address is gone from /proc/self/maps, so the pages were really released, not just
    // dropped from the count.
    EXPECT_EQ(permissions_at(view), std::nullopt) << "the memory is unmapped";
    set_last_error(0);
    // Unmapping the same base a second time is refused like an address that was never mapped.
    EXPECT_EQ(kernel.UnmapViewOfFile(view), 0);
    EXPECT_EQ(last_error(), error_invalid_address);
    other[5] = 1;  // the other view is untouched
    EXPECT_EQ(kernel.UnmapViewOfFile(other), 1);
    EXPECT_EQ(kernel.view_count(), 0u);
}

TEST_F(FileMappingTest, TheNameGoesWithTheLastHandleWhileAViewKeepsTheMemory) {
    std::u16string const name = u"Local\\KeptByAView";
    Handle const mapping = create(name, 100);
    ASSERT_NE(mapping, nullptr);
    Handle const second = open(name);
    ASSERT_NE(second, nullptr);
    std::uint8_t* const view = map(mapping);
    ASSERT_NE(view, nullptr);
    view[42] = 0x5A;
    // `second` is still open, so the object and its name survive the creating handle's close.
    ASSERT_EQ(kernel.CloseHandle(mapping), 1);

    // Another handle still holds the name.
    set_last_error(0);
    Handle const again = create(name, 100);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    std::uint8_t* const seen = map(again, platform::file_map_read);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen[42], 0x5A);
    // This block releases only what it added, leaving the view `view` and the handle `second`.
    ASSERT_EQ(kernel.UnmapViewOfFile(seen), 1);
    ASSERT_EQ(kernel.CloseHandle(again), 1);

    // The last handle closes: the name is gone although the view is still mapped.
    ASSERT_EQ(kernel.CloseHandle(second), 1);
    // One view remains with no handle: a view keeps the memory but holds neither a handle nor the
    // name.
    EXPECT_EQ(kernel.handle_count(), 0u);
    EXPECT_EQ(kernel.view_count(), 1u);
    set_last_error(0);
    EXPECT_EQ(open(name), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);

    // The same name now makes a new mapping, and the old view keeps the old memory.
    set_last_error(ec::gen_failure);
    Handle const fresh = create(name, 100);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    std::uint8_t* const fresh_view = map(fresh);
    ASSERT_NE(fresh_view, nullptr);
    EXPECT_EQ(fresh_view[42], 0);
    EXPECT_EQ(view[42], 0x5A);
    // Offset 43 is written in the old memory and offset 44 in the new; each write shows up only in
    // its own mapping.
    view[43] = 0x11;
    fresh_view[44] = 0x22;
    EXPECT_EQ(fresh_view[43], 0);
    EXPECT_EQ(view[44], 0);
    EXPECT_EQ(view[43], 0x11);
    ASSERT_EQ(kernel.UnmapViewOfFile(view), 1);
    // Unmapping the old view leaves the new mapping's memory as it was.
    EXPECT_EQ(fresh_view[44], 0x22);
}

TEST_F(FileMappingTest, UnnamedMappingsAreEachTheirOwn) {
    // create passes null for the empty name, while `b` passes an empty string itself. Both make
    // unnamed mappings, and neither reports already_exists.
    Handle const a = create(u"", 64);
    EXPECT_EQ(last_error(), ec::success);
    Handle const b = kernel.CreateFileMappingW(platform::invalid_handle_value, nullptr,
                                               platform::page_readwrite, 0, 64, u"");
    EXPECT_EQ(last_error(), ec::success);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::uint8_t* const a1 = map(a);
    std::uint8_t* const a2 = map(a, platform::file_map_read);
    std::uint8_t* const b1 = map(b);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(b1, nullptr);
    // Two views of `a` share memory, while `b` is separate memory despite the same size and the
    // same empty name.
    a1[3] = 9;
    EXPECT_EQ(a2[3], 9);
    EXPECT_EQ(b1[3], 0);
}

TEST_F(FileMappingTest, DestroyingTheObjectsReleasesTheirHandlesAndViews) {
    // A second SimKernelObjects on the same namespace directory and fault table; names made
    // through it are found through `kernel`, as the open below shows.
    auto other = std::make_unique<SimKernelObjects>(scene.namespace_dir(), scene.faults);
    Handle const mapping = other->CreateFileMappingW(platform::invalid_handle_value, nullptr,
                                                     platform::page_readwrite, 0, 64, u"Local\\ByHandle");
    ASSERT_NE(mapping, nullptr);
    void* const view = other->MapViewOfFile(mapping, platform::file_map_write, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    Handle const here = open(u"Local\\ByHandle");
    ASSERT_NE(here, nullptr);
    // After this close, `other` holds the only handle and the only view.
    ASSERT_EQ(kernel.CloseHandle(here), 1);

    // Destroying the object releases its handle and its view together: afterwards the name cannot
    // be opened and the view's address is absent from the process map.
    other.reset();
    set_last_error(0);
    EXPECT_EQ(open(u"Local\\ByHandle"), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
    EXPECT_EQ(permissions_at(view), std::nullopt) << "the view is unmapped";
}

TEST_F(FileMappingTest, ObjectsRememberTheDescriptorTheyWereCreatedWith) {
    // Only the text's round trip matters here: sddl_of gives back as UTF-8 the text a descriptor
    // was made from.
    std::u16string const sddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    void* const made = descriptor(sddl);
    ASSERT_NE(made, nullptr);
    // The fields are the structure's own size, the descriptor, and inherit 0.
    platform::SecurityAttributes const attributes{sizeof(platform::SecurityAttributes), made, 0};
    ASSERT_NE(create(u"Local\\Guarded", 16, platform::page_readwrite, &attributes), nullptr);
    ASSERT_NE(kernel.CreateEventW(&attributes, 0, 0, u"Local\\GuardedEvent"), nullptr);
    ASSERT_NE(create(u"Local\\Open", 16), nullptr);
    EXPECT_EQ(kernel.sddl_of(u"Local\\Guarded"), platform::utf16_to_utf8(sddl));
    EXPECT_EQ(kernel.sddl_of(u"Local\\GuardedEvent"), platform::utf16_to_utf8(sddl));
    // An object made without attributes, and a name never made, both give nullopt.
    EXPECT_EQ(kernel.sddl_of(u"Local\\Open"), std::nullopt);
    EXPECT_EQ(kernel.sddl_of(u"Local\\NeverMade"), std::nullopt);

    // Opening an existing object through a create keeps the record of its creation.
    void* const other = descriptor(u"D:P(A;;GA;;;WD)");
    platform::SecurityAttributes const other_attributes{sizeof(platform::SecurityAttributes), other, 0};
    ASSERT_NE(create(u"Local\\Guarded", 16, platform::page_readwrite, &other_attributes), nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    EXPECT_EQ(kernel.sddl_of(u"Local\\Guarded"), platform::utf16_to_utf8(sddl));

    // A descriptor that is not (or no longer) one the system made is refused.
    EXPECT_EQ(scene.security.LocalFree(other), nullptr);
    int not_a_descriptor = 0;
    // A descriptor already freed with LocalFree, and the address of a plain int, are both refused
    // by CreateFileMappingW and CreateEventW with the same error.
    for (void* bad : {other, static_cast<void*>(&not_a_descriptor)}) {
        platform::SecurityAttributes const bad_attributes{sizeof(platform::SecurityAttributes), bad, 0};
        set_last_error(0);
        EXPECT_EQ(create(u"Local\\Bad", 16, platform::page_readwrite, &bad_attributes), nullptr);
        EXPECT_EQ(last_error(), error_invalid_security_descr);
        set_last_error(0);
        EXPECT_EQ(kernel.CreateEventW(&bad_attributes, 0, 0, u"Local\\BadEvent"), nullptr);
        EXPECT_EQ(last_error(), error_invalid_security_descr);
    }
    // `other` was freed above, so freeing `made` brings the security allocations back to 0.
    EXPECT_EQ(scene.security.LocalFree(made), nullptr);
    EXPECT_EQ(scene.security.local_allocations(), 0u);
}

TEST_F(FileMappingTest, AnInjectedFaultFailsTheCallWithItsCode) {
    std::u16string const name = u"Local\\Faulty";
    Handle const mapping = create(name, 2 * granularity);
    ASSERT_NE(mapping, nullptr);
    // Each case pairs a Call with an action that returns true on success. The cases are handed to
    // expect_each_fails_once along with scene.faults and the code.
    std::vector<test::FaultCase> const cases = {
        {Call::CreateFileMappingW, [&] { return create(name, 16) != nullptr; }},
        {Call::OpenFileMappingW, [&] { return open(name) != nullptr; }},
        {Call::MapViewOfFile, [&] { return map(mapping) != nullptr; }},
        {Call::UnmapViewOfFile,
         [&, view = map(mapping)]() mutable {
             if (kernel.UnmapViewOfFile(view) == 0) {
                 return false;
             }
             view = map(mapping);
             return true;
         }},
    };
    constexpr std::uint32_t code = 1455;  // ERROR_COMMITMENT_LIMIT
    test::expect_each_fails_once(scene.faults, cases, code);
}

// Another process of the scene, played by norv_sim_helper.
class CrossProcessMappingTest : public FileMappingTest {
  protected:
    // The command line is the helper's path, then --namespace with this scene's directory so the
    // helper meets the same names, then the action's own arguments.
    std::vector<std::string> helper(std::vector<std::string> const& args) const {
        std::vector<std::string> argv = {NORV_SIM_HELPER, "--namespace", scene.namespace_dir().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

TEST_F(CrossProcessMappingTest, AMappingIsTheSameMemoryInBothProcesses) {
    std::size_t const size = granularity + 10;
    // The child makes and holds Local\Between filled with 171, which is 0xAB, and prints "ready"
    // once it has.
    auto child = test::ChildProcess::spawn(
        helper({"hold-mapping", "Local\\Between", std::to_string(size), "--fill", "171"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    // Waiting for "ready" ensures the name exists before the create here, which must therefore
    // report already_exists.
    ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();

    Handle const mapping = create(u"Local\\Between", size);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    std::uint8_t* const view = map(mapping);
    ASSERT_NE(view, nullptr);
    // Every byte reads 0xAB, so this view is the child's memory and not a new zero-filled mapping.
    EXPECT_TRUE(std::all_of(view, view + size, [](std::uint8_t b) { return b == 0xAB; }));
    std::uint8_t const mine[] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(view, mine, sizeof mine);

    // A second helper reads 6 bytes while the child still holds the mapping: the 4 bytes written
    // here, then 2 bytes of the child's fill, printed in hex.
    test::RunResult const read = test::run(helper({"read-mapping", "Local\\Between", "6"}));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "01020304abab\n");
}

TEST_F(CrossProcessMappingTest, AHandleHereKeepsTheNameForAnotherProcessAndAViewDoesNot) {
    Handle const gate = create(u"Global\\NORVSession-v3", 24);
    ASSERT_NE(gate, nullptr);
    std::uint8_t* const view = map(gate);
    ASSERT_NE(view, nullptr);
    // Bytes 0xC0 to 0xD7, one per position, so the helper's hex output can be compared character
    // for character.
    for (std::uint8_t i = 0; i < 24; ++i) {
        view[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    // Unmapped before the first read, so only the handle keeps the name available to the helper.
    ASSERT_EQ(kernel.UnmapViewOfFile(view), 1);

    test::RunResult const read = test::run(helper({"read-gate"}));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7\n");

    // A view is taken before the last handle closes. After the close, the helper exits with 1 and
    // prints 2, while the view here still reads 0xC0 + 23 = 0xD7 at byte 23.
    std::uint8_t* const kept = map(gate, platform::file_map_read);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kernel.CloseHandle(gate), 1);
    test::RunResult const gone = test::run(helper({"read-gate"}));
    EXPECT_EQ(gone.exit_code, 1) << gone.err;
    EXPECT_EQ(gone.out, "2\n");
    EXPECT_EQ(kept[23], 0xD7);
}

TEST_F(CrossProcessMappingTest, AViewThereLeavesTheNameFreeHere) {
    auto child = test::ChildProcess::spawn(
        helper({"hold-mapping", "Local\\ViewOnly", "4096", "--fill", "9", "--keep", "view"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();

    set_last_error(0);
    EXPECT_EQ(open(u"Local\\ViewOnly"), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
    // A failure code set beforehand shows that the create below reports success, so it made a new
    // mapping, which reads all zeros.
    set_last_error(ec::gen_failure);
    Handle const fresh = create(u"Local\\ViewOnly", 4096);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    std::uint8_t* const view = map(fresh, platform::file_map_read);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(std::all_of(view, view + 4096, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(CrossProcessMappingTest, AMappingHeldByAKilledProcessIsGone) {
    for (bool const open_first : {true, false}) {
        SCOPED_TRACE(open_first ? "open, then create" : "create");
        // Each pass uses its own name, so objects left by the first pass cannot be met by the
        // second.
        std::string const name = open_first ? "Local\\HeldA" : "Local\\HeldB";
        auto child = test::ChildProcess::spawn(helper({"hold-mapping", name, "4096", "--fill", "7"}));
        ASSERT_TRUE(child.has_value()) << child.error();
        ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();
        // A view here outlives the object: it keeps the memory, not the name.
        Handle const shared = open(platform::utf8_to_utf16(name));
        ASSERT_NE(shared, nullptr);
        std::uint8_t* const view = map(shared);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view[4095], 7);
        // The handle here is closed before the kill, so only the view here outlives the child.
        ASSERT_EQ(kernel.CloseHandle(shared), 1);

        child->kill();
        // wait() reports a death by signal as the negated signal number.
        EXPECT_EQ(child->wait(), -SIGKILL);

        // Only the first pass checks that opening fails after the kill. In both passes the create
        // that follows must report success.
        if (open_first) {
            set_last_error(0);
            EXPECT_EQ(open(platform::utf8_to_utf16(name)), nullptr);
            EXPECT_EQ(last_error(), ec::file_not_found);
        }
        Handle const fresh = create(platform::utf8_to_utf16(name), 4096);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(last_error(), ec::success);
        std::uint8_t* const fresh_view = map(fresh);
        ASSERT_NE(fresh_view, nullptr);
        EXPECT_EQ(fresh_view[4095], 0);  // a new mapping, not the old one
        fresh_view[0] = 1;
        // The old view still shows the child's fill of 7 at both ends, and the write of 1 to the
        // new mapping does not reach it.
        EXPECT_EQ(view[0], 7);
        EXPECT_EQ(view[4095], 7);
        ASSERT_EQ(kernel.UnmapViewOfFile(view), 1);
    }
}

}  // namespace
}  // namespace norv::sim
