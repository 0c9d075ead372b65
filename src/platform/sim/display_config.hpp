// The simulated display topology: active display paths with their adapters, monitors, source modes and
// refresh rates, answered the way the system's display-configuration calls answer.
//
// The topology is one per desktop: the processes of a scene share it through the scene's object namespace
// (an object of kind display_topology that lives while a process of the scene holds it), so a display that
// one process's device presents is seen by every other. A display may belong to a software device (see
// DisplayOwner): it is gone when that device is, also when the process that held the device was killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/named_objects.hpp"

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

// The software device a display belongs to: the name of the device's object (kind software_device) in the
// topology's namespace and the token that this incarnation of the device wrote into it. The display lives
// while an object of that name holds that token.
struct DisplayOwner {
    std::u16string device_object;
    std::uint64_t token = 0;
    friend bool operator==(DisplayOwner const&, DisplayOwner const&) = default;
};

// The shared state of a software device's object: the token of its incarnation.
struct DeviceObjectState {
    std::uint64_t token;
};

// How many paths a topology holds, and how many UTF-16 units each of a display's texts keeps.
inline constexpr std::size_t max_sim_displays = 32;
inline constexpr std::size_t max_sim_display_text = 256;

class SimDisplayConfig final : public platform::DisplayConfig {
  public:
    // A topology of this process alone.
    explicit SimDisplayConfig(Faults& faults);
    // The desktop topology of the scene whose named objects live in `namespace_dir`: joined when another
    // process of the scene holds it, created empty otherwise. Falls back to a topology of this process alone
    // when the namespace cannot be reached.
    SimDisplayConfig(Faults& faults, std::filesystem::path const& namespace_dir);
    ~SimDisplayConfig() override;
    SimDisplayConfig(SimDisplayConfig const&) = delete;
    SimDisplayConfig& operator=(SimDisplayConfig const&) = delete;

    // The namespace whose processes share this topology; nullopt for a topology of this process alone.
    std::optional<ObjectNamespace> const& shared_namespace() const { return namespace_; }

    // Paths in the order the system reports them. At most max_sim_displays (std::length_error beyond); texts
    // longer than max_sim_display_text units are cut there.
    void set_displays(std::vector<SimDisplay> displays);
    // The desktop's monitors when it starts: set_displays, unless a process of the scene has set the
    // displays already (then what is there stays, with the displays of devices that other processes hold).
    void start_displays(std::vector<SimDisplay> displays);
    void add_display(SimDisplay display);
    // A display that belongs to `owner` (see DisplayOwner).
    void add_display(SimDisplay display, DisplayOwner const& owner);
    // A display placed between the primary and the displays left of it, as a layout that the system saved
    // for the desktop with this display places it: its right edge at the primary's left edge, and every
    // display left of the primary moves left by its width to make room, in the same change.
    void add_display_left_of_primary(SimDisplay display, std::optional<DisplayOwner> const& owner);
    // The displays of `owner` stay, but no longer belong to it.
    void disown_displays(DisplayOwner const& owner);
    // Removes every path whose monitor device path equals `monitor_device_path`. The desktop stays in one
    // piece: when a display whose right edge met the primary's left edge goes, the displays left of it move
    // right by its width (also when it goes with its device's process).
    void remove_display(std::u16string const& monitor_device_path);
    std::vector<SimDisplay> displays() const;
    // Grows with every change of the display list (in any process), so that a reader can tell that it
    // changed.
    std::uint64_t generation() const;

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
    class Locked;
    static Snapshot snapshot(std::vector<SimDisplay> const& displays);

    Faults& faults_;
    std::optional<ObjectNamespace> namespace_;
    std::shared_ptr<SharedObject> shared_;
    mutable std::mutex mutex_;  // pending_changes_
    int pending_changes_ = 0;
};

}  // namespace norv::sim
