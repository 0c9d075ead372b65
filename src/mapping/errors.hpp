// The program's error values and their two text forms: the display form, embedded in other messages and shown
// to users, and the debug form, used by the console's final error report.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system_errors.hpp"
#include "platform/types.hpp"

namespace norv {

// Text in double quotes with backslash escapes for quotes, backslashes and control or other unprintable
// characters (\t \r \n \0, otherwise \u{hex}).
std::string quote_debug(std::string_view text);

template <typename E>
concept ErrorValue = requires(E const& e) {
    { e.display() } -> std::convertible_to<std::string>;
    { e.debug() } -> std::convertible_to<std::string>;
};

// Error of display topology reads.
struct DisplayError {
    std::string message;

    std::string display() const { return message; }
    std::string debug() const { return "DisplayError(" + quote_debug(message) + ")"; }
};

// Error of the configuration file and the config commands.
struct ConfigError {
    std::string message;

    std::string display() const { return message; }
    std::string debug() const { return "ConfigError(" + quote_debug(message) + ")"; }
};

// The stages that a MappingError names.
namespace stage {
inline constexpr std::string_view target = "target";
inline constexpr std::string_view transport = "transport";
inline constexpr std::string_view device = "device";
inline constexpr std::string_view topology = "topology";
inline constexpr std::string_view windows = "windows";
inline constexpr std::string_view first_frame = "first-frame";
inline constexpr std::string_view remove = "remove";
inline constexpr std::string_view windows_restore = "windows-restore";
inline constexpr std::string_view renderer_stop = "renderer-stop";
}  // namespace stage

// Error of a mapping session: the stage that failed and its message.
struct MappingError {
    std::string_view stage;
    std::string message;

    MappingError(std::string_view stage_name, std::string text)
        : stage(stage_name), message(std::move(text)) {}
    template <ErrorValue E>
    MappingError(std::string_view stage_name, E const& error) : stage(stage_name), message(error.display()) {}

    std::string display() const { return std::string(stage) + ": " + message; }
    std::string debug() const {
        return "MappingError { stage: " + quote_debug(stage) + ", message: " + quote_debug(message) + " }";
    }
};

// HRESULT_FROM_WIN32: codes that are zero or negative as signed numbers pass unchanged.
platform::Hresult hresult_from_win32(std::uint32_t code);

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(platform::Hresult code);

// A failed operating-system call: its HRESULT and the message the system gives for it, looked up when the
// value is made.
class HresultError {
  public:
    // The system's message for the code (ntdll's table for NT status values).
    static HresultError from_hresult(platform::Hresult code);
    // The calling thread's last error, converted to an HRESULT.
    static HresultError from_last_error();
    static HresultError from_win32(std::uint32_t code);
    // The message comes from the error-information object alone.
    static HresultError from_error_info(platform::Hresult code, platform::ErrorInfo& info);

    platform::Hresult code() const { return code_; }
    std::string const& message() const { return message_; }

    std::string display() const;
    std::string debug() const;

  private:
    HresultError(platform::Hresult code, std::string message) : code_(code), message_(std::move(message)) {}

    platform::Hresult code_;
    std::string message_;
};

// A failure of file or console input and output: a Win32 error code with the system's message, or a fixed
// message. `kind` names the sort of failure (NotFound, PermissionDenied, InvalidData, ...).
class IoError {
  public:
    static IoError from_os(std::uint32_t code);
    static IoError fixed(std::string kind, std::string message) {
        return IoError(std::nullopt, std::move(kind), std::move(message));
    }
    // Standard input that is not UTF-8 text.
    static IoError invalid_utf8() { return fixed("InvalidData", "stream did not contain valid UTF-8"); }

    std::optional<std::uint32_t> code() const { return code_; }
    std::string const& kind() const { return kind_; }
    std::string const& message() const { return message_; }

    // The system message and " (os error N)", or the fixed message.
    std::string display() const;
    std::string debug() const;

  private:
    IoError(std::optional<std::uint32_t> code, std::string kind, std::string message)
        : code_(code), kind_(std::move(kind)), message_(std::move(message)) {}

    std::optional<std::uint32_t> code_;
    std::string kind_;
    std::string message_;
};

// A plain text error: a fixed or composed message.
struct TextError {
    std::string text;

    std::string display() const { return text; }
    std::string debug() const { return quote_debug(text); }
};

// The owned, type-erased error value that a program entry returns.
class Error {
  public:
    template <ErrorValue E>
    requires(!std::same_as<std::remove_cvref_t<E>, Error>) Error(E value)
        : holder_(std::make_unique<Holder<E>>(std::move(value))) {}

    static Error text(std::string message) { return Error(TextError{std::move(message)}); }

    std::string display() const { return holder_->display(); }
    std::string debug() const { return holder_->debug(); }

  private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::string display() const = 0;
        virtual std::string debug() const = 0;
    };
    template <typename E>
    struct Holder final : Concept {
        explicit Holder(E v) : value(std::move(v)) {}
        std::string display() const override { return value.display(); }
        std::string debug() const override { return value.debug(); }
        E value;
    };

    std::unique_ptr<Concept> holder_;
};

}  // namespace norv
