// The simulated window manager: asynchronous requests of other threads, show states and placements, monitors
// and what happens to windows when a monitor leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/window_classes.hpp"

namespace norv::sim {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::Rect;

// Tests the simulated window manager under a virtual clock: requests posted to a window's owning
// thread wait for that thread's delay or hang, show commands and placements keep a normal
// rectangle in workspace coordinates, monitors are chosen by overlap, and windows follow monitors
// that leave or change DPI. The fixture installs the default displays, a primary at the origin and
// a monitor to its left, and every window it builds belongs to app_thread, so one thread delay or
// hang governs them all. Virtual time only moves through the clock's Sleep calls, and due requests
// run as it passes them.
constexpr std::uint32_t app_thread = 9001;
// A move that neither reorders nor activates and is posted to the owning thread instead of running
// in the caller.
constexpr std::uint32_t async_move = platform::swp_nozorder | platform::swp_noactivate |
                                     platform::swp_noownerzorder | platform::swp_asyncwindowpos;
// The primary's 2560 x 1440 rectangle less a 48-pixel taskbar at the bottom, so the work area ends
// at y 1392.
constexpr Rect primary_work{0, 0, 2560, 1440 - 48};

class WindowManagerTest : public ::testing::Test {
  protected:
    WindowManagerTest() {
        scene.display.set_displays(default_displays());
        // Only the test's sleeps move the clock, so that a request due in 100 ms is not due after 99 ms
        // of sleep on a slow machine.
        scene.clock.use_virtual_time(true);
        scene.clock.leave_out_real_time(true);
    }

    // Creates a visible top-level window of process 3000 on app_thread, so set_thread_delay and
    // set_thread_hung on app_thread reach it.
    Hwnd app(Rect rect, ShowState show = ShowState::normal, std::uint32_t ex_style = 0) {
        NewWindow window;
        window.class_name = u"App";
        window.style = platform::ws_overlappedwindow | platform::ws_visible;
        window.ex_style = ex_style;
        window.rect = rect;
        window.show = show;
        window.process_id = 3000;
        window.thread_id = app_thread;
        return scene.windows.create_top_level(window);
    }

    Rect rect_of(Hwnd window) {
        Rect rect{};
        // EXPECT rather than ASSERT, so a failed lookup is reported and the zeroed rectangle still
        // returned.
        EXPECT_TRUE(scene.windows.GetWindowRect(window, &rect));
        return rect;
    }

    platform::WindowPlacement placement_of(Hwnd window) {
        platform::WindowPlacement placement{};
        // length must equal the struct's size; any other value makes the call fail, as the end of
        // ShowStatesAndPlacement checks.
        placement.length = sizeof placement;
        EXPECT_TRUE(scene.windows.GetWindowPlacement(window, &placement));
        return placement;
    }

    InstalledScene scene;
};

TEST_F(WindowManagerTest, AsynchronousMoveWaitsForTheOwningThread) {
    Hwnd const window = app({100, 100, 900, 700});
    // Every request to app_thread now waits 100 ms of virtual time; Sleep(99) then Sleep(1) puts
    // the due moment exactly on the second call.
    scene.windows.set_thread_delay(app_thread, 100ms);
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 10, 20, 300, 200, async_move));
    scene.windows.ShowWindowAsync(window, platform::sw_showmaximized);
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));
    scene.clock.Sleep(99);
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));
    scene.clock.Sleep(1);
    // Both requests, in their order: the move, then the maximize on the monitor of the new normal rectangle.
    EXPECT_TRUE(scene.windows.IsZoomed(window));
    // The move gave left 10, top 20, width 300, height 200, hence {10, 20, 310, 220}.
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{10, 20, 310, 220}));
    EXPECT_EQ(scene.windows.pending_requests(), 0u);
}

