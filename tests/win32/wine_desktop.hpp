// What a mapping session needs of Windows that Wine does not have, stood in for through the platform
// interfaces: the software-device API, the adapter-name request (so that the second X monitor is reported as
// the NORV virtual display while the device exists, and is not there otherwise), the position and size of
// the monitors after the first (Wine reports an empty mode at the origin for them), and the display driver,
// a thread of the test program that finds the session gate by name and writes frames into the real frame
// mapping. Everything else (kernel objects, windows, GDI, hooks, SendInput, the clip) is Wine's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_driver.hpp"
#include "x_monitors.hpp"

namespace norv::win32_tests {

// The NORV display driver's frame side. While the device exists it opens "Global\NORVSession-v3" by name,
// reads the session id, opens the frame mapping and the frame-ready event named after it, and writes a frame
// about every 33 ms into the buffer the reader is not using, then sets the event.
class WineFrameDriver {
  public:
    WineFrameDriver();
    ~WineFrameDriver();
    WineFrameDriver(WineFrameDriver const&) = delete;
    WineFrameDriver& operator=(WineFrameDriver const&) = delete;

    void device_started();
    void device_stopped();
    std::uint64_t frames_written() const { return frames_.load(); }
    // Why the last connection failed (empty when it did not).
    std::string last_error() const;
    // The colours of the frames it writes.
    Quadrants colours() const { return colours_; }

  private:
    void run();
    bool serve_once();  // false when the device stopped or the driver ends

