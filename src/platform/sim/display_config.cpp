#include "platform/sim/display_config.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/text.hpp"

namespace norv::sim {

namespace {

template <std::size_t N>
void copy_field(char16_t (&field)[N], std::u16string const& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy_n(text.begin(), std::min(text.size(), N), field);
}

std::u16string u16(std::string const& text) {
    return platform::utf8_to_utf16(text);
}

}  // namespace

SimDisplay physical_display(unsigned index, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height) {
    std::string const n = std::to_string(index + 1);
    SimDisplay display;
    display.monitor_device_path =
        u16("\\\\?\\DISPLAY#NRV00" + n + "0#5&2f1e9a3&0&UID" + std::to_string(4352 + index) +
            "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    display.friendly_name = u16("NORV Sim Monitor " + n);
    display.gdi_name = u16("\\\\.\\DISPLAY" + n);
    display.adapter_device_path =
        u16("\\\\?\\PCI#VEN_1AF4&DEV_1050&SUBSYS_11001AF4&REV_01#3&13c0b0c5&0&10#"
            "{5b45201d-f2f2-4f3b-85bb-30ff1f953599}");
    display.adapter_id = platform::Luid{0x1000, 0};
    display.source_id = index;
    display.target_id = 0x100 + index;
    display.x = x;
    display.y = y;
    display.width = width;
    display.height = height;
    return display;
}

void SimDisplayConfig::set_displays(std::vector<SimDisplay> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void SimDisplayConfig::add_display(SimDisplay display) {
    std::lock_guard lock(mutex_);
    displays_.push_back(std::move(display));
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void SimDisplayConfig::remove_display(std::u16string const& monitor_device_path) {
    std::lock_guard lock(mutex_);
    std::erase_if(displays_,
                  [&](SimDisplay const& d) { return d.monitor_device_path == monitor_device_path; });
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<SimDisplay> SimDisplayConfig::displays() const {
    std::lock_guard lock(mutex_);
    return displays_;
}

void SimDisplayConfig::change_during_next_queries(int times) {
    std::lock_guard lock(mutex_);
    pending_changes_ = times;
}

SimDisplayConfig::Snapshot SimDisplayConfig::snapshot() const {
    Snapshot snap;
    for (SimDisplay const& d : displays_) {
        platform::DisplayConfigPathInfo path{};
        path.sourceInfo.adapterId = d.adapter_id;
        path.sourceInfo.id = d.source_id;
        path.targetInfo.adapterId = d.adapter_id;
        path.targetInfo.id = d.target_id;
        path.targetInfo.refreshRate = {d.refresh_numerator, d.refresh_denominator};
        path.targetInfo.targetAvailable = 1;
        path.flags = 1;  // DISPLAYCONFIG_PATH_ACTIVE

        platform::DisplayConfigModeInfo target{};
        target.infoType = platform::mode_info_type::target;
        target.id = d.target_id;
        target.adapterId = d.adapter_id;

        switch (d.source_mode) {
            case SimDisplay::SourceMode::present: {
                platform::DisplayConfigModeInfo source{};
                source.infoType = platform::mode_info_type::source;
                source.id = d.source_id;
                source.adapterId = d.adapter_id;
                source.sourceMode = {d.width, d.height, 4 /* 32 bpp */, {d.x, d.y}};
                path.sourceInfo.modeInfoIdx = static_cast<std::uint32_t>(snap.modes.size());
                snap.modes.push_back(source);
                break;
            }
            case SimDisplay::SourceMode::missing:
                path.sourceInfo.modeInfoIdx = platform::displayconfig_path_mode_idx_invalid;
                break;
            case SimDisplay::SourceMode::not_source:
                path.sourceInfo.modeInfoIdx = static_cast<std::uint32_t>(snap.modes.size());
                break;
        }
        path.targetInfo.modeInfoIdx = static_cast<std::uint32_t>(snap.modes.size());
        snap.modes.push_back(target);
        snap.paths.push_back(path);
    }
    return snap;
}

std::int32_t SimDisplayConfig::GetDisplayConfigBufferSizes(std::uint32_t flags,
                                                           std::uint32_t* numPathArrayElements,
                                                           std::uint32_t* numModeInfoArrayElements) {
    if (auto code = faults_.take(Call::GetDisplayConfigBufferSizes)) {
        return static_cast<std::int32_t>(*code);
    }
    if (flags != platform::qdc_only_active_paths || numPathArrayElements == nullptr ||
        numModeInfoArrayElements == nullptr) {
        return platform::error_code::invalid_parameter;
    }
    std::lock_guard lock(mutex_);
    Snapshot const snap = snapshot();
    *numPathArrayElements = static_cast<std::uint32_t>(snap.paths.size());
    *numModeInfoArrayElements = static_cast<std::uint32_t>(snap.modes.size());
    return platform::error_code::success;
}

std::int32_t SimDisplayConfig::QueryDisplayConfig(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                                  platform::DisplayConfigPathInfo* pathArray,
                                                  std::uint32_t* numModeInfoArrayElements,
                                                  platform::DisplayConfigModeInfo* modeInfoArray,
                                                  std::uint32_t* currentTopologyId) {
    if (auto code = faults_.take(Call::QueryDisplayConfig)) {
        return static_cast<std::int32_t>(*code);
    }
    if (flags != platform::qdc_only_active_paths || numPathArrayElements == nullptr ||
        numModeInfoArrayElements == nullptr || pathArray == nullptr || modeInfoArray == nullptr ||
        currentTopologyId != nullptr) {
        return platform::error_code::invalid_parameter;
    }
    std::lock_guard lock(mutex_);
    if (pending_changes_ > 0) {
        --pending_changes_;
        return platform::error_code::insufficient_buffer;
    }
    Snapshot const snap = snapshot();
    if (snap.paths.size() > *numPathArrayElements || snap.modes.size() > *numModeInfoArrayElements) {
        return platform::error_code::insufficient_buffer;
    }
    std::copy(snap.paths.begin(), snap.paths.end(), pathArray);
    std::copy(snap.modes.begin(), snap.modes.end(), modeInfoArray);
    *numPathArrayElements = static_cast<std::uint32_t>(snap.paths.size());
    *numModeInfoArrayElements = static_cast<std::uint32_t>(snap.modes.size());
    return platform::error_code::success;
}

std::int32_t SimDisplayConfig::DisplayConfigGetDeviceInfo(platform::DisplayConfigDeviceInfoHeader* request) {
    if (request == nullptr) {
        return platform::error_code::invalid_parameter;
    }
    std::lock_guard lock(mutex_);
    // Answers one request kind: the planned fault first, then the size check, then the path it names.
    auto const answer = [&]<typename Record>(Call call, auto names_display, auto fill) -> std::int32_t {
        if (auto code = faults_.take(call)) {
            return static_cast<std::int32_t>(*code);
        }
        if (request->size != sizeof(Record)) {
            return platform::error_code::invalid_parameter;
        }
        auto it = std::find_if(displays_.begin(), displays_.end(), names_display);
        if (it == displays_.end()) {
            return platform::error_code::invalid_parameter;
        }
        fill(*reinterpret_cast<Record*>(request), *it);
        return platform::error_code::success;
    };
    switch (request->type) {
        case platform::device_info_type::get_source_name:
            return answer.operator()<platform::DisplayConfigSourceDeviceName>(
                Call::DisplayConfigGetSourceName,
                [&](SimDisplay const& d) {
                    return d.adapter_id == request->adapterId && d.source_id == request->id;
                },
                [](auto& name, SimDisplay const& d) { copy_field(name.viewGdiDeviceName, d.gdi_name); });
        case platform::device_info_type::get_target_name:
            return answer.operator()<platform::DisplayConfigTargetDeviceName>(
                Call::DisplayConfigGetTargetName,
                [&](SimDisplay const& d) {
                    return d.adapter_id == request->adapterId && d.target_id == request->id;
                },
                [](auto& name, SimDisplay const& d) {
                    name.flags = d.friendly_name.empty() ? 0 : 1;  // friendlyNameFromEdid
                    copy_field(name.monitorFriendlyDeviceName, d.friendly_name);
                    copy_field(name.monitorDevicePath, d.monitor_device_path);
                });
        case platform::device_info_type::get_adapter_name:
            return answer.operator()<platform::DisplayConfigAdapterName>(
                Call::DisplayConfigGetAdapterName,
                [&](SimDisplay const& d) { return d.adapter_id == request->adapterId; },
                [](auto& name, SimDisplay const& d) {
                    copy_field(name.adapterDevicePath, d.adapter_device_path);
                });
        default:
            return platform::error_code::invalid_parameter;
    }
}

}  // namespace norv::sim
