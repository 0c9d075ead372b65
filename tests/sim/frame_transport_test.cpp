/*
 * Exercises create_frame_transport on the simulated kernel and security layers. It builds a
 * security descriptor from the current user's SID, claims a 24-byte session-gate mapping whose
 * record carries a fresh random id, and creates the frame mapping and its ready event under names
 * that end in that id. While a gate exists, held in this process or in another, any further
 * creation is refused. Each failure path and close_frame_transport must leave no handle, view,
 * local allocation or token behind, and the gate name must be free again.
 */
#include "mapping/frame_transport.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/child_process.hpp"

namespace norv {
namespace {

using sim::Call;

constexpr char const* owned_elsewhere = "another NORV mapping session already owns the frame channel";

// Assembles a little-endian 32-bit word; bytes {3, 0, 0, 0} give 3.
std::uint32_t le32(std::uint8_t const* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

class FrameTransportTest : public testing::Test {
  protected:
    // Baseline taken before any transport exists, so expect_nothing_left catches a handle leaked
    // by any step.
    FrameTransportTest() : handles_before(scene.kernel.handle_count()) {}

    // The gate's 24 bytes, read through a handle of our own.
    std::vector<std::uint8_t> read_gate() {
        auto& kernel = scene.kernel;
        platform::Handle const gate = kernel.OpenFileMappingW(platform::file_map_read, 0, session_gate_name);
        EXPECT_NE(gate, nullptr);
        void* const view = kernel.MapViewOfFile(gate, platform::file_map_read, 0, 0, session_gate_size);
        EXPECT_NE(view, nullptr);
        std::vector<std::uint8_t> bytes(session_gate_size);
        std::memcpy(bytes.data(), view, bytes.size());
        kernel.UnmapViewOfFile(view);
        kernel.CloseHandle(gate);
        return bytes;
    }

    // Nothing of a transport is left: no handle, no view, no system allocation, and the gate is free.
    void expect_nothing_left() {
        EXPECT_EQ(scene.kernel.handle_count(), handles_before);
        EXPECT_EQ(scene.kernel.view_count(), 0u);
        EXPECT_EQ(scene.security.local_allocations(), 0u);
        EXPECT_EQ(scene.security.open_tokens(), 0u);
        // The gate no longer opens, and the last error says the name does not exist rather than
        // that access was refused.
        EXPECT_EQ(scene.kernel.OpenFileMappingW(platform::file_map_read, 0, session_gate_name), nullptr);
        EXPECT_EQ(scene.errors.GetLastError(), platform::error_code::file_not_found);
    }

    sim::InstalledScene scene;
    std::size_t handles_before;
};

TEST_F(FrameTransportTest, GateRecordAndChannelNamesShareTheSessionId) {
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport) << transport.error();

    std::vector<std::uint8_t> const gate = read_gate();
    // Word 0 is a fixed constant and word 4 holds 3; bytes 8 to 23 are the 16-byte session id.
    EXPECT_EQ(le32(gate.data()), 0x4E4F4733u);
    EXPECT_EQ(le32(gate.data() + 4), 3u);
    std::string const hex = hex_encode_lower(std::span(gate).subspan(8));
    // 16 bytes become 32 lowercase hex digits, and the same digits end both channel names.
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(transport->mapping_name(), u"Global\\NORVFrame-v3-" + platform::utf8_to_utf16(hex));
    EXPECT_EQ(transport->event_name(), u"Global\\NORVFrameReady-v3-" + platform::utf8_to_utf16(hex));

    // All three objects carry the owner-only rules for this user, and the descriptor was released.
    std::string const sddl =
        "D:P(A;;GA;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;;GA;;;SY)(A;;GA;;;LS)"
        "(A;;GA;;;BA)";
    EXPECT_EQ(scene.kernel.sddl_of(session_gate_name), sddl);
    EXPECT_EQ(scene.kernel.sddl_of(transport->mapping_name()), sddl);
    EXPECT_EQ(scene.kernel.sddl_of(transport->event_name()), sddl);
    // No local allocation is left once the three objects exist.
    EXPECT_EQ(scene.security.local_allocations(), 0u);

    // The frame mapping has its full size, zero-filled; the event is auto-reset and not signalled.
    platform::Handle const mapping =
        scene.kernel.OpenFileMappingW(platform::file_map_read, 0, transport->mapping_name().c_str());
    ASSERT_NE(mapping, nullptr);
    auto const* view = static_cast<std::uint8_t const*>(
        scene.kernel.MapViewOfFile(mapping, platform::file_map_read, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The whole frame_mapping_size is readable and starts at zero; a size of 0 in MapViewOfFile
    // maps the whole object.
    EXPECT_TRUE(std::all_of(view, view + frame_mapping_size, [](std::uint8_t b) { return b == 0; }));
    scene.kernel.UnmapViewOfFile(view);
    scene.kernel.CloseHandle(mapping);
    // A zero timeout returns wait_timeout, so the event starts unsignalled.
    EXPECT_EQ(scene.kernel.WaitForSingleObject(transport->event(), 0), platform::wait_timeout);

    FrameChannelNames const names = clone_frame_channel_names(*transport);
    EXPECT_EQ(names.mapping_name, transport->mapping_name());
    EXPECT_EQ(names.event_name, transport->event_name());

    transport->close_frame_transport();
    expect_nothing_left();
}

TEST_F(FrameTransportTest, EachSessionGetsAFreshId) {
    std::u16string first;
    {
        auto transport = create_frame_transport();
        ASSERT_TRUE(transport);
        // The first transport is destroyed at the end of this block; the second creation
        // succeeding shows that its destruction freed the gate.
        first = transport->mapping_name();
    }
    auto transport = create_frame_transport();
    ASSERT_TRUE(transport);
    EXPECT_NE(transport->mapping_name(), first);
}

TEST_F(FrameTransportTest, SecondTransportInTheSameProcessIsRefusedWhileTheFirstLives) {
    auto first = create_frame_transport();
    ASSERT_TRUE(first);
    auto second = create_frame_transport();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), owned_elsewhere);
    EXPECT_EQ(le32(read_gate().data()), 0x4E4F4733u);  // the first's gate is untouched

    first->close_frame_transport();
    // Once the first transport is closed, the gate name is free again.
    EXPECT_TRUE(create_frame_transport());
}

TEST_F(FrameTransportTest, GateHeldByAnotherProcessRefusesUntilItsHolderIsKilled) {
    // The helper holds a 24-byte mapping under the gate's name in the scene's namespace directory,
    // where this process's simulated kernel finds it.
    auto holder = test::ChildProcess::spawn({NORV_SIM_HELPER, "--namespace", scene.namespace_dir().string(),
                                             "hold-mapping", "Global\\NORVSession-v3", "24"});
    ASSERT_TRUE(holder) << holder.error();
    // Creation is tried only after the helper reports that it holds the mapping.
    ASSERT_TRUE(holder->wait_for_line("ready"));

    auto refused = create_frame_transport();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), owned_elsewhere);
    // A refused creation releases the descriptor too.
    EXPECT_EQ(scene.security.local_allocations(), 0u);

