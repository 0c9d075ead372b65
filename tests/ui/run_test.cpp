// The quick-access run on a simulated desktop like the default scene, on Qt's offscreen platform: each run
// makes and ends its own application object, so this program has no application object of its own. The
// tests act inside a running run from a script of steps that the event loop polls. Qt Quick keeps per-thread
// animation state past the application object, so a process holds at most one run that gets as far as its
// window, as the programs do: CTest runs each test in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display.hpp"
#include "mapping/spawn.hpp"
#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_run.hpp"
#include "quick_access/ui_command.hpp"
#include "sim/session_test_support.hpp"
#include "support/child_process.hpp"
#include "support/thread_creation.hpp"
#include "tray_main/tray_main.hpp"
#include "ui/run_script.hpp"

namespace norv::testing_ui {
namespace {

using namespace std::chrono_literals;
using quick_access::run_quick_access;
using sim::Call;

class RunTest : public testing::Test {
  protected:
    RunTest() {
        sim::populate_default_scene(scene_);
        initial_windows_ = test::app_windows_of(scene_);
    }

    void play(std::vector<Step> steps) {
        play_in_next_run(scene_.faults, std::move(steps), [this] { record_state(); });
    }

    void record_state() {
        QString const state = window_text("state_label");
        if (!state.isEmpty() && (states_seen_.isEmpty() || states_seen_.last() != state)) {
            states_seen_.append(state);
        }
    }

    void signal_shutdown() { testing_ui::signal_shutdown(scene_.kernel); }

    // The listener of a run that ended otherwise still waits: let it go, and wait until it is done.
    void release_listener(std::size_t threads_before) {
        signal_shutdown();
        EXPECT_TRUE(wait_for_spawned_threads(threads_before)) << live_spawned_threads();
    }

    bool mutex_is_gone() {
        platform::Handle const mutex = scene_.kernel.CreateMutexW(nullptr, 1, u"Local\\NORVTray-v1");
        bool const fresh = mutex != nullptr && scene_.errors.GetLastError() == platform::error_code::success;
        scene_.kernel.CloseHandle(mutex);
        return fresh;
    }

    bool mapped() {
        auto const displays = read_active_displays();
        return displays &&
               std::any_of(displays->begin(), displays->end(), [](auto const& d) { return d.is_virtual; });
    }

