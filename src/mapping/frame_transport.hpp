// The frame channel with the NORV display driver and the session gate: three named objects that a mapping
// session creates before the virtual display exists. The gate's fixed name makes it the system-wide lock that
// allows one mapping session at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "mapping/errors.hpp"
#include "platform/kernel_objects.hpp"

namespace norv {

inline constexpr char16_t session_gate_name[] = u"Global\\NORVSession-v3";
inline constexpr std::u16string_view frame_mapping_prefix = u"Global\\NORVFrame-v3-";
inline constexpr std::u16string_view frame_event_prefix = u"Global\\NORVFrameReady-v3-";

inline constexpr std::uint32_t session_gate_magic = 0x4E4F4733;
inline constexpr std::uint32_t session_gate_version = 3;
inline constexpr std::size_t session_gate_size = 24;
inline constexpr std::size_t session_id_size = 16;

inline constexpr std::uint32_t frame_magic = 0x4E4F5256;
inline constexpr std::uint32_t frame_width = 3840;
inline constexpr std::uint32_t frame_height = 2160;
inline constexpr std::uint32_t frame_stride = frame_width * 4;
inline constexpr std::size_t frame_header_size = 24;
inline constexpr std::size_t frame_buffer_size = std::size_t{frame_stride} * frame_height;    // 33,177,600
inline constexpr std::size_t frame_mapping_size = frame_header_size + 2 * frame_buffer_size;  // 66,355,224
inline constexpr std::uint32_t no_frame_buffer = 0xFFFFFFFF;

// Word offsets of the frame header.
namespace frame_header {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t width = 1;
inline constexpr std::size_t height = 2;
inline constexpr std::size_t stride = 3;
inline constexpr std::size_t latest_index = 4;
inline constexpr std::size_t reader_index = 5;
}  // namespace frame_header

// The owner-only access rules of the three objects; {sid} is the user's SID.
std::string frame_channel_sddl(std::string_view user_sid);

// The names the draw loop opens the channel by (UTF-16; c_str() gives the terminating NUL).
struct FrameChannelNames {
    std::u16string mapping_name;
    std::u16string event_name;
};

class FrameTransport {
  public:
    FrameTransport(FrameChannelNames names, platform::Handle gate, platform::Handle mapping,
                   platform::Handle event)
        : names_(std::move(names)), gate_(gate), mapping_(mapping), event_(event) {}
    ~FrameTransport() { close_frame_transport(); }
    FrameTransport(FrameTransport&& other) noexcept
        : names_(std::move(other.names_)),
          gate_(std::exchange(other.gate_, nullptr)),
          mapping_(std::exchange(other.mapping_, nullptr)),
          event_(std::exchange(other.event_, nullptr)) {}
    FrameTransport& operator=(FrameTransport&&) = delete;
    FrameTransport(FrameTransport const&) = delete;
    FrameTransport& operator=(FrameTransport const&) = delete;

    std::u16string const& mapping_name() const { return names_.mapping_name; }
    std::u16string const& event_name() const { return names_.event_name; }
    platform::Handle gate() const { return gate_; }
    platform::Handle mapping() const { return mapping_; }
    platform::Handle event() const { return event_; }

    // Closes the event, the frame mapping, then the gate (once; the destructor calls it).
    void close_frame_transport();

  private:
    FrameChannelNames names_;
    platform::Handle gate_;
    platform::Handle mapping_;
    platform::Handle event_;
};

std::expected<FrameTransport, std::string> create_frame_transport();

// An auto-reset event, initially not signalled.
std::expected<platform::Handle, HresultError> create_frame_event(
    platform::SecurityAttributes const& attributes, char16_t const* name);

std::string hex_encode_lower(std::span<std::uint8_t const> bytes);

FrameChannelNames clone_frame_channel_names(FrameTransport const& transport);

}  // namespace norv
