// Failure injection for the simulated desktop: any call can be told to fail with a given error code, a given
// number of times or for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace norv::sim {

enum class Call {
    GetDisplayConfigBufferSizes,
    QueryDisplayConfig,
    DisplayConfigGetSourceName,
    DisplayConfigGetTargetName,
    DisplayConfigGetAdapterName,
    CreateEventW,
    OpenEventW,
    SetEvent,
    WaitForSingleObject,
    CreateMutexW,
    CloseHandle,
    SetProcessDpiAwarenessContext,
    FormatMessageW,
    LoadLibraryExW,
    // The standard streams: a write to standard output or standard error, a read of standard input, by
    // whichever call (WriteFile or WriteConsoleW, ReadFile or ReadConsoleW).
    WriteStdOutput,
    WriteStdError,
    ReadStdInput,
    GetStdHandle,
    SwDeviceCreate,
    CreateFileMappingW,
    OpenFileMappingW,
    MapViewOfFile,
    UnmapViewOfFile,
    OpenProcessToken,
    GetTokenInformation,
    ConvertSidToStringSidW,
    ConvertStringSecurityDescriptorToSecurityDescriptorW,
    LocalFree,
    BCryptGenRandom,
    GetDC,
    ReleaseDC,
    SetStretchBltMode,
    StretchDIBits,
    // Files and the environment (CloseHandle of a file handle is CloseHandle above).
    CreateFileW,
    ReadFile,
    WriteFile,
    FlushFileBuffers,
    GetFileType,
    GetFileAttributesW,
    SetFileAttributesW,
    CreateDirectoryW,
    ReplaceFileW,
    MoveFileExW,
    DeleteFileW,
    SetFileInformationByHandle,
    GetEnvironmentVariableW,
    GetModuleFileNameW,
    // Windows and monitors.
    EnumWindows,
    IsWindow,
    IsWindowVisible,
    IsIconic,
    IsZoomed,
    IsWindowArranged,
    GetWindowRect,
    GetWindowPlacement,
    SetWindowPlacement,
    SetWindowPos,
    ShowWindowAsync,
    SendMessageTimeoutW,
    GetWindowLongPtrW,
    GetClassNameW,
    GetWindowThreadProcessId,
    DwmGetWindowAttribute,
    DwmSetWindowAttribute,
    MonitorFromWindow,
    MonitorFromRect,
    MonitorFromPoint,
    GetMonitorInfoW,
    GetForegroundWindow,
    SetForegroundWindow,
    FindWindowExW,
    // Window classes, windows and message queues.
    GetModuleHandleW,
    RegisterClassW,
    UnregisterClassW,
    CreateWindowExW,
    DestroyWindow,
    PostMessageW,
    // Input.
    SetWindowsHookExW,
    UnhookWindowsHookEx,
    RegisterRawInputDevices,
    GetRawInputData,
    SendInput,
    ClipCursor,
    GetClipCursor,
    SetCursorPos,
    GetCursorPos,
    // The notification area.
    Shell_NotifyIconGetRect,
    // Threads.
    SetThreadDescription,
    // Console control.
    SetConsoleCtrlHandler,
};

class Faults {
  public:
    static constexpr int forever = -1;

    // The next `times` calls (all of them with `forever`) fail with `code`, after `skip` calls that succeed.
    void fail(Call call, std::uint32_t code, int times = forever, int skip = 0);
    // The next call of `call` after `skip` that succeed throws std::runtime_error instead of returning: a
    // fault inside the program's own code on the calling thread.
    void throw_once(Call call, int skip = 0);
    void clear(Call call);
    // Runs `hook` on the calling thread at the start of every later call of `call` (before its planned
    // failure, if any): a test can hold a thread there. An empty hook removes it.
    void set_call_hook(Call call, std::function<void()> hook);
    // Consumes one planned failure of `call`, if any (throwing for a plan of throw_once).
    std::optional<std::uint32_t> take(Call call);

  private:
    struct Plan {
        std::uint32_t code;
        int remaining;
        int skip;
        bool throws = false;
    };
    std::mutex mutex_;
    std::map<Call, Plan> plans_;
    std::map<Call, std::function<void()>> hooks_;
};

}  // namespace norv::sim
