/*
 * Reads the calling thread's description through GetThreadDescription, looked up by name once and
 * cached in a function-local static, so a system without that export yields
 * hresult_proc_not_found.
 */
#include "platform/win32/testing/threads.hpp"

#include <windows.h>

#include "platform/win32/kernel_functions.hpp"

namespace norv::platform::win32::testing {

namespace {

// Ties the header's literal to the value windows.h computes.
static_assert(hresult_proc_not_found == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

}  // namespace

std::expected<std::u16string, Hresult> current_thread_description() {
    static auto const function =
        reinterpret_cast<GetThreadDescriptionFn>(find_kernel_function("GetThreadDescription"));
    if (function == nullptr) {
        return std::unexpected(hresult_proc_not_found);
    }
    PWSTR text = nullptr;
    // GetCurrentThread gives a pseudo-handle that needs no closing.
    HRESULT const result = function(::GetCurrentThread(), &text);
    if (FAILED(result)) {
        return std::unexpected(result);
    }
    std::u16string description;
    // The text comes from the system's local heap, so it is freed with LocalFree after copying; a
    // null text gives an empty description.
    if (text != nullptr) {
        description = reinterpret_cast<char16_t const*>(text);
        ::LocalFree(text);
    }
    return description;
}

}  // namespace norv::platform::win32::testing
