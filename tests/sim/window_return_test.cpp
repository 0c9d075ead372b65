// The scanner, the start, the return pass, the final restore and the destructor on scenes.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "mapping/errors.hpp"
#include "sim/window_migration_support.hpp"

namespace norv::testing {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::Rect;
using sim::Call;
using sim::ShowState;

// Fixture for scanner tests: the record list and the stop flag are shared pointers, so the same
// objects can go to the scanner functions and to a WindowMigration built later in the test while
// the fixture keeps reading them.
class ScannerTest : public MigrationScene {
  public:
    ScannerTest() : list(std::make_shared<WindowList>()), stop(std::make_shared<ScannerStop>()) {}

    // Runs the scanner for the given number of passes and returns its error texts; `counted` names
    // the call by which passes are counted, which the detached-display cases set to
    // MonitorFromRect.
    std::vector<std::string> run_passes(int passes, Call counted = Call::EnumWindows) {
        return run_scanner_passes(list, stop, passes, counted);
    }

    // Returns a copy of the records taken while the list's lock is held, so checks never read the
    // list while a scanner could be changing it.
    std::vector<MigratedWindow> records() { return **list->lock(); }

    std::shared_ptr<WindowList> list;
    std::shared_ptr<ScannerStop> stop;
};

TEST_F(ScannerTest, WindowOpenedOnTheTargetMovesWithinOnePass) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    auto const began = scene.clock.now();
    EXPECT_TRUE(run_passes(1).empty());
    // The size 800 x 600 and the offset 100, 50 are kept: 2660 = 2560 + 100 and 3460 = 2660 + 800,
    // 2560 being the left edge given to the virtual display, as in physical_display(2, 2560, 0,
    // 1920, 1080).
    EXPECT_EQ(rect_now(window), (Rect{2660, 50, 3460, 650}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].hwnd, window);
    EXPECT_TRUE(records()[0].moved);
    // outer_rect holds the rectangle captured before the move, which is what a return restores.
    EXPECT_EQ(records()[0].outer_rect, on_target(100, 50, 800, 600));
    // The pass began after a pause of 250 ms on the clock.
    auto const waits = scene.clock.waits();
    ASSERT_FALSE(waits.empty());
    EXPECT_GE(waits.front().deadline - began, 250ms);
    EXPECT_LT(waits.front().deadline - began, 300ms);
}

TEST_F(ScannerTest, AStopRequestEndsThePauseBetweenPassesAtOnce) {
    scene.clock.use_virtual_time(false);  // the pause is really waited for
    // Starts with a marker, so an empty vector afterwards shows that the scanner thread really
    // stored its result.
    std::vector<std::string> errors{"not run"};
    std::thread scanner(
        [&] { errors = run_window_scanner(list, stop, rect_of(target), rect_of(virtual_display)); });
    // Waits until the scanner is inside its first pause before the stop request, so the test sees
    // the stop cut a running pause short.
    bool const pausing = scene.clock.wait_for_waits_begun(1, 10s);
    stop->store(true);
    // Joined before any ASSERT: a failed ASSERT returns from the test, and a std::thread still
    // joinable when destroyed calls std::terminate.
    scanner.join();
    ASSERT_TRUE(pausing) << "the scanner does not pause in a timed wait";
    EXPECT_TRUE(errors.empty());
    auto const waits = scene.clock.waits();
    // A single wait means no pass started after the interrupted pause.
    ASSERT_EQ(waits.size(), 1u) << "the scanner went on after the stop request";
    EXPECT_NE(waits[0].end, sim::ClockWait::End::deadline) << "the pause ran to its end";
    EXPECT_TRUE(waits[0].ready);
}

TEST_F(ScannerTest, WindowDraggedBackKeepsItsFirstCapture) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    run_passes(1);
    // The user drags the window back onto the target; the next pass moves it again, to 2860 = 2560
    // + 300, but leaves the captured rectangle as it was.
    scene.windows.user_move(window, on_target(300, 300, 500, 400));
    run_passes(1);
    EXPECT_EQ(rect_now(window), (Rect{2860, 300, 3360, 700}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].outer_rect, on_target(100, 50, 800, 600));

    // A migration built over the same list returns the window to its first capture, not to where
    // the user dropped it.
    WindowMigration migration(list, target_monitor);
    ASSERT_TRUE(return_migrated_windows(migration).has_value());
    EXPECT_EQ(rect_now(window), on_target(100, 50, 800, 600));
}

