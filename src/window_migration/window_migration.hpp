// Moving the application windows of the covered physical display onto the virtual display while a mapping
// session runs, and putting them back when it stops: the candidate filter, the move of one window, the
// scanner thread that moves windows appearing later, the return pass, the final restore and the start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/display.hpp"
#include "mapping/sync.hpp"
#include "platform/windows.hpp"

namespace norv {

// One captured top-level window.
struct MigratedWindow {
    std::string class_name;
    platform::Hwnd hwnd = nullptr;
    // GetWindowRect at capture; for a maximized window, its restored rectangle on the target display.
    platform::Rect outer_rect{};
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    platform::WindowPlacement placement{};  // at capture, never changed
    bool maximized = false;
    // IsWindowArranged at capture: snapped, standing at `outer_rect` while the placement keeps the
    // rectangle from before the snap.
    bool arranged = false;
    // Set once the window's identity is confirmed and before anything is changed; cleared when the window
    // is back or gone. Set: the window may have been changed and must be put back.
    bool moved = false;
};

using WindowList = Guarded<std::vector<MigratedWindow>>;
using TextResult = std::expected<void, std::string>;

// The scanner thread: its result is its list of error texts, or nothing when its body ended by a fault.
class ScannerThread {
  public:
    using Body = std::function<std::vector<std::string>()>;

    // Throws std::system_error when the thread cannot be created.
    explicit ScannerThread(Body body);
    ScannerThread(ScannerThread&&) noexcept = default;
    ScannerThread& operator=(ScannerThread&&) noexcept = default;
    ~ScannerThread();

    // Waits for the thread; nullopt when its body ended by a fault.
    std::optional<std::vector<std::string>> join();

  private:
    struct Outcome {
        std::optional<std::vector<std::string>> texts;
    };
    std::shared_ptr<Outcome> outcome_;
    std::thread thread_;
};

// The scanner's stop request: a flag that the scanner reads without a lock, and a wake-up for its sleep
// between passes, so that a stop request ends that sleep at once. Set once, by the stop.
class ScannerStop {
  public:
    bool load() const { return requested_.load(); }
    // Setting it wakes a sleeping scanner.
    void store(bool requested);
    // Sleeps `milliseconds` on the platform clock, or until a stop is requested; whether one is.
    bool sleep_unless_stopped(std::uint32_t milliseconds);

  private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

enum class MigrationState { Active, Returned };

// The window migration of one session. Destroying it returns the windows first when it is still Active.
class WindowMigration {
  public:
    WindowMigration(std::shared_ptr<WindowList> list, platform::Hmonitor target);
    // The moved-from migration is left empty: no list, no scanner, nothing to return.
    WindowMigration(WindowMigration&& other) noexcept;
    WindowMigration& operator=(WindowMigration&&) = delete;
    ~WindowMigration();

