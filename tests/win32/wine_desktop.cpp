/*
 * Gives a Wine session what the NORV virtual display needs from Windows. WineDesktop copies the
 * Win32 backend, replaces its software devices, display configuration and windows with the classes
 * here, and installs that copy until destruction. SwDeviceCreate accepts only the NORV device,
 * marks it present and starts WineFrameDriver, and SwDeviceClose reverses this. While the device
 * is present, the driver's thread finds the session's frame mapping through the session gate and
 * publishes a filled frame about every 33 ms. StandInDisplayConfig shows the second X monitor's
 * path as the virtual adapter only while a device is present, and StandInWindows relays placements
 * of other processes' windows.
 */
#include "wine_desktop.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>

#include "mapping/frame_transport.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/testing/placement_relay.hpp"

namespace norv::win32_tests {
namespace {

using namespace std::chrono_literals;

// The pause between two published frames; the wait_for in serve_once also wakes early when the
// device stops or the driver ends.
constexpr auto frame_interval = 33ms;
// HRESULTs returned by SwDeviceCreate: success, rejected arguments, and a create while a device is
// already present.
constexpr std::int32_t s_ok = 0;
constexpr std::int32_t e_invalidarg = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t e_unexpected = static_cast<std::int32_t>(0x8000FFFF);

constexpr std::u16string_view norv_enumerator = u"NORV";
constexpr std::u16string_view norv_instance = u"VirtualDisplay-01";
// The full instance id handed to the creation callback; the two adapter paths are what
// get_adapter_name writes for the virtual adapter and for Wine's adapters.
constexpr char16_t norv_instance_id[] = u"SWD\\NORV\\VirtualDisplay-01";
constexpr char16_t norv_adapter_path[] =
    u"\\\\?\\SWD#NORV#VirtualDisplay-01#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";
constexpr char16_t wine_adapter_path[] = u"\\\\?\\ROOT#DISPLAY#0000#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";

bool same_luid(platform::Luid a, platform::Luid b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// Copies at most N-1 characters and always writes the terminator, so a longer text is cut: with N
// of 4 and u"abcdef", field holds u"abc" and a null.
template <std::size_t N>
void copy_text(char16_t (&field)[N], std::u16string_view text) {
    std::size_t const n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
    field[n] = u'\0';
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The driver

WineFrameDriver::WineFrameDriver() : thread_([this] { run(); }) {}

// ending_ is set under the lock before the notify, so whichever wait run() or serve_once is in
// wakes and returns; join then waits until serve_once has closed its handles.
WineFrameDriver::~WineFrameDriver() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WineFrameDriver::device_started() {
    {
        std::lock_guard lock(mutex_);
        device_ = true;
    }
    changed_.notify_all();
}

void WineFrameDriver::device_stopped() {
    {
        std::lock_guard lock(mutex_);
        device_ = false;
    }
    changed_.notify_all();
}

// Copied under the lock because the driver thread writes last_error_.
std::string WineFrameDriver::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

// Alternates between waiting for a device and serving it. When serve_once fails to set up, it has
// already recorded last_error_, and the loop waits for the device to go before trying again, so
// each device gets one attempt rather than a busy retry. After a successful serve, which ends when
// the device stops, the loop waits for the next device.
void WineFrameDriver::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return device_ || ending_; });
            if (ending_) {
                return;
            }
        }
        if (!serve_once()) {
            // Wait for the device to go (or the driver to end) before trying again.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !device_ || ending_; });
        }
    }
}

