// The virtual monitor's software device. The NORV display driver binds to it by its hardware id; the monitor
// exists exactly as long as the device handle is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mapping/errors.hpp"
#include "mapping/sync.hpp"
#include "platform/software_devices.hpp"

namespace norv {

inline constexpr char16_t virtual_display_enumerator[] = u"NORV";
inline constexpr char16_t virtual_display_parent[] = u"HTREE\\ROOT\\0";
inline constexpr char16_t virtual_display_instance[] = u"VirtualDisplay-01";
inline constexpr char16_t virtual_display_hardware_id[] = u"NORV\\IndirectDisplay";
inline constexpr char16_t virtual_display_description[] = u"NORV Virtual Display";
inline constexpr char16_t virtual_display_location[] = u"Software device";
// {71D2C4B2-0E4E-4A65-93C5-80C9C616F42C}
inline constexpr platform::Guid virtual_display_container_id{
    0x71D2C4B2, 0x0E4E, 0x4A65, {0x93, 0xC5, 0x80, 0xC9, 0xC6, 0x16, 0xF4, 0x2C}};
inline constexpr std::uint32_t virtual_display_capabilities = platform::sw_device_capability::removable |
                                                              platform::sw_device_capability::silent_install |
                                                              platform::sw_device_capability::driver_required;
inline constexpr std::chrono::seconds device_creation_timeout{10};

// The created device. Destroying it closes the device, which removes the virtual monitor.
class VirtualDisplay {
  public:
    VirtualDisplay(std::string instance_id, platform::SwDeviceHandle device)
        : instance_id_(std::move(instance_id)), device_(device) {}
    ~VirtualDisplay() { close_virtual_display(); }
    VirtualDisplay(VirtualDisplay&& other) noexcept
        : instance_id_(std::move(other.instance_id_)), device_(std::exchange(other.device_, nullptr)) {}
    VirtualDisplay& operator=(VirtualDisplay&& other) noexcept;
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    std::string const& instance_id() const { return instance_id_; }
    platform::SwDeviceHandle device() const { return device_; }

    // Closes the device (once; later calls do nothing). The destructor calls it.
    void close_virtual_display();

  private:
    std::string instance_id_;
    platform::SwDeviceHandle device_;
};

// Where the creator and the completion callback meet. Shared: one reference for each side.
struct DeviceCreationSlot {
    struct Success {
        std::string instance_id;
    };
    struct Failure {
        platform::Hresult code;
    };
    using Result = std::variant<Success, Failure>;

    Guarded<std::optional<Result>> result;
    std::condition_variable completed;
};

// Asks the system for the device and waits up to 10 seconds for its completion.
std::expected<VirtualDisplay, HresultError> create_virtual_display();

// The completion callback; `context` is a heap-held std::shared_ptr<DeviceCreationSlot>, which it releases.
void on_virtual_display_created(platform::SwDeviceHandle device, platform::Hresult create_result,
                                void* context, char16_t const* device_instance_id);

}  // namespace norv
