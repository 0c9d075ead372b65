// Builds without the UI toolkit have no quick-access window.
#include "quick_access/ui_command.hpp"

namespace norv {

std::expected<void, Error> run_ui_command() {
    return std::unexpected(Error::text("this build of norv has no quick-access user interface"));
}

}  // namespace norv
