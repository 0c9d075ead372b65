// The active display topology as the system reports it, and the choice of the physical display to cover.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/errors.hpp"

namespace norv {

// One active display path.
struct ActiveDisplay {
    std::string id;      // monitor device path: the stable id users pass as --target
    std::string name;    // friendly monitor name, may be empty
    std::string device;  // GDI name of the source
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::uint32_t refresh_numerator = 0;
    std::uint32_t refresh_denominator = 0;
    bool is_primary = false;
    bool is_virtual = false;

    bool operator==(ActiveDisplay const&) const = default;
};

// Same byte length and equal bytes after mapping A-Z to a-z; no other folding.
bool ids_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The active paths in the order the system returns them. Up to five attempts, 20 ms apart.
std::expected<std::vector<ActiveDisplay>, DisplayError> read_active_displays();

// The records whose id equals `id` ignoring ASCII case, in list order.
std::vector<std::reference_wrapper<ActiveDisplay const>> find_displays_by_id(
    std::span<ActiveDisplay const> displays, std::string_view id);

// The one physical, uncloned display with the requested id.
std::expected<ActiveDisplay, MappingError> select_target_display(std::span<ActiveDisplay const> displays,
                                                                 std::string_view id);

// One step of an iteration over the virtual displays of a list: a copy of the next virtual record of `rest`,
// which is advanced past it; nullopt when none is left.
std::optional<ActiveDisplay> clone_next_virtual_display(std::span<ActiveDisplay const>& rest);

}  // namespace norv
