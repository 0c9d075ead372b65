// The candidate filter, one row per rule, and the move of one window onto the virtual display.
#include <gtest/gtest.h>

#include <functional>

#include "mapping/errors.hpp"
#include "platform/sim/last_error.hpp"
#include "sim/window_migration_support.hpp"

namespace norv::testing {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::Rect;
using sim::Call;
using sim::ShowState;

// Serves both to inject faults and to build the expected message, so a row's failure and its
// expected text always carry the same code.
constexpr std::uint32_t access_denied = platform::error_code::access_denied;

// One row per filter rule. `setup` builds the window under test on the scene, and `outcome` says
// how the enumeration must treat it.
struct CandidateCase {
    // Also becomes the generated test's name through the naming lambda of the instantiation.
    char const* name;
    // Makes the window (and whatever else the rule needs) on the scene; returns it.
    std::function<Hwnd(MigrationScene&)> setup;
    // included: listed after `later`. skipped: only `later` is listed. error: the whole
    // enumeration returns an error whose text is `error_prefix` followed by the access-denied
    // display text.
    enum { included, skipped, error } outcome;
    std::string error_prefix = {};  // followed by the system error text of ERROR_ACCESS_DENIED
};

// Each row runs on a fresh MigrationScene, so hooks and faults set by one row's setup do not reach
// another.
class CandidateFilterTest : public MigrationScene, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(CandidateFilterTest, Rule) {
    CandidateCase const& row = GetParam();
    // The row's window is made first, so the plain window made next sits above it in z-order.
    Hwnd const window = row.setup(*this);
    // A plain candidate after it: an error stops the enumeration before it.
    Hwnd const later = app(on_target(10, 10, 100, 100));
    // The check on the front shows the enumeration meets `later` before the row's window.
    std::vector<Hwnd> order = scene.windows.z_order();
    ASSERT_EQ(order.front(), later);

