// The thread's last error, system message texts and error-information objects.
#include <windows.h>

#include <oleauto.h>

#include "platform/system_errors.hpp"
#include "platform/win32/facilities.hpp"
#include "platform/win32/restricted_error_info.hpp"

namespace norv::platform::win32 {

namespace {

// The FormatMessage and library-loading flags must equal the system's, because FormatMessageW
// tests the allocate flag with the system's name and passes the rest through.
static_assert(format_message_allocate_buffer == FORMAT_MESSAGE_ALLOCATE_BUFFER);
static_assert(format_message_ignore_inserts == FORMAT_MESSAGE_IGNORE_INSERTS);
static_assert(format_message_from_hmodule == FORMAT_MESSAGE_FROM_HMODULE);
static_assert(format_message_from_system == FORMAT_MESSAGE_FROM_SYSTEM);
static_assert(load_library_search_default_dirs == LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
static_assert(sizeof(Hresult) == sizeof(HRESULT));

// Owns a BSTR that a call returned.
class OwnedBstr {
  public:
    // Starts null, so destroying one that no call ever filled frees a null BSTR, which
    // SysFreeString accepts.
    OwnedBstr() = default;
    ~OwnedBstr() { ::SysFreeString(value_); }
    OwnedBstr(OwnedBstr const&) = delete;
    OwnedBstr& operator=(OwnedBstr const&) = delete;

    // Hands the slot to a call to fill. Any value already held would be overwritten without being
    // freed, so each OwnedBstr is filled at most once.
    BSTR* out() { return &value_; }
    bool empty() const { return value_ == nullptr; }
    // A null BSTR is the empty string.
    std::u16string text() const {
        if (value_ == nullptr) {
            return {};
        }
        // The length comes from the BSTR's stored length, not from a scan for a terminator, so
        // embedded null characters are kept.
        return std::u16string(reinterpret_cast<char16_t const*>(value_), ::SysStringLen(value_));
    }

  private:
    BSTR value_ = nullptr;
};

class ComErrorInfo final : public ErrorInfo {
  public:
    // Takes over one reference on each interface. info must not be null, while restricted may be
    // null when the error has no restricted details.
    ComErrorInfo(IErrorInfo* info, RestrictedErrorInfo* restricted) : info_(info), restricted_(restricted) {}
    ~ComErrorInfo() override {
        if (restricted_ != nullptr) {
            restricted_->Release();
        }
        info_->Release();
    }
    ComErrorInfo(ComErrorInfo const&) = delete;
    ComErrorInfo& operator=(ComErrorInfo const&) = delete;

    std::optional<std::u16string> GetDescription() override {
        OwnedBstr description;
        if (FAILED(info_->GetDescription(description.out()))) {
            return std::nullopt;
        }
        return description.text();
    }

    bool HasRestrictedErrorInfo() override { return restricted_ != nullptr; }

    // Returns nullopt when there is no restricted interface or its call fails. Otherwise a null
    // description or restricted description leaves that optional field unset, while the error code
    // is always filled.
    std::optional<RestrictedErrorDetails> GetErrorDetails() override {
        if (restricted_ == nullptr) {
            return std::nullopt;
        }
        OwnedBstr description;
        OwnedBstr restricted_description;
        OwnedBstr capability_sid;
        HRESULT error = S_OK;
        if (FAILED(restricted_->GetErrorDetails(description.out(), &error, restricted_description.out(),
                                                capability_sid.out()))) {
            return std::nullopt;
        }
        RestrictedErrorDetails details;
        if (!description.empty()) {
            details.description = description.text();
        }
        details.error = error;
        if (!restricted_description.empty()) {
            details.restrictedDescription = restricted_description.text();
        }
        return details;
    }

  private:
    IErrorInfo* info_;
    RestrictedErrorInfo* restricted_;
};

class Win32SystemErrors final : public SystemErrors {
  public:
    std::uint32_t GetLastError() override { return ::GetLastError(); }

    void SetLastError(std::uint32_t code) override { ::SetLastError(code); }

    std::uint32_t FormatMessageW(std::uint32_t flags, Module source, std::uint32_t messageId,
                                 std::uint32_t languageId, std::u16string& buffer) override {
        // With this flag the system allocates the text and stores a pointer to it through the
        // buffer argument. That is why the address of allocated is passed, cast to LPWSTR.
        if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
            LPWSTR allocated = nullptr;
            DWORD const length = ::FormatMessageW(flags, source, messageId, languageId,
                                                  reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
            if (length == 0) {
                return 0;
            }
            // length counts characters without the terminator. The text is copied into the
            // caller's string, and the system's allocation is then released.
            buffer.assign(reinterpret_cast<char16_t const*>(allocated), length);
            ::LocalFree(allocated);
            return length;
        }
        // The caller's buffer: its current size is the capacity offered to the system.
        DWORD const length =
            ::FormatMessageW(flags, source, messageId, languageId, reinterpret_cast<LPWSTR>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), nullptr);
        if (length == 0) {
            return 0;
        }
        // On success the string shrinks to the written length, dropping the terminator and unused
        // capacity. Example: with a 256-character buffer and a 40-character message, buffer ends
        // at size 40. On failure 0 is returned and the buffer is left at its offered size.
        buffer.resize(length);
        return length;
    }

    Module LoadLibraryExW(char16_t const* fileName, Handle file, std::uint32_t flags) override {
        return ::LoadLibraryExW(reinterpret_cast<LPCWSTR>(fileName), file, flags);
    }

    std::int32_t FreeLibrary(Module module) override { return ::FreeLibrary(static_cast<HMODULE>(module)); }

    Hresult SetErrorInfo(std::uint32_t reserved, std::nullptr_t) override {
        return ::SetErrorInfo(reserved, nullptr);
    }

    std::shared_ptr<ErrorInfo> GetErrorInfo() override {
        IErrorInfo* info = nullptr;
        // S_FALSE with a null pointer means the thread has no error object, and both that and
        // failure return null. A successful call takes ownership of the object and clears it from
        // the thread.
        if (::GetErrorInfo(0, &info) != S_OK || info == nullptr) {
            return nullptr;
        }
        void* restricted = nullptr;
        // A failed query leaves restricted null, so only errors that carry restricted details
        // report them. A successful query adds a reference that ComErrorInfo releases.
        if (FAILED(info->QueryInterface(iid_restricted_error_info, &restricted))) {
            restricted = nullptr;
        }
        // The shared ComErrorInfo holds both references and releases them when the last owner lets
        // go.
        return std::make_shared<ComErrorInfo>(info, static_cast<RestrictedErrorInfo*>(restricted));
    }
};

}  // namespace

// One Win32SystemErrors is built on first use and shared by all callers for the life of the
// process.
SystemErrors& system_errors_facility() {
    static Win32SystemErrors instance;
    return instance;
}

}  // namespace norv::platform::win32
