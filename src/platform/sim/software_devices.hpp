// The simulated software-device bus and the device side of the simulated NORV display driver. A device with
// the NORV hardware id completes on a thread of its own, reports its instance id as the system does, and then
// the driver adds the virtual display to the scene's topology and starts its frame side (see DeviceDriver);
// closing the device stops the frame side and makes the display leave.
//
// The bus is one per desktop, like the topology: while a process holds a device's handle, the device is a
// named object (kind software_device, named after the device instance id) in the topology's namespace, and
// the displays the driver presents for it belong to it (DisplayOwner). A process that dies takes its
// devices and their displays with it. As on Windows only one handle can be open for a device: a second
// creation of an instance id that a handle holds, in this process or another, completes with
// HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) and presents nothing; closing its handle leaves the holder's
// device alone. Requests, handles and close counts stay per process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/named_objects.hpp"
#include "platform/software_devices.hpp"
#include "platform/system_errors.hpp"

namespace norv::sim {

// How the next devices behave. Every field keeps the system's ordinary behaviour by default.
struct DeviceBehaviour {
    enum class Completion {
        on_thread,      // the callback runs on a thread of its own, soon after the request
        before_return,  // the callback has run when SwDeviceCreate returns
        never,          // the callback runs only when the test calls complete_pending()
    };
    Completion completion = Completion::on_thread;
    // SwDeviceCreate refuses the request with this HRESULT (the callback does not run).
    std::optional<platform::Hresult> refuse{};
    // The error-information object that the refusal leaves on the calling thread (none: null).
    std::shared_ptr<platform::ErrorInfo> refusal_error_info{};
    // The create result the callback reports.
    platform::Hresult callback_result = 0;
    // The instance id the callback reports instead of the system's (for example one that is not valid
    // UTF-16).
    std::optional<std::u16string> reported_instance_id{};

    enum class Display {
        appears,  // the virtual display joins the topology at completion (after `appear_delay`)
        never,    // the driver never presents it
        twice,    // two virtual display paths appear
    };
    Display display = Display::appears;
    // Where the virtual display joins the desktop.
    enum class Placement {
        right_of_all,     // right of every display: no other display moves
        left_of_primary,  // as a layout saved for the desktop with it places it: between the primary and
                          // the displays left of it, which move left to make room (and back when it leaves)
    };
    Placement placement = Placement::right_of_all;
    std::chrono::milliseconds appear_delay{0};
    // False: the display stays in the topology after the device is closed.
    bool leaves_on_close = true;
};

// The request of one SwDeviceCreate call, as the bus received it.
struct DeviceRequest {
    std::u16string enumerator;
    std::u16string parent;
    std::uint32_t cbSize = 0;
    std::u16string instance_id;
    std::vector<std::u16string> hardware_ids;
    bool has_compatible_ids = false;
    std::optional<platform::Guid> container_id;
    std::uint32_t capability_flags = 0;
    std::u16string description;
    std::u16string location;
    bool has_security_descriptor = false;
    std::uint32_t property_count = 0;
};

// The part of the NORV driver that a device's start and removal reach: its frame side (SimFrameDriver).
class DeviceDriver {
  public:
    virtual ~DeviceDriver() = default;
    // The NORV device has started and presents its display. Called once per device, never under a lock of
    // the bus, and never at the same time as device_stopped.
    virtual void device_started() = 0;
    // A device that started was closed.
    virtual void device_stopped() = 0;
};

class SimSoftwareDevices final : public platform::SoftwareDevices {
  public:
    SimSoftwareDevices(Faults& faults, SimDisplayConfig& display) : faults_(faults), display_(display) {}
    // Waits for completions still running.
    ~SimSoftwareDevices() override;
    SimSoftwareDevices(SimSoftwareDevices const&) = delete;
    SimSoftwareDevices& operator=(SimSoftwareDevices const&) = delete;

    void set_behaviour(DeviceBehaviour behaviour);
    // The frame side of the driver that NORV devices start (none by default; the scene sets its own). Set it
    // before any device is created.
    void set_driver(DeviceDriver* driver);
    // Runs the callbacks held back by Completion::never, now, on this thread.
    void complete_pending();

    // A completion or a display on its way.
    bool work_in_flight() const { return in_flight_ > 0; }

    std::vector<DeviceRequest> requests() const;
    // Devices created and not yet closed.
    std::size_t open_devices() const;
    // How often SwDeviceClose was called with each handle ever returned; a handle closed twice shows 2.
    std::vector<int> close_counts() const;
    // The monitor device path of the virtual display (of the first one when there are two).
    static std::u16string virtual_monitor_path(unsigned index = 0);
    // The name of the object that stands for a held device of this instance id in the desktop's namespace.
    static std::u16string device_object_name(std::u16string const& instance_id);

    platform::Hresult SwDeviceCreate(char16_t const* enumeratorName, char16_t const* parentDeviceInstance,
                                     platform::SwDeviceCreateInfo const* createInfo,
                                     std::uint32_t propertyCount, void const* properties,
                                     platform::SwDeviceCreateCallback callback, void* context,
                                     platform::SwDeviceHandle* device) override;
    void SwDeviceClose(platform::SwDeviceHandle device) override;

  private:
    struct Device {
        std::u16string instance_id;  // as the system reports it
        DeviceBehaviour behaviour;   // as set when it was created
        bool presents_display = false;
        bool open = true;
        int closes = 0;
        std::vector<std::u16string> monitor_paths;  // what the driver added to the topology
        bool driver_started = false;
        // While the handle is open, in a shared topology: the device's object and what its displays
        // belong to.
        std::shared_ptr<SharedObject> object;
        std::optional<DisplayOwner> owner;
    };
    struct Pending {
        std::size_t device;
        platform::SwDeviceCreateCallback callback;
        void* context;
        platform::Hresult result;
        std::u16string reported_id;
    };

    // Takes the device's instance id on the desktop: false when a handle holds it already. Sets
    // `device.object` and `device.owner` in a shared topology.
    bool claim_instance_id(Device& device) const;
    void complete(Pending const& pending);
    // With mutex_ held; whether the display is there now.
    bool present_display(std::size_t device);
    // Without mutex_ held.
    void start_driver(std::size_t device);
    void stop_driver(std::size_t device);
    std::size_t index_of(platform::SwDeviceHandle handle) const;

    Faults& faults_;
    SimDisplayConfig& display_;
    mutable std::mutex mutex_;
    DeviceBehaviour behaviour_;
    std::vector<DeviceRequest> requests_;
    std::vector<Device> devices_;  // a device's handle is its index + 1
    std::vector<Pending> held_back_;
    std::vector<std::thread> threads_;
    std::atomic<int> in_flight_{0};
    // Serialises starting and stopping the driver; taken before mutex_, never under it.
    std::mutex driver_mutex_;
    DeviceDriver* driver_ = nullptr;
};

}  // namespace norv::sim