    auto const candidates = enumerate_candidate_windows(target_monitor);
    if (row.outcome == CandidateCase::error) {
        ASSERT_FALSE(candidates.has_value());
        // The expected text is built exactly as the code under test formats a Win32 failure:
        // prefix, then the display text of the converted HRESULT.
        EXPECT_EQ(candidates.error(), row.error_prefix + HresultError::from_win32(access_denied).display());
        return;
    }
    // Streaming the error makes a failing row print why the enumeration gave up.
    ASSERT_TRUE(candidates.has_value()) << candidates.error();
    std::vector<Hwnd> found;
    for (MigratedWindow const& candidate : *candidates) {
        found.push_back(candidate.hwnd);
    }
    if (row.outcome == CandidateCase::included) {
        // Candidates come in z-order, topmost first, so `later` precedes the row's window.
        EXPECT_EQ(found, (std::vector<Hwnd>{later, window}));
    } else {
        EXPECT_EQ(found, (std::vector<Hwnd>{later}));
    }
}

// An 800 x 600 window well inside the target. The spanning rows below show the target ends at x =
// 0.
constexpr Rect plain_rect{-1800, 300, -1000, 900};

// Default show state and class, so `plain` alone must be included (the "Plain" row).
Hwnd plain(MigrationScene& s) {
    return s.app(plain_rect);
}

// The class is changed after creation, so the window keeps every other property of `plain`.
Hwnd with_class(MigrationScene& s, std::u16string name) {
    Hwnd const window = plain(s);
    s.scene.windows.set_class_name(window, std::move(name));
    return window;
}

// Same rectangle and class as `plain`; only the extended style differs, so a skip can come only
// from that style.
Hwnd with_ex_style(MigrationScene& s, std::uint32_t ex_style) {
    return s.app(plain_rect, ShowState::normal, u"App", ex_style);
}

// The call fails with ERROR_ACCESS_DENIED for this window only.
void fail_for(MigrationScene& s, Hwnd window, Call call) {
    // The window and call are captured by value because the hook outlives this function. On a
    // matching call, the hook arms a one-shot fault (count 1) for that same call, so only this
    // window's call fails with access denied.
    s.scene.windows.set_call_hook([&s, window, call](Call c, Hwnd w) {
        if (c == call && w == window) {
            s.scene.faults.fail(call, access_denied, 1);
        }
    });
}

// Class names are matched exactly. "workerw" is included while "WorkerW", "Progman" and both tray
// classes are skipped.
INSTANTIATE_TEST_SUITE_P(
    Rules, CandidateFilterTest,
    ::testing::Values(
        CandidateCase{"Plain", plain, CandidateCase::included},
        CandidateCase{"Invisible",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Same window as `plain` except for visibility, so the skip comes from
                          // the visibility rule.
                          s.scene.windows.set_visible(w, false);
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"ShellWindow",
                      [](MigrationScene& s) {
                          // "ShellHost" is not one of the skipped classes, so the skip comes from
                          // the window being registered as the shell window.
                          Hwnd const w = with_class(s, u"ShellHost");
                          s.scene.windows.set_shell_window(w);
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"ThreadIdZero",
                      [](MigrationScene& s) {
                          // The window closes as its thread is asked for.
                          Hwnd const w = plain(s);
                          // Destroying the window from inside its own thread query makes that
                          // query see no window. The row expects a skip, not an error.
                          s.scene.windows.set_call_hook([&s, w](Call c, Hwnd h) {
                              if (c == Call::GetWindowThreadProcessId && h == w) {
                                  s.scene.windows.destroy_window(w);
                              }
                          });
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"OwnProcess",
                      [](MigrationScene& s) {
                          // Built with create_top_level rather than `app`, so it does not belong
                          // to the application process. DesktopWindowIsSkipped shows the filter
                          // holds the enumerating process's id to compare against.
                          sim::NewWindow w;
                          w.class_name = u"NORVMirrorWindow";
                          w.style = platform::ws_popup | platform::ws_visible;
                          w.rect = {-1920, 180, 0, 1260};
                          return s.scene.windows.create_top_level(w);
                      },
                      CandidateCase::skipped},
        CandidateCase{"OtherMonitor",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Moved wholly onto another display; only the target's windows are
                          // candidates.
                          s.scene.windows.user_move(w, {100, 100, 900, 700});
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"SpanningMostlyOnTheOther",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Spans x = 0 with 300 px on the target and 500 px beyond it, so the
                          // other display holds more and the window is skipped.
                          s.scene.windows.user_move(w, {-300, 300, 500, 900});
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"SpanningMostlyOnTheTarget",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // The mirror of the row above: 500 px on the target, 300 px beyond, so
                          // the target holds more and it is included.
                          s.scene.windows.user_move(w, {-500, 300, 300, 900});
                          return w;
                      },
                      CandidateCase::included},
        CandidateCase{"Minimized",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Minimized windows are skipped even though they remain visible.
                          s.scene.windows.user_show(w, platform::sw_minimize);
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"Maximized",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Maximizing does not exclude a window, unlike minimizing.
                          s.scene.windows.user_show(w, platform::sw_showmaximized);
                          return w;
                      },
                      CandidateCase::included},
        CandidateCase{"TrayClass", [](MigrationScene& s) { return with_class(s, u"Shell_TrayWnd"); },
                      CandidateCase::skipped},
        CandidateCase{"SecondaryTrayClass",
                      [](MigrationScene& s) { return with_class(s, u"Shell_SecondaryTrayWnd"); },
                      CandidateCase::skipped},
        CandidateCase{"ProgmanClass", [](MigrationScene& s) { return with_class(s, u"Progman"); },
                      CandidateCase::skipped},
        CandidateCase{"WorkerWClass", [](MigrationScene& s) { return with_class(s, u"WorkerW"); },
                      CandidateCase::skipped},
        CandidateCase{"ShellClassOtherCase", [](MigrationScene& s) { return with_class(s, u"workerw"); },
                      CandidateCase::included},
        CandidateCase{"Cloaked",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // A nonzero cloak value excludes the window.
                          s.scene.windows.set_cloaked(w, 2);
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"CloakedQueryFails",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          s.scene.windows.set_cloaked(w, 1);
                          // The cloak query fails outright, and the row expects the window kept. A
                          // failed query is not taken as cloaked, even though a cloak value was
                          // set.
                          s.scene.faults.fail(Call::DwmGetWindowAttribute, 0x80004001u);
                          return w;
                      },
                      CandidateCase::included},
        CandidateCase{"ToolWindow",
                      [](MigrationScene& s) { return with_ex_style(s, platform::ws_ex_toolwindow); },
                      CandidateCase::skipped},
        CandidateCase{"NoActivate",
                      [](MigrationScene& s) { return with_ex_style(s, platform::ws_ex_noactivate); },
                      CandidateCase::skipped},
        CandidateCase{"ToolWindowWithAppWindow",
                      [](MigrationScene& s) {
                          // The app-window style outweighs both the tool-window and the
                          // no-activate rule, each of which alone leads to a skip.
                          return with_ex_style(s, platform::ws_ex_toolwindow | platform::ws_ex_noactivate |
                                                      platform::ws_ex_appwindow);
                      },
                      CandidateCase::included},
        CandidateCase{"OwnedWindow",
                      [](MigrationScene& s) {
                          // Starts from the app's defaults and changes only the style and owner,
                          // so ownership is the one rule in play.
                          sim::NewWindow w = MigrationScene::app_window(plain_rect);
                          w.style = platform::ws_popup | platform::ws_visible;
                          // The owner is itself a plain candidate, created before the owned popup
                          // and so below it in z-order.
                          w.owner = plain(s);
                          Hwnd const owned = s.scene.windows.create_top_level(w);
                          // Hiding the owner keeps it out of the list, so the expected list stays
                          // exactly {later, owned}. The owned popup is kept although its owner is
                          // hidden.
                          s.scene.windows.set_visible(w.owner, false);
                          return owned;
                      },
                      CandidateCase::included},
        CandidateCase{"RectangleUnreadable",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // A rectangle that cannot be read is an error for the whole enumeration.
                          // The message names the window's process id and class.
                          fail_for(s, w, Call::GetWindowRect);
                          return w;
                      },
                      CandidateCase::error, "GetWindowRect failed for pid 3000 class App: "},
        CandidateCase{"EmptyRectangle",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Zero width (left equals right) counts as nothing on any monitor and is
                          // skipped rather than failing.
                          s.scene.windows.user_move(w, {-1800, 300, -1800, 900});
                          return w;
                      },
                      CandidateCase::skipped},
        CandidateCase{"PlacementUnreadable",
                      [](MigrationScene& s) {
                          Hwnd const w = plain(s);
                          // Same as the rectangle row: a failed placement read aborts the
                          // enumeration with the call's name in the message.
                          fail_for(s, w, Call::GetWindowPlacement);
                          return w;
                      },
                      CandidateCase::error, "GetWindowPlacement failed for pid 3000 class App: "}),
    [](auto const& info) { return std::string(info.param.name); });

