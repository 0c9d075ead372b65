// Test aids that read back what the system keeps about kernel objects: the access rules (DACL) of an object,
// the user of the process token and the extent of a mapped view. They ask the system directly, not through
// the backend, so that tests can check the backend's and the engine's results against them. Built into the
// library that only the Windows-target tests link.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace norv::platform::win32::testing {

inline constexpr std::uint8_t access_allowed_ace_type = 0;
inline constexpr std::uint32_t generic_all = 0x10000000;

// One access control entry.
struct AccessEntry {
    std::uint8_t type = 0;   // AceType
    std::uint8_t flags = 0;  // AceFlags (inheritance)
    std::uint32_t mask = 0;  // the access mask as stored
    std::string sid;         // string form, e.g. "S-1-5-18"

    auto operator<=>(AccessEntry const&) const = default;
};

struct ObjectAccessRules {
    bool dacl_present = false;
    // SE_DACL_PROTECTED: entries of a parent are not inherited.
    bool dacl_protected = false;
    std::vector<AccessEntry> entries;  // in the order of the list
    std::string sddl;                  // the DACL as the system writes it in SDDL, for messages
};

// The DACL of the kernel object behind `handle`, which needs READ_CONTROL (GetSecurityInfo). On failure the
// Win32 error code.
std::expected<ObjectAccessRules, std::uint32_t> read_object_access_rules(Handle handle);

// The SID of the process token's user, in string form.
std::expected<std::string, std::uint32_t> process_user_sid();

// The size of the run of pages that starts at `address` and shares its state and protection (VirtualQuery):
// for a view's base address, the view's size rounded up to whole pages. 0 on failure.
std::size_t mapped_region_size(void const* address);

// The system's page size.
std::size_t page_size();

}  // namespace norv::platform::win32::testing
