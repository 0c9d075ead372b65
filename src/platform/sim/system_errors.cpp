/*
 * Simulates the system's error reporting: the thread's last error, message texts by id, loading
 * ntdll as a message source, and the per-thread error-information object. Texts live in two
 * tables, one for system ids and one for ntdll, which tests can change under mutex_.
 * FormatMessageW looks in the ntdll table when asked for that module, then falls back to the
 * system table. The error-information object is thread_local; tests or the software-device bus set
 * it, and GetErrorInfo hands it over once.
 */
#include "platform/sim/system_errors.hpp"

#include <string_view>
#include <utility>

#include "platform/sim/last_error.hpp"

namespace norv::sim {

namespace {

// The last error when neither table has the id.
constexpr std::uint32_t error_mr_mid_not_found = 317;
// The last error when LoadLibraryExW is asked for any name other than ntdll.dll.
constexpr std::uint32_t error_mod_not_found = 126;

// The one module the simulated system can load by name.
int ntdll_module_tag;
// The handle is only the address of a private variable; it is compared and never dereferenced.
platform::Module const ntdll_module = &ntdll_module_tag;

// Each thread has its own object, and set_thread_error_info, SetErrorInfo and GetErrorInfo touch
// only the calling thread's.
thread_local std::shared_ptr<platform::ErrorInfo> thread_error_info;

}  // namespace

SimSystemErrors::SimSystemErrors(Faults& faults) : faults_(faults) {
    // Message texts end the way the system's do, with a line break.
    system_ = {
        {0, u"The operation completed successfully.\r\n"},
        {2, u"The system cannot find the file specified.\r\n"},
        {3, u"The system cannot find the path specified.\r\n"},
        {5, u"Access is denied.\r\n"},
        {6, u"The handle is invalid.\r\n"},
        {8, u"Not enough memory resources are available to process this command.\r\n"},
        {13, u"The data is invalid.\r\n"},
        {31, u"A device attached to the system is not functioning.\r\n"},
        {50, u"The request is not supported.\r\n"},
        {87, u"The parameter is incorrect.\r\n"},
        {122, u"The data area passed to a system call is too small.\r\n"},
        {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {183, u"Cannot create a file when that file already exists.\r\n"},
        {232, u"The pipe is being closed.\r\n"},
        {487, u"Attempt to access invalid address.\r\n"},
        {998, u"Invalid access to memory location.\r\n"},
        {1132, u"The base address or the file offset specified does not have the proper alignment.\r\n"},
        {1305, u"The revision level is unknown.\r\n"},
        {1336, u"The access control list (ACL) structure is invalid.\r\n"},
        {1337, u"The security ID structure is invalid.\r\n"},
        {1338, u"The security descriptor structure is invalid.\r\n"},
        {1460, u"This operation returned because the timeout period expired.\r\n"},
        {0x80004005, u"Unspecified error\r\n"},
    };
    // Reached only through FormatMessageW with the from-hmodule flag and the handle that
    // LoadLibraryExW returns.
    ntdll_ = {
        {0xC0000005, u"The instruction referenced memory that could not be accessed.\r\n"},
        {0xC0000022,
         u"{Access Denied}\r\nA process has requested access to an object, but has not been "
         u"granted those access rights.\r\n"},
        {0xC0000034, u"Object Name not found.\r\n"},
    };
}

// Adds or replaces a text; later FormatMessageW calls see it.
void SimSystemErrors::set_system_message(std::uint32_t id, std::u16string text) {
    std::lock_guard lock(mutex_);
    system_[id] = std::move(text);
}

void SimSystemErrors::set_ntdll_message(std::uint32_t id, std::u16string text) {
    std::lock_guard lock(mutex_);
    ntdll_[id] = std::move(text);
}

void SimSystemErrors::set_thread_error_info(std::shared_ptr<platform::ErrorInfo> info) {
    thread_error_info = std::move(info);
}

std::uint32_t SimSystemErrors::GetLastError() {
    return last_error();
}

void SimSystemErrors::SetLastError(std::uint32_t code) {
    set_last_error(code);
}

std::uint32_t SimSystemErrors::FormatMessageW(std::uint32_t flags, platform::Module source,
                                              std::uint32_t messageId, std::uint32_t languageId,
                                              std::u16string& buffer) {
    // A planned fault sets the last error and fails before the arguments are checked.
    if (auto code = faults_.take(Call::FormatMessageW)) {
        set_last_error(*code);
        return 0;
    }
    // Only language 0 together with ignore-inserts is supported; anything else is
    // invalid_parameter.
    if (languageId != 0 || (flags & platform::format_message_ignore_inserts) == 0) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    std::lock_guard lock(mutex_);
    std::u16string const* text = nullptr;
    if ((flags & platform::format_message_from_hmodule) != 0 && source == ntdll_module) {
        auto it = ntdll_.find(messageId);
        text = it == ntdll_.end() ? nullptr : &it->second;
    }
    // Used when the module lookup found nothing and from-system is set. For example, 0x80070005 is
    // not in the table, but its high word is 0x8007, so the lookup retries with 5 and gives the
    // access-denied text.
    if (text == nullptr && (flags & platform::format_message_from_system) != 0) {
        auto it = system_.find(messageId);
        if (it == system_.end() && (messageId & 0xFFFF0000u) == 0x80070000u) {
            it = system_.find(messageId & 0xFFFFu);  // HRESULT_FROM_WIN32 codes share the Win32 texts
        }
        text = it == system_.end() ? nullptr : &it->second;
    }
    if (text == nullptr) {
        set_last_error(error_mr_mid_not_found);
        return 0;
    }
    buffer = *text;
    // The result is the length in UTF-16 units, counting the trailing line break.
    return static_cast<std::uint32_t>(buffer.size());
}

platform::Module SimSystemErrors::LoadLibraryExW(char16_t const* fileName, platform::Handle, std::uint32_t) {
    if (auto code = faults_.take(Call::LoadLibraryExW)) {
        set_last_error(*code);
        return nullptr;
    }
    // The name must match exactly, case included.
    if (fileName != nullptr && std::u16string_view(fileName) == u"ntdll.dll") {
        return ntdll_module;
    }
    set_last_error(error_mod_not_found);
    return nullptr;
}

std::int32_t SimSystemErrors::FreeLibrary(platform::Module module) {
    // There is no reference count, so freeing the ntdll handle succeeds every time.
    if (module != ntdll_module) {
        set_last_error(platform::error_code::invalid_handle);
        return 0;
    }
    return 1;
}

platform::Hresult SimSystemErrors::SetErrorInfo(std::uint32_t reserved, std::nullptr_t) {
    // Only a zero reserved value is accepted; the call clears the calling thread's object.
    if (reserved != 0) {
        return static_cast<platform::Hresult>(0x80070057);  // E_INVALIDARG
    }
    thread_error_info.reset();
    return 0;
}

std::shared_ptr<platform::ErrorInfo> SimSystemErrors::GetErrorInfo() {
    // Hands the object over and clears it, so a second call on the same thread gets null.
    return std::exchange(thread_error_info, {});
}

}  // namespace norv::sim
