// The frame channel and the session gate that the engine creates on the Win32 backend: the named objects in
// the Global\ namespace, the gate record and how it names the channel, one session at a time within a process
// and between two, and the access rules that the system keeps for the three objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "mapping/frame_transport.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/win32/testing/object_security.hpp"

namespace norv::platform::win32::testing {

void PrintTo(AccessEntry const& entry, std::ostream* os) {
    *os << "{type " << int{entry.type} << ", flags " << int{entry.flags} << ", mask 0x" << std::hex
        << entry.mask << std::dec << ", " << entry.sid << "}";
}

}  // namespace norv::platform::win32::testing

namespace norv::win32_tests {
namespace {

using platform::Handle;
namespace win32_testing = platform::win32::testing;

constexpr char const* refused = "another NORV mapping session already owns the frame channel";

// Generous: the child is a fresh Wine process. Only a hang reaches it.
constexpr std::uint32_t child_wait_ms = 60'000;

std::string text(std::u16string const& wide) {
    return platform::utf16_to_utf8(wide);
}

std::string hex_lower(std::span<std::uint8_t const> bytes) {
    std::string result;
    for (std::uint8_t const b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        result += digits;
    }
    return result;
}

// A view of a mapping opened by name, as another process would open it; released at the end of the scope.
class NamedView {
  public:
    NamedView(char16_t const* name, std::uint32_t access, std::size_t bytes) {
        auto& kernel = platform::kernel_objects();
        mapping_ = kernel.OpenFileMappingW(access, 0, name);
        if (mapping_ == nullptr) {
            error_ = platform::system_errors().GetLastError();
            return;
        }
        view_ = kernel.MapViewOfFile(mapping_, access, 0, 0, bytes);
        if (view_ == nullptr) {
            error_ = platform::system_errors().GetLastError();
        }
    }
    ~NamedView() {
        auto& kernel = platform::kernel_objects();
        if (view_ != nullptr) {
            EXPECT_NE(kernel.UnmapViewOfFile(view_), 0);
        }
        if (mapping_ != nullptr) {
            EXPECT_NE(kernel.CloseHandle(mapping_), 0);
        }
    }
    NamedView(NamedView const&) = delete;
    NamedView& operator=(NamedView const&) = delete;

    // The last error of the call that failed, 0 when the view is there.
    std::uint32_t error() const { return error_; }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(view_); }

  private:
    Handle mapping_ = nullptr;
    void* view_ = nullptr;
    std::uint32_t error_ = 0;
};

std::uint32_t read_u32(std::uint8_t const* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

struct GateRecord {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::array<std::uint8_t, 16> session_id{};
};

// The session gate's content, read through its fixed name.
std::optional<GateRecord> read_gate() {
    NamedView gate(session_gate_name, platform::file_map_read, 24);
    EXPECT_EQ(gate.error(), 0u);
    if (gate.error() != 0) {
        return std::nullopt;
    }
    GateRecord record;
    record.magic = read_u32(gate.bytes());
    record.version = read_u32(gate.bytes() + 4);
    std::memcpy(record.session_id.data(), gate.bytes() + 8, record.session_id.size());
    return record;
}

// Whether an object of that name can be opened (for mappings) and, when not, the last error.
std::uint32_t open_mapping_error(char16_t const* name) {
    auto& kernel = platform::kernel_objects();
    Handle const mapping = kernel.OpenFileMappingW(platform::file_map_read, 0, name);
    if (mapping != nullptr) {
        kernel.CloseHandle(mapping);
        return platform::error_code::success;
    }
    return platform::system_errors().GetLastError();
}

std::uint32_t open_event_error(char16_t const* name) {
    auto& kernel = platform::kernel_objects();
    Handle const event = kernel.OpenEventW(platform::synchronize, 0, name);
    if (event != nullptr) {
        kernel.CloseHandle(event);
        return platform::error_code::success;
    }
    return platform::system_errors().GetLastError();
}

std::string channel_suffix(FrameTransport const& transport) {
    std::string const name = text(transport.mapping_name());
    return name.size() < 32 ? std::string() : name.substr(name.size() - 32);
}

TEST(Win32FrameChannel, GateRecordCarriesTheSessionIdThatEndsBothNames) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();

    auto const gate = read_gate();
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->magic, 0x4E4F4733u);
    EXPECT_EQ(gate->version, 3u);
    EXPECT_NE(gate->session_id, (std::array<std::uint8_t, 16>{})) << "16 random bytes";