// Opens the gate, the frame mapping and the ready event in that order. On a failed step it closes
// what it had opened, records the step in last_error_ and returns false. Otherwise it publishes
// frames until the device stops or the driver ends, then returns true.
bool WineFrameDriver::serve_once() {
    auto& kernel = platform::kernel_objects();
    // Records the step name together with the thread's current last error, under the lock that
    // readers of last_error() share.
    auto fail = [&](char const* step) {
        std::lock_guard lock(mutex_);
        last_error_ = std::string(step) + " failed with Win32 error " +
                      std::to_string(platform::system_errors().GetLastError());
        return false;
    };

    // The gate: read once, by name, and let go at once.
    platform::Handle const gate = kernel.OpenFileMappingW(platform::file_map_read, 0, session_gate_name);
    if (gate == nullptr) {
        return fail("OpenFileMappingW(gate)");
    }
    auto const* const record =
        static_cast<std::uint8_t const*>(kernel.MapViewOfFile(gate, platform::file_map_read, 0, 0, 0));
    if (record == nullptr) {
        kernel.CloseHandle(gate);
        return fail("MapViewOfFile(gate)");
    }
    // The record is read as a 4-byte magic, a 4-byte version, then session_id_size bytes of id at
    // offset 8. memcpy avoids unaligned reads, and the values are copied out before the view is
    // unmapped.
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint8_t id[session_id_size];
    std::memcpy(&magic, record, 4);
    std::memcpy(&version, record + 4, 4);
    std::memcpy(id, record + 8, sizeof id);
    kernel.UnmapViewOfFile(record);
    kernel.CloseHandle(gate);
    // A gate that exists but carries another magic or version is a failure; the gate is already
    // closed, so nothing is left to release.
    if (magic != session_gate_magic || version != session_gate_version) {
        std::lock_guard lock(mutex_);
        last_error_ = "the session gate holds no NORV record";
        return false;
    }

    // The id in lower-case hex is the suffix of both object names; widening each char works
    // because hex digits are ASCII. Id bytes 0x0a 0xff give u"0aff" after each prefix.
    std::string const hex = hex_encode_lower(std::span<std::uint8_t const>(id));
    std::u16string const suffix(hex.begin(), hex.end());
    std::u16string const mapping_name = std::u16string(frame_mapping_prefix) + suffix;
    std::u16string const event_name = std::u16string(frame_event_prefix) + suffix;
    platform::Handle const mapping =
        kernel.OpenFileMappingW(platform::file_map_read | platform::file_map_write, 0, mapping_name.c_str());
    if (mapping == nullptr) {
        return fail("OpenFileMappingW(frame)");
    }
    auto* const words = static_cast<std::uint32_t*>(kernel.MapViewOfFile(
        mapping, platform::file_map_read | platform::file_map_write, 0, 0, frame_mapping_size));
    if (words == nullptr) {
        kernel.CloseHandle(mapping);
        return fail("MapViewOfFile(frame)");
    }
    platform::Handle const event = kernel.OpenEventW(platform::event_modify_state, 0, event_name.c_str());
    if (event == nullptr) {
        kernel.UnmapViewOfFile(words);
        kernel.CloseHandle(mapping);
        return fail("OpenEventW(frame ready)");
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared only once all three objects are open, so last_error() reads empty while frames
        // are served.
        last_error_.clear();
    }

    for (;;) {
        std::uint32_t const reader = header_word(words, frame_header::reader_index).load();
        std::uint32_t const latest = header_word(words, frame_header::latest_index).load();
        // Picks the buffer to write. When reader is 0 or 1, the target is the other one.
        // Otherwise, when latest is 0 or 1, the target is the other one of that. Otherwise it is
        // 0. For example, reader 1 gives 0; reader 7 with latest 0 gives 1.
        std::uint32_t target = reader <= 1 ? 1 - reader : (latest <= 1 ? 1 - latest : 0);
        if (latest == target) {
            // About to overwrite the published frame: withdraw it, then look again whether the reader
            // claimed it meanwhile.
            header_word(words, frame_header::latest_index).store(no_frame_buffer);
            // Reached when reader was 0 and latest 1, for example. latest is withdrawn first, so a
            // reader that claims the target after this recheck cannot be given it, and a reader
            // that claimed it before makes the loop write the other buffer.
            if (header_word(words, frame_header::reader_index).load() == target) {
                target = 1 - target;
            }
        }
        // The event is set only after publish_frame, and frames_ counts each published frame.
        fill_quadrants(words, target, colours_);
        publish_frame(words, target);
        kernel.SetEvent(event);
        frames_.fetch_add(1);

        std::unique_lock lock(mutex_);
        // True only when the device is gone or the driver is ending, which ends serving; a timeout
        // after frame_interval leads to the next frame. The lock is released at the end of each
        // pass.
        if (changed_.wait_for(lock, frame_interval, [&] { return !device_ || ending_; })) {
            break;
        }
    }
    kernel.CloseHandle(event);
    kernel.UnmapViewOfFile(words);
    kernel.CloseHandle(mapping);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The software device

StandInSoftwareDevices::~StandInSoftwareDevices() {
    // Joins the completion thread so that no callback runs after this object is gone.
    if (completion_.joinable()) {
        completion_.join();
    }
}

platform::Hresult StandInSoftwareDevices::SwDeviceCreate(char16_t const* enumeratorName,
                                                         char16_t const* /*parentDeviceInstance*/,
                                                         platform::SwDeviceCreateInfo const* createInfo,
                                                         std::uint32_t /*propertyCount*/,
                                                         void const* /*properties*/,
                                                         platform::SwDeviceCreateCallback callback,
                                                         void* context, platform::SwDeviceHandle* device) {
    // Only the NORV enumerator and instance are accepted, compared by content through string_view;
    // the parent, the properties and the rest of createInfo are not checked.
    if (enumeratorName == nullptr || createInfo == nullptr || createInfo->pszInstanceId == nullptr ||
        callback == nullptr || device == nullptr || enumeratorName != norv_enumerator ||
        createInfo->pszInstanceId != norv_instance) {
        return e_invalidarg;
    }
    // exchange marks the device present and returns the previous flag, so a second create fails
    // without touching *device or the driver.
    if (present_.exchange(true)) {
        return e_unexpected;  // one NORV device at a time, as the instance id is fixed
    }
    // Assigning to a joinable std::thread would call std::terminate, so a finished earlier
    // completion is joined first.
    if (completion_.joinable()) {
        completion_.join();
    }
    created_.fetch_add(1);
    *device = &handle_token_;
    driver_.device_started();
    // The callback runs on its own thread, as a completion that comes after SwDeviceCreate
    // returns, with success and the full instance id.
    completion_ =
        std::thread([this, callback, context] { callback(&handle_token_, s_ok, context, norv_instance_id); });
    return s_ok;
}

// Any other handle is ignored. The completion is joined before the device is marked absent, and
// the driver is then stopped, which ends its frame loop.
void StandInSoftwareDevices::SwDeviceClose(platform::SwDeviceHandle device) {
    if (device != &handle_token_) {
        return;
    }
    if (completion_.joinable()) {
        completion_.join();
    }
    present_.store(false);
    driver_.device_stopped();
}

// ---------------------------------------------------------------------------------------------------------
// The display configuration

StandInDisplayConfig::StandInDisplayConfig(platform::DisplayConfig& wine,
                                           StandInSoftwareDevices const& devices)
    : wine_(wine), devices_(devices), monitors_(x_monitors()) {}

std::int32_t StandInDisplayConfig::GetDisplayConfigBufferSizes(std::uint32_t flags,
                                                               std::uint32_t* numPathArrayElements,
                                                               std::uint32_t* numModeInfoArrayElements) {
    // Wine's counts are passed on unchanged; QueryDisplayConfig returns at most as many paths and
    // modes, since it only replaces or omits one path.
    return wine_.GetDisplayConfigBufferSizes(flags, numPathArrayElements, numModeInfoArrayElements);
}

std::int32_t StandInDisplayConfig::QueryDisplayConfig(std::uint32_t flags,
                                                      std::uint32_t* numPathArrayElements,
                                                      platform::DisplayConfigPathInfo* pathArray,
                                                      std::uint32_t* numModeInfoArrayElements,
                                                      platform::DisplayConfigModeInfo* modeInfoArray,
                                                      std::uint32_t* currentTopologyId) {
    if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr || pathArray == nullptr ||
        modeInfoArray == nullptr) {
        return static_cast<std::int32_t>(platform::error_code::invalid_parameter);
    }
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
    if (std::int32_t r = wine_.GetDisplayConfigBufferSizes(flags, &path_count, &mode_count); r != 0) {
        return r;
    }
    // At least one element, so that data() points into a real buffer even when Wine reports zero;
    // both vectors are then cut to what Wine filled.
    std::vector<platform::DisplayConfigPathInfo> paths(std::max<std::uint32_t>(path_count, 1));
    std::vector<platform::DisplayConfigModeInfo> modes(std::max<std::uint32_t>(mode_count, 1));
    if (std::int32_t r = wine_.QueryDisplayConfig(flags, &path_count, paths.data(), &mode_count, modes.data(),
                                                  currentTopologyId);
        r != 0) {
        return r;
    }
    paths.resize(path_count);
    modes.resize(mode_count);

    // The path of the second X monitor: the one that is not at the origin with the primary's size (Wine
    // gives the others an empty mode at the origin).
    std::optional<std::size_t> second;
    // The second monitor's path is the first whose source mode has zero width; with fewer than two
    // X monitors there is none.
    if (monitors_.size() >= 2) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::uint32_t const index = paths[i].sourceInfo.modeInfoIdx;
            if (index < modes.size() && modes[index].infoType == platform::mode_info_type::source &&
                modes[index].sourceMode.width == 0) {
                second = i;
                break;
            }
        }
    }
    // Read once, so that the whole answer agrees on whether the device is present.
    bool const present = devices_.device_present();

    std::vector<platform::DisplayConfigPathInfo> out_paths;
    std::vector<platform::DisplayConfigModeInfo> out_modes;
    // Appends a copy of the mode and returns its new index, renumbering because omitted paths drop
    // their modes: a source index of 3 when out_modes already holds 2 becomes 2. A virtual mode
    // takes the virtual adapter and, if it is a source mode, the second X monitor's size and
    // position.
    auto take_mode = [&](std::uint32_t index, bool is_virtual) -> std::uint32_t {
        if (index >= modes.size()) {
            return platform::displayconfig_path_mode_idx_invalid;
        }
        platform::DisplayConfigModeInfo mode = modes[index];
        if (is_virtual) {
            mode.adapterId = virtual_adapter;
            if (mode.infoType == platform::mode_info_type::source) {
                mode.sourceMode.width = monitors_[1].width;
                mode.sourceMode.height = monitors_[1].height;
                mode.sourceMode.position = {monitors_[1].x, monitors_[1].y};
            }
        }
        out_modes.push_back(mode);
        return static_cast<std::uint32_t>(out_modes.size() - 1);
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool const is_virtual = second == i;
        // Without a device, the second monitor's path is left out entirely.
        if (is_virtual && !present) {
            continue;
        }
        platform::DisplayConfigPathInfo path = paths[i];
        if (is_virtual) {
            // Wine's adapter id is remembered under the lock so that DisplayConfigGetDeviceInfo
            // can translate the virtual id back.
            std::lock_guard lock(mutex_);
            wine_adapter_ = path.sourceInfo.adapterId;
            path.sourceInfo.adapterId = virtual_adapter;
            path.targetInfo.adapterId = virtual_adapter;
        }
        path.sourceInfo.modeInfoIdx = take_mode(path.sourceInfo.modeInfoIdx, is_virtual);
        if (path.targetInfo.modeInfoIdx != platform::displayconfig_path_mode_idx_invalid) {
            path.targetInfo.modeInfoIdx = take_mode(path.targetInfo.modeInfoIdx, is_virtual);
        }
        out_paths.push_back(path);
    }
    // The full answer is built first and checked against the caller's capacity before anything is
    // written.
    if (out_paths.size() > *numPathArrayElements || out_modes.size() > *numModeInfoArrayElements) {
        return static_cast<std::int32_t>(platform::error_code::insufficient_buffer);
    }
    std::copy(out_paths.begin(), out_paths.end(), pathArray);
    std::copy(out_modes.begin(), out_modes.end(), modeInfoArray);
    *numPathArrayElements = static_cast<std::uint32_t>(out_paths.size());
    *numModeInfoArrayElements = static_cast<std::uint32_t>(out_modes.size());
    return 0;
}

