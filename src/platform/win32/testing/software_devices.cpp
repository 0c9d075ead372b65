/*
 * Stands in for the software-device API during a test. A ScopedSwDeviceStandIn resets a
 * process-wide StandIn and installs stand_in_create and stand_in_close in place of the real
 * functions; its destructor removes them and joins the completion threads. Each create is recorded
 * field by field and then either fails with the configured result or succeeds. On success it hands
 * out a fixed handle and runs the caller's callback on a new thread, apart from the call. Every
 * access to the shared state takes its mutex, since completions and test code can run at the same
 * time.
 */
#include "platform/win32/testing/software_devices.hpp"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win32/software_device_api.hpp"
#include "platform/win32/testing/error_info.hpp"

namespace norv::platform::win32::testing {

namespace {

// Shared by the hooks and the scoped object; the mutex guards every other member.
struct StandIn {
    std::mutex mutex;
    SwDeviceStandInOptions options;
    std::vector<RecordedSwDeviceCreate> creates;
    std::vector<SwDeviceHandle> closes;
    std::vector<std::thread> completions;
};

StandIn& stand_in() {
    // A function-local static is built on first use, so the hooks never see it before it is
    // constructed.
    static StandIn instance;
    return instance;
}

auto* const stand_in_handle = reinterpret_cast<SwDeviceHandle>(0x5D0);

std::optional<std::u16string> text(PCWSTR value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<char16_t const*>(value));
}

// Copies a double-null-terminated list, keeping each entry's terminator but not the final one:
// "a\0b\0\0" gives "a\0b\0". A null pointer gives nullopt, while an empty list gives an empty
// string.
std::optional<std::u16string> multi_text(PCWSTR value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    auto const* at = reinterpret_cast<char16_t const*>(value);
    std::u16string result;
    while (*at != u'\0') {
        std::u16string_view const entry(at);
        result.append(entry);
        result.push_back(u'\0');
        at += entry.size() + 1;
    }
    return result;
}

// A field of the documented layout, by its offset.
template <typename T>
T field(void const* info, std::size_t offset) {
    T value;
    // memcpy reads the field without assuming the address is aligned for T.
    std::memcpy(&value, static_cast<unsigned char const*>(info) + offset, sizeof value);
    return value;
}

HRESULT WINAPI stand_in_create(PCWSTR enumerator, PCWSTR parent, SW_DEVICE_CREATE_INFO const* info,
                               ULONG property_count, void const* properties,
                               SW_DEVICE_CREATE_CALLBACK callback, PVOID context, HSWDEVICE* device) {
    RecordedSwDeviceCreate record;
    record.enumerator = text(enumerator);
    record.parent = text(parent);
    if (info != nullptr) {
        record.cbSize = field<ULONG>(info, 0);
        record.instance_id = text(field<PCWSTR>(info, 8));
        record.hardware_ids = multi_text(field<PCWSTR>(info, 16));
        record.compatible_ids = multi_text(field<PCWSTR>(info, 24));
        if (auto const* guid = field<GUID const*>(info, 32)) {
            Guid copy;
            std::memcpy(&copy, guid, sizeof copy);
            record.container_id = copy;
        }
        record.capability_flags = field<ULONG>(info, 40);
        record.description = text(field<PCWSTR>(info, 48));
        record.location = text(field<PCWSTR>(info, 56));
        // Only whether a descriptor was given is recorded, not its contents.
        record.security_descriptor = field<void const*>(info, 64) != nullptr;
    }
    record.property_count = property_count;
    record.properties = properties != nullptr;
    record.callback = callback != nullptr;
    record.device_out = device != nullptr;

    StandIn& state = stand_in();
    std::lock_guard const guard(state.mutex);
    // The instance path given to the callback: enumerator "e" and instance "i" give SWD\e\i, with
    // absent values taken as empty.
    std::u16string const instance =
        u"SWD\\" + record.enumerator.value_or(u"") + u"\\" + record.instance_id.value_or(u"");
    // Every call is recorded before its result is decided, failed ones included.
    state.creates.push_back(std::move(record));
    if (FAILED(state.options.result)) {
        if (!state.options.error_description.empty()) {
            set_thread_error_info(state.options.error_description);
        }
        return state.options.result;
    }
    if (device == nullptr || callback == nullptr) {
        // Checked only on the success path, so a configured failure is returned even without these
        // arguments.
        return E_INVALIDARG;
    }
    *device = stand_in_handle;
    // The thread starts here and is joined only by the destructor; it calls back with S_OK and the
    // same handle written to device.
    state.completions.emplace_back([callback, context, instance] {
        callback(stand_in_handle, S_OK, context, reinterpret_cast<PCWSTR>(instance.c_str()));
    });
    // A successful configured result, not only S_OK, is passed through as it is.
    return state.options.result;
}

VOID WINAPI stand_in_close(HSWDEVICE device) {
    StandIn& state = stand_in();
    std::lock_guard const guard(state.mutex);
    state.closes.push_back(device);
}

}  // namespace

ScopedSwDeviceStandIn::ScopedSwDeviceStandIn(SwDeviceStandInOptions options) {
    {
        std::lock_guard const guard(stand_in().mutex);
        stand_in().options = std::move(options);
        stand_in().creates.clear();
        stand_in().closes.clear();
    }
    replace_software_device_api(SoftwareDeviceApi{&stand_in_create, &stand_in_close});
}

ScopedSwDeviceStandIn::~ScopedSwDeviceStandIn() {
    replace_software_device_api(std::nullopt);
    std::vector<std::thread> completions;
    {
        std::lock_guard const guard(stand_in().mutex);
        completions = std::move(stand_in().completions);
        stand_in().completions.clear();
    }
    for (std::thread& completion : completions) {
        completion.join();
    }
}

std::vector<RecordedSwDeviceCreate> ScopedSwDeviceStandIn::creates() const {
    std::lock_guard const guard(stand_in().mutex);
    return stand_in().creates;
}

std::vector<SwDeviceHandle> ScopedSwDeviceStandIn::closes() const {
    std::lock_guard const guard(stand_in().mutex);
    return stand_in().closes;
}

SwDeviceHandle ScopedSwDeviceStandIn::device_handle() {
    return stand_in_handle;
}

}  // namespace norv::platform::win32::testing