    std::string const hex = hex_lower(gate->session_id);
    EXPECT_EQ(text(transport->mapping_name()), "Global\\NORVFrame-v3-" + hex);
    EXPECT_EQ(text(transport->event_name()), "Global\\NORVFrameReady-v3-" + hex);
}

TEST(Win32FrameChannel, FrameMappingIsWholeZeroFilledAndSharedByName) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    constexpr std::size_t size = 66'355'224;

    // A view of the whole section (size 0) spans the mapping's size rounded up to whole pages.
    NamedView whole(transport->mapping_name().c_str(), platform::file_map_read, 0);
    ASSERT_EQ(whole.error(), 0u);
    std::size_t const page = win32_testing::page_size();
    EXPECT_EQ(win32_testing::mapped_region_size(whole.bytes()), (size + page - 1) / page * page);

    NamedView named(transport->mapping_name().c_str(), platform::file_map_read | platform::file_map_write,
                    size);
    ASSERT_EQ(named.error(), 0u);
    EXPECT_TRUE(std::all_of(named.bytes(), named.bytes() + size, [](std::uint8_t b) { return b == 0; }));

    // What is written through the creator's handle is seen through the name, at both ends.
    auto& kernel = platform::kernel_objects();
    void* const own = kernel.MapViewOfFile(transport->mapping(), platform::file_map_write, 0, 0, size);
    ASSERT_NE(own, nullptr);
    static_cast<std::uint8_t*>(own)[20] = 0xA5;
    static_cast<std::uint8_t*>(own)[size - 1] = 0x5A;
    EXPECT_EQ(named.bytes()[20], 0xA5);
    EXPECT_EQ(named.bytes()[size - 1], 0x5A);
    EXPECT_NE(kernel.UnmapViewOfFile(own), 0);
}

TEST(Win32FrameChannel, FrameEventIsAutoResetAndStartsNotSignalled) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    auto& kernel = platform::kernel_objects();
    Handle const event = kernel.OpenEventW(platform::synchronize | platform::event_modify_state, 0,
                                           transport->event_name().c_str());
    ASSERT_NE(event, nullptr) << platform::system_errors().GetLastError();
    EXPECT_EQ(kernel.WaitForSingleObject(event, 0), platform::wait_timeout);
    ASSERT_NE(kernel.SetEvent(event), 0);
    EXPECT_EQ(kernel.WaitForSingleObject(transport->event(), 0), platform::wait_object_0);
    EXPECT_EQ(kernel.WaitForSingleObject(event, 0), platform::wait_timeout);
    EXPECT_NE(kernel.CloseHandle(event), 0);
}

TEST(Win32FrameChannel, ClosingReleasesEveryNameAndTheNextSessionHasANewId) {
    auto first = create_frame_transport();
    ASSERT_TRUE(first) << first.error();
    std::u16string const mapping_name = first->mapping_name();
    std::u16string const event_name = first->event_name();
    std::string const first_suffix = channel_suffix(*first);
    first->close_frame_transport();

    EXPECT_EQ(open_mapping_error(session_gate_name), platform::error_code::file_not_found);
    EXPECT_EQ(open_mapping_error(mapping_name.c_str()), platform::error_code::file_not_found);
    EXPECT_EQ(open_event_error(event_name.c_str()), platform::error_code::file_not_found);

    auto second = create_frame_transport();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(channel_suffix(*second), first_suffix);
}