class CandidatesTest : public MigrationScene {};

TEST_F(CandidatesTest, DesktopWindowIsSkipped) {
    // Calls the enumeration callback directly with a hand-built context, just as the enumeration
    // passes it through its integer parameter.
    CandidateContext context;
    context.monitor = target_monitor;
    context.own_process_id = scene.windows.GetCurrentProcessId();
    Rect rect{};
    // The desktop's rectangle is readable, so its skip cannot come from the rectangle rule.
    ASSERT_TRUE(scene.windows.GetWindowRect(scene.windows.GetDesktopWindow(), &rect));
    EXPECT_EQ(
        enum_candidate_window(scene.windows.GetDesktopWindow(), reinterpret_cast<std::intptr_t>(&context)),
        1);
    EXPECT_TRUE(context.windows.empty());
    EXPECT_FALSE(context.error);
}

TEST_F(CandidatesTest, RecordHoldsTheCapture) {
    // A UTF-16 class name with a non-ASCII letter checks the conversion the record makes.
    Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized, u"Caf\u00e9");
    MigratedWindow const record = capture(window);
    // U+00E9 becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(record.class_name, "Caf\xc3\xa9");
    // A maximized window's outer rectangle fills the target here.
    EXPECT_EQ(record.outer_rect, rect_of(target));
    EXPECT_EQ(record.process_id, app_process);
    EXPECT_EQ(record.thread_id, app_thread);
    // 44 is the size of a Win32 WINDOWPLACEMENT, so the length field is filled in as the API
    // requires.
    EXPECT_EQ(record.placement.length, 44u);
    EXPECT_EQ(record.placement.showCmd, platform::sw_showmaximized);
    // The restored rectangle is kept apart from the outer one, so the window can come back
    // unmaximized where it was.
    EXPECT_EQ(record.placement.rcNormalPosition, on_target(100, 50, 800, 600));
    EXPECT_TRUE(record.maximized);
    // Capture alone never marks a window moved; only migrate_window does.
    EXPECT_FALSE(record.moved);
    EXPECT_TRUE(window_identity_matches(record));
}

