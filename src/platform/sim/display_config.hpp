// The simulated display topology: active display paths with their adapters, monitors, source modes and
// refresh rates, answered the way the system's display-configuration calls answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/sim/faults.hpp"

namespace norv::sim {

struct SimDisplay {
    enum class SourceMode {
        present,     // the path's source mode index names a source mode
        missing,     // the index is past the end of the mode list
        not_source,  // the index names the path's target mode
    };

    std::u16string monitor_device_path;
    std::u16string friendly_name;
    std::u16string gdi_name;
    std::u16string adapter_device_path;
    platform::Luid adapter_id{0x1000, 0};
    std::uint32_t source_id = 0;
    std::uint32_t target_id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t refresh_numerator = 60000;
    std::uint32_t refresh_denominator = 1000;
    SourceMode source_mode = SourceMode::present;
};

// A physical monitor on the simulated GPU. `index` makes the device paths, GDI name and target id unique.
SimDisplay physical_display(unsigned index, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height);

class SimDisplayConfig final : public platform::DisplayConfig {
  public:
    explicit SimDisplayConfig(Faults& faults) : faults_(faults) {}

    // Paths in the order the system reports them.
    void set_displays(std::vector<SimDisplay> displays);
    void add_display(SimDisplay display);
    // Removes every path whose monitor device path equals `monitor_device_path`.
    void remove_display(std::u16string const& monitor_device_path);
    std::vector<SimDisplay> displays() const;
    // Grows with every change of the display list, so that a reader can tell that it changed.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // The topology changes between the size query and the query for the next `times` queries: each of them
    // finds more paths than the sizes allowed for and returns ERROR_INSUFFICIENT_BUFFER.
    void change_during_next_queries(int times);

    std::int32_t GetDisplayConfigBufferSizes(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                             std::uint32_t* numModeInfoArrayElements) override;
    std::int32_t QueryDisplayConfig(std::uint32_t flags, std::uint32_t* numPathArrayElements,
                                    platform::DisplayConfigPathInfo* pathArray,
                                    std::uint32_t* numModeInfoArrayElements,
                                    platform::DisplayConfigModeInfo* modeInfoArray,
                                    std::uint32_t* currentTopologyId) override;
    std::int32_t DisplayConfigGetDeviceInfo(platform::DisplayConfigDeviceInfoHeader* requestPacket) override;

  private:
    struct Snapshot {
        std::vector<platform::DisplayConfigPathInfo> paths;
        std::vector<platform::DisplayConfigModeInfo> modes;
    };
    Snapshot snapshot() const;  // with mutex_ held

    Faults& faults_;
    mutable std::mutex mutex_;
    std::vector<SimDisplay> displays_;
    int pending_changes_ = 0;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace norv::sim
