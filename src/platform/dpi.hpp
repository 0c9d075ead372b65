// DPI awareness (SetProcessDpiAwarenessContext).
#pragma once

#include <cstdint>

namespace norv::platform {

using DpiAwarenessContext = std::intptr_t;
inline constexpr DpiAwarenessContext dpi_awareness_context_per_monitor_aware_v2 = -4;

class Dpi {
  public:
    virtual ~Dpi() = default;
    // Nonzero on success; zero with the last error set.
    virtual std::int32_t SetProcessDpiAwarenessContext(DpiAwarenessContext value) = 0;
};

}  // namespace norv::platform
