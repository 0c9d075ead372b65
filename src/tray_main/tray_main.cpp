#include "tray_main/tray_main.hpp"

#include "platform/platform.hpp"
#include "quick_access/ui/quick_access_run.hpp"

namespace norv {

std::expected<void, Error> tray_main() {
    if (platform::dpi().SetProcessDpiAwarenessContext(platform::dpi_awareness_context_per_monitor_aware_v2) ==
        0) {
        return std::unexpected(Error(HresultError::from_last_error()));
    }
    return run_quick_access_hidden();
}

std::expected<void, Error> run_quick_access_hidden() {
    return quick_access::run_quick_access(false);
}

int finish_tray(std::expected<void, Error> const& result) {
    if (result) {
        return 0;
    }
    // Seen only where whoever started the program redirected standard error; a failed write is ignored.
    platform::console().WriteStd(platform::StdStream::error, "Error: " + result.error().debug() + "\n");
    return 1;
}

}  // namespace norv
