// Scalar and handle types shared by every platform facility. They mirror the Win32 ABI (LLP64) so that the
// Win32 backend can pass values straight through, but they are our own declarations: engine code never sees
// <windows.h>.
#pragma once

#include <cstdint>

namespace norv::platform {

using Handle = void*;
using Module = void*;
using Hwnd = void*;
using Hresult = std::int32_t;

// INVALID_HANDLE_VALUE: the all-ones pointer.
inline Handle const invalid_handle_value = reinterpret_cast<Handle>(~std::uintptr_t{0});

struct Luid {
    std::uint32_t LowPart;
    std::int32_t HighPart;
};

inline bool operator==(Luid a, Luid b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// Win32 error codes that the engine or the backends name.
namespace error_code {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t invalid_window_handle = 1400;
inline constexpr std::uint32_t invalid_index = 1413;
inline constexpr std::uint32_t timeout = 1460;
}  // namespace error_code

}  // namespace norv::platform
