// The thread's last error, system message texts and error-information objects
// (GetLastError, SetLastError, FormatMessageW, LoadLibraryExW, FreeLibrary, GetErrorInfo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/types.hpp"

namespace norv::platform {

inline constexpr std::uint32_t format_message_allocate_buffer = 0x00000100;
inline constexpr std::uint32_t format_message_ignore_inserts = 0x00000200;
inline constexpr std::uint32_t format_message_from_hmodule = 0x00000800;
inline constexpr std::uint32_t format_message_from_system = 0x00001000;

inline constexpr std::uint32_t load_library_search_default_dirs = 0x00001000;

// What IRestrictedErrorInfo::GetErrorDetails gives back.
struct RestrictedErrorDetails {
    std::optional<std::u16string> description;
    Hresult error = 0;
    std::optional<std::u16string> restrictedDescription;
};

// A thread's error-information object (IErrorInfo, possibly also IRestrictedErrorInfo).
class ErrorInfo {
  public:
    virtual ~ErrorInfo() = default;
    // IErrorInfo::GetDescription; nullopt when the call fails.
    virtual std::optional<std::u16string> GetDescription() = 0;
    // True when the object offers IRestrictedErrorInfo.
    virtual bool HasRestrictedErrorInfo() = 0;
    // IRestrictedErrorInfo::GetErrorDetails; nullopt when the call fails or the interface is not offered.
    virtual std::optional<RestrictedErrorDetails> GetErrorDetails() = 0;
};

class SystemErrors {
  public:
    virtual ~SystemErrors() = default;
    virtual std::uint32_t GetLastError() = 0;
    virtual void SetLastError(std::uint32_t code) = 0;
    // FormatMessageW without inserts. The flags are passed as given; with FORMAT_MESSAGE_ALLOCATE_BUFFER the
    // backend owns the system buffer and copies it into `buffer`. Returns the number of UTF-16 units written,
    // 0 on failure (last error set).
    virtual std::uint32_t FormatMessageW(std::uint32_t flags, Module source, std::uint32_t messageId,
                                         std::uint32_t languageId, std::u16string& buffer) = 0;
    virtual Module LoadLibraryExW(char16_t const* fileName, Handle file, std::uint32_t flags) = 0;
    virtual std::int32_t FreeLibrary(Module module) = 0;
    // GetErrorInfo: takes the calling thread's error-information object; null when there is none.
    virtual std::shared_ptr<ErrorInfo> GetErrorInfo() = 0;
    // SetErrorInfo(0, null): releases the calling thread's error-information object, if any, so that an
    // object found after a later call is that call's. Only this clearing form is offered.
    virtual Hresult SetErrorInfo(std::uint32_t reserved, std::nullptr_t errorInfo) = 0;
};

}  // namespace norv::platform
