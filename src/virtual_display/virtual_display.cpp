/*
 * Creates the software device that the virtual monitor hangs on, and wraps its handle in
 * VirtualDisplay, which closes it on destruction or move-assignment. create_virtual_display fills
 * the create info, then passes SwDeviceCreate a heap-held shared_ptr to a DeviceCreationSlot as
 * the callback context. It waits on the slot's condition variable, under the slot's lock, until
 * the callback stores a result or device_creation_timeout passes. The callback turns the reported
 * instance id into UTF-8, or records a failure code, stores it under the lock and notifies.
 * Because both sides own the slot, a callback that runs after the creator gave up still finds it
 * alive.
 */
#include "virtual_display/virtual_display.hpp"

#include <string_view>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv {

namespace {

constexpr std::string_view poisoned_text = "creation mutex poisoned";
constexpr platform::Hresult e_invalidarg = static_cast<platform::Hresult>(0x80070057);

// Each entry NUL-terminated, then the NUL that ends the list.
std::u16string multi_string(std::initializer_list<std::u16string_view> entries) {
    std::u16string list;
    for (std::u16string_view entry : entries) {
        list.append(entry);
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return list;
}

}  // namespace

// The object's own device is closed before the other's is taken, so its monitor goes away. The
// self-check keeps a self-move from closing the handle it would keep.
VirtualDisplay& VirtualDisplay::operator=(VirtualDisplay&& other) noexcept {
    if (this != &other) {
        close_virtual_display();
        instance_id_ = std::move(other.instance_id_);
        device_ = std::exchange(other.device_, nullptr);
    }
    return *this;
}

void VirtualDisplay::close_virtual_display() {
    if (device_ != nullptr) {
        // The member is nulled in the same step as the close, so later calls and the destructor
        // find nothing to close.
        platform::software_devices().SwDeviceClose(std::exchange(device_, nullptr));
    }
    instance_id_.clear();
}

std::expected<VirtualDisplay, HresultError> create_virtual_display() {
    // Lives to the end of the function, past the SwDeviceCreate call that reads it through
    // pszzHardwareIds.
    std::u16string const hardware_ids = multi_string({virtual_display_hardware_id});

    platform::SwDeviceCreateInfo info{};
    info.cbSize = sizeof(platform::SwDeviceCreateInfo);
    info.pszInstanceId = virtual_display_instance;
    info.pszzHardwareIds = hardware_ids.c_str();
    info.pszzCompatibleIds = nullptr;
    info.pContainerId = &virtual_display_container_id;
    info.CapabilityFlags = virtual_display_capabilities;
    info.pszDeviceDescription = virtual_display_description;
    info.pszDeviceLocation = virtual_display_location;
    info.pSecurityDescriptor = nullptr;

    auto slot = std::make_shared<DeviceCreationSlot>();
    // Ownership of this heap object passes to on_virtual_display_created, which deletes it, except
    // when the request itself is refused below.
    auto* callback_reference = new std::shared_ptr<DeviceCreationSlot>(slot);

    platform::SwDeviceHandle device = nullptr;
    // An error-information object left by an earlier call on this thread is not this call's.
    static_cast<void>(platform::system_errors().SetErrorInfo(0, nullptr));
    platform::Hresult const requested = platform::software_devices().SwDeviceCreate(
        virtual_display_enumerator, virtual_display_parent, &info, 0, nullptr, &on_virtual_display_created,
        callback_reference, &device);
    if (requested < 0) {
        delete callback_reference;  // the callback will not run
        // A refusal may leave an error-information object on this thread; its text is then the message.
        if (std::shared_ptr<platform::ErrorInfo> const info = platform::system_errors().GetErrorInfo()) {
            return std::unexpected(HresultError::from_error_info(requested, *info));
        }
        return std::unexpected(HresultError::from_hresult(requested));
    }

    auto& clock = platform::clock();
    // Locked before waiting. The predicate covers a callback that already stored its result before
    // the wait began, and covers spurious wakeups.
    auto held = slot->result.lock_or_fatal(poisoned_text);
    auto const deadline = clock.now() + std::chrono::nanoseconds(device_creation_timeout);
    bool const completed =
        clock.wait_until(slot->completed, held.native(), deadline, [&] { return held->has_value(); });
    // On timeout the lock is released and the device closed. The callback's own reference keeps
    // the slot valid if it still runs.
    if (!completed) {
        held.native().unlock();
        platform::software_devices().SwDeviceClose(device);
        return std::unexpected(HresultError::from_win32(platform::error_code::timeout));
    }
    // The result is taken out and the slot emptied while still under the lock.
    DeviceCreationSlot::Result result = std::move(**held);
    held->reset();
    held.native().unlock();

    // A failed completion still closes the handle SwDeviceCreate returned, and reports the
    // callback's code.
    if (auto* failure = std::get_if<DeviceCreationSlot::Failure>(&result)) {
        platform::software_devices().SwDeviceClose(device);
        return std::unexpected(HresultError::from_hresult(failure->code));
    }
    return VirtualDisplay(std::move(std::get<DeviceCreationSlot::Success>(result).instance_id), device);
}

void on_virtual_display_created(platform::SwDeviceHandle, platform::Hresult create_result, void* context,
                                char16_t const* device_instance_id) {
    // Takes ownership of the heap reference, so it is released on return and the slot dies once
    // both sides are done with it.
    std::unique_ptr<std::shared_ptr<DeviceCreationSlot>> reference(
        static_cast<std::shared_ptr<DeviceCreationSlot>*>(context));
    DeviceCreationSlot& slot = **reference;

    // Starts as the reported failure and is replaced only when create_result is a success code. A
    // null id is read as an empty string.
    DeviceCreationSlot::Result result = DeviceCreationSlot::Failure{create_result};
    if (create_result >= 0) {
        std::u16string_view const id =
            device_instance_id == nullptr ? std::u16string_view() : device_instance_id;
        if (platform::is_valid_utf16(id)) {
            result = DeviceCreationSlot::Success{platform::utf16_to_utf8(id)};
        } else {
            result = DeviceCreationSlot::Failure{e_invalidarg};
        }
    }
    {
        // Stored in its own scope, so the lock is free before notify_one and the waiter can take
        // it at once.
        auto held = slot.result.lock_or_fatal(poisoned_text);
        *held = std::move(result);
    }
    slot.completed.notify_one();
}

}  // namespace norv