TEST_F(CandidatesTest, EnumerationFailures) {
    Hwnd const first = app(on_target(0, 0, 100, 100));
    // The second window is created later and so sits above `first`; the enumeration meets it
    // first.
    app(on_target(0, 0, 100, 100));
    // A failure with last error 0 yields the list collected so far.
    scene.windows.fail_enumeration_after(1, 0);
    auto const partial = enumerate_candidate_windows(target_monitor);
    ASSERT_TRUE(partial.has_value());
    ASSERT_EQ(partial->size(), 1u);
    // The window collected is the topmost one, created second.
    EXPECT_NE(partial->front().hwnd, first);

    // The same early stop with a real error code turns the whole call into an error, discarding
    // what was collected.
    scene.windows.fail_enumeration_after(1, access_denied);
    auto const failed = enumerate_candidate_windows(target_monitor);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "EnumWindows failed: " + HresultError::from_win32(access_denied).display());
}

TEST_F(CandidatesTest, IdentityNeedsHandleThreadProcessAndExactClass) {
    Hwnd const window = app(on_target(0, 0, 100, 100));
    MigratedWindow const record = capture(window);
    EXPECT_TRUE(window_identity_matches(record));
    // Class names compare case-sensitively: "app" does not match "App".
    scene.windows.set_class_name(window, u"app");
    EXPECT_FALSE(window_identity_matches(record));
    scene.windows.set_class_name(window, u"App");
    // Same class and rectangle but another thread id, so a handle reused by another window is not
    // taken for the captured one.
    scene.windows.recreate_window(
        window, app_window(on_target(0, 0, 100, 100), ShowState::normal, u"App", 0, app_thread + 1));
    EXPECT_FALSE(window_identity_matches(record));
    scene.windows.destroy_window(window);
    // A destroyed window never matches.
    EXPECT_FALSE(window_identity_matches(record));
}

TEST(MapWindowPositionTest, OverflowsAreNamedInOrder) {
    MigratedWindow window;
    window.class_name = "App";
    window.process_id = 7;
    std::string const ctx = " (pid 7, class App, maximized=false)";
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    Rect const dest{0, 0, 100, 100};
    // Both axes overflow here, and only the horizontal one is named, so horizontal is checked
    // first.
    EXPECT_EQ(map_window_position(window, min, min, 10, 10, {1, 1}, dest).error(),
              "horizontal window coordinate overflow" + ctx);
    EXPECT_EQ(map_window_position(window, 0, min, 10, 10, {1, 1}, dest).error(),
              "vertical window coordinate overflow" + ctx);
    // The destination's right minus left, (min + 10) - (max - 2), lies outside the int32 range;
    // the error names that axis.
    EXPECT_EQ(map_window_position(window, 5, 5, 10, 10, {0, 0}, Rect{max - 2, 0, min + 10, 100}).error(),
              "horizontal window coordinate overflow" + ctx);
    EXPECT_EQ(map_window_position(window, 5, 5, 10, 10, {0, 0}, Rect{0, max - 2, 100, min + 10}).error(),
              "vertical window coordinate overflow" + ctx);
    // In range: dest.left + 5 = max - 15 and dest.top + 5 = 5, the offsets from the {0, 0} origin
    // kept.
    EXPECT_EQ(map_window_position(window, 5, 5, 10, 10, {0, 0}, Rect{max - 20, 0, max, 100}).value(),
              (WindowPosition{max - 15, 5}));
}

