// The start of the window migration: every candidate of the target display moved, then the scanner.
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {

namespace {

// Puts back every window touched so far and gives the start's error, with the rollback's when it failed.
std::string roll_back(std::vector<MigratedWindow> candidates, platform::Hmonitor target, std::string error) {
    WindowMigration migration(std::make_shared<WindowList>(std::move(candidates)), target);
    auto const returned = return_migrated_windows(migration);
    if (!returned) {
        return error + "; rollback was incomplete: " + returned.error();
    }
    return error;
}

}  // namespace

std::expected<WindowMigration, std::string> start_window_migration(ActiveDisplay const& target,
                                                                   ActiveDisplay const& virtual_display) {
    return start_window_migration(target, virtual_display,
                                  [](ScannerThread::Body body) { return ScannerThread(std::move(body)); });
}

std::expected<WindowMigration, std::string> start_window_migration(ActiveDisplay const& target,
                                                                   ActiveDisplay const& virtual_display,
                                                                   ScannerSpawner const& spawn) {
    platform::Windows& windows = platform::windows();
    platform::Rect const target_rect = rect_of(target);
    platform::Rect const virtual_rect = rect_of(virtual_display);
    platform::Hmonitor const target_monitor =
        windows.MonitorFromRect(&target_rect, platform::monitor_defaulttonull);
    if (target_monitor == nullptr) {
        return std::unexpected(not_attached_text("target"));
    }
    platform::Hmonitor const virtual_monitor =
        windows.MonitorFromRect(&virtual_rect, platform::monitor_defaulttonull);
    if (virtual_monitor == nullptr) {
        return std::unexpected(not_attached_text("virtual source"));
    }
    auto candidates = enumerate_candidate_windows(target_monitor);
    if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
    }
    for (MigratedWindow& candidate : *candidates) {
        auto moved = migrate_window(candidate, target_monitor, virtual_monitor, target_rect, virtual_rect);
        if (!moved) {
            return std::unexpected(
                roll_back(std::move(*candidates), target_monitor, std::move(moved.error())));
        }
    }
    WindowMigration migration(std::make_shared<WindowList>(std::move(*candidates)), target_monitor);
    migration.captured_target_rect = target_rect;
    try {
        migration.scanner.emplace(
            spawn([windows = migration.windows, stop = migration.scanner_stop, target_rect, virtual_rect] {
                platform::describe_current_thread(u"norv-window-scanner");
                return run_window_scanner(windows, stop, target_rect, virtual_rect);
            }));
    } catch (std::system_error const& failure) {
        std::string const error = "failed to start window scanner: " + failure.code().message();
        auto const returned = return_migrated_windows(migration);
        if (!returned) {
            return std::unexpected(error + "; rollback was incomplete: " + returned.error());
        }
        return std::unexpected(error);
    }
    return migration;
}

}  // namespace norv
