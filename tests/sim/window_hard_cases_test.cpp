// The window migration against what applications' windows do on a real desktop: hung and slow window
// threads, snapped windows, a target display that left, taskbars at the top or the left.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "sim/window_migration_support.hpp"

namespace norv::testing {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::Rect;
using sim::ShowState;
using Edge = sim::SimWindows::TaskbarEdge;

class HardCaseTest : public MigrationScene {
  protected:
    WindowMigration start() {
        auto started = start_window_migration(target, virtual_display, quiet_scanner());
        EXPECT_TRUE(started.has_value()) << started.error();
        return std::move(*started);
    }

    // Wakes the hung thread once the scene's clock is `after` past now, so that a call that waits for it
    // without limit still ends (and its test fails on the time it took).
    void wake_after(std::uint32_t thread, std::chrono::seconds after) {
        auto const from = scene.clock.now();
        scene.clock.set_sleep_hook([this, thread, from, after](std::uint32_t) {
            if (scene.clock.now() - from >= after) {
                scene.windows.set_thread_hung(thread, false);
            }
        });
    }

    // Lets the window threads handle what is queued for them (they are no longer hung, their delay passes).
    void let_threads_catch_up() {
        scene.windows.set_thread_hung(app_thread, false);
        scene.clock.Sleep(10'000);
        EXPECT_EQ(scene.windows.pending_requests(), 0u);
    }

    static bool holds(std::string const& text, std::string const& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(HardCaseTest, AHungWindowCostsTheStopOnlyItsWaitsAndIsReported) {
    Hwnd const normal = app(on_target(100, 50, 800, 600));
    Hwnd const maximized = app(on_target(0, 0, 1200, 800), ShowState::maximized, u"Max");
    WindowMigration migration = start();
    scene.windows.set_thread_hung(app_thread, true);
    auto const begun = scene.clock.now();
    wake_after(app_thread, 600s);
    auto const returned = return_migrated_windows(migration);
    auto const restored = restore_windows_final(migration, target);
    scene.clock.set_sleep_hook(nullptr);

    // The return pass waits at most 4 times for a normal window and 8 times for a maximized one, the final
    // restore 8 and 4 times (the last of each for the window's thread to answer).
    EXPECT_LE(elapsed_since(begun), 24 * window_wait_limit + 1s);
    ASSERT_FALSE(returned.has_value());
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(holds(restored.error(), "final outer rectangle was not restored" + context("App")))
        << restored.error();
    EXPECT_TRUE(holds(restored.error(), "final window placement was not restored" + context("Max", true)))
        << restored.error();

    // Once the application answers again, what was asked of it brings both windows back.
    let_threads_catch_up();
    EXPECT_EQ(rect_now(normal), on_target(100, 50, 800, 600));
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(normal_now(maximized), on_target(0, 0, 1200, 800));
    EXPECT_EQ(scene.windows.MonitorFromWindow(maximized, platform::monitor_defaulttonull), target_monitor);
}

TEST_F(HardCaseTest, AWindowWhoseThreadHasNotHandledWhatThePassesAskedIsNotReportedAsRestored) {
    // A window that appears during the session, of an application that answers after 2 s and then stops
    // answering: the scanner's move times out and stays queued, the return pass finds the window still in
    // place, and so do the checks of the final restore, while the move to the virtual display is yet to
    // come.
    WindowMigration migration = start();
    scene.windows.set_thread_delay(app_thread, 2s);
    Hwnd const late = app(on_target(300, 200, 640, 480));
    auto const stop = std::make_shared<ScannerStop>();
    auto const scanned = run_scanner_passes(migration.windows, stop, 1);
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned.front(), "window did not move to the virtual display" + context());
    scene.windows.set_thread_delay(app_thread, 0ms);
    scene.windows.set_thread_hung(app_thread, true);
    (void)return_migrated_windows(migration);

    auto const restored = restore_windows_final(migration, target);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "final window state is not known: the window did not answer" + context());

    let_threads_catch_up();
    EXPECT_EQ(rect_now(late), on_target(300, 200, 640, 480));
}

TEST_F(HardCaseTest, ASnappedWindowComesBackToItsSnappedRectangle) {
    Hwnd const snapped = app(on_target(200, 100, 800, 600));
    Rect const left_half = on_target(0, 0, 960, 1080);
    ASSERT_TRUE(scene.windows.user_snap(snapped, left_half));
    ASSERT_TRUE(scene.windows.IsWindowArranged(snapped));
    // What Windows reports of a snapped window: the normal state, with the rectangle from before the snap.
    EXPECT_EQ(capture(snapped).placement.showCmd, platform::sw_shownormal);
    EXPECT_EQ(capture(snapped).placement.rcNormalPosition, on_target(200, 100, 800, 600));
    EXPECT_TRUE(capture(snapped).arranged);

    WindowMigration migration = start();
    EXPECT_FALSE(scene.windows.IsWindowArranged(snapped));  // moving it ended the arrangement
    auto const returned = return_migrated_windows(migration);
    EXPECT_TRUE(returned.has_value()) << returned.error();
    auto const restored = restore_windows_final(migration, target);
    EXPECT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(rect_now(snapped), left_half);
    EXPECT_EQ(state_now(snapped), ShowState::normal);
    EXPECT_FALSE((**migration.windows->lock()).front().moved);
}

TEST_F(HardCaseTest, WindowsOfATargetThatLeftEndOnAMonitor) {
    Hwnd const normal = app(on_target(100, 50, 800, 600));
    Hwnd const maximized = app(on_target(0, 0, 1200, 800), ShowState::maximized, u"Max");
    WindowMigration migration = start();
    // The target (a monitor that went to sleep) drops out of the topology during the session.
    scene.display.remove_display(device_path_of(target_monitor));
    auto const returned = return_migrated_windows(migration);
    ASSERT_FALSE(returned.has_value());
    EXPECT_EQ(returned.error(),
              "target display is no longer attached; windows were left on the remaining displays");
    scene.display.remove_display(sim::physical_display(2, 2560, 0, 1920, 1080).monitor_device_path);
    EXPECT_EQ(restore_windows_final(migration, std::nullopt).error(),
              "restored target display could not be resolved by stable ID");
    for (Hwnd const window : {normal, maximized}) {
        EXPECT_NE(scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull), nullptr)
            << ::testing::PrintToString(rect_now(window));
    }
}

// The target leaves during the session while a slow program has not yet carried out the move onto the
// virtual display that the scanner asked of it; the virtual display is gone by the time it does, before,
// during or after the final restore, which does not find the target (or finds it where no display is).
// The primary display has its taskbar at the left.
struct LateMoveRow {
    char const* name;
    std::chrono::milliseconds before_final;  // between the virtual display's removal and the final restore
    std::optional<std::chrono::milliseconds> delay_at_final;  // the program's, from the final restore on
    bool hung_at_final;
    bool found_nowhere;                      // the target is found again, at a rectangle where no display is
    bool answers;                            // the final restore can tell where the window stays
    Rect (*ends)(Rect const& primary_work);  // where the window stands once the program caught up
};

void PrintTo(LateMoveRow const& row, std::ostream* out) {
    *out << row.name;
}

// The window, 640 x 480, was asked to go 300, 200 from the virtual display's corner: pushed inside the
// primary's work area from there.
Rect pushed_inside(Rect const& work) {
    return {work.right - 640, work.top + 200, work.right, work.top + 680};
}

// The system moved it from the target that left onto the primary, as far from its corner.
Rect where_the_system_put_it(Rect const& work) {
    return {work.left + 300, work.top + 200, work.left + 940, work.top + 680};
}

class LateMoveTest : public HardCaseTest, public ::testing::WithParamInterface<LateMoveRow> {};

TEST_P(LateMoveTest, AWindowMovedLateOntoTheVirtualDisplayStillEndsOnAMonitor) {
    LateMoveRow const& row = GetParam();
    scene.windows.set_taskbar(Edge::left, 60);
    WindowMigration migration = start();
    scene.windows.set_thread_delay(app_thread, 2500ms);
    Hwnd const late = app(on_target(300, 200, 640, 480));
    auto const stop = std::make_shared<ScannerStop>();
    auto const scanned = run_scanner_passes(migration.windows, stop, 1);
    ASSERT_EQ(scanned, (std::vector<std::string>{"window did not move to the virtual display" + context()}));
    scene.display.remove_display(device_path_of(target_monitor));
    (void)return_migrated_windows(migration);
    scene.display.remove_display(sim::physical_display(2, 2560, 0, 1920, 1080).monitor_device_path);
    scene.clock.Sleep(static_cast<std::uint32_t>(row.before_final.count()));
    if (row.delay_at_final) {
        scene.windows.set_thread_delay(app_thread, *row.delay_at_final);
    }
    scene.windows.set_thread_hung(app_thread, row.hung_at_final);

    std::optional<ActiveDisplay> found;
    if (row.found_nowhere) {
        found = target;
        found->left = 100000;
        found->right = 101920;
    }
    auto const restored = restore_windows_final(migration, found);
    ASSERT_FALSE(restored.has_value());
    std::string const text = row.found_nowhere ? "restored target rectangle is not attached to a monitor"
                                               : "restored target display could not be resolved by stable ID";
    std::string const unknown = "; final window state is not known: the window did not answer" + context();
    EXPECT_EQ(restored.error(), text + (row.answers ? "" : unknown));
    Rect const work = scene.windows.monitors().front().work;
    if (row.answers) {
        EXPECT_EQ(rect_now(late), row.ends(work));
    }
    let_threads_catch_up();
    EXPECT_EQ(rect_now(late), row.ends(work));
    EXPECT_EQ(state_now(late), ShowState::normal);
}

INSTANTIATE_TEST_SUITE_P(
    LateMoves, LateMoveTest,
    ::testing::Values(
        LateMoveRow{"CarriedOutDuringTheFinalRestore", 0ms, std::nullopt, false, false, false, pushed_inside},
        LateMoveRow{"CarriedOutBeforeTheFinalRestore", 2s, std::nullopt, false, false, false, pushed_inside},
        LateMoveRow{"CarriedOutBeforeTheFinalRestoreByAProgramThatAnswersAgain", 2s, 1s, false, false, true,
                    pushed_inside},
        LateMoveRow{"ToBeCarriedOutByAProgramHungAtTheFinalRestore", 0ms, std::nullopt, true, false, false,
                    where_the_system_put_it},
        LateMoveRow{"CarriedOutDuringTheFinalRestoreThatFindsTheTargetWhereNoDisplayIs", 0ms, std::nullopt,
                    false, true, false, pushed_inside}),
    [](::testing::TestParamInfo<LateMoveRow> const& info) { return std::string(info.param.name); });

// A plain application window, and a tool window that asks for a taskbar button (a candidate whose
// placement is in desktop coordinates).
class SlowAlignmentTest : public HardCaseTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SlowAlignmentTest, TheNormalRectangleOfASlowWindowIsAlignedInOneMoveAcrossTheFrames) {
    // A taskbar at the top of the target and one at the left of the virtual display, an application that
    // answers after 200 ms: the alignment is computed while the move back to the target is still queued,
    // so the window's normal rectangle is still relative to the virtual display's work area.
    scene.windows.set_taskbar(device_path_of(target_monitor), Edge::top, 48);
    scene.windows.set_taskbar(device_path_of(virtual_monitor), Edge::left, 60);
    Rect const restored_rect = on_target(200, 150, 1000, 700);
    Hwnd const maximized = app(restored_rect, ShowState::maximized, u"Max", GetParam());
    WindowMigration migration = start();
    scene.windows.set_thread_delay(app_thread, 200ms);
    int moves = 0;
    scene.windows.set_call_hook([&](sim::Call call, Hwnd window) {
        moves += call == sim::Call::SetWindowPos && window == maximized ? 1 : 0;
    });
    auto const returned = return_migrated_windows(migration);
    scene.windows.set_call_hook(nullptr);
    EXPECT_TRUE(returned.has_value()) << returned.error();
    EXPECT_EQ(moves, 2);  // back to the restored rectangle, one alignment
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(normal_now(maximized), restored_rect);
}