TEST_F(WindowManagerTest, HungThreadHandlesNothingAndBlocksWhoeverSendsItACall) {
    Hwnd const window = app({100, 100, 900, 700});
    scene.windows.set_thread_hung(app_thread, true);
    scene.windows.SetWindowPos(window, nullptr, 10, 20, 300, 200, async_move);
    // A full minute of virtual time passes and the posted move stays queued, since a hung thread
    // handles nothing.
    scene.clock.Sleep(60'000);
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));
    EXPECT_EQ(scene.windows.pending_requests(), 1u);

    // The asynchronous placement is posted to the thread as well.
    platform::WindowPlacement placement = placement_of(window);
    placement.flags = platform::wpf_asyncwindowplacement;
    placement.rcNormalPosition = {200, 200, 400, 400};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));
    EXPECT_EQ(scene.windows.pending_requests(), 2u);

    // WM_NULL waits for its time-out, or not at all with SMTO_ABORTIFHUNG.
    std::uintptr_t answer = 7;
    auto start = scene.clock.now();
    EXPECT_EQ(scene.windows.SendMessageTimeoutW(window, platform::wm_null, 0, 0, platform::smto_normal, 1500,
                                                &answer),
              0);
    EXPECT_EQ(last_error(), platform::error_code::timeout);
    EXPECT_GE(scene.clock.now() - start, 1500ms);
    // The narrow upper bound shows the call waits out the 1500 ms time-out and no more.
    EXPECT_LT(scene.clock.now() - start, 1510ms);
    start = scene.clock.now();
    EXPECT_EQ(scene.windows.SendMessageTimeoutW(window, platform::wm_null, 0, 0, platform::smto_abortifhung,
                                                1500, &answer),
              0);
    EXPECT_LT(scene.clock.now() - start, 10ms);

    // A synchronous placement blocks until the thread wakes (here 90 s later); it is handled before the
    // posted requests, so the last posted one has the last word.
    start = scene.clock.now();
    // The hook runs on each simulated sleep while the synchronous SetWindowPlacement blocks; once
    // 90 s have passed it wakes the thread, which lets the blocked call finish.
    scene.clock.set_sleep_hook([&](std::uint32_t) {
        if (scene.clock.now() - start >= 90s) {
            scene.windows.set_thread_hung(app_thread, false);
        }
    });
    placement.flags = 0;
    placement.rcNormalPosition = {300, 300, 500, 500};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
    // Cleared so later sleeps no longer touch the thread's hung state.
    scene.clock.set_sleep_hook(nullptr);
    EXPECT_GE(scene.clock.now() - start, 90s);
    EXPECT_LT(scene.clock.now() - start, 91s);
    // The window ends at the posted {200, 200, 400, 400}, not at the synchronous {300, 300, 500,
    // 500} nor at the earlier posted move.
    EXPECT_EQ(rect_of(window), (Rect{200, 200, 400, 400}));
    EXPECT_EQ(scene.windows.pending_requests(), 0u);

    // A synchronous move of a slow thread takes its delay.
    scene.windows.set_thread_delay(app_thread, 2s);
    start = scene.clock.now();
    // Without swp_asyncwindowpos the move is synchronous, so the caller waits out the 2 s thread
    // delay.
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 0, 0, 100, 100, platform::swp_nozorder));
    EXPECT_GE(scene.clock.now() - start, 2s);
    EXPECT_LT(scene.clock.now() - start, 2010ms);
    EXPECT_EQ(rect_of(window), (Rect{0, 0, 100, 100}));
}