// ---- migrate_window ---------------------------------------------------------------------------------------

class MigrateWindowTest : public MigrationScene {
  protected:
    // Moves one window from the target monitor to the virtual one; the two rectangles are those
    // monitors' full extents.
    TextResult migrate(MigratedWindow& record) {
        return migrate_window(record, target_monitor, virtual_monitor, rect_of(target),
                              rect_of(virtual_display));
    }
};

// Each rectangle is an offset and size, not two corners; the test turns `expected` into corners at
// the virtual display.
struct PositionCase {
    char const* name;
    Rect on_target;  // offsets from the target's corner and size
    Rect expected;   // offsets from the virtual display's corner and size
};

class MigratePositionTest : public MigrateWindowTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(MigratePositionTest, LandsOnTheVirtualDisplay) {
    PositionCase const& row = GetParam();
    Hwnd const window =
        app(on_target(row.on_target.left, row.on_target.top, row.on_target.right, row.on_target.bottom));
    // A 30 ms delay means migrate must wait for the window thread to carry out the move before it
    // can confirm it.
    scene.windows.set_thread_delay(app_thread, 30ms);
    MigratedWindow record = capture(window);
    ASSERT_TRUE(migrate(record).has_value());
    EXPECT_TRUE(record.moved);
    Rect const& e = row.expected;
    // The virtual display's corner is at (2560, 0); offset and size become corners.
    EXPECT_EQ(rect_now(window), (Rect{2560 + e.left, e.top, 2560 + e.left + e.right, e.top + e.bottom}));
    EXPECT_EQ(state_now(window), ShowState::normal);
}

