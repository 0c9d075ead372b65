/*
 * Reads security and memory facts directly from the system so tests can compare against them.
 * read_object_access_rules fetches an object's security descriptor, takes its control flags and
 * its SDDL text, then walks the DACL entry by entry. process_user_sid queries the token's user,
 * and the other two wrap VirtualQuery and GetSystemInfo. System allocations are held in
 * LocalPointer values, so every early error return still frees them, and errors come back as Win32
 * codes.
 */
#include "platform/win32/testing/object_security.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/text.hpp"

namespace norv::platform::win32::testing {

namespace {

// These tie the header's plain constants to the SDK values, so the header can stay free of
// windows.h.
static_assert(access_allowed_ace_type == ACCESS_ALLOWED_ACE_TYPE);
static_assert(generic_all == GENERIC_ALL);

// Releases a system allocation with LocalFree.
template <typename T>
class LocalPointer {
  public:
    LocalPointer() = default;
    ~LocalPointer() {
        if (value_ != nullptr) {
            ::LocalFree(value_);
        }
    }
    LocalPointer(LocalPointer const&) = delete;
    LocalPointer& operator=(LocalPointer const&) = delete;

    // Hands the slot to a system call that allocates into it; the value is freed on scope exit,
    // early returns included.
    T* out() { return &value_; }
    T get() const { return value_; }

  private:
    T value_ = nullptr;
};

std::expected<std::string, std::uint32_t> sid_text(PSID sid) {
    LocalPointer<LPWSTR> text;
    if (!::ConvertSidToStringSidW(sid, text.out())) {
        return std::unexpected(::GetLastError());
    }
    return utf16_to_utf8(reinterpret_cast<char16_t const*>(text.get()));
}

}  // namespace

std::expected<ObjectAccessRules, std::uint32_t> read_object_access_rules(Handle handle) {
    PACL dacl = nullptr;
    LocalPointer<PSECURITY_DESCRIPTOR> descriptor;
    // dacl points into the descriptor, so descriptor must stay alive until the walk below ends,
    // which its scope ensures.
    DWORD const status = ::GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, descriptor.out());
    if (status != ERROR_SUCCESS) {
        return std::unexpected(status);
    }

    ObjectAccessRules rules;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) {
        return std::unexpected(::GetLastError());
    }
    // A DACL flagged present but null is reported as absent, the same as no DACL at all.
    rules.dacl_present = (control & SE_DACL_PRESENT) != 0 && dacl != nullptr;
    rules.dacl_protected = (control & SE_DACL_PROTECTED) != 0;

    // The SDDL is taken before the null-DACL return, so messages have it in that case too.
    LocalPointer<LPWSTR> sddl;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, sddl.out(), nullptr)) {
        return std::unexpected(::GetLastError());
    }
    rules.sddl = utf16_to_utf8(reinterpret_cast<char16_t const*>(sddl.get()));

    if (dacl == nullptr) {
        return rules;
    }
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        return std::unexpected(::GetLastError());
    }
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) {
            return std::unexpected(::GetLastError());
        }
        auto const* header = static_cast<ACE_HEADER const*>(ace);
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        // Allowed, denied, audit and alarm entries share this layout; other kinds are reported without
        // mask and SID.
        if (header->AceType <= SYSTEM_ALARM_ACE_TYPE) {
            // SidStart is the first field of the SID stored in the entry, so its address is the
            // SID itself.
            auto* known = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = known->Mask;
            auto sid = sid_text(&known->SidStart);
            if (!sid) {
                return std::unexpected(sid.error());
            }
            entry.sid = std::move(*sid);
        }
        rules.entries.push_back(std::move(entry));
    }
    return rules;
}

std::expected<std::string, std::uint32_t> process_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::unexpected(::GetLastError());
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The first call only reports the size needed. Rounding up to whole 64-bit words keeps
    // TOKEN_USER aligned: 44 bytes become (44 + 7) / 8 = 6 words.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    BOOL const read = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Read before CloseHandle, which could overwrite it.
    DWORD const error = ::GetLastError();
    ::CloseHandle(token);
    if (!read) {
        return std::unexpected(error);
    }
    return sid_text(reinterpret_cast<TOKEN_USER const*>(buffer.data())->User.Sid);
}

std::size_t mapped_region_size(void const* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(address, &info, sizeof info) != sizeof info) {
        return 0;
    }
    // A pointer inside a region rather than at its start gives 0, not the rest of the region.
    if (info.BaseAddress != address) {
        return 0;
    }
    return info.RegionSize;
}

std::size_t page_size() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace norv::platform::win32::testing