INSTANTIATE_TEST_SUITE_P(WindowKinds, SlowAlignmentTest,
                         ::testing::Values(0u, platform::ws_ex_toolwindow | platform::ws_ex_appwindow),
                         [](::testing::TestParamInfo<std::uint32_t> const& info) {
                             return std::string(info.param == 0 ? "ApplicationWindow" : "ToolWindow");
                         });

// A window and where it must come back to: its rectangle, or the normal rectangle of a maximized one.
struct Expected {
    Hwnd window;
    Rect rect;
};

// The stop of a session with a normal and a maximized window, the virtual display removed between the two
// passes where `remove_virtual` says so: both come back exactly, in their states, on the target.
void stop_and_expect_back(MigrationDesktop& desktop, WindowMigration& migration, Expected normal,
                          Expected maximized, bool remove_virtual) {
    auto const returned = return_migrated_windows(migration);
    EXPECT_TRUE(returned.has_value()) << returned.error();
    if (remove_virtual) {
        desktop.scene.display.remove_display(desktop.device_path_of(desktop.virtual_monitor));
    }
    auto const restored = restore_windows_final(migration, desktop.target);
    EXPECT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(desktop.rect_now(normal.window), normal.rect);
    EXPECT_EQ(desktop.state_now(normal.window), ShowState::normal);
    EXPECT_EQ(desktop.state_now(maximized.window), ShowState::maximized);
    EXPECT_EQ(desktop.normal_now(maximized.window), maximized.rect);
    for (Hwnd const window : {normal.window, maximized.window}) {
        EXPECT_EQ(desktop.scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull),
                  desktop.target_monitor);
    }
}