    sim::InstalledScene scene_;
    std::vector<test::WindowState> initial_windows_;
    QStringList states_seen_;
};

TEST_F(RunTest, FailuresBeforeTheComponentsEndTheRunWithTheirTextAndLeaveNothing) {
    struct Case {
        char const* what;
        std::function<void(sim::Scene&)> arrange;
        std::string error;  // empty: success
    };
    std::vector<Case> const cases = {
        {"CreateMutexW fails", [](sim::Scene& s) { s.faults.fail(Call::CreateMutexW, 5, 1); },
         "\"CreateMutexW(tray) failed: Access is denied. (0x80070005)\""},
        {"CreateEventW fails", [](sim::Scene& s) { s.faults.fail(Call::CreateEventW, 8, 1); },
         "\"CreateEventW(shutdown) failed: Not enough memory resources are available to process this "
         "command. "
         "(0x80070008)\""},
        {"another instance runs",
         [](sim::Scene& s) { ASSERT_NE(s.kernel.CreateMutexW(nullptr, 1, u"Local\\NORVTray-v1"), nullptr); },
         ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(scene_);
        std::size_t const handles_before = scene_.kernel.handle_count();
        auto const result = run_quick_access(true);
        EXPECT_EQ(result ? std::string() : result.error().debug(), c.error);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(scene_.kernel.handle_count(), handles_before) << "a handle of the run is left";
        // No listener: the shutdown event does not exist.
        EXPECT_EQ(scene_.kernel.OpenEventW(platform::synchronize, 0, u"Local\\NORVShutdown-v1"), nullptr);
        EXPECT_EQ(test::app_windows_of(scene_), initial_windows_);
    }
    // The other instance still holds the mutex.
    EXPECT_FALSE(mutex_is_gone());
}

TEST_F(RunTest, StartMapsTheChosenDisplayAndStopReturnsEverythingThenExitEndsTheRun) {
    std::size_t const threads_before = live_spawned_threads();
    QStringList const labels = {QString::fromUtf8("NORV Sim Monitor 1 · 2560×1440 · Primary"),
                                QString::fromUtf8("NORV Sim Monitor 2 · 1920×1080")};
    bool shown = false;
    play({
        {"window shown with the physical displays",
         [&] {
             QQuickWindow* w = run_window();
             return w != nullptr && w->isVisible() && w->property("display_labels").toStringList() == labels;
         },
         [&] {
             shown = true;
             EXPECT_EQ(window_text("state_label"), "Stopped");
             EXPECT_EQ(run_window()->property("selected_index").toInt(), 0);
             EXPECT_TRUE(run_window()->flags().testFlag(Qt::Tool)) << "no taskbar button";
             EXPECT_FALSE(run_window()->format().hasAlpha());
             run_window()->setProperty("selected_index", 1);  // the display left of the primary
             QMetaObject::invokeMethod(run_window(), "start");
         }},
        {"running", [&] { return window_text("state_label") == "Running"; },
         [&] {
             EXPECT_TRUE(mapped());
             EXPECT_NE(test::app_windows_of(scene_), initial_windows_)
                 << "the target's windows were not moved";
             QMetaObject::invokeMethod(run_window(), "stop");
         }},
        {"stopped again",
         [&] { return window_text("state_label") == "Stopped" && !run_window()->property("busy").toBool(); },
         [&] {
             EXPECT_FALSE(mapped());
             EXPECT_EQ(test::app_windows_of(scene_), initial_windows_);
             auto* timer = QCoreApplication::instance()->findChild<QTimer*>("autohide_timer");
             ASSERT_NE(timer, nullptr);
             EXPECT_EQ(timer->interval(), 150);
             EXPECT_FALSE(timer->isSingleShot());
             EXPECT_TRUE(timer->isActive());
             // Another program's window takes the foreground.
             scene_.windows.user_activate(test::app_windows_of(scene_).front().hwnd);
         }},
        {"hidden by the auto-hide check, the run going on", [&] { return !run_window()->isVisible(); },
         [&] {
             QAction* exit = tray_menu_entry("Exit");
             ASSERT_NE(exit, nullptr);
             exit->trigger();
         }},
    });
    auto const result = run_quick_access(true);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_TRUE(shown);
    EXPECT_EQ(states_seen_, QStringList({"Stopped", "Starting", "Running", "Stopping", "Stopped"}));
    EXPECT_TRUE(mutex_is_gone());
    release_listener(threads_before);
    test::expect_nothing_left(scene_, initial_windows_);
}

// The user's own ways of choosing the display left of the primary and starting it: the mouse in the open
// drop-down list, or the keyboard alone.
enum class Hands { mouse, keyboard };

QQuickItem* run_element(char const* name) {
    QQuickWindow* window = run_window();
    return window != nullptr ? window->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

void click_centre(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QPointF const centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(run_window(), Qt::LeftButton, {}, centre.toPoint());
}

void press(Qt::Key key) {
    QTest::keyClick(run_window(), key);
}

bool list_open() {
    QQuickItem* combo = run_element("display_combo");
    auto* popup = combo != nullptr ? combo->property("popup").value<QObject*>() : nullptr;
    return popup != nullptr && popup->property("opened").toBool();
}

// The row of the open drop-down list.
QQuickItem* list_row(int index) {
    auto* popup = run_element("display_combo")->property("popup").value<QObject*>();
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
    return row;
}

bool has_focus(char const* name) {
    QQuickItem* item = run_element(name);
    return item != nullptr && item->hasActiveFocus();
}

class UserStartTest : public RunTest, public testing::WithParamInterface<Hands> {};

TEST_P(UserStartTest, TheChosenRowIsTheDisplayThatStartMaps) {
    Hands const hands = GetParam();
    std::size_t const threads_before = live_spawned_threads();
    ActiveDisplay const left = test::left_display();
    bool mirror_checked = false;
    auto listed = [&] {
        QQuickWindow* w = run_window();
        return w != nullptr && w->isVisible() && w->isExposed() &&
               w->property("display_labels").toStringList().size() == 2 &&
               w->property("selected_index").toInt() == 0;
    };
    std::vector<Step> steps;
    if (hands == Hands::mouse) {
        steps = {
            {"displays listed", listed, [] { click_centre(run_element("display_combo")); }},
            {"list open", list_open, [] { click_centre(list_row(1)); }},
            {"second row chosen", [] { return !list_open(); },
             [] {
                 EXPECT_EQ(run_window()->property("selected_index").toInt(), 1);
                 click_centre(run_element("main_button"));
             }},
        };
    } else {
        // Tab goes round every enabled control from the window's own focus, the combo box first.
        auto tab_to = [](char const* name) {
            return Step{name, [name] { return has_focus(name); }, [] { press(Qt::Key_Tab); }};
        };
        steps = {
            // The window has the keyboard once it is active (an X server without a window manager does not
            // activate a window that shows).
            {"displays listed", listed, [] { run_window()->requestActivate(); }},
            {"window active", [] { return run_window()->isActive(); }, [] { press(Qt::Key_Tab); }},
            tab_to("display_combo"),
            tab_to("refresh_button"),
            tab_to("main_button"),
            {"round to the combo box", [] { return has_focus("display_combo"); },
             [] { press(Qt::Key_Space); }},
            {"list open", list_open,
             [] {
                 press(Qt::Key_Down);
                 press(Qt::Key_Return);
             }},
            {"second row chosen", [] { return !list_open(); },
             [] {
                 EXPECT_EQ(run_window()->property("selected_index").toInt(), 1);
                 press(Qt::Key_Tab);
                 press(Qt::Key_Tab);
             }},
            {"start focused", [] { return has_focus("main_button"); }, [] { press(Qt::Key_Return); }},
        };
    }
    steps.push_back(
        {"running", [&] { return window_text("state_label") == "Running"; },
         [&] {
             // The mirror covers the second display.
             for (platform::Hwnd const hwnd : scene_.windows.z_order()) {
                 auto const w = scene_.windows.window(hwnd);
                 if (w && w->class_name == u"NORVMirrorWindow") {
                     EXPECT_EQ(w->rect, (platform::Rect{left.left, left.top, left.right, left.bottom}));
                     mirror_checked = true;
                 }
             }
             if (hands == Hands::keyboard) {
                 press(Qt::Key_Escape);
             }
         }});
    steps.push_back({"hidden by Escape, or still shown after the mouse",
                     [hands] { return run_window()->isVisible() == (hands == Hands::mouse); },
                     [] {
                         QAction* exit = tray_menu_entry("Exit");
                         ASSERT_NE(exit, nullptr);
                         exit->trigger();
                     }});
    play(std::move(steps));
    auto const result = run_quick_access(true);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_TRUE(mirror_checked) << "no mirror window while running";
    EXPECT_FALSE(mapped());
    release_listener(threads_before);
    test::expect_nothing_left(scene_, initial_windows_);
}

INSTANTIATE_TEST_SUITE_P(Hands, UserStartTest, testing::Values(Hands::mouse, Hands::keyboard),
                         [](auto const& info) { return info.param == Hands::mouse ? "Mouse" : "Keyboard"; });

TEST_F(RunTest, TheShutdownSignalWhileMappingStopsTheSessionBeforeTheRunEnds) {
    std::size_t const threads_before = live_spawned_threads();
    // Seen from another process, the instance is held until the controller's stop has ended: when the stop
    // puts the first window back, the virtual display is still listed and the single-instance mutex exists.
    std::atomic<bool> signalled{false};
    std::atomic<bool> looked{false};
    std::string seen;  // written once by the thread that stops the session, read after the run
    scene_.windows.set_call_hook([&](Call call, platform::Hwnd) {
        if (call != Call::SetWindowPos || !signalled || !mapped() || looked.exchange(true)) {
            return;
        }
        auto const result = test::run({NORV_SIM_HELPER, "--namespace", scene_.namespace_dir().string(),
                                       "query-mutex", "Local\\NORVTray-v1"});
        seen = result.exit_code == 0 ? result.out : "helper failed: " + result.err;
    });
    play({
        {"displays listed",
         [&] {
             return run_window() != nullptr &&
                    run_window()->property("display_labels").toStringList().size() == 2;
         },
         [&] {
             // The listener that the shutdown reaches has described itself by its name.
             EXPECT_TRUE(scene_.threads.wait_for_description(u"norv-shutdown-listener", 10s).has_value());
             run_window()->setProperty("selected_index", 1);
             QMetaObject::invokeMethod(run_window(), "start");
         }},
        {"running", [&] { return window_text("state_label") == "Running"; },
         [&] {
             signalled = true;
             signal_shutdown();
         }},
    });
    // Hidden at start: the display list and the start come all the same.
    auto const result = run_quick_access(false);
    scene_.windows.set_call_hook(nullptr);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_TRUE(looked) << "no window went back while the virtual display was listed";
    EXPECT_EQ(seen, "held\n");
    // The whole stop is done when the run returns (the process ends right after it): nothing is left.
    EXPECT_FALSE(mapped());
    test::expect_nothing_left(scene_, initial_windows_);
    EXPECT_TRUE(mutex_is_gone());
    // The listener has ended by itself, with its handle closed.
    EXPECT_TRUE(wait_for_spawned_threads(threads_before)) << live_spawned_threads();
}

// The tray icon toggles the window: a click shows it, the next one hides it again.
TEST_F(RunTest, TwoClicksOnTheTrayIconShowAndHideTheWindow) {
    std::size_t const threads_before = live_spawned_threads();
    auto const click = [] {
        QSystemTrayIcon* icon = run_tray_icon();
        ASSERT_NE(icon, nullptr);
        Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    };
    play({
        {"tray icon there, window hidden",
         [&] { return run_tray_icon() != nullptr && run_window() != nullptr && !run_window()->isVisible(); },
         click},
        {"shown by the first click", [&] { return run_window()->isVisible(); }, click},
        {"hidden by the second click", [&] { return !run_window()->isVisible(); },
         [&] { quick_access::quit_ui_loop(); }},
    });
    auto const result = run_quick_access(false);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    release_listener(threads_before);
}

TEST_F(RunTest, AShutdownSignalledBeforeTheLoopRunsEndsTheRunAsSoonAsItRuns) {
    platform::Handle early = nullptr;
    bool armed = false;
    scene_.faults.set_call_hook(Call::CreateEventW, [&] {
        if (!armed) {
            armed = true;
            early = scene_.kernel.CreateEventW(nullptr, 0, 0, u"Local\\NORVShutdown-v1");
            scene_.kernel.SetEvent(early);
        }
    });
    auto const result = run_quick_access(true);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    ASSERT_NE(early, nullptr);
    // The listener took the signal.
    EXPECT_EQ(scene_.kernel.WaitForSingleObject(early, 0), platform::wait_timeout);
    EXPECT_EQ(scene_.kernel.CloseHandle(early), 1);
    EXPECT_TRUE(mutex_is_gone());
}

TEST(RunAttributesTest, TheHookChangesExactlyTheThreeAttributes) {
    quick_access::NativeWindowAttributes const given{"NORV", 384, 360, false, true, 0, false, true};
    quick_access::NativeWindowAttributes expected = given;
    expected.corner_preference = 2;
    expected.skip_taskbar = true;
    expected.transparent = false;
    EXPECT_EQ(quick_access::adjust_native_window_attributes(given), expected);
    EXPECT_EQ(quick_access::adjust_native_window_attributes(expected), expected);
}

TEST(TrayMainTest, WithoutDpiAwarenessNothingElseRunsAndTheExitCodeIsOne) {
    sim::InstalledScene scene;
    scene.faults.fail(Call::SetProcessDpiAwarenessContext, 87, 1);
    bool mutex_made = false;
    scene.faults.set_call_hook(Call::CreateMutexW, [&] { mutex_made = true; });
    scene.console.capture_output(true);
    auto const result = tray_main();
    EXPECT_FALSE(mutex_made);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(finish_tray(result), 1);
    EXPECT_EQ(scene.console.captured(platform::StdStream::error),
              "Error: Error { code: HRESULT(0x80070057), message: \"The parameter is incorrect.\" }\n");
    EXPECT_EQ(finish_tray({}), 0);
    EXPECT_EQ(scene.console.captured(platform::StdStream::error).find("Error: ", 1), std::string::npos);
}

TEST(RunDeathTest, AListenerThatCannotStartClosesBothHandles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::InstalledScene scene;
            scene.faults.set_call_hook(Call::CreateEventW, [] { test::make_thread_creation_fail(); });
            auto const result = run_quick_access(false);
            std::fprintf(stderr, "%s\n", result ? "success" : result.error().debug().c_str());
            std::_Exit(!result && scene.kernel.handle_count() == 0 ? 7 : 1);
        },
        testing::ExitedWithCode(7),
        testing::HasSubstr("\"failed to start shutdown listener: Resource temporarily unavailable\"\n"));
}

// The toolkit's platform cannot start: the run ends with the toolkit's error before its application object,
// the single-instance mutex or the shutdown event exist.
TEST_F(RunTest, APlatformThatCannotStartEndsTheRunBeforeAnythingExists) {
    std::string const platform = std::getenv("QT_QPA_PLATFORM");
    std::size_t const handles_before = scene_.kernel.handle_count();
    setenv("QT_QPA_PLATFORM", "offscreen-nosuch;", 1);
    auto const result = run_quick_access(true);
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().debug(),
                testing::StartsWith(
                    "UiError(\"the platform plugin \\\"offscreen-nosuch\\\" was not found (available: "));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(scene_.kernel.handle_count(), handles_before);
}

}  // namespace
}  // namespace norv::testing_ui

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char const* platform = std::getenv("NORV_UI_QPA");
    setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
    return RUN_ALL_TESTS();
}
