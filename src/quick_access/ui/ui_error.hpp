// The error of the UI toolkit: a component that cannot be built or a platform that is not there.
#pragma once

#include <string>

#include "mapping/errors.hpp"

namespace norv::quick_access {

struct UiError {
    std::string message;

    std::string display() const { return message; }
    std::string debug() const { return "UiError(" + quote_debug(message) + ")"; }
};

}  // namespace norv::quick_access
