// `norv ui`: the quick-access run with its window shown at start.
#include "quick_access/ui_command.hpp"

#include "quick_access/ui/quick_access_run.hpp"

namespace norv {

std::expected<void, Error> run_ui_command() {
    return quick_access::run_quick_access(true);
}

}  // namespace norv