    std::shared_ptr<WindowList> windows;
    std::shared_ptr<ScannerStop> scanner_stop;
    std::optional<ScannerThread> scanner;
    platform::Hmonitor target_monitor = nullptr;
    // The target display's rectangle when the windows were captured, in whose desktop coordinates their
    // rectangles are; absent when unknown.
    std::optional<platform::Rect> captured_target_rect;
    MigrationState state = MigrationState::Active;
};

// The limits of every wait of the migration.
inline constexpr std::chrono::milliseconds window_wait_limit{1500};
inline constexpr std::uint32_t window_poll_ms = 20;
inline constexpr std::uint32_t scanner_period_ms = 250;
inline constexpr std::size_t scanner_max_errors = 16;

// " (pid {}, class {}, maximized={})".
std::string window_context(MigratedWindow const& window);
// "{} rectangle is not attached to a monitor".
std::string not_attached_text(std::string_view what);
platform::Rect rect_of(ActiveDisplay const& display);

// ---- Candidates and the move of one window
// ------------------------------------------------------------------

struct CandidateContext {
    std::vector<MigratedWindow> windows;
    std::optional<std::string> error;
    platform::Hmonitor monitor = nullptr;
    std::uint32_t own_process_id = 0;
};

// The EnumWindows callback of the candidate filter; `context` is a CandidateContext*.
std::int32_t enum_candidate_window(platform::Hwnd window, std::intptr_t context);
std::expected<std::vector<MigratedWindow>, std::string> enumerate_candidate_windows(
    platform::Hmonitor monitor);

std::string read_window_class_name(platform::Hwnd window);
bool window_identity_matches(MigratedWindow const& window);
std::expected<platform::Rect, std::string> read_window_rect(MigratedWindow const& window);
std::expected<platform::WindowPlacement, std::string> read_window_placement(MigratedWindow const& window);

// The corner of the monitor's work area seen from the monitor's corner (rcWork less rcMonitor): desktop
// coordinates on that monitor are its workspace coordinates, those of the placements of its windows, plus
// this offset. (0, 0) when the monitor cannot be read.
platform::Point workspace_offset(platform::Hmonitor monitor);
// The same for the placement of `window` on `monitor`: (0, 0) for a tool window, whose placement is in
// desktop coordinates.
platform::Point placement_offset(platform::Hwnd window, platform::Hmonitor monitor);

struct WindowPosition {
    std::int32_t x;
    std::int32_t y;
    bool operator==(WindowPosition const&) const = default;
};
// Keeps the window's offset from the source origin, inside the destination's left and top edges and moved
// left or up as far as needed to fit.
std::expected<WindowPosition, std::string> map_window_position(MigratedWindow const& window, std::int32_t x,
                                                               std::int32_t y, std::int32_t width,
                                                               std::int32_t height,
                                                               platform::Point source_origin,
                                                               platform::Rect const& destination);

// The waits: 1.5 s, polled every 20 ms; true when the condition was met or the window lost its identity.
bool wait_window_condition(MigratedWindow const& window, std::function<bool()> const& condition);
bool wait_window_on_monitor(MigratedWindow const& window, platform::Hmonitor monitor);
bool wait_window_zoomed(MigratedWindow const& window);
bool wait_window_rect(MigratedWindow const& window, platform::Rect const& rect);
bool wait_window_normal_rect(MigratedWindow const& window, platform::Rect const& rect);

// SetWindowPlacement as a request to the window's thread (WPF_ASYNCWINDOWPLACEMENT): never blocks on
// another program, also when that program is hung.
std::int32_t request_window_placement(platform::Hwnd window, platform::WindowPlacement placement);
// Waits up to 1.5 s for the window's thread to answer, after everything queued for it before; true when it
// answered or the window lost its identity.
bool wait_window_thread(MigratedWindow const& window);

TextResult migrate_window(MigratedWindow& window, platform::Hmonitor target_monitor,
                          platform::Hmonitor virtual_monitor, platform::Rect const& target_rect,
                          platform::Rect const& virtual_rect);

// ---- The scanner
// ----------------------------------------------------------------------------------------------

void record_scanner_error(std::vector<std::string>& errors, std::string text);
std::vector<std::string> run_window_scanner(std::shared_ptr<WindowList> windows,
                                            std::shared_ptr<ScannerStop> stop, platform::Rect target_rect,
                                            platform::Rect virtual_rect);
std::vector<std::string> stop_window_scanner(WindowMigration& migration);

// ---- Return, final restore, start
// ---------------------------------------------------------------------------

TextResult return_migrated_windows(WindowMigration& migration);
TextResult restore_windows_final(WindowMigration& migration, std::optional<ActiveDisplay> const& target);
// The destructor's work: the return pass when still Active, a warning on standard error when it fails.
void dispose_window_migration(WindowMigration& migration);

// How the start creates the scanner thread (replaceable for tests of a failed creation).
using ScannerSpawner = std::function<ScannerThread(ScannerThread::Body)>;
std::expected<WindowMigration, std::string> start_window_migration(ActiveDisplay const& target,
                                                                   ActiveDisplay const& virtual_display);
std::expected<WindowMigration, std::string> start_window_migration(ActiveDisplay const& target,
                                                                   ActiveDisplay const& virtual_display,
                                                                   ScannerSpawner const& spawn);

}  // namespace norv