TEST_F(WindowManagerTest, ShowStatesAndPlacement) {
    Hwnd const window = app({-1800, 300, -1000, 900});
    Rect const left_monitor{-1920, 180, 0, 1260};

    // The window starts on the left monitor, so maximizing fills that monitor's whole rectangle.
    scene.windows.user_show(window, platform::sw_showmaximized);
    EXPECT_EQ(rect_of(window), left_monitor);  // no taskbar on the secondary monitor
    EXPECT_EQ(scene.windows.GetWindowLongPtrW(window, platform::gwl_style) & platform::ws_maximize,
              platform::ws_maximize);
    auto placement = placement_of(window);
    EXPECT_EQ(placement.showCmd, platform::sw_showmaximized);
    EXPECT_EQ(placement.rcNormalPosition, (Rect{-1800, 300, -1000, 900}));

    // Minimized from maximized: parked off-screen, the normal rectangle kept, restored to maximized.
    scene.windows.user_show(window, platform::sw_minimize);
    EXPECT_TRUE(scene.windows.IsIconic(window));
    EXPECT_FALSE(scene.windows.IsZoomed(window));
    // Parked at -32000, -32000 with a size of 160 x 28.
    EXPECT_EQ(rect_of(window), (Rect{-32000, -32000, -31840, -31972}));
    placement = placement_of(window);
    EXPECT_EQ(placement.showCmd, platform::sw_showminimized);
    EXPECT_EQ(placement.flags, platform::wpf_restoretomaximized);
    EXPECT_EQ(placement.rcNormalPosition, (Rect{-1800, 300, -1000, 900}));
    Hwnd const left = scene.windows.MonitorFromRect(&left_monitor, platform::monitor_defaulttonull);
    // The minimized window is still reported on the monitor of its normal rectangle, though its
    // parked rectangle overlaps no monitor.
    EXPECT_EQ(scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull), left);

    // wpf_restoretomaximized makes the first restore maximize again; only the second returns to
    // the normal rectangle.
    scene.windows.user_show(window, platform::sw_restore);
    EXPECT_TRUE(scene.windows.IsZoomed(window));
    scene.windows.user_show(window, platform::sw_restore);
    EXPECT_FALSE(scene.windows.IsZoomed(window));
    EXPECT_EQ(rect_of(window), (Rect{-1800, 300, -1000, 900}));

    // A placement maximizes on the monitor of its normal rectangle.
    placement.showCmd = platform::sw_showmaximized;
    placement.flags = 0;
    placement.rcNormalPosition = {100, 100, 500, 500};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
    // {100, 100, 500, 500} lies on the primary, so the window maximizes to primary_work.
    EXPECT_EQ(rect_of(window), primary_work);
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{100, 100, 500, 500}));

    // 40 is not sizeof placement, so the call fails with invalid_parameter.
    placement.length = 40;
    EXPECT_FALSE(scene.windows.GetWindowPlacement(window, &placement));
    EXPECT_EQ(last_error(), platform::error_code::invalid_parameter);
}

TEST_F(WindowManagerTest, PlacementIsInWorkspaceCoordinates) {
    // A 40-pixel taskbar at the top makes the work area start at y 40, and normal rectangles are
    // reported relative to it: a window at top 140 reads as 100, while a tool window reads in
    // screen coordinates.
    scene.windows.set_taskbar(SimWindows::TaskbarEdge::top, 40);
    Hwnd const window = app({100, 140, 500, 540});
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{100, 100, 500, 500}));
    Hwnd const tool = app({100, 140, 500, 540}, ShowState::normal, platform::ws_ex_toolwindow);
    EXPECT_EQ(placement_of(tool).rcNormalPosition, (Rect{100, 140, 500, 540}));

    auto placement = placement_of(window);
    placement.rcNormalPosition = {0, 0, 200, 200};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
    // Going back to the screen adds the 40-pixel offset: {0, 0, 200, 200} lands at {0, 40, 200,
    // 240}.
    EXPECT_EQ(rect_of(window), (Rect{0, 40, 200, 240}));
    scene.windows.user_show(window, platform::sw_showmaximized);
    // Maximized fills the work area, from y 40 down to the screen's bottom at 1440.
    EXPECT_EQ(rect_of(window), (Rect{0, 40, 2560, 1440}));
}

TEST_F(WindowManagerTest, WorkspaceCoordinatesFollowTheWorkAreaOfTheWindowsMonitor) {
    // A taskbar at the left of the left monitor (the primary keeps its own at the bottom).
    std::u16string left_path;
    // Picks the non-primary monitor of the default displays, the one to the left.
    for (SimMonitor const& monitor : scene.windows.monitors()) {
        if (!monitor.primary) {
            left_path = monitor.device_path;
        }
    }
    scene.windows.set_taskbar(left_path, SimWindows::TaskbarEdge::left, 60);
    Hwnd const left = app({-1800, 300, -1000, 900});
    Hwnd const primary = app({100, 100, 500, 500});
    // The left work area begins 60 pixels right of the monitor edge at -1920, so screen x -1800
    // reads as -1860; the primary's work area starts at the origin, so its window reads unchanged.
    EXPECT_EQ(placement_of(left).rcNormalPosition, (Rect{-1860, 300, -1060, 900}));
    EXPECT_EQ(placement_of(primary).rcNormalPosition, (Rect{100, 100, 500, 500}));
    auto placement = placement_of(left);
    placement.rcNormalPosition = {-1920, 180, -1520, 580};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(left, &placement));
    // The inverse adds 60 to x: -1920 becomes -1860, and the 400 x 400 size is kept.
    EXPECT_EQ(rect_of(left), (Rect{-1860, 180, -1460, 580}));
}