TEST_F(HardCaseTest, WindowsComeBackToATargetThatLeftAndCameBack) {
    // A monitor that went to sleep during the session and woke again: a new monitor where the target was.
    Rect const normal_rect = on_target(100, 50, 800, 600);
    Rect const restored_rect = on_target(0, 0, 1200, 800);
    Hwnd const normal = app(normal_rect);
    Hwnd const maximized = app(restored_rect, ShowState::maximized, u"Max");
    WindowMigration migration = start();
    platform::Hmonitor const before = target_monitor;
    scene.display.remove_display(device_path_of(target_monitor));
    ASSERT_EQ(monitor_of(rect_of(target)), nullptr);
    scene.display.add_display(sim::default_displays()[1]);
    target_monitor = monitor_of(rect_of(target));
    ASSERT_NE(target_monitor, before);
    stop_and_expect_back(*this, migration, {normal, normal_rect}, {maximized, restored_rect}, true);
}

TEST_F(HardCaseTest, ATargetThatCameBackElsewhereIsNotTakenForTheOldOne) {
    // The monitor woke at another place of the layout: the return pass does not move windows to where it
    // stood; the final restore, which finds it by its id, puts them back on it.
    Hwnd const normal = app(on_target(100, 50, 800, 600));
    WindowMigration migration = start();
    scene.display.remove_display(device_path_of(target_monitor));
    ASSERT_EQ(monitor_of(rect_of(target)), nullptr);
    sim::SimDisplay higher = sim::default_displays()[1];
    higher.y -= 100;
    scene.display.add_display(higher);
    auto const returned = return_migrated_windows(migration);
    ASSERT_FALSE(returned.has_value());
    EXPECT_EQ(returned.error(),
              "target display is no longer attached; windows were left on the remaining displays");
    target.top -= 100;
    target.bottom -= 100;
    scene.display.remove_display(device_path_of(virtual_monitor));
    auto const restored = restore_windows_final(migration, target);
    EXPECT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(rect_now(normal), on_target(100, 50, 800, 600));
}

