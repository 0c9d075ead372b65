/*
 * Keeps a simulated display topology in memory shared between processes and answers the display
 * configuration calls from it. Every access goes through Locked. It takes the robust
 * process-shared mutex, decodes the stored paths into Entry values and drops those whose owning
 * device object is gone. On destruction, if anything changed, it encodes them back and bumps the
 * generation. The setters build on Locked, and the queries turn the current displays into path and
 * mode records. A topology is named in a scene's namespace when one is given and otherwise is
 * private to the process.
 */
#include "platform/sim/display_config.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/text.hpp"

namespace norv::sim {

namespace {

// The name of the topology object in a scene's namespace.
constexpr char16_t topology_object_name[] = u"NORVSim\\DisplayTopology";

// Fixed-size text as it sits in shared memory: the first length units of units, with no terminator
// stored.
struct SharedText {
    std::uint32_t length;
    char16_t units[max_sim_display_text];
};

// One path as the shared memory keeps it.
struct SharedDisplay {
    SharedText monitor_device_path;
    SharedText friendly_name;
    SharedText gdi_name;
    SharedText adapter_device_path;
    platform::Luid adapter_id;
    std::uint32_t source_id;
    std::uint32_t target_id;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t refresh_numerator;
    std::uint32_t refresh_denominator;
    std::uint32_t source_mode;
    std::uint32_t owner_length;  // 0: the display belongs to no device
    char16_t owner[max_object_name_length];
    std::uint64_t owner_token;
};

// The whole shared object; init_topology sets up only its mutex.
struct TopologyState {
    // Robust and shared between processes: a holder that dies leaves it to the next one.
    pthread_mutex_t mutex;
    // Incremented on every write-back of a change, so readers can tell that the topology changed.
    std::uint64_t generation;
    std::uint32_t populated;  // set_displays has run in some process
    std::uint32_t count;
    SharedDisplay displays[max_sim_displays];
};
// The records are copied by assignment into and out of shared memory, which their type must allow.
static_assert(std::is_trivially_copyable_v<SharedDisplay>);

void init_topology(std::span<std::byte> state) {
    auto* const topology = reinterpret_cast<TopologyState*>(state.data());
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // Process-shared so that every process mapping the topology uses the one mutex. Robust so that
    // a holder's death is reported as EOWNERDEAD rather than leaving the lock held forever.
    pthread_mutex_init(&topology->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void put_text(SharedText& field, std::u16string const& text) {
    // Text longer than the field is cut to max_sim_display_text units.
    field.length = static_cast<std::uint32_t>(std::min(text.size(), max_sim_display_text));
    std::copy_n(text.begin(), field.length, field.units);
}

std::u16string get_text(SharedText const& field) {
    // The stored length is clamped again, because the shared memory may hold any value.
    return std::u16string(field.units, std::min<std::size_t>(field.length, max_sim_display_text));
}

struct Entry {
    SimDisplay display;
    std::optional<DisplayOwner> owner;
};

SharedDisplay encode(Entry const& entry) {
    SharedDisplay out{};
    SimDisplay const& d = entry.display;
    put_text(out.monitor_device_path, d.monitor_device_path);
    put_text(out.friendly_name, d.friendly_name);
    put_text(out.gdi_name, d.gdi_name);
    put_text(out.adapter_device_path, d.adapter_device_path);
    out.adapter_id = d.adapter_id;
    out.source_id = d.source_id;
    out.target_id = d.target_id;
    out.x = d.x;
    out.y = d.y;
    out.width = d.width;
    out.height = d.height;
    out.refresh_numerator = d.refresh_numerator;
    out.refresh_denominator = d.refresh_denominator;
    out.source_mode = static_cast<std::uint32_t>(d.source_mode);
    if (entry.owner) {
        std::u16string const& name = entry.owner->device_object;
        // An owner name is cut to max_object_name_length. An owner with an empty name is stored
        // with length 0 and so reads back as no owner.
        out.owner_length = static_cast<std::uint32_t>(std::min(name.size(), max_object_name_length));
        std::copy_n(name.begin(), out.owner_length, out.owner);
        out.owner_token = entry.owner->token;
    }
    return out;
}

Entry decode(SharedDisplay const& in) {
    Entry entry;
    SimDisplay& d = entry.display;
    d.monitor_device_path = get_text(in.monitor_device_path);
    d.friendly_name = get_text(in.friendly_name);
    d.gdi_name = get_text(in.gdi_name);
    d.adapter_device_path = get_text(in.adapter_device_path);
    d.adapter_id = in.adapter_id;
    d.source_id = in.source_id;
    d.target_id = in.target_id;
    d.x = in.x;
    d.y = in.y;
    d.width = in.width;
    d.height = in.height;
    d.refresh_numerator = in.refresh_numerator;
    d.refresh_denominator = in.refresh_denominator;
    d.source_mode = static_cast<SimDisplay::SourceMode>(in.source_mode);
    if (in.owner_length != 0) {
        std::size_t const length = std::min<std::size_t>(in.owner_length, max_object_name_length);
        entry.owner = DisplayOwner{std::u16string(in.owner, length), in.owner_token};
    }
    return entry;
}

// Zero-fills the whole field, then copies at most N units. A text of N units or more fills the
// field with no terminating zero.
template <std::size_t N>
void copy_field(char16_t (&field)[N], std::u16string const& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy_n(text.begin(), std::min(text.size(), N), field);
}

std::u16string u16(std::string const& text) {
    return platform::utf8_to_utf16(text);
}

}  // namespace

// Builds a display from its index. Index 2 gives "3" in the names (for example gdi_name
// \\.\DISPLAY3), source id 2, target id 0x102 and UID 4354. Every display built here shares one
// adapter id and adapter path.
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

// The topology under its shared lock: its entries, with those of devices that are gone already dropped.
class SimDisplayConfig::Locked {
  public:
    explicit Locked(SimDisplayConfig const& config)
        : config_(config), state_(*reinterpret_cast<TopologyState*>(config.shared_->state().data())) {
        int result = pthread_mutex_lock(&state_.mutex);
        if (result == EOWNERDEAD) {
            // A process died holding it; the entries were written whole or not at all as far as we care.
            pthread_mutex_consistent(&state_.mutex);
            result = 0;
        }
        if (result != 0) {
            throw std::runtime_error("simulated display topology lock failed");
        }
        // The stored count is clamped so that a bad value cannot read past the array.
        std::uint32_t const count = std::min<std::uint32_t>(state_.count, max_sim_displays);
        entries_.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            entries_.push_back(decode(state_.displays[i]));
        }
        // Runs on every lock, reads included, so even a query may remove entries and advance the
        // generation.
        drop_displays_of_gone_devices();
    }
    // Only a changed list is written back and counted in the generation. The list stays within
    // max_sim_displays because decoding clamps and add, check_room and replace refuse more.
    ~Locked() {
        if (changed_) {
            state_.count = static_cast<std::uint32_t>(entries_.size());
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                state_.displays[i] = encode(entries_[i]);
            }
            ++state_.generation;
        }
        pthread_mutex_unlock(&state_.mutex);
    }
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;

