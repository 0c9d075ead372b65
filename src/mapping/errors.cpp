/*
 * Turns system error codes into message text and gives each error value its display and debug
 * text. system_message looks a code up in the system's message table, or in ntdll's table when the
 * code carries the NT bit, and then trims trailing whitespace. The HresultError and IoError
 * factories call it once, when the value is made, so display and debug only format stored fields.
 * quote_debug escapes text for the debug forms, and is_printable with its range table decides
 * which code points it escapes.
 */
#include "mapping/errors.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points shown escaped in quoted text besides the controls: separators other than the blank, format
// characters, surrogates, private use and noncharacters.
constexpr std::array<Range, 19> unprintable_ranges{{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x061C, 0x061C},   {0x1680, 0x1680},    {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xDFFF},
    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},    {0x110BD, 0x110BD},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
}};

// Controls are C0 (below 0x20) and DEL with C1 (0x7F to 0x9F). The mask test catches the last two
// code points of every plane, e.g. 0x1FFFF & 0xFFFE gives 0xFFFE.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        return false;
    }
    if ((cp & 0xFFFE) == 0xFFFE) {
        return false;
    }
    for (Range const& range : unprintable_ranges) {
        if (cp >= range.first && cp <= range.last) {
            return false;
        }
    }
    return true;
}

// Drops only trailing ASCII whitespace (tab, line feed, vertical tab, form feed, carriage return,
// blank), such as a line break ending a system message, then converts the rest to UTF-8. Leading
// and inner whitespace stays.
std::string trim_trailing_space(std::u16string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        char16_t const c = text[end - 1];
        if (c != u'\t' && c != u'\n' && c != u'\v' && c != u'\f' && c != u'\r' && c != u' ') {
            break;
        }
        --end;
    }
    return platform::utf16_to_utf8(text.substr(0, end));
}

std::string system_message(platform::Hresult code) {
    auto& errors = platform::system_errors();
    std::uint32_t flags = platform::format_message_allocate_buffer | platform::format_message_from_system |
                          platform::format_message_ignore_inserts;
    auto id = static_cast<std::uint32_t>(code);
    platform::Module module = nullptr;
    // An HRESULT with bit 0x10000000 set wraps an NT status, so the bit is cleared and the status
    // is looked up in ntdll, e.g. 0xD0000022 is looked up as 0xC0000022.
    if ((id & 0x10000000u) != 0) {
        module = errors.LoadLibraryExW(u"ntdll.dll", nullptr, platform::load_library_search_default_dirs);
        flags |= platform::format_message_from_hmodule;
        id &= ~0x10000000u;
    }
    std::u16string buffer;
    std::uint32_t const length = errors.FormatMessageW(flags, module, id, 0, buffer);
    if (module != nullptr) {
        errors.FreeLibrary(module);
    }
    // A failed lookup gives an empty message, which HresultError::display shows as the hexadecimal
    // code alone.
    if (length == 0) {
        return {};
    }
    // Keeps no more than the length the call reports, so anything past it in the buffer is cut
    // before trimming.
    buffer.resize(std::min<std::size_t>(buffer.size(), length));
    return trim_trailing_space(buffer);
}

}  // namespace

std::string quote_debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t const cp = platform::decode_utf8(text, pos);
        switch (cp) {
            case U'\\':
                out += "\\\\";
                // continue resumes the while loop, not the switch, so these characters skip the
                // printability test below.
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_printable(cp)) {
            platform::append_utf8(out, cp);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
            out += buffer;
        }
    }
    out.push_back('"');
    return out;
}

platform::Hresult hresult_from_win32(std::uint32_t code) {
    // Zero and codes with the top bit set pass through. Others keep their low 16 bits under
    // 0x80070000, e.g. 5 becomes 0x80070005.
    if (static_cast<std::int32_t>(code) <= 0) {
        return static_cast<platform::Hresult>(code);
    }
    return static_cast<platform::Hresult>(0x80070000u | (code & 0xFFFFu));
}

std::string hresult_hex(platform::Hresult code) {
    char buffer[16];
    // Casting through uint32 prints a negative code as its 32-bit pattern, e.g. -2147024891 as
    // 0x80070005.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return buffer;
}

HresultError HresultError::from_hresult(platform::Hresult code) {
    return HresultError(code, system_message(code));
}

HresultError HresultError::from_last_error() {
    return from_win32(platform::system_errors().GetLastError());
}

HresultError HresultError::from_win32(std::uint32_t code) {
    return from_hresult(hresult_from_win32(code));
}

// No system lookup is made for the code. A non-empty restricted description is preferred, then the
// details description. GetDescription is used when both give nothing or there is no restricted
// information.
HresultError HresultError::from_error_info(platform::Hresult code, platform::ErrorInfo& info) {
    std::optional<std::u16string> text;
    if (info.HasRestrictedErrorInfo()) {
        if (auto details = info.GetErrorDetails()) {
            if (details->restrictedDescription && !details->restrictedDescription->empty()) {
                text = std::move(details->restrictedDescription);
            } else {
                text = std::move(details->description);
            }
        }
    }
    if (!text || text->empty()) {
        text = info.GetDescription();
    }
    return HresultError(code, text ? trim_trailing_space(*text) : std::string());
}

IoError IoError::from_os(std::uint32_t code) {
    struct KindOf {
        std::uint32_t code;
        char const* kind;
    };
    static constexpr KindOf kinds[] = {
        {2, "NotFound"},     {3, "NotFound"},        {5, "PermissionDenied"}, {8, "OutOfMemory"},
        {14, "OutOfMemory"}, {38, "UnexpectedEof"},  {80, "AlreadyExists"},   {87, "InvalidInput"},
        {109, "BrokenPipe"}, {183, "AlreadyExists"}, {232, "BrokenPipe"},     {258, "TimedOut"},
        {1460, "TimedOut"},
    };
    // Codes missing from the table stay Uncategorized. Each code appears once, so at most one kind
    // matches.
    std::string kind = "Uncategorized";
    for (KindOf const& k : kinds) {
        if (k.code == code) {
            kind = k.kind;
        }
    }
    // The Win32 code goes to system_message unconverted; a code below 0x10000000 is looked up in
    // the system table as it is.
    return IoError(code, std::move(kind), system_message(static_cast<platform::Hresult>(code)));
}

std::string IoError::display() const {
    if (!code_) {
        return message_;
    }
    // Coded errors append the decimal number, e.g. code 5 adds " (os error 5)" after the message.
    return message_ + " (os error " + std::to_string(*code_) + ")";
}

std::string IoError::debug() const {
    if (!code_) {
        return "Error { kind: " + kind_ + ", message: " + quote_debug(message_) + " }";
    }
    return "Os { code: " + std::to_string(*code_) + ", kind: " + kind_ +
           ", message: " + quote_debug(message_) + " }";
}

std::string HresultError::display() const {
    if (message_.empty()) {
        return hresult_hex(code_);
    }
    return message_ + " (" + hresult_hex(code_) + ")";
}

std::string HresultError::debug() const {
    return "Error { code: HRESULT(" + hresult_hex(code_) + "), message: " + quote_debug(message_) + " }";
}

}  // namespace norv
