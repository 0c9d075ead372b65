// DPI awareness. SetProcessDpiAwarenessContext is looked up at run time: systems before Windows 10 1703 do
// not export it, and the program should still start there and report the failure as a value.
#include <windows.h>

#include "platform/dpi.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

static_assert(sizeof(DpiAwarenessContext) == sizeof(DPI_AWARENESS_CONTEXT));

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

SetProcessDpiAwarenessContextFn resolve_set_process_dpi_awareness_context() {
    HMODULE const user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    FARPROC const proc = ::GetProcAddress(user32, "SetProcessDpiAwarenessContext");
    // Through void(*)(), the one function pointer type that any other converts from without a warning.
    return reinterpret_cast<SetProcessDpiAwarenessContextFn>(reinterpret_cast<void (*)()>(proc));
}

class Win32Dpi final : public Dpi {
  public:
    std::int32_t SetProcessDpiAwarenessContext(DpiAwarenessContext value) override {
        static SetProcessDpiAwarenessContextFn const function = resolve_set_process_dpi_awareness_context();
        if (function == nullptr) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return 0;
        }
        return function(reinterpret_cast<DPI_AWARENESS_CONTEXT>(value));
    }
};

}  // namespace

Dpi& dpi_facility() {
    static Win32Dpi instance;
    return instance;
}

}  // namespace norv::platform::win32