    std::vector<Entry> const& entries() const { return entries_; }
    // For a change; written back when the lock is let go.
    std::vector<Entry>& change() {
        changed_ = true;
        return entries_;
    }
    // Throws before anything changes when `more` further displays would not fit.
    void check_room(std::size_t more) const {
        // The room is the maximum less the clamped size, which cannot underflow. With 30 displays
        // held and a maximum of 32, 2 more fit and 3 throw.
        if (more > max_sim_displays - std::min(entries_.size(), max_sim_displays)) {
            throw std::length_error("a simulated display topology holds at most 32 displays");
        }
    }
    void add(Entry entry) {
        check_room(1);
        change().push_back(std::move(entry));
    }
    // Removes the entries for which `leaves` holds; the displays left of one that met the primary's left
    // edge close the gap it leaves.
    template <typename Leaves>
    void remove_if(Leaves leaves) {
        std::vector<SimDisplay> gone;
        std::erase_if(entries_, [&](Entry const& entry) {
            if (!leaves(entry)) {
                return false;
            }
            gone.push_back(entry.display);
            return true;
        });
        if (gone.empty()) {
            return;
        }
        // A removal marks the list changed only when something was actually removed.
        changed_ = true;
        for (SimDisplay const& left : gone) {
            // Only a removed display whose right edge was at x 0, touching the primary's left
            // edge, closes a gap. Example: A at x -1920 width 1920 and B at x -3200 width 1280.
            // Removing A moves B, whose right edge -1920 is at A's left edge, to x -1280, so B now
            // touches the primary.
            if (left.x + static_cast<std::int32_t>(left.width) != 0) {
                continue;
            }
            for (Entry& entry : entries_) {
                if (entry.display.x + static_cast<std::int32_t>(entry.display.width) <= left.x) {
                    entry.display.x += static_cast<std::int32_t>(left.width);
                }
            }
        }
    }
    // The displays as set up by a scene: none of them belongs to a device.
    void replace(std::vector<SimDisplay> displays) {
        if (displays.size() > max_sim_displays) {
            throw std::length_error("a simulated display topology holds at most 32 displays");
        }
        std::vector<Entry>& entries = change();
        entries.clear();
        for (SimDisplay& display : displays) {
            entries.push_back(Entry{std::move(display), std::nullopt});
        }
        // Marks the shared topology populated, which stops start_displays in any process from
        // replacing it later.
        state_.populated = 1;
    }
    TopologyState& state() { return state_; }
    std::uint64_t generation() const { return state_.generation; }
    std::vector<SimDisplay> displays() const {
        std::vector<SimDisplay> out;
        for (Entry const& entry : entries_) {
            out.push_back(entry.display);
        }
        return out;
    }

