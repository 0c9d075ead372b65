/*
 * Starts and stops a mapping session. start_mapping_session checks the target, creates the frame
 * transport and the virtual display, and waits for the display to become active. It then selects
 * the target again, migrates windows and starts the renderer, undoing what exists in reverse if a
 * later step fails. The session takes the four parts only after every step succeeds.
 * stop_mapping_session takes them down in a fixed order and reports the foremost failure. The
 * destructor runs dispose_mapping_session, so a session is stopped on every path.
 */
#include "mapping/session.hpp"

#include <span>
#include <utility>

#include "platform/platform.hpp"

namespace norv {

namespace {

// The window migration, the device and the transport that a failed start leaves: undone in reverse order.
// The virtual display is not waited for.
void undo_start(std::optional<WindowMigration>& migration, VirtualDisplay& device,
                FrameTransport& transport) {
    // The migration exists only once start_window_migration has succeeded, so earlier failures
    // skip it.
    if (migration) {
        dispose_window_migration(*migration);
        migration.reset();
    }
    device.close_virtual_display();
    transport.close_frame_transport();
}

}  // namespace

MappingSession::MappingSession(std::string virtual_id, std::string target)
    : virtual_display_id(std::move(virtual_id)), target_id(std::move(target)) {}

MappingSession::MappingSession(MappingSession&& other) noexcept
    : renderer(std::move(other.renderer)),
      virtual_display_id(std::move(other.virtual_display_id)),
      target_id(std::move(other.target_id)),
      device(std::move(other.device)),
      transport(std::move(other.transport)),
      window_migration(std::move(other.window_migration)) {
    // What was moved out is gone from the other session, so that its destructor finds it stopped.
    other.renderer.reset();
    // Moving a std::optional leaves the source engaged with a moved-from value, hence these
    // explicit resets.
    other.device.reset();
    other.transport.reset();
    other.window_migration.reset();
}

MappingSession::~MappingSession() {
    dispose_mapping_session(*this);
}

std::expected<ActiveVirtualDisplays, MappingError> wait_for_virtual_display_active() {
    auto& clock = platform::clock();
    // The deadline is checked only after a read, so at least one read happens. A failed read ends
    // the wait at once, without retrying.
    auto const deadline = clock.now() + virtual_display_activation_limit;
    for (;;) {
        auto displays = read_active_displays();
        if (!displays) {
            return std::unexpected(MappingError(stage::topology, displays.error()));
        }
        std::vector<ActiveDisplay> virtual_displays;
        std::span<ActiveDisplay const> rest(*displays);
        // Collects every virtual display that clone_next_virtual_display yields from this list.
        while (auto next = clone_next_virtual_display(rest)) {
            virtual_displays.push_back(std::move(*next));
        }
        // Returns as soon as one or more appear; the caller refuses more than one.
        if (!virtual_displays.empty()) {
            return ActiveVirtualDisplays{std::move(*displays), std::move(virtual_displays)};
        }
        if (clock.now() >= deadline) {
            return std::unexpected(MappingError(stage::topology, virtual_display_not_active_text));
        }
        clock.Sleep(virtual_display_poll_ms);
    }
}

std::optional<MappingError> wait_for_virtual_display_removed(std::string const& virtual_display_id) {
    auto& clock = platform::clock();
    auto const deadline = clock.now() + virtual_display_removal_limit;
    for (;;) {
        auto const displays = read_active_displays();
        if (!displays) {
            return MappingError(stage::remove, displays.error());
        }
        // Done once no active display carries the virtual display's id.
        if (find_displays_by_id(*displays, virtual_display_id).empty()) {
            return std::nullopt;
        }
        if (clock.now() >= deadline) {
            return MappingError(stage::remove, virtual_display_stayed_text);
        }
        clock.Sleep(virtual_display_poll_ms);
    }
}

std::expected<MappingSession, MappingError> start_mapping_session(std::string requested_target_id) {
    std::string const requested = std::move(requested_target_id);
    {
        // The block scope releases this display list before anything is created.
        auto const displays = read_active_displays();
        if (!displays) {
            return std::unexpected(MappingError(stage::target, displays.error()));
        }
        // Only refuses a bad id before anything exists; the target is selected again below.
        if (auto selected = select_target_display(*displays, requested); !selected) {
            return std::unexpected(std::move(selected.error()));
        }
    }

    auto transport = create_frame_transport();
    if (!transport) {
        return std::unexpected(MappingError(stage::transport, std::move(transport.error())));
    }
    auto device = create_virtual_display();
    if (!device) {
        // Neither migration nor device exists yet, so only the transport is closed.
        transport->close_frame_transport();
        return std::unexpected(MappingError(stage::device, device.error()));
    }
    std::optional<WindowMigration> migration;
    // Every later failure goes through fail. It captures migration by reference, so the migration
    // is also undone once it exists.
    auto const fail = [&](MappingError error) {
        undo_start(migration, *device, *transport);
        return std::unexpected(std::move(error));
    };

    auto active = wait_for_virtual_display_active();
    if (!active) {
        return fail(std::move(active.error()));
    }
    if (active->virtual_displays.size() > 1) {
        return fail(MappingError(stage::topology, several_virtual_displays_text));
    }
    ActiveDisplay const& virtual_display = active->virtual_displays.front();
    // The target may have moved when the virtual display appeared: this record is used from here on.
    auto selected = select_target_display(active->displays, requested);
    if (!selected) {
        return fail(std::move(selected.error()));
    }
    ActiveDisplay const& target = *selected;
    // Until the end, the session holds only the ids. If a later step fails, its destructor finds
    // every part empty, stop_mapping_session returns at once, and undo_start does the teardown.
    MappingSession session(virtual_display.id, target.id);

    auto started_migration = start_window_migration(target, virtual_display);
    if (!started_migration) {
        return fail(MappingError(stage::windows, std::move(started_migration.error())));
    }
    migration.emplace(std::move(*started_migration));

    // The renderer gets copies of the channel names; the transport itself stays here until the
    // session takes it.
    auto renderer = start_renderer(target, virtual_display, clone_frame_channel_names(*transport));
    if (!renderer) {
        return fail(MappingError(stage::first_frame, std::move(renderer.error())));
    }

    // Parts move into the session only after every step has succeeded.
    session.renderer.emplace(std::move(*renderer));
    session.window_migration.emplace(std::move(*migration));
    session.device.emplace(std::move(*device));
    session.transport.emplace(std::move(*transport));
    return session;
}

std::expected<void, MappingError> compose_stop_result(std::optional<std::string> final_error,
                                                      std::optional<std::string> return_error,
                                                      std::optional<std::string> renderer_error,
                                                      std::optional<MappingError> removal_error) {
    // Only the first present error is reported, in this order: final restore, window return,
    // renderer stop, removal. E.g. a failed renderer stop together with a display that stayed
    // gives the renderer-stop error.
    if (final_error) {
        return std::unexpected(MappingError(stage::windows_restore, std::move(*final_error)));
    }
    if (return_error) {
        return std::unexpected(MappingError(stage::windows_restore, std::move(*return_error)));
    }
    if (renderer_error) {
        return std::unexpected(MappingError(stage::renderer_stop, std::move(*renderer_error)));
    }
    if (removal_error) {
        return std::unexpected(std::move(*removal_error));
    }
    return {};
}

std::expected<void, MappingError> stop_mapping_session(MappingSession& session) {
    // A session with no parts, already stopped or moved from, returns at once, so a second stop
    // does nothing.
    if (!session.renderer && !session.window_migration && !session.device && !session.transport) {
        return {};
    }

    std::optional<std::string> renderer_error;
    if (session.renderer) {
        // The renderer leaves the session before it is stopped, so a later call never stops it
        // again, even after a failure.
        std::optional<RendererHandle> renderer = std::move(session.renderer);
        session.renderer.reset();
        if (auto stopped = stop_renderer(*renderer); !stopped) {
            renderer_error = std::move(stopped.error());
        }
    }

    std::optional<WindowMigration> migration;
    std::optional<std::string> return_error;
    if (session.window_migration) {
        migration.emplace(std::move(*session.window_migration));
        session.window_migration.reset();
        // A failure is kept and teardown continues.
        if (auto returned = return_migrated_windows(*migration); !returned) {
            return_error = std::move(returned.error());
        }
    }

    if (session.device) {
        // The device is closed before the removal wait, which polls the topology for the display's
        // id.
        session.device->close_virtual_display();
        session.device.reset();
    }
    std::optional<MappingError> const removal_error =
        wait_for_virtual_display_removed(session.virtual_display_id);
    // A fixed pause after removal before the topology is read again for the target.
    platform::clock().Sleep(removal_settle_ms);

    std::optional<ActiveDisplay> target;
    if (auto const displays = read_active_displays()) {
        // If the list cannot be read or the target is gone, target stays empty and
        // restore_windows_final gets none.
        if (auto selected = select_target_display(*displays, session.target_id)) {
            target = std::move(*selected);
        }
    }
    std::optional<std::string> final_error;
    if (migration) {
        if (auto restored = restore_windows_final(*migration, target); !restored) {
            final_error = std::move(restored.error());
        }
    }

    // The transport, and with it the session gate, is closed only after the windows are restored.
    if (session.transport) {
        session.transport->close_frame_transport();
        session.transport.reset();
    }

    auto result = compose_stop_result(std::move(final_error), std::move(return_error),
                                      std::move(renderer_error), removal_error);
    // The migration is disposed of after the result is composed, whatever the outcome.
    if (migration) {
        dispose_window_migration(*migration);
    }
    return result;
}

// The stop result is discarded. The parts are reset and the id strings' memory released regardless
// of what stop did.
void dispose_mapping_session(MappingSession& session) {
    (void)stop_mapping_session(session);
    session.renderer.reset();
    session.window_migration.reset();
    session.device.reset();
    session.transport.reset();
    session.virtual_display_id.clear();
    session.virtual_display_id.shrink_to_fit();
    session.target_id.clear();
    session.target_id.shrink_to_fit();
}

// Disposes of and empties the slot; an empty slot is left as it is.
void clear_mapping_session_slot(std::optional<MappingSession>& slot) {
    if (slot) {
        dispose_mapping_session(*slot);
        slot.reset();
    }
}

}  // namespace norv
