// Acting inside a running quick-access run: a script of steps that the run's event loop polls, started once
// the run has made its application object, and lookups of the run's window and tray menu.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapping/spawn.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/kernel_objects.hpp"
#include "quick_access/ui/quick_access_run.hpp"
#include "quick_access/ui_command.hpp"

namespace norv::testing_ui {

// The run's window: the one Qt Quick window of the application.
inline QQuickWindow* run_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            return quick;
        }
    }
    return nullptr;
}

inline QString window_text(char const* property) {
    QQuickWindow* window = run_window();
    return window != nullptr ? window->property(property).toString() : QString();
}

// The run's tray icon.
inline QSystemTrayIcon* run_tray_icon() {
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr ? application->findChild<QSystemTrayIcon*>() : nullptr;
}

// The tray menu's entry of that text.
inline QAction* tray_menu_entry(QString const& text) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

// Signals the shutdown event as `norv shutdown` does.
inline void signal_shutdown(sim::SimKernelObjects& kernel) {
    platform::Handle const event =
        kernel.OpenEventW(platform::event_modify_state, 0, u"Local\\NORVShutdown-v1");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(kernel.SetEvent(event), 1);
    EXPECT_EQ(kernel.CloseHandle(event), 1);
}

// Waits until the threads spawned by the program are back to `count` (a run's listener ends on its own
// after the shutdown signal); true when they are.
inline bool wait_for_spawned_threads(std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (live_spawned_threads() != count) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Step {
    char const* what;
    std::function<bool()> ready;  // polled every 10 ms
    std::function<void()> act;    // once ready
};

// Plays `steps` in order inside the next run, whose making of the single-instance mutex (after its
// application object exists) starts the script; `tick` runs at every poll. A step not ready within `limit`
// fails the test and ends the run's loop.
inline void play_in_next_run(sim::Faults& faults, std::vector<Step> steps, std::function<void()> tick = {},
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto played = std::make_shared<bool>(false);
    faults.set_call_hook(
        sim::Call::CreateMutexW, [steps = std::move(steps), tick = std::move(tick), limit, played] {
            // Once, and only inside a run (a test's own CreateMutexW after the run starts nothing).
            if (*played || QCoreApplication::instance() == nullptr) {
                return;
            }
            *played = true;
            auto index = std::make_shared<std::size_t>(0);
            auto const started = std::chrono::steady_clock::now();
            auto* timer = new QTimer(QCoreApplication::instance());
            QObject::connect(timer, &QTimer::timeout, [steps, tick, limit, index, started, timer] {
                if (*index == steps.size()) {
                    timer->stop();
                    return;
                }
                if (tick) {
                    tick();
                }
                Step const& step = steps[*index];
                if (step.ready()) {
                    ++*index;
                    step.act();
                } else if (std::chrono::steady_clock::now() - started > limit) {
                    ADD_FAILURE() << "step not reached: " << step.what;
                    timer->stop();
                    quick_access::quit_ui_loop();
                }
            });
            timer->start(10);
        });
}

}  // namespace norv::testing_ui
