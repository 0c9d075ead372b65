// The monitors of the Wine test session's X server, as scripts/with-wine-display.sh passes them in
// NORV_WINE_MONITORS: "WxH+X+Y" joined by commas, the primary first.
#pragma once

#include <compare>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace norv::win32_tests {

struct XMonitor {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    auto operator<=>(XMonitor const&) const = default;

    platform::Rect rect() const {
        return {x, y, x + static_cast<std::int32_t>(width), y + static_cast<std::int32_t>(height)};
    }
};

void PrintTo(XMonitor const& monitor, std::ostream* out);

// The monitors that `text` lists; items that are not "WxH+X+Y" are left out.
std::vector<XMonitor> parse_x_monitors(std::string_view text);
// The monitors of NORV_WINE_MONITORS (none when it is unset).
std::vector<XMonitor> x_monitors();

}  // namespace norv::win32_tests