// Each command goes to a window while nothing is foreground; activating ones add one entry to
// activations(), yet the foreground stays null in every row, for ShowWindowAsync and for an
// asynchronous placement carrying the same command.
TEST_F(WindowManagerTest, ActivatingShowCommandsAreRecordedAndLeaveTheForeground) {
    struct Row {
        std::uint32_t command;
        bool activates;
    };
    Row const rows[] = {{platform::sw_restore, true},         {platform::sw_shownormal, true},
                        {platform::sw_showmaximized, true},   {platform::sw_show, true},
                        {platform::sw_shownoactivate, false}, {platform::sw_showna, false},
                        {platform::sw_minimize, false},       {platform::sw_showminnoactive, false}};
    Hwnd const window = app({100, 100, 500, 500});
    for (Row const& row : rows) {
        SCOPED_TRACE(row.command);
        // Clears the foreground before each row so that any activation would show in
        // GetForegroundWindow.
        scene.windows.user_activate(nullptr);
        std::size_t before = scene.windows.activations().size();
        scene.windows.ShowWindowAsync(window, static_cast<std::int32_t>(row.command));
        EXPECT_EQ(scene.windows.activations().size(), before + (row.activates ? 1 : 0));
        EXPECT_EQ(scene.windows.GetForegroundWindow(), nullptr);
        // A placement with the command activates alike.
        before = scene.windows.activations().size();
        auto placement = placement_of(window);
        placement.showCmd = row.command;
        placement.flags = platform::wpf_asyncwindowplacement;
        ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
        EXPECT_EQ(scene.windows.activations().size(), before + (row.activates ? 1 : 0));
        EXPECT_EQ(scene.windows.GetForegroundWindow(), nullptr);
    }
}

TEST_F(WindowManagerTest, SnappedWindowKeepsItsRectangleFromBeforeTheSnap) {
    Hwnd const window = app({100, 100, 900, 700});
    // A snap changes the on-screen rectangle but not the normal rectangle, and the snap returns
    // after minimize and restore.
    ASSERT_TRUE(scene.windows.user_snap(window, {0, 0, 1280, 1392}));
    EXPECT_TRUE(scene.windows.IsWindowArranged(window));
    EXPECT_EQ(rect_of(window), (Rect{0, 0, 1280, 1392}));
    EXPECT_EQ(placement_of(window).showCmd, platform::sw_shownormal);
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{100, 100, 900, 700}));
    // Minimized and restored: snapped again.
    scene.windows.user_show(window, platform::sw_minimize);
    EXPECT_FALSE(scene.windows.IsWindowArranged(window));
    scene.windows.user_show(window, platform::sw_restore);
    EXPECT_TRUE(scene.windows.IsWindowArranged(window));
    EXPECT_EQ(rect_of(window), (Rect{0, 0, 1280, 1392}));
    // A move ends the arrangement.
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 10, 10, 300, 300, async_move));
    EXPECT_FALSE(scene.windows.IsWindowArranged(window));
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{10, 10, 310, 310}));
}

