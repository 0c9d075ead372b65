#include "platform/sim/last_error.hpp"

namespace norv::sim {

namespace {
thread_local std::uint32_t thread_last_error = 0;
}

std::uint32_t last_error() {
    return thread_last_error;
}
void set_last_error(std::uint32_t code) {
    thread_last_error = code;
}

}  // namespace norv::sim
