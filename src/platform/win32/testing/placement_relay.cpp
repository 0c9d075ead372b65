/*
 * Relays a window's placement across processes over WM_COPYDATA. The sending side packs either a
 * WINDOWPLACEMENT or the name of a fresh file mapping into a COPYDATASTRUCT, tagged set or get,
 * and waits for the answer. answer_relayed_placement, called from the helper window's procedure,
 * checks the tag and size, acts on its own window and encodes the outcome as the message result.
 * For a get, the helper writes the placement into the mapping, which the sender created before
 * sending and reads once the answer reports success.
 */
#include "platform/win32/testing/placement_relay.hpp"

#include <windows.h>

#include <cstring>
#include <string>

namespace norv::platform::win32::testing {

namespace {

static_assert(sizeof(WindowPlacement) == sizeof(WINDOWPLACEMENT));

// COPYDATASTRUCT.dwData of a relayed placement ("NORV" "WP"): a WINDOWPLACEMENT to set, or the UTF-16 name
// of the mapping to read the placement into.
constexpr ULONG_PTR set_tag = 0x4E4F525657500001;
constexpr ULONG_PTR get_tag = 0x4E4F525657500002;
// The answers: success, or failure with the error added to failure_base.
constexpr LRESULT answer_success = 1;
// An unhandled WM_COPYDATA returns 0 and success is 1, so errors start at 2: ERROR_ACCESS_DENIED
// (5) travels as 7, and error 0 as 2.
constexpr LRESULT failure_base = 2;

// Sends the request and gives SetWindowPlacement's result, with the last error as described.
std::int32_t send_request(Hwnd window, ULONG_PTR tag, void const* data, DWORD size) {
    COPYDATASTRUCT request{};
    request.dwData = tag;
    request.cbData = size;
    request.lpData = const_cast<void*>(data);
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(static_cast<HWND>(window), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&request),
                              SMTO_ABORTIFHUNG, 5000, &answer) == 0) {
        // A timeout or a failed send leaves SendMessageTimeoutW's own last error in place.
        return 0;
    }
    auto const result = static_cast<LRESULT>(answer);
    if (result == answer_success) {
        return 1;
    }
    ::SetLastError(result >= failure_base ? static_cast<DWORD>(result - failure_base) : ERROR_NOT_SUPPORTED);
    return 0;
}

LRESULT failure() {
    return failure_base + static_cast<LRESULT>(::GetLastError());
}

}  // namespace

std::int32_t relay_window_placement(Hwnd window, WindowPlacement const* placement) {
    if (placement == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The static_assert above lets the wrapper be sent byte for byte as a WINDOWPLACEMENT.
    return send_request(window, set_tag, placement, sizeof(WINDOWPLACEMENT));
}

std::int32_t relay_get_window_placement(Hwnd window, WindowPlacement* placement) {
    if (placement == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The process ID and an interlocked counter keep each mapping name unique across processes and
    // across calls, even from several threads.
    static LONG counter = 0;
    std::wstring const name = L"Local\\norv-win32-test-placement-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::InterlockedIncrement(&counter));
    // The mapping is created before sending so the helper can open it by name, and it stays open
    // until the helper's write has been read.
    HANDLE const mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                sizeof(WINDOWPLACEMENT), name.c_str());
    if (mapping == nullptr) {
        return 0;
    }
    std::int32_t result =
        send_request(window, get_tag, name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    if (result != 0) {
        void const* const view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(WINDOWPLACEMENT));
        if (view == nullptr) {
            result = 0;
        } else {
            std::memcpy(placement, view, sizeof(WINDOWPLACEMENT));
            ::UnmapViewOfFile(view);
        }
    }
    // The error is saved across CloseHandle so the caller sees the relay's failure.
    DWORD const error = ::GetLastError();
    ::CloseHandle(mapping);
    ::SetLastError(error);
    return result;
}

std::optional<Lresult> answer_relayed_placement(Hwnd window, std::uint32_t message, Lparam lParam) {
    if (message != WM_COPYDATA) {
        return std::nullopt;
    }
    auto const* const data = reinterpret_cast<COPYDATASTRUCT const*>(lParam);
    if (data == nullptr) {
        return std::nullopt;
    }
    auto* const hwnd = static_cast<HWND>(window);
    if (data->dwData == set_tag && data->cbData == sizeof(WINDOWPLACEMENT)) {
        WINDOWPLACEMENT placement{};
        // Copied out of the message data, whose size was just checked to match.
        std::memcpy(&placement, data->lpData, sizeof placement);
        return ::SetWindowPlacement(hwnd, &placement) ? answer_success : failure();
    }
    // An even byte count of at least one character lets the terminating null be dropped: 6 bytes
    // for "ab" give 6 / 2 - 1 = 2 characters.
    if (data->dwData == get_tag && data->cbData >= sizeof(wchar_t) && data->cbData % sizeof(wchar_t) == 0) {
        std::wstring const name(static_cast<wchar_t const*>(data->lpData),
                                data->cbData / sizeof(wchar_t) - 1);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (!::GetWindowPlacement(hwnd, &placement)) {
            return failure();
        }
        HANDLE const mapping = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
        if (mapping == nullptr) {
            return failure();
        }
        void* const view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof placement);
        // The answer is fixed before unmapping, so a failed map reports its own error.
        LRESULT const answer = view == nullptr ? failure() : answer_success;
        if (view != nullptr) {
            std::memcpy(view, &placement, sizeof placement);
            ::UnmapViewOfFile(view);
        }
        ::CloseHandle(mapping);
        return answer;
    }
    return std::nullopt;
}

}  // namespace norv::platform::win32::testing