// Taskbars (or app bars) on the target and the virtual display: the placements' normal rectangles are
// relative to the work area of their monitor, the displays' rectangles are desktop coordinates.
struct TaskbarRow {
    char const* name;
    Edge target_edge;
    std::int32_t target_thickness;  // 0: none
    Edge virtual_edge;
    std::int32_t virtual_thickness;
    // The windows' extended style: a tool window that asks for a taskbar button is a candidate, and its
    // placement is in desktop coordinates.
    std::uint32_t ex_style = 0;
};

void PrintTo(TaskbarRow const& row, std::ostream* out) {
    *out << row.name;
}

class TaskbarSceneTest : public ::testing::TestWithParam<TaskbarRow>, public MigrationDesktop {};

TEST_P(TaskbarSceneTest, WindowsKeepTheirOffsetsOnTheVirtualDisplayAndComeBackExactly) {
    TaskbarRow const& row = GetParam();
    scene.windows.set_taskbar(device_path_of(target_monitor), row.target_edge, row.target_thickness);
    scene.windows.set_taskbar(device_path_of(virtual_monitor), row.virtual_edge, row.virtual_thickness);
    platform::MonitorInfo info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(scene.windows.GetMonitorInfoW(target_monitor, &info));
    EXPECT_EQ(info.rcWork.left - info.rcMonitor.left,
              row.target_edge == Edge::left ? row.target_thickness : 0);
    EXPECT_EQ(info.rcWork.top - info.rcMonitor.top, row.target_edge == Edge::top ? row.target_thickness : 0);

    Rect const normal_rect = on_target(100, 80, 800, 600);
    Rect const restored_rect = on_target(200, 150, 1000, 700);
    Hwnd const normal = app(normal_rect, ShowState::normal, u"App", row.ex_style);
    Hwnd const maximized = app(restored_rect, ShowState::maximized, u"Max", row.ex_style);
    auto started = start_window_migration(target, virtual_display, quiet_scanner());
    ASSERT_TRUE(started.has_value()) << started.error();
    WindowMigration migration = std::move(*started);

    // On the virtual display both stand as far from its corner as they stood from the target's.
    ASSERT_TRUE(scene.windows.GetMonitorInfoW(virtual_monitor, &info));
    EXPECT_EQ(rect_now(normal), on_virtual(100, 80, 800, 600));
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(rect_now(maximized), info.rcWork);
    EXPECT_EQ(normal_now(maximized), on_virtual(200, 150, 1000, 700));

    stop_and_expect_back(*this, migration, {normal, normal_rect}, {maximized, restored_rect}, false);
}

