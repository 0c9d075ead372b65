// A mapping session: from a physical target display's id to a running mirror of a freshly created virtual
// display over that target, with the target's application windows moved onto the virtual display, and back.
// Start builds the parts in a fixed order and undoes them when a step fails; stop takes them apart in a fixed
// order, goes on after failures and reports the most important one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "display/display.hpp"
#include "mapping/errors.hpp"
#include "mapping/frame_transport.hpp"
#include "renderer/renderer.hpp"
#include "virtual_display/virtual_display.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {

inline constexpr std::chrono::seconds virtual_display_activation_limit{15};
inline constexpr std::chrono::seconds virtual_display_removal_limit{15};
inline constexpr std::uint32_t virtual_display_poll_ms = 100;
inline constexpr std::uint32_t removal_settle_ms = 750;

inline constexpr char const* virtual_display_not_active_text =
    "NORV virtual display did not become active within 15 seconds";
inline constexpr char const* several_virtual_displays_text =
    "more than one active NORV virtual display exists";
inline constexpr char const* virtual_display_stayed_text =
    "virtual source stayed active after its device handle closed";

// One running mapping. Owned by one holder at a time and moved, not shared. A session that start returns has
// every optional part; after stop none, while the two ids stay. Destroying a session that was not stopped
// stops it and discards the error.
struct MappingSession {
    MappingSession(std::string virtual_display_id, std::string target_id);
    MappingSession(MappingSession&& other) noexcept;
    MappingSession& operator=(MappingSession&&) = delete;
    MappingSession(MappingSession const&) = delete;
    MappingSession& operator=(MappingSession const&) = delete;
    ~MappingSession();

    std::optional<RendererHandle> renderer;
    // The virtual display's id as found active during start.
    std::string virtual_display_id;
    // The target's id as selected after the virtual display appeared (in the system's letter case).
    std::string target_id;
    std::optional<VirtualDisplay> device;
    std::optional<FrameTransport> transport;
    std::optional<WindowMigration> window_migration;
};

// Blocks for the whole start: up to 15 s for the virtual display, 10 s for the device, 10 s for the first
// frame, plus the window moves.
std::expected<MappingSession, MappingError> start_mapping_session(std::string requested_target_id);

// Every step runs whatever failed before; the result is the most important failure. A stopped session gives
// success at once.
std::expected<void, MappingError> stop_mapping_session(MappingSession& session);

// The result of a stop, first match wins: the final-restore error, else the return-pass error (both stage
// "windows-restore"); the renderer's error (stage "renderer-stop"); the removal error; success.
std::expected<void, MappingError> compose_stop_result(std::optional<std::string> final_error,
                                                      std::optional<std::string> return_error,
                                                      std::optional<std::string> renderer_error,
                                                      std::optional<MappingError> removal_error);

// The destructor's work: stop with the error discarded, then every part still present and both ids released.
void dispose_mapping_session(MappingSession& session);
// The same for a session held in a slot, which is left empty; an empty slot is left alone.
void clear_mapping_session_slot(std::optional<MappingSession>& slot);

// The first topology read that held a virtual display, and copies of its virtual records.
struct ActiveVirtualDisplays {
    std::vector<ActiveDisplay> displays;
    std::vector<ActiveDisplay> virtual_displays;
};

// Polls the topology every 100 ms from now on, for up to 15 s, until at least one virtual display is active.
std::expected<ActiveVirtualDisplays, MappingError> wait_for_virtual_display_active();
// Polls the topology every 100 ms from now on, for up to 15 s, until no display has `virtual_display_id`.
std::optional<MappingError> wait_for_virtual_display_removed(std::string const& virtual_display_id);

}  // namespace norv
