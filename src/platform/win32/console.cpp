// The command line and the standard streams.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "platform/console.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

class Win32Console final : public Console {
  public:
    std::vector<std::u16string> GetCommandLineArgs() override {
        int count = 0;
        LPWSTR* const args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (args == nullptr) {
            return {};
        }
        std::vector<std::u16string> result;
        result.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            result.emplace_back(reinterpret_cast<char16_t const*>(args[i]));
        }
        ::LocalFree(args);
        return result;
    }

    std::uint32_t WriteStd(StdStream stream, std::string_view bytes) override {
        HANDLE const handle =
            ::GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (handle == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        if (handle == nullptr) {
            // The process has no such stream.
            return ERROR_INVALID_HANDLE;
        }
        while (!bytes.empty()) {
            auto const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
                return ::GetLastError();
            }
            if (written == 0) {
                // Success without progress would loop for ever.
                return ERROR_WRITE_FAULT;
            }
            bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
        }
        return ERROR_SUCCESS;
    }

    std::uint32_t ReadStdInLine(std::string& line) override {
        line.clear();
        std::lock_guard const guard(input_mutex_);
        HANDLE const handle = ::GetStdHandle(STD_INPUT_HANDLE);
        if (handle == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        if (handle == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        for (;;) {
            std::size_t const end = pending_.find('\n');
            if (end != std::string::npos) {
                line.assign(pending_, 0, end + 1);
                pending_.erase(0, end + 1);
                return ERROR_SUCCESS;
            }
            char chunk[4096];
            DWORD read = 0;
            if (!::ReadFile(handle, chunk, sizeof chunk, &read, nullptr)) {
                DWORD const error = ::GetLastError();
                // A pipe whose writer has gone is the end of input.
                if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
                    return error;
                }
                read = 0;
            }
            if (read == 0) {
                line = std::move(pending_);
                pending_.clear();
                return ERROR_SUCCESS;
            }
            pending_.append(chunk, read);
        }
    }

  private:
    // Bytes read past the last line given out; the next call starts with them.
    std::mutex input_mutex_;
    std::string pending_;
};

}  // namespace

Console& console_facility() {
    static Win32Console instance;
    return instance;
}

}  // namespace norv::platform::win32
