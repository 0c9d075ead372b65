/*
 * Implements the simulated software-device bus. SwDeviceCreate records each request and applies
 * the current DeviceBehaviour: it either refuses, or adds a Device whose handle is its index plus
 * one. The caller's callback then runs on a spawned thread, before the call returns, or when
 * complete_pending is called. A successful completion of a display-presenting device adds its
 * virtual display or displays to the SimDisplayConfig and starts the DeviceDriver. SwDeviceClose
 * reverses this: it removes or disowns the displays, drops the shared object that claimed the
 * instance id, and stops the driver. mutex_ guards the devices, behaviour and threads, and
 * driver_mutex_ is taken before it when starting or stopping the driver.
 */
#include "platform/sim/software_devices.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>

#include "platform/sim/system_errors.hpp"

namespace norv::sim {

namespace {

// Returned by SwDeviceCreate for a null argument or a cbSize other than the structure's own size.
constexpr platform::Hresult e_invalidarg = static_cast<platform::Hresult>(0x80070057);
// The completion result for a second creation of an instance id that a handle already holds; see
// claim_instance_id.
constexpr platform::Hresult already_exists = static_cast<platform::Hresult>(0x800700B7);
// Only a device enumerated as NORV whose hardware ids include this exact string presents a display
// and starts the driver.
constexpr std::u16string_view driver_hardware_id = u"NORV\\IndirectDisplay";

// Splits a list of null-terminated strings that ends with an empty string, so A, B and the final
// terminator give {A, B}; null, or a list that starts with the terminator, gives no entries.
std::vector<std::u16string> read_multi_string(char16_t const* list) {
    std::vector<std::u16string> entries;
    if (list == nullptr) {
        return entries;
    }
    while (*list != u'\0') {
        std::u16string entry(list);
        // Steps past the entry and its terminator to the start of the next one.
        list += entry.size() + 1;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::u16string text_or_empty(char16_t const* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// Handles are the index plus one, so the first device gets 1 and no handle is null; index_of
// undoes this.
platform::SwDeviceHandle handle_of(std::size_t index) {
    return reinterpret_cast<platform::SwDeviceHandle>(index + 1);
}

}  // namespace

SimSoftwareDevices::~SimSoftwareDevices() {
    // A completion may start the thread that presents its display, so keep joining until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // The threads are taken out under the lock and joined without it, since they lock
            // mutex_ themselves and may add further threads while running.
            threads.swap(threads_);
        }
        if (threads.empty()) {
            return;
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
}

void SimSoftwareDevices::set_behaviour(DeviceBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
}

void SimSoftwareDevices::set_driver(DeviceDriver* driver) {
    std::lock_guard lock(mutex_);
    driver_ = driver;
}

void SimSoftwareDevices::complete_pending() {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties held_back_ first, so each held completion runs once; the callbacks run
        // without mutex_, as they may call back into the bus.
        pending.swap(held_back_);
    }
    for (Pending const& p : pending) {
        complete(p);
    }
}

std::vector<DeviceRequest> SimSoftwareDevices::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimSoftwareDevices::open_devices() const {
    std::lock_guard lock(mutex_);
    // A duplicate creation is stored open too, so it counts here until its handle is closed.
    return static_cast<std::size_t>(
        std::count_if(devices_.begin(), devices_.end(), [](Device const& d) { return d.open; }));
}

// One entry per handle ever returned, in handle order; a refused request adds no device and so no
// entry.
std::vector<int> SimSoftwareDevices::close_counts() const {
    std::lock_guard lock(mutex_);
    std::vector<int> counts;
    for (Device const& d : devices_) {
        counts.push_back(d.closes);
    }
    return counts;
}

std::u16string SimSoftwareDevices::device_object_name(std::u16string const& instance_id) {
    return u"NORVSim\\SoftwareDevice\\" + instance_id;
}

bool SimSoftwareDevices::claim_instance_id(Device& device) const {
    auto const& objects = display_.shared_namespace();
    // Without a shared namespace the check sees only this process's open devices with the same
    // instance id.
    if (!objects) {
        // A bus of this process alone: the handles of this process are all there are.
        return std::none_of(devices_.begin(), devices_.end(),
                            [&](Device const& d) { return d.open && d.instance_id == device.instance_id; });
    }
    // The token is stored in the new object's state and in the owner of the displays; the loop
    // redraws until it is non-zero.
    std::uint64_t token = 0;
    while (token == 0) {
        std::random_device random;
        token = std::uint64_t{random()} << 32 | random();
    }
    std::u16string const name = device_object_name(device.instance_id);
    auto created = objects->create(ObjectKind::software_device, name, sizeof(DeviceObjectState),
                                   [token](std::span<std::byte> state) {
                                       DeviceObjectState const initial{token};
                                       std::memcpy(state.data(), &initial, sizeof initial);
                                   });
    // A create that fails or finds the name already there leaves the device without object or
    // owner and counts as a taken id.
    if (!created || created->already_existed) {
        return false;
    }
    device.object = std::move(created->object);
    device.owner = DisplayOwner{name, token};
    return true;
}

// The index becomes one digit of the path, 0 for the first display and 1 for the second.
std::u16string SimSoftwareDevices::virtual_monitor_path(unsigned index) {
    std::u16string path = u"\\\\?\\DISPLAY#NRV5644#1&1b2c3d4e&0&UID26" +
                          std::u16string(1, char16_t(u'0' + index)) +
                          u"#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    return path;
}

platform::Hresult SimSoftwareDevices::SwDeviceCreate(char16_t const* enumeratorName,
                                                     char16_t const* parentDeviceInstance,
                                                     platform::SwDeviceCreateInfo const* createInfo,
                                                     std::uint32_t propertyCount, void const*,
                                                     platform::SwDeviceCreateCallback callback, void* context,
                                                     platform::SwDeviceHandle* device) {
    // A planned fault wins over every check, even for invalid arguments, and records no request.
    if (auto code = faults_.take(Call::SwDeviceCreate)) {
        return static_cast<platform::Hresult>(*code);
    }
    if (enumeratorName == nullptr || createInfo == nullptr ||
        createInfo->cbSize != sizeof(platform::SwDeviceCreateInfo) || createInfo->pszInstanceId == nullptr ||
        callback == nullptr || device == nullptr) {
        return e_invalidarg;
    }

    // The request is recorded before the refusal check, so requests() shows refused calls as well.
    std::unique_lock lock(mutex_);
    DeviceRequest request;
    request.enumerator = enumeratorName;
    request.parent = text_or_empty(parentDeviceInstance);
    request.cbSize = createInfo->cbSize;
    request.instance_id = createInfo->pszInstanceId;
    request.hardware_ids = read_multi_string(createInfo->pszzHardwareIds);
    request.has_compatible_ids = createInfo->pszzCompatibleIds != nullptr;
    if (createInfo->pContainerId != nullptr) {
        request.container_id = *createInfo->pContainerId;
    }
    request.capability_flags = createInfo->CapabilityFlags;
    request.description = text_or_empty(createInfo->pszDeviceDescription);
    request.location = text_or_empty(createInfo->pszDeviceLocation);
    request.has_security_descriptor = createInfo->pSecurityDescriptor != nullptr;
    request.property_count = propertyCount;
    requests_.push_back(request);

    // Copied under the lock, so the device keeps the behaviour in force at its creation even if
    // set_behaviour runs later.
    DeviceBehaviour const behaviour = behaviour_;
    if (behaviour.refuse) {
        if (behaviour.refusal_error_info) {
            SimSystemErrors::set_thread_error_info(behaviour.refusal_error_info);
        }
        // A refusal creates no device and no handle, and the callback never runs.
        return *behaviour.refuse;
    }

    Device created;
    // The enumerator NORV with instance id VirtualDisplay-01, for example, gives
    // SWD\NORV\VirtualDisplay-01.
    created.instance_id = u"SWD\\" + request.enumerator + u"\\" + request.instance_id;
    created.behaviour = behaviour;
    created.presents_display =
        request.enumerator == u"NORV" && std::find(request.hardware_ids.begin(), request.hardware_ids.end(),
                                                   driver_hardware_id) != request.hardware_ids.end();
    // Runs under mutex_ before the new device is pushed, so the local check sees only earlier
    // handles.
    bool const duplicate = !claim_instance_id(created);

    Pending pending;
    pending.device = devices_.size();
    pending.callback = callback;
    pending.context = context;
    // A duplicate still gets a handle and a callback, but reports already_exists instead of the
    // configured result and presents nothing; having no object or owner, closing it leaves the
    // holder's device alone.
    pending.result = duplicate ? already_exists : behaviour.callback_result;
    // A reported_instance_id from the behaviour replaces the system's id in the callback only; the
    // device keeps its own.
    pending.reported_id = behaviour.reported_instance_id.value_or(created.instance_id);
    if (duplicate) {
        created.presents_display = false;
    }
    devices_.push_back(std::move(created));
    *device = handle_of(pending.device);

    switch (behaviour.completion) {
        case DeviceBehaviour::Completion::on_thread:
            ++in_flight_;
            // The thread gets its own copy of pending and is joined only by the destructor;
            // in_flight_ lets work_in_flight see it running.
            threads_.emplace_back([this, pending] {
                complete(pending);
                --in_flight_;
            });
            break;
        case DeviceBehaviour::Completion::before_return:
            // Unlocked first because complete takes mutex_ itself and the callback may call back
            // into the bus.
            lock.unlock();
            complete(pending);
            break;
        case DeviceBehaviour::Completion::never:
            // Kept until complete_pending runs it on the test's thread.
            held_back_.push_back(pending);
            break;
    }
    return 0;
}

void SimSoftwareDevices::complete(Pending const& pending) {
    // The callback runs with no lock held; a negative HRESULT, a duplicate's included, ends the
    // completion before any display appears.
    pending.callback(handle_of(pending.device), pending.result, pending.context, pending.reported_id.c_str());
    if (pending.result < 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        Device const& device = devices_[pending.device];
        // Devices without the NORV hardware id, and those whose behaviour says never, finish once
        // the callback has run.
        if (!device.presents_display || device.behaviour.display == DeviceBehaviour::Display::never) {
            return;
        }
        // With a delay the display appears on another thread; if the device is closed meanwhile,
        // present_display returns false and the driver is not started.
        if (device.behaviour.appear_delay.count() > 0) {
            std::size_t const index = pending.device;
            auto const delay = device.behaviour.appear_delay;
            ++in_flight_;
            threads_.emplace_back([this, index, delay] {
                std::this_thread::sleep_for(delay);
                bool presented;
                {
                    std::lock_guard later(mutex_);
                    presented = present_display(index);
                }
                if (presented) {
                    start_driver(index);
                }
                --in_flight_;
            });
            return;
        }
        if (!present_display(pending.device)) {
            return;
        }
    }
    // Called after mutex_ is released, because driver_mutex_ must be taken before mutex_ and never
    // under it.
    start_driver(pending.device);
}

void SimSoftwareDevices::start_driver(std::size_t index) {
    std::lock_guard serialised(driver_mutex_);
    DeviceDriver* driver;
    {
        std::lock_guard lock(mutex_);
        Device& device = devices_[index];
        // No driver, a closed device or one already started means no call, so device_started runs
        // at most once per device.
        if (driver_ == nullptr || !device.open || device.driver_started) {
            return;
        }
        device.driver_started = true;
        driver = driver_;
    }
    // Called with driver_mutex_ held but not mutex_, so it cannot overlap device_stopped and the
    // driver may call into the bus.
    driver->device_started();
}

void SimSoftwareDevices::stop_driver(std::size_t index) {
    std::lock_guard serialised(driver_mutex_);
    DeviceDriver* driver;
    {
        std::lock_guard lock(mutex_);
        Device& device = devices_[index];
        // Only a device whose driver was started gets device_stopped, and only once.
        if (driver_ == nullptr || !device.driver_started) {
            return;
        }
        device.driver_started = false;
        driver = driver_;
    }
    driver->device_stopped();
}

bool SimSoftwareDevices::present_display(std::size_t index) {
    Device& device = devices_[index];
    if (!device.open) {
        return false;
    }
    std::vector<SimDisplay> const current = display_.displays();
    std::int32_t x = 0;
    for (SimDisplay const& d : current) {
        // x becomes the rightmost edge of the current displays: with one at 0 that is 1920 wide
        // and one at 1920 that is 2560 wide it is 4480, and with twice the second virtual display
        // goes at 4480 + 1920 = 6400.
        x = std::max(x, static_cast<std::int32_t>(d.x + static_cast<std::int32_t>(d.width)));
    }
    unsigned const count = device.behaviour.display == DeviceBehaviour::Display::twice ? 2 : 1;
    for (unsigned i = 0; i < count; ++i) {
        SimDisplay virtual_display;
        virtual_display.monitor_device_path = virtual_monitor_path(i);
        virtual_display.friendly_name = u"NORV Virtual Display";
        // The GDI number counts on from the current displays and wraps at 10; with two displays
        // present, the first virtual one is DISPLAY3.
        virtual_display.gdi_name =
            u"\\\\.\\DISPLAY" + std::u16string(1, char16_t(u'0' + (current.size() + 1 + i) % 10));
        virtual_display.adapter_device_path =
            u"\\\\?\\SWD#NORV#VirtualDisplay-01#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";
        virtual_display.adapter_id = platform::Luid{0x7000, 0};
        virtual_display.source_id = i;
        virtual_display.target_id = 0x5000 + i;
        virtual_display.x = x + static_cast<std::int32_t>(i) * 1920;
        virtual_display.y = 0;
        // The left-of-primary placement passes the owner even when it is empty; otherwise the
        // owned overload is used only in a shared topology.
        if (device.behaviour.placement == DeviceBehaviour::Placement::left_of_primary) {
            display_.add_display_left_of_primary(virtual_display, device.owner);
        } else if (device.owner) {
            display_.add_display(virtual_display, *device.owner);
        } else {
            display_.add_display(virtual_display);
        }
        // Recorded so that SwDeviceClose can remove exactly these paths.
        device.monitor_paths.push_back(virtual_display.monitor_device_path);
    }
    return true;
}

std::size_t SimSoftwareDevices::index_of(platform::SwDeviceHandle handle) const {
    return reinterpret_cast<std::size_t>(handle) - 1;
}

void SimSoftwareDevices::SwDeviceClose(platform::SwDeviceHandle handle) {
    std::size_t const index = index_of(handle);
    std::shared_ptr<SharedObject> released;  // let go outside mutex_
    {
        std::lock_guard lock(mutex_);
        // Null and unknown handles are ignored; a known handle counts a close even when it was
        // closed before, but only the first close does anything else.
        if (handle == nullptr || index >= devices_.size()) {
            return;
        }
        Device& device = devices_[index];
        ++device.closes;
        if (!device.open) {
            return;
        }
        device.open = false;
        // With leaves_on_close the device's own paths are removed; otherwise, in a shared
        // topology, its displays stay but no longer belong to it.
        if (device.behaviour.leaves_on_close) {
            for (std::u16string const& path : device.monitor_paths) {
                display_.remove_display(path);
            }
            device.monitor_paths.clear();
        } else if (device.owner) {
            display_.disown_displays(*device.owner);
        }
        // The object is moved out and released after mutex_ is dropped, which frees the instance
        // id for another creation.
        released = std::move(device.object);
        device.owner.reset();
    }
    released.reset();
    // The driver stops after the displays have left or been disowned, and without mutex_ held.
    stop_driver(index);
}

}  // namespace norv::sim
