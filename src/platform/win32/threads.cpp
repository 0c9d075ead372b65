// Threads. SetThreadDescription is looked up at run time: Windows 10 1607 exports it from KernelBase only,
// later versions from kernel32 too, and older systems not at all; the program must still start there, and
// describing a thread then fails as an ordinary value.
#include <windows.h>

#include "platform/threads.hpp"
#include "platform/win32/facilities.hpp"
#include "platform/win32/kernel_functions.hpp"

namespace norv::platform::win32 {

namespace {

static_assert(sizeof(Handle) == sizeof(HANDLE));

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

class Win32Threads final : public Threads {
  public:
    Handle GetCurrentThread() override { return ::GetCurrentThread(); }

    Hresult SetThreadDescription(Handle thread, char16_t const* threadDescription) override {
        static auto const function =
            reinterpret_cast<SetThreadDescriptionFn>(find_kernel_function("SetThreadDescription"));
        if (function == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        return function(thread, reinterpret_cast<PCWSTR>(threadDescription));
    }
};

}  // namespace

KernelFunction find_kernel_function(char const* name) {
    for (wchar_t const* module_name : {L"kernel32.dll", L"kernelbase.dll"}) {
        HMODULE const module = ::GetModuleHandleW(module_name);
        if (module == nullptr) {
            continue;
        }
        if (FARPROC const proc = ::GetProcAddress(module, name); proc != nullptr) {
            // void(*)() is the one function pointer type that converts to and from any other without a
            // warning.
            return reinterpret_cast<KernelFunction>(proc);
        }
    }
    return nullptr;
}

Threads& threads_facility() {
    static Win32Threads instance;
    return instance;
}

}  // namespace norv::platform::win32