TEST_F(WindowManagerTest, MonitorByLargestOverlapThenNearest) {
    // MonitorFromRect picks the monitor sharing the largest area with the rectangle; with no
    // overlap the flag chooses between null, the nearest monitor and the primary.
    auto const monitor_of = [&](Rect rect, std::uint32_t flags) {
        return scene.windows.MonitorFromRect(&rect, flags);
    };
    Hwnd const primary = monitor_of({0, 0, 10, 10}, platform::monitor_defaulttonull);
    Hwnd const left = monitor_of({-10, 200, 0, 210}, platform::monitor_defaulttonull);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(primary, left);
    // {-300, 500, 100, 600} lies 300 pixels wide on the left monitor and 100 on the primary, so
    // the left one wins; the next rectangle reverses the split.
    EXPECT_EQ(monitor_of({-300, 500, 100, 600}, platform::monitor_defaulttonull), left);
    EXPECT_EQ(monitor_of({-100, 500, 300, 600}, platform::monitor_defaulttonull), primary);
    // x -1900 to -1800 at y 0 to 100 lies above the left monitor, which starts at y 180, so it
    // overlaps no monitor.
    EXPECT_EQ(monitor_of({-1900, 0, -1800, 100}, platform::monitor_defaulttonull), nullptr);
    EXPECT_EQ(monitor_of({-1900, 0, -1800, 100}, platform::monitor_defaulttonearest), left);
    EXPECT_EQ(monitor_of({5000, 0, 5100, 100}, platform::monitor_defaulttonearest), primary);
    EXPECT_EQ(monitor_of({-5000, 0, -4900, 100}, platform::monitor_defaulttoprimary), primary);

    platform::MonitorInfo info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(scene.windows.GetMonitorInfoW(left, &info));
    EXPECT_EQ(info.rcMonitor, (Rect{-1920, 180, 0, 1260}));
    // The left monitor has no taskbar, so its work area equals its full rectangle.
    EXPECT_EQ(info.rcWork, info.rcMonitor);
    EXPECT_EQ(info.dwFlags, 0u);
    ASSERT_TRUE(scene.windows.GetMonitorInfoW(primary, &info));
    EXPECT_EQ(info.rcWork, primary_work);
    EXPECT_EQ(info.dwFlags, platform::monitorinfof_primary);
}

TEST_F(WindowManagerTest, WindowsOfALeavingMonitorMoveToThePrimary) {
    // Removing a monitor moves its windows to the primary, keeping their offset from the monitor's
    // top-left corner; maximized windows fill the primary's work area and keep the moved normal
    // rectangle.
    Hwnd const normal = app({-1800, 300, -1000, 900});
    Hwnd const maximized = app({-1800, 300, -1000, 900}, ShowState::maximized);
    Hwnd const stays = app({100, 100, 200, 200});
    Rect const left_rect{-1920, 180, 0, 1260};
    Hwnd const left = scene.windows.MonitorFromRect(&left_rect, platform::monitor_defaulttonull);
    EXPECT_EQ(scene.windows.MonitorFromWindow(maximized, platform::monitor_defaulttonull), left);

    // Index 1 of the default displays is the left monitor.
    scene.display.remove_display(default_displays()[1].monitor_device_path);
    // Same offset from the monitor's corner, inside the primary work area.
    EXPECT_EQ(rect_of(normal), (Rect{120, 120, 920, 720}));
    EXPECT_EQ(rect_of(maximized), primary_work);
    EXPECT_EQ(placement_of(maximized).rcNormalPosition, (Rect{120, 120, 920, 720}));
    EXPECT_EQ(rect_of(stays), (Rect{100, 100, 200, 200}));
    platform::MonitorInfo info{};
    info.cbSize = sizeof info;
    // The handle of the removed monitor no longer answers.
    EXPECT_FALSE(scene.windows.GetMonitorInfoW(left, &info));

    // Back again, it is a new monitor.
    scene.display.add_display(default_displays()[1]);
    // The returning monitor gets a handle different from the one that was removed.
    EXPECT_NE(scene.windows.MonitorFromRect(&left_rect, platform::monitor_defaulttonull), left);
}

