// The app-windows helper process of the Windows-target tests, and what the window manager reports of its
// windows.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "window_migration/window_migration.hpp"

namespace norv::platform {

void PrintTo(Rect const& rect, std::ostream* out);

}  // namespace norv::platform

namespace norv::win32_tests {

// What the window manager reports of one window.
struct Seen {
    platform::Rect rect{};
    platform::Rect normal{};
    std::uint32_t show_command = 0;
    bool zoomed = false;
    platform::Hmonitor monitor = nullptr;
};

Seen seen(platform::Hwnd window);

// A manual-reset event of the process's own, by a name that no other test uses.
class NamedEvent {
  public:
    explicit NamedEvent(std::u16string_view purpose);
    ~NamedEvent();
    NamedEvent(NamedEvent const&) = delete;
    NamedEvent& operator=(NamedEvent const&) = delete;

    std::u16string const& name() const { return name_; }
    platform::Handle handle() const { return handle_; }

  private:
    std::u16string name_;
    platform::Handle handle_ = nullptr;
};

// The helper with its windows (`kinds` as the app-windows mode takes them) on the monitor of `monitor`. It
// ends, and is waited for, with the object.
class AppWindows {
  public:
    AppWindows(platform::Rect monitor, std::u16string const& kinds);
    ~AppWindows();
    AppWindows(AppWindows const&) = delete;
    AppWindows& operator=(AppWindows const&) = delete;

    // Empty, with the reason, when the helper did not start or show its windows in time.
    std::string const& failure() const { return failure_; }
    // The helper's windows as the migration's filter finds them on `monitor`, with what the window manager
    // reports of each.
    std::vector<MigratedWindow> windows_on(platform::Hmonitor monitor) const;
    std::uint32_t process_id() const { return process_id_; }

  private:
    NamedEvent ready_;
    NamedEvent quit_;
    std::optional<ChildProcess> child_;
    std::string failure_;
    mutable std::uint32_t process_id_ = 0;
};

}  // namespace norv::win32_tests