TEST(Win32FrameChannel, SecondSessionInTheSameProcessIsRefused) {
    auto first = create_frame_transport();
    ASSERT_TRUE(first) << first.error();
    auto const before = read_gate();
    ASSERT_TRUE(before);

    auto second = create_frame_transport();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refused);

    // The first session is untouched: its gate record and its channel are still there.
    auto const after = read_gate();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->session_id, before->session_id);
    EXPECT_EQ(open_mapping_error(first->mapping_name().c_str()), platform::error_code::success);
    EXPECT_EQ(open_event_error(first->event_name().c_str()), platform::error_code::success);

    first->close_frame_transport();
    auto third = create_frame_transport();
    EXPECT_TRUE(third) << third.error();
}

TEST(Win32FrameChannel, SecondSessionInAnotherProcessIsRefused) {
    {
        auto first = create_frame_transport();
        ASSERT_TRUE(first) << first.error();
        auto const before = read_gate();
        ASSERT_TRUE(before);

        ChildProcess refused_child(create_transport_mode, {});
        ASSERT_TRUE(refused_child.started());
        EXPECT_EQ(refused_child.wait(), child_exit::transport_refused);

        auto const after = read_gate();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->session_id, before->session_id);
    }

    // Once the first session has closed, another process may start one; it has ended (and its gate is gone)
    // when this process starts the next.
    ChildProcess child(create_transport_mode, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), child_exit::success);
    auto next = create_frame_transport();
    EXPECT_TRUE(next) << next.error();
}

struct ChannelObject {
    char const* name;
    Handle (FrameTransport::*handle)() const;
    // What GENERIC_ALL means for the object's kind.
    std::uint32_t full_access;
};

void PrintTo(ChannelObject const& object, std::ostream* os) {
    *os << object.name;
}

class Win32FrameChannelAccess : public testing::TestWithParam<ChannelObject> {};

TEST_P(Win32FrameChannelAccess, OnlyTheUserSystemLocalServiceAndAdministratorsAreAllowed) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();
    auto const user = win32_testing::process_user_sid();
    ASSERT_TRUE(user) << user.error();

    auto const rules = win32_testing::read_object_access_rules(((*transport).*GetParam().handle)());
    ASSERT_TRUE(rules) << "GetSecurityInfo failed with " << rules.error();
    EXPECT_TRUE(rules->dacl_present) << rules->sddl;
    EXPECT_TRUE(rules->dacl_protected) << rules->sddl;

    // Windows stores GENERIC_ALL mapped to the object's full rights; Wine 8 keeps GENERIC_ALL as given. Both
    // grant the same, so the entries are compared with generic rights mapped as Windows maps them.
    std::uint32_t const full = GetParam().full_access;
    std::vector<win32_testing::AccessEntry> entries = rules->entries;
    for (win32_testing::AccessEntry& entry : entries) {
        if ((entry.mask & win32_testing::generic_all) != 0) {
            entry.mask = (entry.mask & ~win32_testing::generic_all) | full;
        }
    }
    std::uint8_t const allowed = win32_testing::access_allowed_ace_type;
    std::vector<win32_testing::AccessEntry> const expected{
        {allowed, 0, full, *user},
        {allowed, 0, full, "S-1-5-18"},
        {allowed, 0, full, "S-1-5-19"},
        {allowed, 0, full, "S-1-5-32-544"},
    };
    EXPECT_EQ(entries, expected) << rules->sddl;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, Win32FrameChannelAccess,
    testing::Values(ChannelObject{"session_gate", &FrameTransport::gate, platform::file_map_all_access},
                    ChannelObject{"frame_mapping", &FrameTransport::mapping, platform::file_map_all_access},
                    ChannelObject{"frame_event", &FrameTransport::event, platform::event_all_access}),
    [](testing::TestParamInfo<ChannelObject> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv::win32_tests
