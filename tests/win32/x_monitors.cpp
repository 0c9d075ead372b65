/*
 * Parses the comma-joined "WxH+X+Y" list of NORV_WINE_MONITORS into XMonitor values and prints one
 * in that same form in test messages.
 */
#include "x_monitors.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace norv::win32_tests {

void PrintTo(XMonitor const& monitor, std::ostream* out) {
    *out << monitor.width << 'x' << monitor.height << '+' << monitor.x << '+' << monitor.y;
}

std::vector<XMonitor> parse_x_monitors(std::string_view text) {
    std::vector<XMonitor> monitors;
    while (!text.empty()) {
        std::size_t const comma = std::min(text.find(','), text.size());
        std::string const item(text.substr(0, comma));
        XMonitor m;
        char end = '\0';
        // The trailing %c must match nothing, so "800x600+0+0z" converts five fields and is
        // dropped; empty items are dropped too.
        if (std::sscanf(item.c_str(), "%ux%u+%d+%d%c", &m.width, &m.height, &m.x, &m.y, &end) == 4) {
            monitors.push_back(m);
        }
        // Without the min, the last item, where no comma follows, would remove one character past
        // the end.
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return monitors;
}

std::vector<XMonitor> x_monitors() {
    char const* const text = std::getenv("NORV_WINE_MONITORS");
    return text == nullptr ? std::vector<XMonitor>{} : parse_x_monitors(text);
}

}  // namespace norv::win32_tests