TEST_F(ScannerTest, WindowClosedBeforeItsMoveIsNotRemembered) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    // Each IsWindow call by the scanner destroys the window, so it is gone between that check and
    // the move; the first EnumWindows that finds it gone requests the stop, which ends the
    // scanner.
    scene.windows.set_call_hook([&](Call call, Hwnd) {
        if (call == Call::IsWindow) {
            scene.windows.destroy_window(window);
        }
        if (call == Call::EnumWindows && !scene.windows.is_window(window)) {
            stop->store(true);
        }
    });
    EXPECT_TRUE(run_window_scanner(list, stop, rect_of(target), rect_of(virtual_display)).empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(ScannerTest, RepeatedFailureIsHeldOnce) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    // The hung owning thread makes the move fail on each of the three passes; the repeated text is
    // kept once.
    scene.windows.set_thread_hung(app_thread, true);
    EXPECT_EQ(run_passes(3),
              (std::vector<std::string>{"window did not move to the virtual display" + context()}));
    // Moved or not, a window whose move began is remembered, to be put back.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].hwnd, window);
}

// One detached-display case: the display removed from the scene, and the one error text the
// scanner must report for it.
struct DetachedCase {
    char const* name;
    sim::SimDisplay removed;
    std::string text;
};

class ScannerDetachedTest : public ScannerTest, public ::testing::WithParamInterface<DetachedCase> {};

TEST_P(ScannerDetachedTest, IsReportedOnceAndNothingMoves) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    // Without its display the rectangle has no monitor, so the scanner must neither move the
    // window nor record it.
    scene.display.remove_display(GetParam().removed.monitor_device_path);
    Rect const before = rect_now(window);
    EXPECT_EQ(run_passes(3, Call::MonitorFromRect), (std::vector<std::string>{GetParam().text}));
    EXPECT_EQ(rect_now(window), before);
    EXPECT_TRUE(records().empty());
}

// One case removes the target display, the other the display at x 2560 used as the virtual one;
// the name field becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Displays, ScannerDetachedTest,
    ::testing::Values(DetachedCase{"Target", sim::default_displays()[1],
                                   "scanner target rectangle is not attached to a monitor"},
                      DetachedCase{"Virtual", sim::physical_display(2, 2560, 0, 1920, 1080),
                                   "scanner virtual source rectangle is not attached to a monitor"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ScannerTest, PoisonedListEndsTheScanner) {
    // Throwing while the lock guard is held leaves the list's lock poisoned, as the expected text
    // shows; the exception is swallowed so only that state remains.
    try {
        auto held = list->lock();
        throw std::runtime_error("holder fails");
    } catch (std::runtime_error const&) {
    }
    app(on_target(100, 50, 800, 600));
    EXPECT_EQ(run_window_scanner(list, stop, rect_of(target), rect_of(virtual_display)),
              (std::vector<std::string>{"window migration state lock was poisoned"}));
}

// record_scanner_error keeps distinct texts, at most sixteen: "a" once, then text 0 to text 14
// make sixteen and text 15 to text 19 are dropped, so the last one kept is text 14.
TEST(ScannerErrorsTest, DistinctTextsUpToSixteen) {
    std::vector<std::string> errors;
    record_scanner_error(errors, "a");
    record_scanner_error(errors, "a");
    EXPECT_EQ(errors, (std::vector<std::string>{"a"}));
    for (int i = 0; i < 20; ++i) {
        record_scanner_error(errors, "text " + std::to_string(i));
    }
    ASSERT_EQ(errors.size(), 16u);
    EXPECT_EQ(errors.back(), "text 14");
}

TEST_F(ScannerTest, StopReportsAPanickedThreadOnceAndThenNothing) {
    WindowMigration migration(list, target_monitor);
    EXPECT_TRUE(stop_window_scanner(migration).empty());
    // A scanner whose body throws: stopping it turns the exception into one panicked text and also
    // sets the stop flag.
    migration.scanner.emplace([]() -> std::vector<std::string> { throw std::runtime_error("fault"); });
    EXPECT_EQ(stop_window_scanner(migration), (std::vector<std::string>{"window scanner thread panicked"}));
    EXPECT_TRUE(migration.scanner_stop->load());
    // The first stop took the scanner, so a second stop has nothing to report.
    EXPECT_TRUE(stop_window_scanner(migration).empty());
}

// ---- The start --------------------------------------------------------------------------------------------

class StartTest : public MigrationScene {};

TEST_F(StartTest, NoCandidatesStartsTheScanner) {
    // Real time, because a real scanner thread waits on the clock here.
    scene.clock.use_virtual_time(false);
    auto migration = start_window_migration(target, virtual_display);
    ASSERT_TRUE(migration.has_value()) << migration.error();
    EXPECT_TRUE(migration->scanner.has_value());
    EXPECT_EQ(migration->state, MigrationState::Active);
    EXPECT_EQ(migration->target_monitor, target_monitor);
    EXPECT_TRUE((*migration->windows->lock())->empty());
    // The return stops the scanner thread, which is gone afterwards, and marks the migration
    // Returned.
    EXPECT_TRUE(return_migrated_windows(*migration).has_value());
    EXPECT_FALSE(migration->scanner.has_value());
    EXPECT_EQ(migration->state, MigrationState::Returned);
}

TEST_F(StartTest, DisplaysWithoutMonitorTouchNothing) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    // A copy of the virtual display moved to x 100000, where no monitor lies, used once as the
    // source and once as the target; both starts fail without touching the window.
    ActiveDisplay nowhere = virtual_display;
    nowhere.left = 100000;
    nowhere.right = 101000;
    EXPECT_EQ(start_window_migration(target, nowhere).error(),
              "virtual source rectangle is not attached to a monitor");
    EXPECT_EQ(start_window_migration(nowhere, virtual_display).error(),
              "target rectangle is not attached to a monitor");
    EXPECT_EQ(rect_now(window), on_target(100, 50, 800, 600));
}

