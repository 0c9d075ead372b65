// The simulated process token, the user's SID and security descriptors made from SDDL.
//
// The token holds one user, whose SID the scene sets as text. Descriptors and SID texts are blocks of the
// simulated local heap: LocalFree releases them, and each SimSecurity counts the blocks it handed out that
// are still live, so that a test can see that every one was released. A descriptor remembers the SDDL text
// it was made from; the kernel objects look it up (descriptor_sddl) when an object is created with it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/security.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

inline constexpr char16_t default_user_sid[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";

// The SDDL text (UTF-8, as it was given) of a live descriptor made by any SimSecurity of this process;
// nullopt for anything else, a released descriptor included.
std::optional<std::string> descriptor_sddl(void const* descriptor);

// The binary form of a SID text ("S-1-5-21-...", at most 15 sub-authorities), or nullopt when it is not one.
std::optional<std::vector<std::uint8_t>> sid_from_text(std::u16string_view text);

class SimSecurity final : public platform::Security {
  public:
    explicit SimSecurity(Faults& faults) : faults_(faults) {}
    // Releases the blocks still live, as the end of a process does.
    ~SimSecurity() override;
    SimSecurity(SimSecurity const&) = delete;
    SimSecurity& operator=(SimSecurity const&) = delete;

    // The text that ConvertSidToStringSidW gives for the token user's SID; any UTF-16, also text that is not
    // valid UTF-16 or not a SID (the token then holds a stand-in SID that converts back to this text).
    void set_user_sid(std::u16string text);
    std::u16string user_sid() const;

    // Blocks handed out by this instance (descriptors, SID texts) that LocalFree has not released yet.
    std::size_t local_allocations() const;
    // Token handles open.
    std::size_t open_tokens() const;

    // The pseudo handle (-1); it cannot fail.
    platform::Handle GetCurrentProcess() override;
    // Only the current process (its pseudo handle); the token handle has `desiredAccess`.
    std::int32_t OpenProcessToken(platform::Handle process, std::uint32_t desiredAccess,
                                  platform::Handle* token) override;
    // TokenUser only (ERROR_INVALID_PARAMETER for other classes); needs TOKEN_QUERY. The TokenUser record's
    // Sid points into the same buffer, right after the record.
    std::int32_t GetTokenInformation(platform::Handle token, std::uint32_t informationClass,
                                     void* information, std::uint32_t informationLength,
                                     std::uint32_t* returnLength) override;
    // ERROR_INVALID_SID for a pointer that does not hold a SID (revision 1, at most 15 sub-authorities).
    std::int32_t ConvertSidToStringSidW(void* sid, char16_t** stringSid) override;
    // Revision 1 only (ERROR_UNKNOWN_REVISION). Understands the sections "O:", "G:" and "D:" with the DACL
    // flags P, AI and AR and ACEs "(type;flags;rights;;;sid)": types A and D, flags from CI, OI, NP, IO and
    // ID, rights as GA, GR, GW, GX, RC, SD, WD, WO or a 0x number, and SIDs as text or one of SY, LS, NS,
    // BA, BU, AU, WD, CO, OW. A malformed ACE is ERROR_INVALID_ACL, a malformed owner or group SID
    // ERROR_INVALID_SID, anything else malformed (a SACL included) ERROR_INVALID_PARAMETER.
    std::int32_t ConvertStringSecurityDescriptorToSecurityDescriptorW(
        char16_t const* stringSecurityDescriptor, std::uint32_t revision, void** securityDescriptor,
        std::uint32_t* securityDescriptorSize) override;
    // Null on success (and for null); the block itself with ERROR_INVALID_HANDLE when it is not live.
    void* LocalFree(void* memory) override;
    // Token handles; the process pseudo handle closes as a no-op. Token handles never share a value with a
    // kernel object's handle. A fault planned for Call::CloseHandle applies here as there (the system has one
    // CloseHandle).
    std::int32_t CloseHandle(platform::Handle object) override;

  private:
    // The token user's SID in binary form.
    std::vector<std::uint8_t> user_sid_binary() const;  // with mutex_ held

    Faults& faults_;
    mutable std::mutex mutex_;
    std::u16string user_sid_ = default_user_sid;
    std::unordered_map<std::uintptr_t, std::uint32_t> tokens_;  // handle -> access
    std::uintptr_t next_token_ = 0x40000004;
};

}  // namespace norv::sim
