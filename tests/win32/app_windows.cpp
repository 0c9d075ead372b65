#include "app_windows.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace norv::platform {

void PrintTo(Rect const& rect, std::ostream* out) {
    *out << rect.left << ',' << rect.top << ',' << rect.right << ',' << rect.bottom;
}

}  // namespace norv::platform

namespace norv::win32_tests {

namespace {

std::u16string number(std::int32_t value) {
    return platform::utf8_to_utf16(std::to_string(value));
}

}  // namespace

Seen seen(platform::Hwnd window) {
    auto& windows = platform::windows();
    Seen s;
    EXPECT_NE(windows.GetWindowRect(window, &s.rect), 0);
    platform::WindowPlacement placement{};
    placement.length = sizeof placement;
    EXPECT_NE(windows.GetWindowPlacement(window, &placement), 0);
    s.normal = placement.rcNormalPosition;
    s.show_command = placement.showCmd;
    s.zoomed = windows.IsZoomed(window) != 0;
    s.monitor = windows.MonitorFromWindow(window, platform::monitor_defaulttonull);
    return s;
}

NamedEvent::NamedEvent(std::u16string_view purpose) : name_(unique_object_name(purpose)) {
    handle_ = platform::kernel_objects().CreateEventW(nullptr, 1, 0, name_.c_str());
}

NamedEvent::~NamedEvent() {
    if (handle_ != nullptr) {
        platform::kernel_objects().CloseHandle(handle_);
    }
}

AppWindows::AppWindows(platform::Rect monitor, std::u16string const& kinds)
    : ready_(u"windows-ready"), quit_(u"windows-quit") {
    if (ready_.handle() == nullptr || quit_.handle() == nullptr) {
        failure_ = "the helper's events could not be made";
        return;
    }
    child_.emplace(
        app_windows_mode,
        std::vector<std::u16string>{ready_.name(), quit_.name(), number(monitor.left), number(monitor.top),
                                    number(monitor.right), number(monitor.bottom), kinds});
    if (!child_->started()) {
        failure_ = "the helper did not start";
        child_.reset();
        return;
    }
    if (platform::kernel_objects().WaitForSingleObject(ready_.handle(), 20000) != platform::wait_object_0) {
        failure_ = "the helper did not show its windows";
    }
}

AppWindows::~AppWindows() {
    // The helper ends once told so, also when a check gave up.
    if (child_) {
        platform::kernel_objects().SetEvent(quit_.handle());
        EXPECT_EQ(child_->wait(), child_exit::success);
    }
}

std::vector<MigratedWindow> AppWindows::windows_on(platform::Hmonitor monitor) const {
    auto candidates = enumerate_candidate_windows(monitor);
    EXPECT_TRUE(candidates.has_value()) << candidates.error();
    std::vector<MigratedWindow> helper;
    for (MigratedWindow& candidate : candidates.value_or(std::vector<MigratedWindow>{})) {
        if (candidate.class_name == platform::utf16_to_utf8(app_window_class)) {
            process_id_ = candidate.process_id;
            helper.push_back(std::move(candidate));
        }
    }
    return helper;
}

}  // namespace norv::win32_tests