// Adapter names come from here: the NORV path for the virtual adapter, and Wine's own answer for
// others, or Wine's path when Wine reports not_supported. Other requests about the virtual adapter
// go to Wine under the id remembered by QueryDisplayConfig, and the virtual id is put back
// afterwards.
std::int32_t StandInDisplayConfig::DisplayConfigGetDeviceInfo(
    platform::DisplayConfigDeviceInfoHeader* request) {
    if (request == nullptr) {
        return static_cast<std::int32_t>(platform::error_code::invalid_parameter);
    }
    bool const is_virtual = same_luid(request->adapterId, virtual_adapter);
    if (request->type == platform::device_info_type::get_adapter_name) {
        // The size is checked before the cast, since the path is written into the whole
        // DisplayConfigAdapterName.
        if (request->size < sizeof(platform::DisplayConfigAdapterName)) {
            return static_cast<std::int32_t>(platform::error_code::invalid_parameter);
        }
        if (!is_virtual) {
            if (std::int32_t r = wine_.DisplayConfigGetDeviceInfo(request);
                r != static_cast<std::int32_t>(platform::error_code::not_supported)) {
                return r;
            }
        }
        auto* const adapter = reinterpret_cast<platform::DisplayConfigAdapterName*>(request);
        copy_text(adapter->adapterDevicePath, is_virtual ? norv_adapter_path : wine_adapter_path);
        return 0;
    }
    if (!is_virtual) {
        return wine_.DisplayConfigGetDeviceInfo(request);
    }
    {
        std::lock_guard lock(mutex_);
        request->adapterId = wine_adapter_;
    }
    std::int32_t const r = wine_.DisplayConfigGetDeviceInfo(request);
    request->adapterId = virtual_adapter;
    return r;
}