TEST_F(WindowManagerTest, AWindowThatCrossesToAMonitorOfAnotherDpiIsResizedByItsProgram) {
    std::u16string const left_path = default_displays()[1].monitor_device_path;
    scene.windows.set_monitor_dpi(left_path, 144);  // 150 %
    // Both windows start on the 96-DPI primary; the program resizes a window that moves to a
    // monitor of another DPI, and only when its thread handles the move.
    Hwnd const window = app({100, 100, 900, 700});
    Hwnd const maximized = app({200, 200, 1000, 800}, ShowState::maximized);
    EXPECT_EQ(scene.windows.window(window)->dpi, 96u);

    // Handled by the window's thread: until then nothing changes.
    scene.windows.set_thread_delay(app_thread, 100ms);
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, -1800, 300, 800, 600, async_move));
    scene.clock.Sleep(99);
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));
    scene.clock.Sleep(1);
    // The suggested rectangle: the same corner, 150 % of the size asked for.
    EXPECT_EQ(rect_of(window), (Rect{-1800, 300, -600, 1200}));
    EXPECT_EQ(placement_of(window).rcNormalPosition, (Rect{-1800, 300, -600, 1200}));
    EXPECT_EQ(scene.windows.window(window)->dpi, 144u);
    // Asked back at its old size, it lands at two thirds of it (rounded); asked once more on the same
    // monitor, it takes the size asked for.
    scene.windows.set_thread_delay(app_thread, 0ms);
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 101, 100, 800, 601, async_move));
    // From 144 back to 96 DPI scales by 2 / 3: 800 x 601 gives 533.3 and 400.7, rounded to 533 and
    // 401, so {101, 100, 634, 501}.
    EXPECT_EQ(rect_of(window), (Rect{101, 100, 634, 501}));
    ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 100, 100, 800, 600, async_move));
    // Now already at 96 DPI, the window takes the size asked for unchanged.
    EXPECT_EQ(rect_of(window), (Rect{100, 100, 900, 700}));

    // A placement that restores the window on the other monitor scales its normal rectangle too; a
    // maximized one keeps the normal rectangle it is given.
    platform::WindowPlacement placement = placement_of(window);
    placement.rcNormalPosition = {-1820, 200, -1020, 800};  // the left monitor has no taskbar
    ASSERT_TRUE(scene.windows.SetWindowPlacement(window, &placement));
    // 800 x 600 scaled by 1.5 is 1200 x 900 from the corner -1820, 200.
    EXPECT_EQ(rect_of(window), (Rect{-1820, 200, -620, 1100}));
    placement = placement_of(maximized);
    placement.rcNormalPosition = {-1820, 200, -1020, 800};
    ASSERT_TRUE(scene.windows.SetWindowPlacement(maximized, &placement));
    // The maximized window fills the left monitor and takes its DPI, while its normal rectangle
    // stays as given, unscaled.
    EXPECT_EQ(rect_of(maximized), (Rect{-1920, 180, 0, 1260}));
    EXPECT_EQ(placement_of(maximized).rcNormalPosition, (Rect{-1820, 200, -1020, 800}));
    EXPECT_EQ(scene.windows.window(maximized)->dpi, 144u);

    // A user's drag ends where the user let go; a monitor whose scale the user changes scales its windows.
    scene.windows.user_move(window, {50, 60, 850, 660});
    EXPECT_EQ(rect_of(window), (Rect{50, 60, 850, 660}));
    EXPECT_EQ(scene.windows.window(window)->dpi, 96u);
    scene.windows.set_monitor_dpi(default_displays()[0].monitor_device_path, 120);
    // The primary goes from 96 to 120 DPI, a factor of 1.25: 800 x 600 becomes 1000 x 750 with the
    // top-left corner kept.
    EXPECT_EQ(rect_of(window), (Rect{50, 60, 1050, 810}));
}

TEST_F(WindowManagerTest, RefusedAndDisplacedMoves) {
    Hwnd const refusing = app({100, 100, 300, 300});
    Hwnd const displaced = app({100, 100, 300, 300});
    // A refusing window stays where it is; a landing offset is added to where a move lands, so
    // 500, 500 plus (7, -3) gives 507, 497 with the asked 400 x 400 size.
    scene.windows.set_refuses_moves(refusing, true);
    scene.windows.set_landing_offset(displaced, {7, -3});
    for (Hwnd window : {refusing, displaced}) {
        ASSERT_TRUE(scene.windows.SetWindowPos(window, nullptr, 500, 500, 400, 400, async_move));
    }
    EXPECT_EQ(rect_of(refusing), (Rect{100, 100, 300, 300}));
    EXPECT_EQ(rect_of(displaced), (Rect{507, 497, 907, 897}));
}