// Windows are pushed inside the 1920 x 1080 virtual display. OutRight gives 1700 + 400 > 1920, so
// left becomes 1920 - 400 = 1520. OutBelow gives 1000 + 300 > 1080, so top becomes 780.
// WiderAndTaller gives 30 + 1920 > 1920, so it is placed at 0, 0.
INSTANTIATE_TEST_SUITE_P(
    Positions, MigratePositionTest,
    ::testing::Values(PositionCase{"SameOffsetAndSize", {100, 50, 800, 600}, {100, 50, 800, 600}},
                      PositionCase{"WiderAndTaller", {30, 40, 1920, 1080}, {0, 0, 1920, 1080}},
                      PositionCase{"OutLeftAndAbove", {-50, -20, 400, 300}, {0, 0, 400, 300}},
                      PositionCase{"OutRight", {1700, 100, 400, 300}, {1520, 100, 400, 300}},
                      PositionCase{"OutBelow", {1500, 1000, 400, 300}, {1500, 780, 400, 300}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(MigrateWindowTest, GoneWindowIsLeftAlone) {
    Hwnd const window = app(on_target(0, 0, 100, 100));
    MigratedWindow record = capture(window);
    // Destroyed between capture and migrate, the window is treated as already gone: success
    // without a move.
    scene.windows.destroy_window(window);
    EXPECT_TRUE(migrate(record).has_value());
    EXPECT_FALSE(record.moved);
}

TEST_F(MigrateWindowTest, WindowClosedWhileTheWaitSleepsIsNoTimeOut) {
    Hwnd const window = app(on_target(0, 0, 100, 100));
    MigratedWindow record = capture(window);
    // The move is never carried out; the window closes during the wait's third sleep.
    scene.windows.set_thread_hung(app_thread, true);
    auto const start = scene.clock.now();
    TextResult result;
    // closing_during_sleep reports the sleep at which the window closed. Returning 3 shows migrate
    // was still waiting then and stopped on the close.
    EXPECT_EQ(closing_during_sleep(window, 3, [&] { result = migrate(record); }), 3);
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(record.moved);
    // Below the 1500 ms wait limit that MoveThatNeverSettles shows, so the close ended the wait
    // early.
    EXPECT_LT(elapsed_since(start), 1500ms);
}

TEST_F(MigrateWindowTest, MoveThatNeverSettles) {
    Hwnd const window = app(on_target(0, 0, 100, 100));
    MigratedWindow record = capture(window);
    scene.windows.set_thread_hung(app_thread, true);
    auto const start = scene.clock.now();
    auto const result = migrate(record);
    EXPECT_EQ(result.error(), "window did not move to the virtual display" + context());
    // `moved` is set once the move is asked for, even when it is never confirmed.
    EXPECT_TRUE(record.moved);
    // The wait gives up between 1500 and 1600 ms on the scene clock.
    EXPECT_GE(elapsed_since(start), 1500ms);
    EXPECT_LT(elapsed_since(start), 1600ms);
}

TEST_F(MigrateWindowTest, FailedMoveNamesTheError) {
    Hwnd const window = app(on_target(0, 0, 100, 100));
    MigratedWindow record = capture(window);
    // The move request itself fails with a code, and the error names it instead of waiting.
    scene.faults.fail(Call::SetWindowPos, access_denied, 1);
    EXPECT_EQ(migrate(record).error(),
              "window move failed: " + HresultError::from_win32(access_denied).display() + context());
    EXPECT_TRUE(record.moved);

    // A failure without an error code counts as success: the wait then decides.
    record.moved = false;
    // A failure with code 0 is taken as success. The move never happened, so the later wait times
    // out with its own message.
    scene.faults.fail(Call::SetWindowPos, 0, 1);
    EXPECT_EQ(migrate(record).error(), "window did not move to the virtual display" + context());
}

TEST_F(MigrateWindowTest, MaximizedWindowIsMaximizedOnTheVirtualDisplay) {
    Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized);
    // A slow thread makes migrate wait for each step of the maximized sequence.
    scene.windows.set_thread_delay(app_thread, 30ms);
    MigratedWindow record = capture(window);
    ASSERT_TRUE(migrate(record).has_value());
    EXPECT_TRUE(record.moved);
    EXPECT_EQ(record.outer_rect, on_target(100, 50, 800, 600));  // its restored rectangle on the target
    EXPECT_EQ(state_now(window), ShowState::maximized);
    // Maximized again, it fills the virtual display.
    EXPECT_EQ(rect_now(window), rect_of(virtual_display));
    // The restored rectangle keeps its offset: 2560 + 100 = 2660, 50, with size 800 x 600.
    EXPECT_EQ(normal_now(window), (Rect{2660, 50, 3460, 650}));
    EXPECT_EQ(record.placement.showCmd, platform::sw_showmaximized);  // the capture is kept
}

TEST_F(MigrateWindowTest, MaximizedWindowRestoredElsewhereFails) {
    // Maximized on the target, but its restored rectangle is on the primary display.
    Hwnd const window = app({100, 100, 900, 700}, ShowState::maximized);
    // Only the outer rectangle moves onto the target, so it is a candidate there while restoring
    // would take it elsewhere.
    scene.windows.user_move(window, rect_of(target));
    MigratedWindow record = capture(window);
    ASSERT_TRUE(record.maximized);
    auto const start = scene.clock.now();
    EXPECT_EQ(migrate(record).error(),
              "window could not enter a stable restored state for migration" + context("App", true));
    // The restore attempts give up within 3 s on the scene clock.
    EXPECT_LE(elapsed_since(start), 3000ms);
    EXPECT_TRUE(record.moved);
}

TEST_F(MigrateWindowTest, MaximizedWindowThatDoesNotRestore) {
    Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized);
    MigratedWindow record = capture(window);
    // A hung thread never restores, so migrate ends with the same stable-state error.
    scene.windows.set_thread_hung(app_thread, true);
    EXPECT_EQ(migrate(record).error(),
              "window could not enter a stable restored state for migration" + context("App", true));
}

TEST_F(MigrateWindowTest, MaximizedPlacementFailures) {
    // Fails the first SetWindowPlacement (the restore), then, on a fresh window, the second one
    // (the state on the virtual display).
    for (int failing_call : {1, 2}) {
        Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized);
        MigratedWindow record = capture(window);
        int calls = 0;
        scene.windows.set_call_hook([&](Call call, Hwnd) {
            if (call == Call::SetWindowPlacement && ++calls == failing_call) {
                scene.faults.fail(Call::SetWindowPlacement, access_denied, 1);
            }
        });
        std::string const prefix =
            failing_call == 1 ? "restored window move failed: " : "window state move failed: ";
        EXPECT_EQ(migrate(record).error(),
                  prefix + HresultError::from_win32(access_denied).display() + context("App", true));
        // The hook holds `calls` by reference, and `calls` ends with this iteration; clearing the
        // hook stops it from outliving it.
        scene.windows.set_call_hook(nullptr);
    }
}

