// The process token, the user's SID and security descriptors (GetCurrentProcess, OpenProcessToken,
// GetTokenInformation, ConvertSidToStringSidW, ConvertStringSecurityDescriptorToSecurityDescriptorW,
// LocalFree). Failures set the thread's last error as the system does.
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace norv::platform {

inline constexpr std::uint32_t token_query = 0x0008;
inline constexpr std::uint32_t token_information_class_token_user = 1;
inline constexpr std::uint32_t sddl_revision_1 = 1;

// SID_AND_ATTRIBUTES, the start of TOKEN_USER.
struct SidAndAttributes {
    void* Sid;
    std::uint32_t Attributes;
};

struct TokenUser {
    SidAndAttributes User;
};

class Security {
  public:
    virtual ~Security() = default;
    // The pseudo handle of the calling process.
    virtual Handle GetCurrentProcess() = 0;
    virtual std::int32_t OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) = 0;
    // With a buffer too small (or none) it fails with ERROR_INSUFFICIENT_BUFFER and writes the size needed.
    virtual std::int32_t GetTokenInformation(Handle token, std::uint32_t informationClass, void* information,
                                             std::uint32_t informationLength,
                                             std::uint32_t* returnLength) = 0;
    // The text is the system's, released with LocalFree.
    virtual std::int32_t ConvertSidToStringSidW(void* sid, char16_t** stringSid) = 0;
    // The descriptor is the system's, released with LocalFree.
    virtual std::int32_t ConvertStringSecurityDescriptorToSecurityDescriptorW(
        char16_t const* stringSecurityDescriptor, std::uint32_t revision, void** securityDescriptor,
        std::uint32_t* securityDescriptorSize) = 0;
    // Null on success.
    virtual void* LocalFree(void* memory) = 0;
    // CloseHandle of a token handle.
    virtual std::int32_t CloseHandle(Handle object) = 0;
};

}  // namespace norv::platform