    holder->kill();
    // The killed helper reports -9, and with it gone the gate name can be taken.
    EXPECT_EQ(holder->wait(), -9);
    EXPECT_TRUE(create_frame_transport());
}

TEST_F(FrameTransportTest, EveryFailureClosesWhatWasCreatedAndReleasesTheDescriptor) {
    struct Case {
        char const* name;
        Call call;
        std::uint32_t code;
        std::string error;
    };
    std::vector<Case> const cases{
        {"token", Call::OpenProcessToken, 5, "OpenProcessToken: Access is denied. (0x80070005)"},
        {"token information", Call::GetTokenInformation, 87,
         "GetTokenInformation: The parameter is incorrect. (0x80070057)"},
        {"sid text", Call::ConvertSidToStringSidW, 8,
         "ConvertSidToStringSidW: Not enough memory resources are available to process this command. "
         "(0x80070008)"},
        {"descriptor", Call::ConvertStringSecurityDescriptorToSecurityDescriptorW, 87,
         "security descriptor: The parameter is incorrect. (0x80070057)"},
        {"gate", Call::CreateFileMappingW, 5, "create session gate: Access is denied. (0x80070005)"},
        {"random", Call::BCryptGenRandom, 0xC0000001, "BCryptGenRandom failed: 0xc0000001"},
        {"gate view", Call::MapViewOfFile, 8, "map session gate failed"},
        {"event", Call::CreateEventW, 5, "create frame event: Access is denied. (0x80070005)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // GetTokenInformation is made to fail on two calls and every other call on one; Win32
        // codes appear as HRESULTs, e.g. 5 as 0x80070005 and 87 as 0x80070057, while the BCrypt
        // status is printed as it is.
        scene.faults.fail(c.call, c.code, c.call == Call::GetTokenInformation ? 2 : 1);
        auto transport = create_frame_transport();
        ASSERT_FALSE(transport);
        EXPECT_EQ(transport.error(), c.error);
        // Cleared so that the next case starts with no fault left.
        scene.faults.clear(c.call);
        expect_nothing_left();
    }
}

TEST_F(FrameTransportTest, NameCollisionsCloseEverythingInReverseOrder) {
    std::u16string const hex = u"abababababababababababababababab";  // the scripted id: 16 bytes of 0xAB
    struct Case {
        char const* name;
        std::u16string squatted;
        bool is_event;
        std::string error;
    };
    // A name taken by an object of the same kind is a collision; one of another kind fails the creation.
    std::vector<Case> const cases{
        {"frame mapping", u"Global\\NORVFrame-v3-" + hex, false, "random frame mapping name collision"},
        {"frame event", u"Global\\NORVFrameReady-v3-" + hex, true, "random frame event name collision"},
        {"frame mapping name taken by an event", u"Global\\NORVFrame-v3-" + hex, true,
         "create frame mapping: The handle is invalid. (0x80070006)"},
        {"frame event name taken by a mapping", u"Global\\NORVFrameReady-v3-" + hex, false,
         "create frame event: The handle is invalid. (0x80070006)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The squatter holds the name that the scripted id will produce, either as an event or as
        // a 64-byte mapping.
        platform::Handle const squatter =
            c.is_event ? scene.kernel.CreateEventW(nullptr, 0, 0, c.squatted.c_str())
                       : scene.kernel.CreateFileMappingW(platform::invalid_handle_value, nullptr,
                                                         platform::page_readwrite, 0, 64, c.squatted.c_str());
        ASSERT_NE(squatter, nullptr);
        std::size_t const with_squatter = scene.kernel.handle_count();
        // Scripted bytes make the next id all 0xAB, so the colliding name is known before
        // create_frame_transport picks it.
        scene.random.script_bytes(std::vector<std::uint8_t>(16, 0xAB));
        auto collided = create_frame_transport();
        ASSERT_FALSE(collided);
        EXPECT_EQ(collided.error(), c.error);
        // Back to the count with only the squatter open: every handle the failed creation opened,
        // the gate's included, was closed.
        EXPECT_EQ(scene.kernel.handle_count(), with_squatter);
        scene.kernel.CloseHandle(squatter);
        expect_nothing_left();
    }
}

TEST_F(FrameTransportTest, SidThatIsNotUtf16IsReported) {
    scene.security.set_user_sid(std::u16string{u'S', u'-', char16_t(0xDC00)});
    auto transport = create_frame_transport();
    ASSERT_FALSE(transport);
    // A lone low surrogate in the SID text fails its UTF-16 to UTF-8 conversion, and that error is
    // returned with nothing left open.
    EXPECT_EQ(transport.error(), "user SID: invalid utf-16: lone surrogate found");
    expect_nothing_left();
}

}  // namespace
}  // namespace norv
