// The process token, SIDs and security descriptors.
#include <windows.h>

#include <sddl.h>

#include <cstddef>

#include "platform/security.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

// SidAndAttributes and TokenUser must match the system's layouts. A TOKEN_USER buffer that
// GetTokenInformation fills can then be read through the project's types.
static_assert(sizeof(SidAndAttributes) == sizeof(SID_AND_ATTRIBUTES));
static_assert(alignof(SidAndAttributes) == alignof(SID_AND_ATTRIBUTES));
static_assert(offsetof(SidAndAttributes, Sid) == offsetof(SID_AND_ATTRIBUTES, Sid));
static_assert(offsetof(SidAndAttributes, Attributes) == offsetof(SID_AND_ATTRIBUTES, Attributes));
static_assert(sizeof(TokenUser) == sizeof(TOKEN_USER));
static_assert(offsetof(TokenUser, User) == offsetof(TOKEN_USER, User));

static_assert(token_query == TOKEN_QUERY);
// The global qualifier reaches the system's TokenUser enumerator. Inside this namespace the name
// would otherwise mean the project's TokenUser struct.
static_assert(token_information_class_token_user == ::TokenUser);
static_assert(sddl_revision_1 == SDDL_REVISION_1);

class Win32Security final : public Security {
  public:
    // The result is a pseudo-handle for the current process, and it does not need closing.
    Handle GetCurrentProcess() override { return ::GetCurrentProcess(); }

    std::int32_t OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) override {
        return ::OpenProcessToken(process, desiredAccess, token);
    }

    std::int32_t GetTokenInformation(Handle token, std::uint32_t informationClass, void* information,
                                     std::uint32_t informationLength, std::uint32_t* returnLength) override {
        // The length is copied back whenever returnLength is non-null, even on failure. Example: a
        // first call with a zero-length buffer fails but reports the bytes a TOKEN_USER needs, so
        // the caller can allocate that much and call again.
        DWORD length = 0;
        BOOL const result =
            ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(informationClass), information,
                                  informationLength, &length);
        if (returnLength != nullptr) {
            *returnLength = length;
        }
        return result;
    }

    std::int32_t ConvertSidToStringSidW(void* sid, char16_t** stringSid) override {
        return ::ConvertSidToStringSidW(static_cast<PSID>(sid), reinterpret_cast<LPWSTR*>(stringSid));
    }

    std::int32_t ConvertStringSecurityDescriptorToSecurityDescriptorW(
        char16_t const* stringSecurityDescriptor, std::uint32_t revision, void** securityDescriptor,
        std::uint32_t* securityDescriptorSize) override {
        ULONG size = 0;
        BOOL const result = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            reinterpret_cast<LPCWSTR>(stringSecurityDescriptor), revision,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(securityDescriptor), &size);
        // Here the size is copied back only on success, unlike GetTokenInformation's length.
        if (result && securityDescriptorSize != nullptr) {
            *securityDescriptorSize = size;
        }
        return result;
    }

    // The string SID and the security descriptor that the two conversions return are allocated by
    // the system. They must be released here, and the result is null on success.
    void* LocalFree(void* memory) override { return ::LocalFree(memory); }

    std::int32_t CloseHandle(Handle object) override { return ::CloseHandle(object); }
};

}  // namespace

Security& security_facility() {
    static Win32Security instance;
    return instance;
}

}  // namespace norv::platform::win32