struct RollbackCase {
    char const* name;
    bool moved_window_refuses;  // the window moved first then refuses to go back
    std::string rollback_text;  // after the move's error
};

class StartRollbackTest : public MigrationScene, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(StartRollbackTest, FailedMovePutsBackEveryWindowTouched) {
    RollbackCase const& row = GetParam();
    // Stuck belongs to app_thread, which is made to hang below; Moves belongs to another thread,
    // so only Stuck's move fails.
    Hwnd const stuck = app(on_target(500, 500, 300, 300), ShowState::normal, u"Stuck");
    Hwnd const moves = app(on_target(100, 50, 800, 600), ShowState::normal, u"Moves", 0, app_thread + 1);
    scene.windows.set_thread_hung(app_thread, true);
    // In the Incomplete case the attempt to move Stuck makes Moves refuse moves, so rolling Moves
    // back fails and the extra text follows.
    scene.windows.set_call_hook([&](Call call, Hwnd window) {
        if (row.moved_window_refuses && call == Call::SetWindowPos && window == stuck) {
            scene.windows.set_refuses_moves(moves, true);
        }
    });
    // Moves is created later, so EnumWindows reports it first and it is moved before Stuck fails;
    // the start then rolls it back and reports Stuck's error followed by any rollback error.
    EXPECT_EQ(start_window_migration(target, virtual_display, quiet_scanner()).error(),
              "window did not move to the virtual display" + context("Stuck") + row.rollback_text);
    scene.windows.set_call_hook(nullptr);
    // Moves is checked only in the case where its rollback can succeed.
    if (!row.moved_window_refuses) {
        EXPECT_EQ(rect_now(moves), on_target(100, 50, 800, 600));
    }
    EXPECT_EQ(rect_now(stuck), on_target(500, 500, 300, 300));
    // The rolled-back migration was returned once: its destruction writes no warning.
    EXPECT_EQ(scene.console.captured(platform::StdStream::error), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rollbacks, StartRollbackTest,
    ::testing::Values(RollbackCase{"Complete", false, ""},
                      RollbackCase{"Incomplete", true,
                                   "; rollback was incomplete: window placement was not restored" +
                                       MigrationScene::context("Moves")}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(StartTest, MaximizedWindowRestoredElsewhereFailsTheStart) {
    // Maximized on the target, but its restored rectangle is on the primary display; EnumWindows reports it
    // after the window above it, which has moved by then.
    Hwnd const elsewhere = app({100, 100, 900, 700}, ShowState::maximized);
    scene.windows.user_move(elsewhere, rect_of(target));
    Hwnd const moved = app(on_target(100, 50, 800, 600), ShowState::normal, u"Moved");
    // Its return cannot bring it back to the target either: its restored rectangle is not there.
    EXPECT_EQ(start_window_migration(target, virtual_display, quiet_scanner()).error(),
              "window could not enter a stable restored state for migration" + context("App", true) +
                  "; rollback was incomplete: maximized window did not return to its original monitor" +
                  context("App", true));
    // The window moved first is rolled back to the target, and the failing window keeps its
    // restored rectangle on the primary display.
    EXPECT_EQ(rect_now(moved), on_target(100, 50, 800, 600));
    EXPECT_EQ(normal_now(elsewhere), (Rect{100, 100, 900, 700}));
}

TEST_F(StartTest, ScannerThatCannotStartRollsBack) {
    Hwnd const window = app(on_target(100, 50, 800, 600));
    // Fails the way std::thread does when no thread can be created, to check that the start
    // reports it and leaves the window where it began.
    ScannerSpawner const failing = [](ScannerThread::Body) -> ScannerThread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto const result = start_window_migration(target, virtual_display, failing);
    EXPECT_EQ(result.error(), "failed to start window scanner: " +
                                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_EQ(rect_now(window), on_target(100, 50, 800, 600));
}

TEST_F(StartTest, ScannerThreadDescribesItselfAndScansAlsoWhenThatFails) {
    scene.clock.use_virtual_time(false);
    // Id of the test thread, to tell the scanner's thread apart inside the hook.
    std::uint32_t const test_thread = sim::SimWindows::current_thread_id();
    for (bool const refused : {false, true}) {
        SCOPED_TRACE(refused);
        if (refused) {
            // In the second round the first SetThreadDescription call fails with access denied.
            scene.faults.fail(Call::SetThreadDescription, platform::error_code::access_denied, 1);
        }
        // Atomic because the hook writes it on the scanner thread while this thread reads it.
        std::atomic<std::uint32_t> scanning{0};
        scene.windows.set_call_hook([&](Call call, Hwnd) {
            if (call == Call::EnumWindows && sim::SimWindows::current_thread_id() != test_thread) {
                scanning = sim::SimWindows::current_thread_id();
            }
        });
        auto migration = start_window_migration(target, virtual_display);
        ASSERT_TRUE(migration.has_value()) << migration.error();
        // A window that opens later is moved by the scanner.
        Hwnd const later =
            app(on_target(100, 50, 800, 600), ShowState::normal, refused ? u"Second" : u"First");
        // Polls in real time, for up to 10 s, until the scanner has moved the window onto the
        // virtual monitor.
        auto const until = std::chrono::steady_clock::now() + 10s;
        while (monitor_of(rect_now(later)) != virtual_monitor && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(monitor_of(rect_now(later)), virtual_monitor);
        std::uint32_t const scanner = scanning;
        ASSERT_NE(scanner, 0u);
        // The scanner's thread is named only when the description call succeeds, and the test
        // thread is not named in either round.
        EXPECT_EQ(scene.threads.description(scanner),
                  refused ? std::nullopt : std::optional<std::u16string>(u"norv-window-scanner"));
        EXPECT_EQ(scene.threads.description(test_thread), std::nullopt);
        // The return stops the scanner before the hook, which refers to this round's `scanning`,
        // is cleared.
        ASSERT_TRUE(return_migrated_windows(*migration).has_value());
        scene.windows.set_call_hook(nullptr);
        EXPECT_EQ(rect_now(later), on_target(100, 50, 800, 600));
    }
}

// ---- Return and final restore
// --------------------------------------------------------------------------------

class ReturnTest : public MigrationScene {
  public:
    // Starts a migration whose scanner reports the given texts; EXPECT is used because ASSERT_*
    // only works in functions returning void.
    WindowMigration start(std::vector<std::string> scanner_texts = {}) {
        auto migration =
            start_window_migration(target, virtual_display, quiet_scanner(std::move(scanner_texts)));
        EXPECT_TRUE(migration.has_value()) << migration.error();
        return std::move(*migration);
    }

    // From now on, counts the calls of `counted` for `window` (see calls()).
    void count_calls(Call counted, Hwnd window) {
        // A deque does not move its elements on emplace_back, so the pointer taken from back()
        // stays valid while later counters are added.
        calls_.emplace_back(0);
        int* counter = &calls_.back();
        scene.windows.set_call_hook([counter, counted, window](Call call, Hwnd w) {
            if (call == counted && w == window) {
                ++*counter;
            }
        });
    }
    // Count of the most recent count_calls.
    int calls() const { return calls_.back(); }

    // The fixture's target display as the optional that restore_windows_final takes.
    std::optional<ActiveDisplay> target_again() { return target; }

  private:
    std::deque<int> calls_;
};

TEST_F(ReturnTest, NormalAndMaximizedWindowsComeBackExactly) {
    scene.windows.set_thread_delay(app_thread, 40ms);
    Hwnd const normal = app(on_target(100, 50, 800, 600));
    Hwnd const maximized = app(on_target(200, 100, 900, 500), ShowState::maximized);
    WindowMigration migration = start();
    EXPECT_EQ(rect_now(normal), (Rect{2660, 50, 3460, 650}));
    // A maximized window fills the whole virtual display after the move.
    EXPECT_EQ(rect_now(maximized), rect_of(virtual_display));

    ASSERT_TRUE(return_migrated_windows(migration).has_value());
    EXPECT_EQ(rect_now(normal), on_target(100, 50, 800, 600));
    EXPECT_EQ(state_now(normal), ShowState::normal);
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(rect_now(maximized), rect_of(target));
    // Back on the target the window is maximized over it again and keeps its captured restored
    // rectangle.
    EXPECT_EQ(normal_now(maximized), on_target(200, 100, 900, 500));
    for (MigratedWindow const& record : **migration.windows->lock()) {
        EXPECT_FALSE(record.moved);
    }
    EXPECT_EQ(migration.state, MigrationState::Returned);

    // The virtual display goes; the final restore puts everything in place once more.
    scene.display.remove_display(sim::physical_display(2, 2560, 0, 1920, 1080).monitor_device_path);
    count_calls(Call::SetWindowPlacement, normal);
    ASSERT_TRUE(restore_windows_final(migration, target_again()).has_value());
    // With the virtual display gone, the final restore places the normal window again with exactly
    // one SetWindowPlacement.
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(rect_now(normal), on_target(100, 50, 800, 600));
    EXPECT_EQ(rect_now(maximized), rect_of(target));
    EXPECT_EQ(state_now(maximized), ShowState::maximized);
    EXPECT_EQ(migration.state, MigrationState::Returned);
}

TEST_F(ReturnTest, WhatTheUserDidDuringTheSession) {
    Hwnd const maximized_by_user = app(on_target(10, 10, 400, 300), ShowState::normal, u"A");
    Hwnd const minimized_by_user = app(on_target(20, 20, 400, 300), ShowState::normal, u"B");
    Hwnd const dragged_back = app(on_target(30, 30, 400, 300), ShowState::normal, u"C");
    Hwnd const closed = app(on_target(40, 40, 400, 300), ShowState::normal, u"D");
    WindowMigration migration = start();
    scene.windows.user_show(maximized_by_user, platform::sw_showmaximized);
    scene.windows.user_show(minimized_by_user, platform::sw_minimize);
    scene.windows.user_move(dragged_back, on_target(700, 700, 400, 300));
    scene.windows.destroy_window(closed);

    // The minimized window's normal rectangle stays on the virtual display: the return reports it and the
    // final restore brings it back.
    EXPECT_EQ(return_migrated_windows(migration).error(), "window placement was not restored" + context("B"));
    EXPECT_EQ(rect_now(dragged_back), on_target(30, 30, 400, 300));
    EXPECT_EQ(rect_now(maximized_by_user), on_target(10, 10, 400, 300));

    // The final restore leaves A and B in the normal state at their captured rectangles, undoing
    // the user's maximize and minimize.
    ASSERT_TRUE(restore_windows_final(migration, target_again()).has_value());
    EXPECT_EQ(rect_now(maximized_by_user), on_target(10, 10, 400, 300));
    EXPECT_EQ(state_now(maximized_by_user), ShowState::normal);
    EXPECT_EQ(rect_now(minimized_by_user), on_target(20, 20, 400, 300));
    EXPECT_EQ(state_now(minimized_by_user), ShowState::normal);
    EXPECT_EQ(rect_now(dragged_back), on_target(30, 30, 400, 300));
    for (MigratedWindow const& record : **migration.windows->lock()) {
        EXPECT_FALSE(record.moved) << record.class_name;
    }
}

TEST_F(ReturnTest, RefusingWindowsAreReportedLastCapturedFirstAfterTheScanner) {
    Hwnd const first = app(on_target(10, 10, 400, 300), ShowState::normal, u"First");
    Hwnd const second = app(on_target(20, 20, 400, 300), ShowState::normal, u"Second");
    Hwnd const fine = app(on_target(30, 30, 400, 300), ShowState::normal, u"Fine");
    WindowMigration migration = start({"scanner says"});
    scene.windows.set_refuses_moves(first, true);
    scene.windows.set_refuses_moves(second, true);
    count_calls(Call::SetWindowPos, first);
    // EnumWindows reports the newest window first, so "First" is captured last.
    EXPECT_EQ(return_migrated_windows(migration).error(),
              "scanner says; window placement was not restored" + context("First") +
                  "; window placement was not restored" + context("Second"));
    // Three SetWindowPos attempts are made on a refusing window before its failure is reported.
    EXPECT_EQ(calls(), 3);
    EXPECT_EQ(rect_now(fine), on_target(30, 30, 400, 300));

    // A second return handles only the windows whose return failed; the scanner has nothing more to say.
    scene.windows.set_refuses_moves(first, false);
    scene.windows.set_refuses_moves(second, false);
    // Fine returned the first time, so the second pass must not call SetWindowPos on it.
    count_calls(Call::SetWindowPos, fine);
    ASSERT_TRUE(return_migrated_windows(migration).has_value());
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(rect_now(first), on_target(10, 10, 400, 300));
    EXPECT_EQ(rect_now(second), on_target(20, 20, 400, 300));
}

TEST_F(ReturnTest, FinalRestoreRetriesARefusingWindow) {
    Hwnd const window = app(on_target(10, 10, 400, 300));
    WindowMigration migration = start();
    scene.windows.set_refuses_moves(window, true);
    EXPECT_FALSE(return_migrated_windows(migration).has_value());
    // The placement still moves it; its outer rectangle is then where it should be.
    ASSERT_TRUE(restore_windows_final(migration, target_again()).has_value());
    EXPECT_EQ(rect_now(window), on_target(10, 10, 400, 300));
}

TEST_F(ReturnTest, FinalRestoreUsesTheTargetsMonitorAsFoundAgain) {
    Hwnd const window = app(on_target(10, 10, 400, 300));
    WindowMigration migration = start();
    ASSERT_TRUE(return_migrated_windows(migration).has_value());
    // The target display leaves (its windows go to the primary) and comes back as a new monitor.
    scene.display.remove_display(sim::default_displays()[1].monitor_device_path);
    ASSERT_EQ(monitor_of(rect_of(target)), nullptr);
    scene.display.add_display(sim::default_displays()[1]);
    platform::Hmonitor const again = monitor_of(rect_of(target));
    // Added again, the display has a handle other than the one stored at the start.
    ASSERT_NE(again, target_monitor);
    ASSERT_TRUE(restore_windows_final(migration, target_again()).has_value());
    // The final restore stores the monitor it found, so later work uses the new handle.
    EXPECT_EQ(migration.target_monitor, again);
    EXPECT_EQ(rect_now(window), on_target(10, 10, 400, 300));
}

TEST_F(ReturnTest, FinalRestoreWithoutTarget) {
    Hwnd const window = app(on_target(10, 10, 400, 300));
    WindowMigration migration = start();
    count_calls(Call::SetWindowPlacement, window);
    // Without a target, or with a target rectangle on no monitor, the final restore fails before
    // placing any window and keeps the old target_monitor.
    EXPECT_EQ(restore_windows_final(migration, std::nullopt).error(),
              "restored target display could not be resolved by stable ID");
    ActiveDisplay nowhere = target;
    nowhere.left = 100000;
    nowhere.right = 101000;
    EXPECT_EQ(restore_windows_final(migration, nowhere).error(),
              "restored target rectangle is not attached to a monitor");
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(migration.target_monitor, target_monitor);
    // The failed final restores leave the migration able to return normally.
    ASSERT_TRUE(return_migrated_windows(migration).has_value());
}

TEST_F(ReturnTest, DestroyingAnActiveMigrationReturnsItsWindows) {
    Hwnd const window = app(on_target(10, 10, 400, 300));
    Hwnd const refusing = app(on_target(20, 20, 400, 300), ShowState::normal, u"Refusing");
    {
        // Leaving this scope destroys an Active migration, whose destructor must return the
        // windows itself.
        WindowMigration migration = start();
        scene.windows.set_refuses_moves(refusing, true);
    }
    EXPECT_EQ(rect_now(window), on_target(10, 10, 400, 300));
    // The refusing window gives one warning line on stderr, as a destructor has no result to carry
    // the error.
    EXPECT_EQ(
        scene.console.captured(platform::StdStream::error),
        "warning: incomplete window restore: window placement was not restored" + context("Refusing") + "\n");
}

TEST_F(ReturnTest, WindowClosedWhileAWaitSleepsIsSkippedWithoutError) {
    Hwnd const closing = app(on_target(10, 10, 400, 300), ShowState::normal, u"Closing");
    Hwnd const other = app(on_target(20, 20, 400, 300), ShowState::normal, u"Other");
    WindowMigration migration = start();
    // "Closing" is captured last, so handled first; its rectangle never comes back, and it closes while
    // the wait for it sleeps.
    scene.windows.set_refuses_moves(closing, true);
    auto const start_time = scene.clock.now();
    TextResult returned;
    // The helper runs the return while closing the window during one of its waits; its result must
    // equal the 5 passed to it.
    EXPECT_EQ(closing_during_sleep(closing, 5, [&] { returned = return_migrated_windows(migration); }), 5);
    EXPECT_TRUE(returned.has_value()) << returned.error();
    // Under 1500 ms on the clock: the wait for a closed window is not run out.
    EXPECT_LT(elapsed_since(start_time), 1500ms);
    EXPECT_EQ(rect_now(other), on_target(20, 20, 400, 300));
    for (MigratedWindow const& record : **migration.windows->lock()) {
        EXPECT_FALSE(record.moved) << record.class_name;
    }
}

TEST_F(ReturnTest, AReturnedMigrationIsNotReturnedAgainWhenDestroyed) {
    Hwnd const refusing = app(on_target(20, 20, 400, 300), ShowState::normal, u"Refusing");
    {
        WindowMigration migration = start();
        scene.windows.set_refuses_moves(refusing, true);
        EXPECT_EQ(return_migrated_windows(migration).error(),
                  "window placement was not restored" + context("Refusing"));
        // The window kept its moved flag; only a second return pass would try it again.
        count_calls(Call::SetWindowPos, refusing);
        // Disposing an already returned migration makes no SetWindowPos call, and its destructor
        // adds neither calls nor a warning.
        dispose_window_migration(migration);
        EXPECT_EQ(calls(), 0);
    }
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(scene.console.captured(platform::StdStream::error), "");

    // An Active one is returned by its disposal, with one warning line, and not again by its destructor.
    Hwnd const stuck = app(on_target(30, 30, 400, 300), ShowState::normal, u"Stuck");
    {
        WindowMigration migration = start();
        scene.windows.set_refuses_moves(stuck, true);
        count_calls(Call::SetWindowPos, stuck);
        // Disposing an Active migration runs the return, three attempts on the refusing window,
        // and marks it Returned so the destructor does nothing more.
        dispose_window_migration(migration);
        EXPECT_EQ(calls(), 3);
        EXPECT_EQ(migration.state, MigrationState::Returned);
    }
    EXPECT_EQ(calls(), 3);
    EXPECT_EQ(
        scene.console.captured(platform::StdStream::error),
        "warning: incomplete window restore: window placement was not restored" + context("Stuck") + "\n");
}

TEST_F(ReturnTest, PoisonedListIsReportedAndTheWindowsStillReturn) {
    Hwnd const window = app(on_target(10, 10, 400, 300));
    WindowMigration migration = start();
    try {
        auto held = migration.windows->lock();
        throw std::runtime_error("holder fails");
    } catch (std::runtime_error const&) {
    }
    // The poisoned lock is reported, yet the window is still put back.
    EXPECT_EQ(return_migrated_windows(migration).error(), "window migration state lock was poisoned");
    EXPECT_EQ(rect_now(window), on_target(10, 10, 400, 300));
}

}  // namespace
}  // namespace norv::testing