    Quadrants const colours_{0xC01020, 0x20C040, 0x3050E0, 0xF0E0A0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool device_ = false;
    bool ending_ = false;
    std::string last_error_;
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

// SwDeviceCreate and SwDeviceClose for the NORV device only: the creation completes on a thread of its own,
// as the system's does, and starts the driver; the close stops it.
class StandInSoftwareDevices final : public platform::SoftwareDevices {
  public:
    explicit StandInSoftwareDevices(WineFrameDriver& driver) : driver_(driver) {}
    ~StandInSoftwareDevices() override;

    platform::Hresult SwDeviceCreate(char16_t const* enumeratorName, char16_t const* parentDeviceInstance,
                                     platform::SwDeviceCreateInfo const* createInfo,
                                     std::uint32_t propertyCount, void const* properties,
                                     platform::SwDeviceCreateCallback callback, void* context,
                                     platform::SwDeviceHandle* device) override;
    void SwDeviceClose(platform::SwDeviceHandle device) override;

    bool device_present() const { return present_.load(); }
    int devices_created() const { return created_.load(); }

  private:
    WineFrameDriver& driver_;
    std::atomic<bool> present_{false};
    std::atomic<int> created_{0};
    std::thread completion_;
    int handle_token_ = 0;
};

// Wine's display configuration with the second X monitor as the NORV virtual display: hidden from the active
// paths while no device exists, and with an adapter of its own (and the adapter path of the NORV software
// device) while one does. The adapter-name request, which Wine does not answer, is answered for every
// adapter.
class StandInDisplayConfig final : public platform::DisplayConfig {
  public:
    StandInDisplayConfig(platform::DisplayConfig& wine, StandInSoftwareDevices const& devices);

    std::int32_t GetDisplayConfigBufferSizes(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                             std::uint32_t* numModeInfoArrayElements) override;
    std::int32_t QueryDisplayConfig(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                    platform::DisplayConfigPathInfo* pathArray,
                                    std::uint32_t* numModeInfoArrayElements,
                                    platform::DisplayConfigModeInfo* modeInfoArray,
                                    std::uint32_t* currentTopologyId) override;
    std::int32_t DisplayConfigGetDeviceInfo(platform::DisplayConfigDeviceInfoHeader* requestPacket) override;

    static constexpr platform::Luid virtual_adapter{0x4E4F5256, 0x0001};

  private:
    platform::DisplayConfig& wine_;
    StandInSoftwareDevices const& devices_;
    std::vector<XMonitor> const monitors_;
    std::mutex mutex_;
    platform::Luid wine_adapter_{};  // the adapter of the virtual display's path as Wine reports it
};

// Wine's windows facility, except for the placement of a window of another process, which Wine refuses to
// set (SetWindowPlacement fails and leaves the last error as it was) and reads only in part (the normal
// rectangle of a maximized window is its maximized one): both are relayed to the window's own process and
// carried out there. Only the app-windows helper's windows answer the relay.
class StandInWindows final : public platform::Windows {
  public:
    explicit StandInWindows(platform::Windows& wine) : wine_(wine) {}

    std::int32_t EnumWindows(platform::EnumWindowsProc proc, std::intptr_t lParam) override {
        return wine_.EnumWindows(proc, lParam);
    }
    std::int32_t IsWindow(platform::Hwnd window) override { return wine_.IsWindow(window); }
    std::int32_t IsWindowVisible(platform::Hwnd window) override { return wine_.IsWindowVisible(window); }
    std::int32_t IsIconic(platform::Hwnd window) override { return wine_.IsIconic(window); }
    std::int32_t IsZoomed(platform::Hwnd window) override { return wine_.IsZoomed(window); }
    std::int32_t IsWindowArranged(platform::Hwnd window) override { return wine_.IsWindowArranged(window); }
    std::int32_t GetWindowRect(platform::Hwnd window, platform::Rect* rect) override {
        return wine_.GetWindowRect(window, rect);
    }
    std::int32_t GetWindowPlacement(platform::Hwnd window, platform::WindowPlacement* placement) override;
    std::int32_t SetWindowPlacement(platform::Hwnd window,
                                    platform::WindowPlacement const* placement) override;
    std::int32_t SetWindowPos(platform::Hwnd window, platform::Hwnd insertAfter, std::int32_t X,
                              std::int32_t Y, std::int32_t cx, std::int32_t cy,
                              std::uint32_t flags) override {
        return wine_.SetWindowPos(window, insertAfter, X, Y, cx, cy, flags);
    }
    std::int32_t ShowWindowAsync(platform::Hwnd window, std::int32_t nCmdShow) override {
        return wine_.ShowWindowAsync(window, nCmdShow);
    }
    std::intptr_t SendMessageTimeoutW(platform::Hwnd window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::uint32_t flags, std::uint32_t timeout,
                                      std::uintptr_t* result) override {
        return wine_.SendMessageTimeoutW(window, message, wParam, lParam, flags, timeout, result);
    }
    std::intptr_t GetWindowLongPtrW(platform::Hwnd window, std::int32_t index) override {
        return wine_.GetWindowLongPtrW(window, index);
    }
    std::int32_t GetClassNameW(platform::Hwnd window, char16_t* className, std::int32_t maxCount) override {
        return wine_.GetClassNameW(window, className, maxCount);
    }
    std::uint32_t GetWindowThreadProcessId(platform::Hwnd window, std::uint32_t* processId) override {
        return wine_.GetWindowThreadProcessId(window, processId);
    }
    platform::Hwnd GetShellWindow() override { return wine_.GetShellWindow(); }
    platform::Hwnd GetDesktopWindow() override { return wine_.GetDesktopWindow(); }
    std::uint32_t GetCurrentProcessId() override { return wine_.GetCurrentProcessId(); }
    platform::Hresult DwmGetWindowAttribute(platform::Hwnd window, std::uint32_t attribute, void* value,
                                            std::uint32_t size) override {
        return wine_.DwmGetWindowAttribute(window, attribute, value, size);
    }
    platform::Hresult DwmSetWindowAttribute(platform::Hwnd window, std::uint32_t attribute, void const* value,
                                            std::uint32_t size) override {
        return wine_.DwmSetWindowAttribute(window, attribute, value, size);
    }
    platform::Hmonitor MonitorFromWindow(platform::Hwnd window, std::uint32_t flags) override {
        return wine_.MonitorFromWindow(window, flags);
    }
    platform::Hmonitor MonitorFromRect(platform::Rect const* rect, std::uint32_t flags) override {
        return wine_.MonitorFromRect(rect, flags);
    }
    platform::Hmonitor MonitorFromPoint(platform::Point point, std::uint32_t flags) override {
        return wine_.MonitorFromPoint(point, flags);
    }
    platform::Hwnd GetForegroundWindow() override { return wine_.GetForegroundWindow(); }
    std::int32_t SetForegroundWindow(platform::Hwnd window) override {
        return wine_.SetForegroundWindow(window);
    }
    platform::Hwnd FindWindowExW(platform::Hwnd parent, platform::Hwnd childAfter, char16_t const* className,
                                 char16_t const* windowName) override {
        return wine_.FindWindowExW(parent, childAfter, className, windowName);
    }
    std::int32_t GetMonitorInfoW(platform::Hmonitor monitor, platform::MonitorInfo* info) override {
        return wine_.GetMonitorInfoW(monitor, info);
    }

  private:
    bool of_another_process(platform::Hwnd window);

    platform::Windows& wine_;
};

// The Win32 backend with the stand-ins, installed for the lifetime of the object.
class WineDesktop {
  public:
    WineDesktop();
    ~WineDesktop();
    WineDesktop(WineDesktop const&) = delete;
    WineDesktop& operator=(WineDesktop const&) = delete;

    WineFrameDriver& driver() { return driver_; }
    StandInSoftwareDevices& devices() { return devices_; }

  private:
    WineFrameDriver driver_;
    StandInSoftwareDevices devices_;
    StandInDisplayConfig display_config_;
    StandInWindows windows_;
    platform::Backend previous_;
};

}  // namespace norv::win32_tests
