// Simulated last error, system message tables (the system's and ntdll's) and error-information objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sim/faults.hpp"
#include "platform/system_errors.hpp"

namespace norv::sim {

// An error-information object with the texts a test gives it.
class SimErrorInfo final : public platform::ErrorInfo {
  public:
    std::optional<std::u16string> description;
    bool restricted = false;  // offers the restricted interface
    std::optional<platform::RestrictedErrorDetails> details;

    std::optional<std::u16string> GetDescription() override { return description; }
    bool HasRestrictedErrorInfo() override { return restricted; }
    std::optional<platform::RestrictedErrorDetails> GetErrorDetails() override {
        return restricted ? details : std::nullopt;
    }
};

class SimSystemErrors final : public platform::SystemErrors {
  public:
    explicit SimSystemErrors(Faults& faults);

    // Adds or replaces a message of the system table (keyed by Win32 code or HRESULT) or of ntdll's table
    // (keyed by NTSTATUS).
    void set_system_message(std::uint32_t id, std::u16string text);
    void set_ntdll_message(std::uint32_t id, std::u16string text);
    // The error-information object that the calling thread's next GetErrorInfo takes.
    static void set_thread_error_info(std::shared_ptr<platform::ErrorInfo> info);

    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t code) override;
    std::uint32_t FormatMessageW(std::uint32_t flags, platform::Module source, std::uint32_t messageId,
                                 std::uint32_t languageId, std::u16string& buffer) override;
    platform::Module LoadLibraryExW(char16_t const* fileName, platform::Handle file,
                                    std::uint32_t flags) override;
    std::int32_t FreeLibrary(platform::Module module) override;
    std::shared_ptr<platform::ErrorInfo> GetErrorInfo() override;
    platform::Hresult SetErrorInfo(std::uint32_t reserved, std::nullptr_t errorInfo) override;

  private:
    Faults& faults_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::u16string> system_;
    std::map<std::uint32_t, std::u16string> ntdll_;
};

}  // namespace norv::sim