// ---------------------------------------------------------------------------------------------------------

bool StandInWindows::of_another_process(platform::Hwnd window) {
    std::uint32_t process = 0;
    // A failed lookup returns zero and so counts as a window of this process, which goes to Wine
    // directly.
    return wine_.GetWindowThreadProcessId(window, &process) != 0 && process != wine_.GetCurrentProcessId();
}

// Relayed to the window's process; a window that does not answer the relay is left to Wine.
std::int32_t StandInWindows::GetWindowPlacement(platform::Hwnd window, platform::WindowPlacement* placement) {
    // A successful relay returns 1. A relay failure with not_supported falls through to Wine, and
    // any other failure returns 0, leaving the relay's last error in place.
    if (of_another_process(window)) {
        if (platform::win32::testing::relay_get_window_placement(window, placement) != 0) {
            return 1;
        }
        if (platform::system_errors().GetLastError() != platform::error_code::not_supported) {
            return 0;
        }
    }
    return wine_.GetWindowPlacement(window, placement);
}

std::int32_t StandInWindows::SetWindowPlacement(platform::Hwnd window,
                                                platform::WindowPlacement const* placement) {
    if (of_another_process(window)) {
        if (platform::win32::testing::relay_window_placement(window, placement) != 0) {
            return 1;
        }
        if (platform::system_errors().GetLastError() != platform::error_code::not_supported) {
            return 0;
        }
    }
    return wine_.SetWindowPlacement(window, placement);
}

// ---------------------------------------------------------------------------------------------------------

WineDesktop::WineDesktop()
    : devices_(driver_),
      display_config_(*platform::win32::backend().display_config, devices_),
      windows_(*platform::win32::backend().windows) {
    // A copy of the Win32 backend with three members replaced; install returns the backend in
    // place before, which is kept in previous_.
    platform::Backend backend = platform::win32::backend();
    backend.software_devices = &devices_;
    backend.display_config = &display_config_;
    backend.windows = &windows_;
    previous_ = platform::install(backend);
}

WineDesktop::~WineDesktop() {
    // The destructor body runs before the members are destroyed, so the previous backend is back
    // before the replacement objects go away.
    platform::install(previous_);
}

}  // namespace norv::win32_tests
