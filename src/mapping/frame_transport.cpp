/*
 * Creates the frame channel's three kernel objects under an access list for the current user,
 * local system, local service and administrators. create_frame_transport first takes the
 * fixed-name session gate and fails if it already exists. It then writes a record with a random
 * 16-byte session id into the gate and creates the frame mapping and event named by that id in
 * hex. Each failing step closes what was made before it. FrameTransport owns the three handles
 * until close_frame_transport closes the event, the mapping and, last, the gate.
 */
#include "mapping/frame_transport.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

// Reads the thread's last error, so it must run before any other system call that could replace
// it. The callers below build this text before closing handles.
std::string failed(std::string_view what) {
    return std::string(what) + ": " + HresultError::from_last_error().display();
}

// Releases a system allocation with LocalFree when it goes out of scope.
class LocalMemory {
  public:
    LocalMemory() = default;
    ~LocalMemory() {
        if (memory_ != nullptr) {
            platform::security().LocalFree(memory_);
        }
    }
    LocalMemory(LocalMemory const&) = delete;
    LocalMemory& operator=(LocalMemory const&) = delete;

    // Hands the slot to a call that allocates into it; the destructor frees whatever it then
    // holds.
    void** out() { return &memory_; }
    void* get() const { return memory_; }

  private:
    void* memory_ = nullptr;
};

void close(platform::Handle handle) {
    platform::kernel_objects().CloseHandle(handle);
}

std::expected<std::string, std::string> current_user_sid() {
    auto& security = platform::security();
    platform::Handle token = nullptr;
    if (security.OpenProcessToken(security.GetCurrentProcess(), platform::token_query, &token) == 0) {
        return std::unexpected(failed("OpenProcessToken"));
    }
    std::uint32_t size = 0;
    // With no buffer, this call only reports the needed size, so its failure is expected and not
    // checked.
    security.GetTokenInformation(token, platform::token_information_class_token_user, nullptr, 0, &size);
    // Zero-filled and aligned for the pointers the record holds.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    // The buffer above rounds the reported size up to 8-byte words, e.g. 44 bytes becomes 6 words.
    bool const read = security.GetTokenInformation(token, platform::token_information_class_token_user,
                                                   buffer.data(), size, &size) != 0;
    // The error text is taken before CloseHandle, which could overwrite the last error.
    std::string const read_failure = read ? std::string() : failed("GetTokenInformation");
    security.CloseHandle(token);
    if (!read) {
        return std::unexpected(read_failure);
    }

    auto const* user = reinterpret_cast<platform::TokenUser const*>(buffer.data());
    char16_t* text = nullptr;
    if (security.ConvertSidToStringSidW(user->User.Sid, &text) == 0) {
        return std::unexpected(failed("ConvertSidToStringSidW"));
    }
    // Copied before LocalFree releases the system's allocation.
    std::u16string const sid(text);
    security.LocalFree(text);
    // Checked before conversion, so a SID with a lone surrogate is reported rather than converted.
    if (!platform::is_valid_utf16(sid)) {
        return std::unexpected(std::string("user SID: invalid utf-16: lone surrogate found"));
    }
    return platform::utf16_to_utf8(sid);
}

}  // namespace

std::string frame_channel_sddl(std::string_view user_sid) {
    // D:P is a protected access list that inherits nothing. GA grants generic all access to the
    // user's SID, SY (local system), LS (local service) and BA (built-in administrators).
    return "D:P(A;;GA;;;" + std::string(user_sid) + ")(A;;GA;;;SY)(A;;GA;;;LS)(A;;GA;;;BA)";
}

void FrameTransport::close_frame_transport() {
    // std::exchange clears each field before its handle is closed, so a second call, the
    // destructor or a moved-from object closes nothing again. The gate goes last, so the lock
    // outlives the channel objects.
    for (platform::Handle* handle : {&event_, &mapping_, &gate_}) {
        if (*handle != nullptr) {
            close(std::exchange(*handle, nullptr));
        }
    }
    names_ = {};
}

std::expected<platform::Handle, HresultError> create_frame_event(
    platform::SecurityAttributes const& attributes, char16_t const* name) {
    // The two zeros make the event auto-reset and not signalled. An existing event of the same
    // name is opened instead, which the caller detects from the last error.
    platform::Handle const event = platform::kernel_objects().CreateEventW(&attributes, 0, 0, name);
    if (event == nullptr || event == platform::invalid_handle_value) {
        return std::unexpected(HresultError::from_last_error());
    }
    return event;
}