TEST_F(MigrateWindowTest, RestoredWindowThatStaysBehindNamesItsRectangles) {
    Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized);
    MigratedWindow record = capture(window);
    int shows = 0;
    // The application puts itself back as soon as it is placed on the virtual display.
    scene.windows.set_call_hook([&](Call call, Hwnd) {
        // On the second ShowWindowAsync, the application moves itself back onto the target, so the
        // check after placement finds it there.
        if (call == Call::ShowWindowAsync && ++shows == 2) {
            scene.windows.user_move(window, on_target(10, 20, 300, 200));
        }
    });
    EXPECT_EQ(migrate(record).error(),
              "restored window did not move to the virtual display (outer=-1910,200,-1610,400, "
              "normal=-1910,200,-1610,400)" +
                  context("App", true));
}

TEST_F(MigrateWindowTest, WindowClosingHalfWayFailsItsNextCall) {
    Hwnd const window = app(on_target(100, 50, 800, 600), ShowState::maximized);
    MigratedWindow record = capture(window);
    scene.windows.set_call_hook([&](Call call, Hwnd) {
        // The window disappears at its first rectangle read during migration. Unlike a window gone
        // before migrate starts, this is reported as that call's failure.
        if (call == Call::GetWindowRect) {
            scene.windows.destroy_window(window);
        }
    });
    EXPECT_EQ(migrate(record).error(),
              "GetWindowRect failed: " +
                  HresultError::from_win32(platform::error_code::invalid_window_handle).display() +
                  context("App", true));
    // The move had been asked for before the read failed.
    EXPECT_TRUE(record.moved);
}

// ---- The default scene ------------------------------------------------------------------------------------

TEST(DefaultSceneWindowsTest, EachDisplayHasANormalAMaximizedAndAMinimizedApplicationWindow) {
    sim::InstalledScene scene;
    // Fills the scene with its stock displays and windows.
    sim::populate_default_scene(scene);
    for (sim::SimDisplay const& display : sim::default_displays()) {
        // Tags any failure with the display's x so the failing display is known.
        SCOPED_TRACE(display.x);
        // Width and height are unsigned and are cast so the corner arithmetic stays in int32.
        Rect const rect{display.x, display.y, display.x + static_cast<std::int32_t>(display.width),
                        display.y + static_cast<std::int32_t>(display.height)};
        platform::Hmonitor const monitor =
            scene.windows.MonitorFromRect(&rect, platform::monitor_defaulttonull);
        auto const candidates = enumerate_candidate_windows(monitor);
        ASSERT_TRUE(candidates.has_value()) << candidates.error();
        // The minimized window is filtered out, leaving the normal and the maximized one, in
        // either order.
        ASSERT_EQ(candidates->size(), 2u);
        EXPECT_NE((*candidates)[0].maximized, (*candidates)[1].maximized);
        int minimized = 0;
        for (Hwnd const window : scene.windows.z_order()) {
            // Minimized windows are counted directly from the scene, since the enumeration omits
            // them.
            if (scene.windows.IsIconic(window) != 0 &&
                scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull) == monitor) {
                ++minimized;
            }
        }
        EXPECT_EQ(minimized, 1);
    }
    Hwnd const shell = scene.windows.GetShellWindow();
    ASSERT_NE(shell, nullptr);
    // The shell window carries the Progman class, one of the classes the filter skips.
    EXPECT_EQ(read_window_class_name(shell), "Progman");
}

}  // namespace
}  // namespace norv::testing