  private:
    // A device object of the owner's name that still carries the owner's token: the device lives.
    bool lives(DisplayOwner const& owner) const {
        // A missing object, or one whose state is too small for a DeviceObjectState, counts as
        // gone. So does a device recreated under the same name with a new token.
        auto object = config_.namespace_->open(ObjectKind::software_device, owner.device_object);
        if (!object || (*object)->state().size() < sizeof(DeviceObjectState)) {
            return false;
        }
        DeviceObjectState held;
        std::memcpy(&held, (*object)->state().data(), sizeof held);
        return held.token == owner.token;
    }

    void drop_displays_of_gone_devices() {
        // Without a named namespace there are no device objects to check, so owned displays stay.
        if (!config_.namespace_) {
            return;
        }
        // Remembers the answer for each name and token, so a device owning several displays is
        // looked up once per lock.
        std::map<std::pair<std::u16string, std::uint64_t>, bool> alive;
        remove_if([&](Entry const& entry) {
            if (!entry.owner) {
                return false;
            }
            auto const key = std::make_pair(entry.owner->device_object, entry.owner->token);
            auto it = alive.find(key);
            if (it == alive.end()) {
                it = alive.emplace(key, lives(*entry.owner)).first;
            }
            return !it->second;
        });
    }

    SimDisplayConfig const& config_;
    TopologyState& state_;
    std::vector<Entry> entries_;
    bool changed_ = false;
};

SimDisplayConfig::SimDisplayConfig(Faults& faults) : faults_(faults) {
    // A private topology not shared with other processes. namespace_ stays unset, so owners are
    // never checked.
    auto local =
        ObjectNamespace::create_unnamed(ObjectKind::display_topology, sizeof(TopologyState), init_topology);
    if (!local) {
        throw std::runtime_error("simulated display topology could not be created");
    }
    shared_ = std::move(*local);
}

SimDisplayConfig::SimDisplayConfig(Faults& faults, std::filesystem::path const& namespace_dir)
    : faults_(faults) {
    ObjectNamespace objects(namespace_dir);
    auto created = objects.create(ObjectKind::display_topology, topology_object_name, sizeof(TopologyState),
                                  init_topology);
    // The named object is used only when its state has exactly the size of TopologyState;
    // otherwise the scene falls back to a private topology.
    if (created && created->object->state().size() == sizeof(TopologyState)) {
        namespace_ = std::move(objects);
        shared_ = std::move(created->object);
        return;
    }
    auto local =
        ObjectNamespace::create_unnamed(ObjectKind::display_topology, sizeof(TopologyState), init_topology);
    if (!local) {
        throw std::runtime_error("simulated display topology could not be created");
    }
    shared_ = std::move(*local);
}

SimDisplayConfig::~SimDisplayConfig() = default;

// Replaces the whole topology, dropping every owner, and marks it populated.
void SimDisplayConfig::set_displays(std::vector<SimDisplay> displays) {
    Locked locked(*this);
    locked.replace(std::move(displays));
}

void SimDisplayConfig::start_displays(std::vector<SimDisplay> displays) {
    Locked locked(*this);
    // Only the first scene to start fills the topology; later ones, in this or another process,
    // keep what is there.
    if (locked.state().populated == 0) {
        locked.replace(std::move(displays));
    }
}

void SimDisplayConfig::add_display(SimDisplay display) {
    Locked locked(*this);
    locked.add(Entry{std::move(display), std::nullopt});
}

void SimDisplayConfig::add_display(SimDisplay display, DisplayOwner const& owner) {
    Locked locked(*this);
    locked.add(Entry{std::move(display), owner});
}

void SimDisplayConfig::add_display_left_of_primary(SimDisplay display,
                                                   std::optional<DisplayOwner> const& owner) {
    Locked locked(*this);
    // Checked before any display is shifted, because the shifts would be written back even when a
    // later throw unwinds the lock.
    locked.check_room(1);
    std::int32_t const width = static_cast<std::int32_t>(display.width);
    for (Entry& entry : locked.change()) {
        // Every display whose right edge is at or left of x 0 moves left by the new width, and the
        // new display takes the place between them and the primary. Example: B at x -1920 width
        // 1920 and a new display of width 1280. B moves to -3200 and the new one sits at x -1280,
        // y 0.
        if (entry.display.x + static_cast<std::int32_t>(entry.display.width) <= 0) {
            entry.display.x -= width;
        }
    }
    display.x = -width;
    display.y = 0;
    locked.add(Entry{std::move(display), owner});
}

void SimDisplayConfig::disown_displays(DisplayOwner const& owner) {
    Locked locked(*this);
    // change() marks the list changed even when no entry matches, so the generation still
    // advances.
    for (Entry& entry : locked.change()) {
        // A disowned display stays after its device goes.
        if (entry.owner == owner) {
            entry.owner.reset();
        }
    }
}

void SimDisplayConfig::remove_display(std::u16string const& monitor_device_path) {
    Locked locked(*this);
    // Every entry with that path is removed; if none matches, nothing changes.
    locked.remove_if([&](Entry const& e) { return e.display.monitor_device_path == monitor_device_path; });
}

std::vector<SimDisplay> SimDisplayConfig::displays() const {
    Locked locked(*this);
    return locked.displays();
}

std::uint64_t SimDisplayConfig::generation() const {
    Locked locked(*this);
    return locked.generation();
}

void SimDisplayConfig::change_during_next_queries(int times) {
    std::lock_guard lock(mutex_);
    // Held in this object, not in shared memory, and guarded by mutex_ rather than by the topology
    // lock.
    pending_changes_ = times;
}

// Each display gives one active path and a target mode, preceded by a source mode when its source
// is present. Example: a present display followed by a not_source one gives modes source0,
// target0, target1. The first path points at 0 and 1, and the second points at 2 for both its
// source and its target.
SimDisplayConfig::Snapshot SimDisplayConfig::snapshot(std::vector<SimDisplay> const& displays) {
    Snapshot snap;
    for (SimDisplay const& d : displays) {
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
                // The source index names the target mode pushed next, not a source mode.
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
        // A planned fault is returned as the result, since these calls report errors by return
        // value rather than through the last error.
        return static_cast<std::int32_t>(*code);
    }
    // Only the active-paths query is accepted.
    if (flags != platform::qdc_only_active_paths || numPathArrayElements == nullptr ||
        numModeInfoArrayElements == nullptr) {
        return platform::error_code::invalid_parameter;
    }
    // The counts come from a snapshot of their own, so a change before QueryDisplayConfig can make
    // them too small.
    Snapshot const snap = snapshot(displays());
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
    // currentTopologyId must be null, since only the active-paths flags are accepted.
    if (flags != platform::qdc_only_active_paths || numPathArrayElements == nullptr ||
        numModeInfoArrayElements == nullptr || pathArray == nullptr || modeInfoArray == nullptr ||
        currentTopologyId != nullptr) {
        return platform::error_code::invalid_parameter;
    }
    {
        std::lock_guard lock(mutex_);
        // Each planned change makes one query fail with insufficient_buffer, leaving the arrays
        // and counts untouched, as when the topology grew since the sizes were taken.
        if (pending_changes_ > 0) {
            --pending_changes_;
            return platform::error_code::insufficient_buffer;
        }
    }
    Snapshot const snap = snapshot(displays());
    // The counts are rewritten only on success; on insufficient_buffer they keep the caller's
    // values.
    if (snap.paths.size() > *numPathArrayElements || snap.modes.size() > *numModeInfoArrayElements) {
        return platform::error_code::insufficient_buffer;
    }
    std::copy(snap.paths.begin(), snap.paths.end(), pathArray);
    std::copy(snap.modes.begin(), snap.modes.end(), modeInfoArray);
    *numPathArrayElements = static_cast<std::uint32_t>(snap.paths.size());
    *numModeInfoArrayElements = static_cast<std::uint32_t>(snap.modes.size());
    return platform::error_code::success;
}

// A null request fails before any fault is taken.
std::int32_t SimDisplayConfig::DisplayConfigGetDeviceInfo(platform::DisplayConfigDeviceInfoHeader* request) {
    if (request == nullptr) {
        return platform::error_code::invalid_parameter;
    }
    // Answers one request kind: the planned fault first, then the size check, then the path it names.
    auto const answer = [&]<typename Record>(Call call, auto names_display, auto fill) -> std::int32_t {
        if (auto code = faults_.take(call)) {
            return static_cast<std::int32_t>(*code);
        }
        // The header begins each record, so a request whose size matches the record is treated as
        // one.
        if (request->size != sizeof(Record)) {
            return platform::error_code::invalid_parameter;
        }
        std::vector<SimDisplay> const current = displays();
        // The first matching display answers. The adapter name request matches on adapter id
        // alone, and displays from physical_display all share one.
        auto it = std::find_if(current.begin(), current.end(), names_display);
        if (it == current.end()) {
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
                    // Set only when there is a friendly name to report.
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
        // Any other request type fails without taking a planned fault.
        default:
            return platform::error_code::invalid_parameter;
    }
}

}  // namespace norv::sim
