// The simulated thread's last-error code, shared by every simulated facility.
#pragma once

#include <cstdint>

namespace norv::sim {

std::uint32_t last_error();
void set_last_error(std::uint32_t code);

}  // namespace norv::sim