INSTANTIATE_TEST_SUITE_P(
    Taskbars, TaskbarSceneTest,
    ::testing::Values(TaskbarRow{"AtTheTopOfTheTarget", Edge::top, 48, Edge::bottom, 0},
                      TaskbarRow{"AtTheLeftOfTheTarget", Edge::left, 60, Edge::bottom, 0},
                      TaskbarRow{"NoneOnEither", Edge::top, 0, Edge::top, 0},
                      TaskbarRow{"AtTheLeftOfTheTargetAndTheTopOfTheVirtualDisplay", Edge::left, 60,
                                 Edge::top, 40},
                      TaskbarRow{"AtTheTopOfTheTargetAndTheLeftOfTheVirtualDisplayForToolWindows", Edge::top,
                                 48, Edge::left, 60, platform::ws_ex_toolwindow | platform::ws_ex_appwindow}),
    [](::testing::TestParamInfo<TaskbarRow> const& info) { return std::string(info.param.name); });

// A virtual display of another scale than the target: the windows' programs resize them as they cross.
struct ScaleRow {
    char const* name;
    std::uint32_t target_dpi;
    std::uint32_t virtual_dpi;
};

void PrintTo(ScaleRow const& row, std::ostream* out) {
    *out << row.name;
}

class ScaleSceneTest : public ::testing::TestWithParam<ScaleRow>, public MigrationDesktop {};

TEST_P(ScaleSceneTest, WindowsKeepTheirSizeAsSeenAndComeBackExactly) {
    ScaleRow const& row = GetParam();
    scene.windows.set_monitor_dpi(device_path_of(target_monitor), row.target_dpi);
    scene.windows.set_monitor_dpi(device_path_of(virtual_monitor), row.virtual_dpi);
    Rect const normal_rect = on_target(100, 80, 800, 600);
    Rect const restored_rect = on_target(200, 150, 1000, 700);
    Hwnd const normal = app(normal_rect);
    Hwnd const maximized = app(restored_rect, ShowState::maximized, u"Max");
    auto started = start_window_migration(target, virtual_display, quiet_scanner());
    ASSERT_TRUE(started.has_value()) << started.error();
    WindowMigration migration = std::move(*started);

    auto const scaled = [&](std::int32_t size) {
        return static_cast<std::int32_t>((size * row.virtual_dpi + row.target_dpi / 2) / row.target_dpi);
    };
    EXPECT_EQ(rect_now(normal), on_virtual(100, 80, scaled(800), scaled(600)));
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(scene.windows.MonitorFromWindow(maximized, platform::monitor_defaulttonull), virtual_monitor);

    stop_and_expect_back(*this, migration, {normal, normal_rect}, {maximized, restored_rect}, true);
    for (Hwnd const window : {normal, maximized}) {
        EXPECT_EQ(scene.windows.window(window)->dpi, row.target_dpi);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleSceneTest,
                         ::testing::Values(ScaleRow{"VirtualAt150Percent", 96, 144},
                                           ScaleRow{"TargetAt150Percent", 144, 96},
                                           ScaleRow{"VirtualAt200PercentTargetAt125", 120, 192}),
                         [](::testing::TestParamInfo<ScaleRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace norv::testing