std::string hex_encode_lower(std::span<std::uint8_t const> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t const b : bytes) {
        // High nibble first, e.g. 0x0A 0xF3 gives "0af3"; the 16 session bytes give 32 characters.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

FrameChannelNames clone_frame_channel_names(FrameTransport const& transport) {
    return FrameChannelNames{transport.mapping_name(), transport.event_name()};
}

std::expected<FrameTransport, std::string> create_frame_transport() {
    auto& kernel = platform::kernel_objects();
    auto& errors = platform::system_errors();

    auto sid = current_user_sid();
    if (!sid) {
        return std::unexpected(sid.error());
    }

    // Frees the descriptor on every return; the objects keep the security they were created with.
    LocalMemory descriptor;
    std::u16string const sddl = platform::utf8_to_utf16(frame_channel_sddl(*sid));
    if (platform::security().ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), platform::sddl_revision_1, descriptor.out(), nullptr) == 0) {
        return std::unexpected(failed("security descriptor"));
    }
    platform::SecurityAttributes const attributes{sizeof(platform::SecurityAttributes), descriptor.get(), 0};

    platform::Handle const gate =
        kernel.CreateFileMappingW(platform::invalid_handle_value, &attributes, platform::page_readwrite, 0,
                                  static_cast<std::uint32_t>(session_gate_size), session_gate_name);
    if (gate == nullptr) {
        return std::unexpected(failed("create session gate"));
    }
    // Creating an existing mapping still returns a handle and sets already_exists. Another session
    // holds the gate, so only this handle is closed.
    if (errors.GetLastError() == platform::error_code::already_exists) {
        close(gate);
        return std::unexpected(std::string("another NORV mapping session already owns the frame channel"));
    }

    std::array<std::uint8_t, session_id_size> session_id{};
    std::int32_t const status = platform::random().BCryptGenRandom(
        nullptr, session_id.data(), static_cast<std::uint32_t>(session_id.size()),
        platform::bcrypt_use_system_preferred_rng);
    if (status < 0) {
        close(gate);
        char text[48];
        std::snprintf(text, sizeof text, "BCryptGenRandom failed: 0x%08x", static_cast<unsigned>(status));
        return std::unexpected(std::string(text));
    }

    void* const view = kernel.MapViewOfFile(gate, platform::file_map_write, 0, 0, session_gate_size);
    if (view == nullptr) {
        close(gate);
        return std::unexpected(std::string("map session gate failed"));
    }
    // Layout: magic at bytes 0 to 3 and version at 4 to 7, both little-endian (version 3 is 03 00
    // 00 00), then the session id at 8 to 23.
    std::array<std::uint8_t, session_gate_size> record{};
    auto const put_u32 = [&](std::size_t offset, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put_u32(0, session_gate_magic);
    put_u32(4, session_gate_version);
    std::memcpy(record.data() + 8, session_id.data(), session_id.size());
    // Written in one copy, then unmapped. The gate handle keeps the object and its contents alive.
    std::memcpy(view, record.data(), record.size());
    kernel.UnmapViewOfFile(view);

    std::u16string const hex = platform::utf8_to_utf16(hex_encode_lower(session_id));
    // Each name is its prefix plus the 32-character hex id.
    FrameChannelNames names{std::u16string(frame_mapping_prefix) + hex,
                            std::u16string(frame_event_prefix) + hex};

    platform::Handle const mapping =
        kernel.CreateFileMappingW(platform::invalid_handle_value, &attributes, platform::page_readwrite, 0,
                                  static_cast<std::uint32_t>(frame_mapping_size), names.mapping_name.c_str());
    if (mapping == nullptr) {
        // Text first, because close(gate) could replace the last error.
        std::string const text = failed("create frame mapping");
        close(gate);
        return std::unexpected(text);
    }
    // An existing object under the random name is refused rather than shared.
    if (errors.GetLastError() == platform::error_code::already_exists) {
        close(mapping);
        close(gate);
        return std::unexpected(std::string("random frame mapping name collision"));
    }

    auto event = create_frame_event(attributes, names.event_name.c_str());
    if (!event) {
        close(mapping);
        close(gate);
        return std::unexpected("create frame event: " + event.error().display());
    }
    if (errors.GetLastError() == platform::error_code::already_exists) {
        close(*event);
        close(mapping);
        close(gate);
        return std::unexpected(std::string("random frame event name collision"));
    }
    // The three handles now belong to the FrameTransport, whose destructor closes them.
    return FrameTransport(std::move(names), gate, mapping, *event);
}

}  // namespace norv