TEST_F(WindowManagerTest, TheCornerPreferenceIsKeptPerWindow) {
    Hwnd const window = app({0, 0, 10, 10});
    Hwnd const other = app({0, 0, 10, 10});
    std::uint32_t const round = 2;
    constexpr std::uint32_t corner = platform::dwmwa_window_corner_preference;
    struct Case {
        char const* what;
        Hwnd window;
        std::uint32_t attribute;
        std::uint32_t size;
        platform::Hresult result;
    };
    // Each case is one way DwmSetWindowAttribute rejects a call, then the accepted one; the value
    // is stored for that window only, and a window never set reads 0.
    for (Case const& c : {Case{"unknown window", reinterpret_cast<Hwnd>(std::intptr_t{0x7777}), corner, 4,
                               static_cast<platform::Hresult>(0x80070006)},
                          Case{"another attribute", window, platform::dwmwa_cloaked, 4,
                               static_cast<platform::Hresult>(0x80070057)},
                          Case{"wrong size", window, corner, 8, static_cast<platform::Hresult>(0x80070057)},
                          Case{"the corner preference", window, corner, 4, 0}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scene.windows.DwmSetWindowAttribute(c.window, c.attribute, &round, c.size), c.result);
    }
    std::uint32_t value = 99;
    EXPECT_EQ(scene.windows.DwmGetWindowAttribute(window, corner, &value, 4), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(scene.windows.DwmGetWindowAttribute(other, corner, &value, 4), 0);
    EXPECT_EQ(value, 0u);
}

TEST_F(WindowManagerTest, EnumerationIdentityAndAttributes) {
    // EnumWindows walks the topmost window first, then the others from newest to oldest, and
    // fail_enumeration_after can make it stop early and fail.
    Hwnd const bottom = app({0, 0, 10, 10});
    Hwnd const top = app({0, 0, 10, 10}, ShowState::normal, platform::ws_ex_topmost);
    Hwnd const middle = app({0, 0, 10, 10});
    scene.windows.set_cloaked(middle, 2);

    std::vector<Hwnd> seen;
    auto const collect = [](Hwnd window, std::intptr_t context) -> std::int32_t {
        reinterpret_cast<std::vector<Hwnd>*>(context)->push_back(window);
        return 1;
    };
    ASSERT_TRUE(scene.windows.EnumWindows(collect, reinterpret_cast<std::intptr_t>(&seen)));
    EXPECT_EQ(seen, (std::vector<Hwnd>{top, middle, bottom}));  // the desktop window is not among them

    seen.clear();
    // With this setting the walk stops after the first window and fails, and the last error is
    // overwritten with 0, as the checks below show.
    scene.windows.fail_enumeration_after(1, 0);
    // A nonzero value first, so that reading 0 afterwards shows EnumWindows set the error itself.
    set_last_error(1234);
    EXPECT_FALSE(scene.windows.EnumWindows(collect, reinterpret_cast<std::intptr_t>(&seen)));
    EXPECT_EQ(last_error(), 0u);
    EXPECT_EQ(seen, (std::vector<Hwnd>{top}));

    std::uint32_t cloaked = 99;
    EXPECT_EQ(scene.windows.DwmGetWindowAttribute(middle, platform::dwmwa_cloaked, &cloaked, 4), 0);
    EXPECT_EQ(cloaked, 2u);
    // A size of 8 for this 4-byte attribute is rejected.
    EXPECT_NE(scene.windows.DwmGetWindowAttribute(middle, platform::dwmwa_cloaked, &cloaked, 8), 0);

    std::uint32_t process = 0;
    EXPECT_EQ(scene.windows.GetWindowThreadProcessId(middle, &process), app_thread);
    EXPECT_EQ(process, 3000u);
    scene.windows.set_class_name(middle, u"LongerName");
    char16_t name[5];
    // A 5-element buffer holds four characters and the terminator; the return value is the copied
    // length, 4.
    EXPECT_EQ(scene.windows.GetClassNameW(middle, name, 5), 4);
    EXPECT_EQ(std::u16string(name), u"Long");

    NewWindow other;
    other.class_name = u"Other";
    other.process_id = 3001;
    other.thread_id = 9002;
    // recreate_window keeps the handle but gives it the new thread and process.
    ASSERT_TRUE(scene.windows.recreate_window(middle, other));
    EXPECT_EQ(scene.windows.GetWindowThreadProcessId(middle, &process), 9002u);
    EXPECT_EQ(process, 3001u);

    ASSERT_TRUE(scene.windows.destroy_window(middle));
    EXPECT_FALSE(scene.windows.IsWindow(middle));
    // A destroyed handle yields thread 0 and sets invalid_window_handle.
    EXPECT_EQ(scene.windows.GetWindowThreadProcessId(middle, &process), 0u);
    EXPECT_EQ(last_error(), platform::error_code::invalid_window_handle);
    Hwnd const desktop = scene.windows.GetDesktopWindow();
    EXPECT_TRUE(scene.windows.IsWindow(desktop));
    EXPECT_TRUE(scene.windows.IsWindowVisible(desktop));
}

}  // namespace
}  // namespace norv::sim
