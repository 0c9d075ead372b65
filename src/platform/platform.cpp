#include "platform/platform.hpp"

namespace norv::platform {

namespace {
Backend current_backend;
}

Backend install(Backend const& backend) {
    Backend previous = current_backend;
    current_backend = backend;
    return previous;
}

Backend const& installed() {
    return current_backend;
}

}  // namespace norv::platform
