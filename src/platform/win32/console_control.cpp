// Console control events. The system's handler routine is WINAPI with a DWORD argument; one routine of this
// backend is registered with the system while any handler is added, and it calls the added handlers in the
// system's order.
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/console_control.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

static_assert(ctrl_event::c == CTRL_C_EVENT);
static_assert(ctrl_event::break_key == CTRL_BREAK_EVENT);
static_assert(ctrl_event::close == CTRL_CLOSE_EVENT);
static_assert(ctrl_event::logoff == CTRL_LOGOFF_EVENT);
static_assert(ctrl_event::shutdown == CTRL_SHUTDOWN_EVENT);

class Win32ConsoleControl final : public ConsoleControl {
  public:
    std::int32_t SetConsoleCtrlHandler(ConsoleCtrlHandler handler, std::int32_t add) override {
        if (handler == nullptr) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::lock_guard const guard(mutex_);
        if (add != 0) {
            if (handlers_.empty() && ::SetConsoleCtrlHandler(&dispatch, TRUE) == 0) {
                return FALSE;
            }
            handlers_.push_back(handler);
            return TRUE;
        }
        for (auto it = handlers_.end(); it != handlers_.begin();) {
            if (*--it == handler) {
                handlers_.erase(it);
                if (handlers_.empty()) {
                    ::SetConsoleCtrlHandler(&dispatch, FALSE);
                }
                return TRUE;
            }
        }
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

  private:
    static BOOL WINAPI dispatch(DWORD ctrl_type);

    std::mutex mutex_;
    std::vector<ConsoleCtrlHandler> handlers_;
};

Win32ConsoleControl& instance() {
    // Never destroyed: the system's control thread may call in while the process ends.
    static auto* const control = new Win32ConsoleControl;
    return *control;
}

BOOL WINAPI Win32ConsoleControl::dispatch(DWORD ctrl_type) {
    std::vector<ConsoleCtrlHandler> handlers;
    {
        std::lock_guard const guard(instance().mutex_);
        handlers = instance().handlers_;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)(ctrl_type) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

ConsoleControl& console_control_facility() {
    return instance();
}

}  // namespace norv::platform::win32
