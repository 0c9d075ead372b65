// Seeded random sessions of the window migration on a desktop that behaves like a real one: windows in
// every state (snapped ones, ones larger than the virtual display) on both physical displays, taskbars at
// any edge of the target, the virtual display and the primary display, a virtual display of one of several
// sizes, window threads that are slow, slower than the migration's waits or hung (turning so between the
// passes and during the waits), windows closed during the waits and re-created under the same handle, the
// user maximizing, minimizing, restoring, snapping and dragging windows, the target display leaving during
// the session (in some sessions coming back before the stop) or while the windows are put back, planted
// failures of the calls on windows, starts that fail and roll back.
//
// After the stop (the return pass, the removal of the virtual display, the final restore), and again after
// every window thread has caught up with what it was asked, every surviving window stands on a monitor, in
// its state, at its rectangle (a maximized one at its normal rectangle), or the stop's error names it by its
// window context; where the target was not found again, the error says so and every window still stands on
// a monitor. Windows the migration never took stand exactly where the user and the system left them. The
// stop lasts no longer than the waits it may make for its windows. A failed start leaves every window back
// in the same way, within the waits of its moves and its rollback.
//
// NORV_MIGRATION_SCENARIOS sets how many sessions run (120 by default), NORV_MIGRATION_SEED the first seed
// (1 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "sim/random_session_support.hpp"
#include "sim/window_migration_support.hpp"

namespace norv::testing {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::Rect;
using sim::ShowState;
using Edge = sim::SimWindows::TaskbarEdge;

constexpr std::uint32_t first_thread = 9101;
constexpr std::uint32_t first_process = 3101;
constexpr std::uint32_t thread_count = 4;
// The programs that open a window under a handle used before: each a process and thread of its own.
constexpr std::uint32_t first_replacement_thread = 9201;
constexpr std::uint32_t first_replacement_process = 3201;

// The longest a sleep of a session lasts beyond what it asked: the scheduling of a busy machine.
constexpr std::int32_t longest_lateness_ms = 25;
// One wait of the migration: its limit, and the last poll's sleep that may run past it.
constexpr std::chrono::nanoseconds one_wait =
    window_wait_limit + std::chrono::milliseconds(window_poll_ms + longest_lateness_ms);
constexpr std::chrono::nanoseconds slack = 1s;
// The waits a window may cost: the move of a normal window waits once, that of a maximized one five times;
// the return pass waits up to four times for a normal window (three for its rectangle, one for its
// monitor) and eight times for a maximized one; the final restore up to seven times for a normal window and
// three times for a maximized one, and once more for the window's thread to answer.
constexpr int move_waits(bool maximized) {
    return maximized ? 5 : 1;
}
constexpr int return_waits(bool maximized) {
    return maximized ? 8 : 4;
}
constexpr int final_waits(bool maximized) {
    return (maximized ? 3 : 7) + 1;
}

std::string utf8(std::u16string const& text) {
    return std::string(text.begin(), text.end());  // the class names here are ASCII
}

bool holds(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

std::string rect_text(Rect const& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string state_text(ShowState show) {
    return show == ShowState::normal ? "normal" : show == ShowState::maximized ? "maximized" : "minimized";
}

// A window of the session as the test knows it: one program's window under one handle.
struct TestWindow {
    Hwnd hwnd = nullptr;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::u16string class_name;
    bool alive = true;
    bool captured = false;  // the migration took it: it must come back to `expected`
    bool refusing = false;  // refuses moves
    sim::SimWindow expected;
};

class Session : public MigrationDesktop {
  public:
    Session(std::uint64_t seed, Tally& tally) : random_(seed), tally_(tally), schedule_(scene.clock) {}

    void run() {
        set_up_desktop();
        for (int i = random_.in(4, 12); i > 0; --i) {
            new_window(random_.percent(70));
        }
        if (!start()) {
            return;
        }
        for (int step = random_.in(3, 14); step > 0; --step) {
            if (random_.percent(35)) {
                scanner_pass();
            } else {
                user_action(false);
            }
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        if (!target_present_ && target_returns_) {
            target_leaves_or_comes_back();
            if (random_.percent(50)) {
                scanner_pass();
            }
        }
        stop();
    }

  private:
    // ---- The desktop ------------------------------------------------------------------------------------

    void set_up_desktop() {
        // Time moves only as the session's own sleeps and waits move it, with the scheduling noise it
        // draws, so that its seed replays it.
        scene.clock.leave_out_real_time(true);
        int const noisy = random_.percent(40) ? 0 : random_.percent(50) ? 5 : 30;
        schedule_.set_jitter([this, noisy]() -> std::uint32_t {
            return noisy != 0 && random_.percent(noisy)
                       ? static_cast<std::uint32_t>(random_.in(1, longest_lateness_ms))
                       : 0;
        });
        static std::vector<sim::WindowSize> const sizes{
            {1920, 1080}, {1280, 720}, {1600, 900}, {2560, 1440}, {1024, 768}};
        sim::WindowSize const size = random_.pick(sizes);
        auto displays = sim::default_displays();
        target_display_ = displays[1];
        sim::SimDisplay const virtual_stand_in = sim::physical_display(
            2, 2560, 0, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
        virtual_path_ = virtual_stand_in.monitor_device_path;
        displays.push_back(virtual_stand_in);
        scene.display.set_displays(displays);
        virtual_display.right = virtual_display.left + size.width;
        virtual_display.bottom = virtual_display.top + size.height;
        virtual_monitor = monitor_of(rect_of(virtual_display));
        target_monitor = monitor_of(rect_of(target));

        // Scales: in half the sessions the target, the virtual display and the primary each have one of
        // the usual ones, so that windows are resized by their programs as they cross.
        if (random_.percent(50)) {
            static std::vector<std::uint32_t> const dpis{96, 120, 144, 192};
            std::uint32_t const target_dpi = random_.pick(dpis);
            std::uint32_t const virtual_dpi = random_.pick(dpis);
            scene.windows.set_monitor_dpi(target_display_.monitor_device_path, target_dpi);
            scene.windows.set_monitor_dpi(virtual_path_, virtual_dpi);
            scene.windows.set_monitor_dpi(displays[0].monitor_device_path, random_.pick(dpis));
            if (target_dpi != virtual_dpi) {
                tally_.add("virtual display of another scale");
            }
        }

        // Taskbars or app bars: the primary's first (setting it clears the others), then the target's and the
        // virtual display's, each at any edge or none.
        static std::vector<Edge> const edges{Edge::bottom, Edge::top, Edge::left, Edge::right};
        static std::vector<std::string> const edge_names{"bottom", "top", "left", "right"};
        scene.windows.set_taskbar(random_.pick(edges), random_.percent(85) ? random_.in(30, 72) : 0);
        for (std::u16string const& path : {target_display_.monitor_device_path, virtual_path_}) {
            if (random_.percent(60)) {
                auto const edge = static_cast<std::size_t>(random_.in(0, 3));
                scene.windows.set_taskbar(path, edges[edge], random_.in(30, 72));
                tally_.add(
                    (path == virtual_path_ ? "taskbar on the virtual display, " : "taskbar on the target, ") +
                    edge_names[edge]);
            }
        }
        for (std::uint32_t t = 0; t < thread_count; ++t) {
            add_thread(first_thread + t, first_process + t);
            scene.windows.set_thread_delay(first_thread + t, std::chrono::milliseconds(usual_delay()));
        }
    }

    void add_thread(std::uint32_t thread, std::uint32_t process) {
        threads_.push_back(thread);
        process_of_[thread] = process;
    }

    // A delay within the waits: most threads answer at once or nearly, some take a while.
    std::int32_t usual_delay() { return random_.percent(75) ? random_.in(0, 150) : random_.in(151, 1400); }
    // Slower than the waits.
    std::int32_t slow_delay() { return random_.in(1501, 4000); }

    std::optional<sim::SimMonitor> monitor_record(platform::Hmonitor handle) {
        for (sim::SimMonitor const& monitor : scene.windows.monitors()) {
            if (monitor.handle == handle) {
                return monitor;
            }
        }
        return std::nullopt;
    }

    Rect primary_work() {
        for (sim::SimMonitor const& monitor : scene.windows.monitors()) {
            if (monitor.primary) {
                return monitor.work;
            }
        }
        return Rect{0, 0, 2560, 1440};
    }

    // ---- Windows ----------------------------------------------------------------------------------------

    // A rectangle for a window on `area`: small or large inside it, sticking out of it (normal windows on
    // the target), or larger than the virtual display.
    Rect random_rect(Rect const& area, bool loose) {
        std::int32_t const width = area.right - area.left;
        std::int32_t const height = area.bottom - area.top;
        std::int32_t const virtual_width = virtual_display.right - virtual_display.left;
        std::int32_t const virtual_height = virtual_display.bottom - virtual_display.top;
        int const kind = random_.in(0, 99);
        if (kind < 12) {  // larger than the virtual display, about where the area is
            tally_.add("larger than the virtual display");
            std::int32_t const w = random_.in(virtual_width + 1, virtual_width + 300);
            std::int32_t const h = random_.in(virtual_height + 1, virtual_height + 200);
            std::int32_t const x = area.left + random_.in(-150, std::max(0, width - w) + 50);
            std::int32_t const y = area.top + random_.in(-80, std::max(0, height - h) + 40);
            return {x, y, x + w, y + h};
        }
        if (loose && kind < 45) {
            std::int32_t const w = random_.in(150, width + 100);
            std::int32_t const h = random_.in(100, height + 100);
            // At least half of it on the area.
            std::int32_t const x = area.left + random_.in(-std::min(200, w / 2), width - 200);
            std::int32_t const y = area.top + random_.in(-std::min(100, h / 2), height - 100);
            return {x, y, x + w, y + h};
        }
        std::int32_t const w = random_.in(200, width / 2);
        std::int32_t const h = random_.in(150, height / 2);
        std::int32_t const x = area.left + random_.in(0, width - w);
        std::int32_t const y = area.top + random_.in(0, height - h);
        return {x, y, x + w, y + h};
    }

    Rect area(bool on_target) { return on_target ? rect_of(target) : primary_work(); }

    std::u16string next_class_name() {
        std::string const number = std::to_string(next_class_++);
        return u"App" + std::u16string(number.begin(), number.end());
    }

    // Most windows are plain application windows; some are tool windows, which the filter leaves out,
    // and some tool windows that ask for a taskbar button, which it takes (their placements are in
    // desktop coordinates). `ex_style` keeps the kind of the window that a program opens again.
    sim::NewWindow random_new_window(bool on_target, std::u16string class_name, std::uint32_t thread,
                                     std::optional<std::uint32_t> ex_style = std::nullopt) {
        int const kind = random_.in(0, 99);
        ShowState show = kind < 50   ? ShowState::normal
                         : kind < 75 ? ShowState::maximized
                                     : ShowState::minimized;
        if (!ex_style) {
            int const style = random_.in(0, 99);
            ex_style = style < 8    ? platform::ws_ex_toolwindow
                       : style < 16 ? platform::ws_ex_toolwindow | platform::ws_ex_appwindow
                                    : 0;
        }
        bool const candidate_kind = *ex_style != platform::ws_ex_toolwindow;
        if (!candidate_kind) {
            show = ShowState::normal;
        }
        bool const loose = (on_target && target_present_) && show == ShowState::normal && candidate_kind;
        Rect const rect = random_rect(area(on_target && target_present_), loose);
        return app_window(rect, show, std::move(class_name), *ex_style, thread);
    }

    void new_window(bool on_target) {
        std::uint32_t const thread =
            first_thread + static_cast<std::uint32_t>(random_.in(0, thread_count - 1));
        sim::NewWindow window = random_new_window(on_target, next_class_name(), thread);
        window.process_id = process_of_.at(thread);
        TestWindow added;
        added.hwnd = scene.windows.create_top_level(window);
        added.process_id = window.process_id;
        added.thread_id = thread;
        added.class_name = window.class_name;
        windows_.push_back(added);
        // Some windows of the target are snapped to a half or a quarter of it.
        if (on_target && window.show == ShowState::normal && random_.percent(20)) {
            snap(windows_.back());
        }
        windows_.back().expected = *scene.windows.window(added.hwnd);
        tally_.add("windows");
    }

    // The live windows: those whose handle still holds the window the test made.
    std::vector<TestWindow*> live() {
        std::vector<TestWindow*> result;
        for (TestWindow& window : windows_) {
            if (window.alive) {
                result.push_back(&window);
            }
        }
        return result;
    }

    TestWindow* live_window() {
        std::vector<TestWindow*> const all = live();
        return all.empty() ? nullptr : random_.pick(all);
    }

    std::string context(TestWindow const& window) const {
        bool const maximized = window.captured && window.expected.show == ShowState::maximized;
        return " (pid " + std::to_string(window.process_id) + ", class " + utf8(window.class_name) +
               ", maximized=" + (maximized ? "true" : "false") + ")";
    }

    // The windows that the filter takes: visible, on the target, not minimized, not tool windows (unless
    // they ask for a taskbar button).
    std::vector<TestWindow*> predicted_candidates() {
        std::vector<TestWindow*> result;
        if (!target_present_) {
            return result;
        }
        for (TestWindow* window : live()) {
            auto const record = scene.windows.window(window->hwnd);
            if (record->visible() && record->show != ShowState::minimized &&
                record->ex_style != platform::ws_ex_toolwindow &&
                scene.windows.MonitorFromWindow(window->hwnd, platform::monitor_defaulttonull) ==
                    target_monitor) {
                result.push_back(window);
            }
        }
        return result;
    }

    // What each window not taken before stands like now is what it must come back to.
    void capture(std::vector<TestWindow*> const& candidates) {
        for (TestWindow* window : candidates) {
            if (!window->captured) {
                window->captured = true;
                window->expected = *scene.windows.window(window->hwnd);
                tally_.add(window->expected.arranged_rect ? "captured snapped" : "captured");
            }
        }
    }

    // The user or the system changed a window: where the migration never took it, that is where it must
    // stay.
    void changed(TestWindow& window) {
        if (window.alive && !window.captured) {
            window.expected = *scene.windows.window(window.hwnd);
        }
    }

    void changed_all() {
        for (TestWindow* window : live()) {
            changed(*window);
        }
    }

    void expect_recorded(WindowMigration& migration) {
        std::set<Hwnd> recorded;
        for (MigratedWindow const& record : **migration.windows->lock()) {
            for (TestWindow* window : live()) {
                if (window->hwnd == record.hwnd && window->process_id == record.process_id &&
                    window->thread_id == record.thread_id && utf8(window->class_name) == record.class_name) {
                    recorded.insert(record.hwnd);
                }
            }
        }
        std::set<Hwnd> captured;
        for (TestWindow* window : live()) {
            if (window->captured) {
                captured.insert(window->hwnd);
            }
        }
        EXPECT_EQ(recorded, captured);
    }

    // ---- The user's actions and what else happens -----------------------------------------------------

    // Snaps a normal window to a half or a quarter of the work area of its monitor.
    bool snap(TestWindow& window) {
        platform::Hmonitor const on =
            scene.windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonearest);
        auto const monitor = monitor_record(on);
        if (!monitor) {
            return false;
        }
        Rect const work = monitor->work;
        std::int32_t const half_w = (work.right - work.left) / 2;
        std::int32_t const half_h = (work.bottom - work.top) / 2;
        Rect snapped = work;
        switch (random_.in(0, 5)) {
            case 0:
                snapped.right = work.left + half_w;
                break;
            case 1:
                snapped.left = work.left + half_w;
                break;
            case 2:
                snapped = {work.left, work.top, work.left + half_w, work.top + half_h};
                break;
            case 3:
                snapped = {work.left + half_w, work.top, work.right, work.top + half_h};
                break;
            case 4:
                snapped = {work.left, work.top + half_h, work.left + half_w, work.bottom};
                break;
            default:
                snapped = {work.left + half_w, work.top + half_h, work.right, work.bottom};
                break;
        }
        return scene.windows.user_snap(window.hwnd, snapped);
    }

    void close_window() {
        if (TestWindow* window = live_window()) {
            scene.windows.destroy_window(window->hwnd);
            window->alive = false;
        }
    }

    // A window closes and a new one takes its handle: of the same program and class (the migration cannot
    // tell it from the one before, and neither does the test), or of another program with the same class.
    void recreate_window() {
        TestWindow* window = live_window();
        if (window == nullptr) {
            return;
        }
        bool const same_program = random_.percent(50);
        std::uint32_t const thread =
            same_program ? window->thread_id : first_replacement_thread + replacements_;
        if (!same_program) {
            add_thread(thread, first_replacement_process + replacements_);
            ++replacements_;
            scene.windows.set_thread_delay(thread, std::chrono::milliseconds(usual_delay()));
        }
        std::optional<std::uint32_t> kind;
        if (same_program) {
            kind = scene.windows.window(window->hwnd)->ex_style;
        }
        sim::NewWindow replacement = random_new_window(random_.percent(60), window->class_name, thread, kind);
        replacement.process_id = process_of_.at(thread);
        Hwnd const hwnd = window->hwnd;
        scene.windows.recreate_window(hwnd, replacement);
        if (same_program) {
            window->refusing = false;
            changed(*window);
            tally_.add("re-created, same program");
            return;
        }
        window->alive = false;
        TestWindow added;
        added.hwnd = hwnd;
        added.process_id = replacement.process_id;
        added.thread_id = thread;
        added.class_name = replacement.class_name;
        added.expected = *scene.windows.window(hwnd);
        windows_.push_back(added);
        tally_.add("re-created, other program");
    }

    std::uint32_t random_thread() { return random_.pick(threads_); }

    void hang_thread() { scene.windows.set_thread_hung(random_thread(), true); }

    void unhang_thread() { scene.windows.set_thread_hung(random_thread(), false); }

    void slow_thread() {
        scene.windows.set_thread_delay(random_thread(), std::chrono::milliseconds(slow_delay()));
    }

    void speed_up_thread() {
        scene.windows.set_thread_delay(random_thread(), std::chrono::milliseconds(usual_delay()));
    }

    void target_leaves_or_comes_back() {
        if (target_present_) {
            scene.display.remove_display(target_display_.monitor_device_path);
            target_present_ = false;
            target_returns_ = random_.percent(50);  // before the stop, if not earlier
            tally_.add("target left");
        } else {
            scene.display.add_display(target_display_);
            target_present_ = true;
            target_monitor = monitor_of(rect_of(target));
            tally_.add("target came back");
        }
        // The system moves the windows of a monitor that leaves onto the ones that remain.
        changed_all();
    }

    // The thread of a window takes its time or stops answering; a window closes: what may happen at any
    // moment of the session, also while the migration waits.
    void trouble(std::string const& when = "") {
        switch (random_.in(0, 5)) {
            case 0:
                hang_thread();
                tally_.add("hung" + when);
                break;
            case 1:
                unhang_thread();
                break;
            case 2:
                slow_thread();
                tally_.add("slowed" + when);
                break;
            case 3:
                speed_up_thread();
                break;
            default:
                close_window();
                tally_.add("closed" + when);
                break;
        }
    }

    // What the user does to a window (or to the desktop) while the session runs; with `in_wait`, while the
    // migration sleeps in one of its waits (the desktop's own changes are left out there).
    void user_action(bool in_wait) {
        int const action = random_.in(0, in_wait ? 10 : 15);
        if (action == 0) {
            new_window(random_.percent(60));
            return;
        }
        if (action >= 11) {
            switch (action) {
                case 11:
                    recreate_window();
                    return;
                case 12:
                    if (random_.percent(target_present_ ? 20 : 60)) {
                        target_leaves_or_comes_back();
                    } else {
                        trouble();
                    }
                    return;
                default:
                    trouble();
                    return;
            }
        }
        TestWindow* window = live_window();
        if (window == nullptr) {
            return;
        }
        ShowState const show = scene.windows.window(window->hwnd)->show;
        switch (action) {
            case 1:
                if (show == ShowState::minimized) {
                    scene.windows.user_show(window->hwnd, platform::sw_restore);
                }
                break;
            case 2:
                scene.windows.user_show(window->hwnd, platform::sw_showmaximized);
                break;
            case 3:
                scene.windows.user_show(window->hwnd, platform::sw_minimize);
                break;
            case 4:
                if (show == ShowState::maximized) {
                    scene.windows.user_show(window->hwnd, platform::sw_restore);
                }
                break;
            case 5:
                if (show == ShowState::normal && snap(*window)) {
                    tally_.add("snapped by the user");
                }
                break;
            case 6:
                if (show == ShowState::normal && target_present_) {  // dragged (back) onto the target
                    scene.windows.user_move(window->hwnd, random_rect(rect_of(target), false));
                }
                break;
            case 7:
                if (show == ShowState::normal) {
                    scene.windows.user_move(window->hwnd, random_rect(rect_of(virtual_display), false));
                }
                break;
            case 8:
                if (show == ShowState::normal) {
                    scene.windows.user_move(window->hwnd, random_rect(primary_work(), false));
                }
                break;
            case 9:
                window->refusing = !window->refusing;
                scene.windows.set_refuses_moves(window->hwnd, window->refusing);
                break;
            default:
                close_window();
                return;
        }
        changed(*window);
    }

    // ---- The phases -------------------------------------------------------------------------------------

    // Lets every window thread answer again and handle what was asked of it.
    void catch_up() {
        for (std::uint32_t const thread : threads_) {
            scene.windows.set_thread_hung(thread, false);
        }
        scene.clock.Sleep(10'000);
        EXPECT_EQ(scene.windows.pending_requests(), 0u);
    }

    // A phase whose waits may meet the troubles drawn here: up to `count` of them, within its first
    // `span` sleeps. The guard wakes hung threads once the phase has run far past any bound.
    void begin_phase(int count, int span, bool user) {
        schedule_.begin_phase();
        guard_woke_ = false;
        schedule_.set_guard(30min, [this] {
            if (!guard_woke_) {
                guard_woke_ = true;
                for (std::uint32_t const thread : threads_) {
                    scene.windows.set_thread_hung(thread, false);
                }
            }
        });
        for (int i = random_.in(0, count); i > 0; --i) {
            schedule_.at(random_.in(1, span), [this, user] {
                if (user && random_.percent(50)) {
                    tally_.add("user during a wait");
                    user_action(true);
                } else {
                    trouble(" during a wait");
                }
            });
        }
    }

    void end_phase() {
        schedule_.begin_phase();
        EXPECT_FALSE(guard_woke_) << "a call waited without limit for a hung window thread";
    }

    // A planted failure of one call that the migration makes on a window.
    void plant_fault(int latest) {
        static std::vector<sim::Call> const calls{sim::Call::SetWindowPos, sim::Call::SetWindowPlacement,
                                                  sim::Call::GetWindowPlacement, sim::Call::GetWindowRect,
                                                  sim::Call::EnumWindows};
        planted_ = random_.pick(calls);
        scene.faults.fail(*planted_, platform::error_code::access_denied, 1, random_.in(0, latest));
        tally_.add("fault planted");
    }

    void clear_fault() {
        if (planted_) {
            scene.faults.clear(*planted_);
            planted_.reset();
        }
    }

    // The start, sometimes with trouble; a failed start is checked at once (and the session ends there),
    // as is the time it took.
    bool start() {
        std::vector<TestWindow*> const candidates = predicted_candidates();
        capture(candidates);
        std::chrono::nanoseconds bound = slack;
        for (TestWindow const* window : candidates) {
            bool const maximized = window->expected.show == ShowState::maximized;
            bound += (move_waits(maximized) + return_waits(maximized)) * one_wait;
        }
        begin_phase(0, 1, false);
        bool const calm = !random_.percent(25) || candidates.empty();
        if (!calm) {
            TestWindow& chosen = *random_.pick(candidates);
            switch (random_.in(0, 5)) {
                case 0:
                    chosen.refusing = true;
                    scene.windows.set_refuses_moves(chosen.hwnd, true);
                    break;
                case 1:
                    plant_fault(12);
                    break;
                case 2:
                    scene.windows.set_thread_hung(chosen.thread_id, true);
                    break;
                case 3:
                    scene.windows.set_thread_delay(chosen.thread_id, std::chrono::milliseconds(slow_delay()));
                    break;
                default:
                    begin_phase(3, 8 * static_cast<int>(candidates.size()), false);
                    break;
            }
            tally_.add("troubled starts");
        }
        auto const began = scene.clock.now();
        auto started = start_window_migration(target, virtual_display, quiet_scanner());
        std::chrono::nanoseconds const took = scene.clock.now() - began;
        end_phase();
        clear_fault();
        EXPECT_LE(took, bound) << "the start took longer than its waits allow"
                               << (started ? std::string() : ": " + started.error());
        if (took > bound) {
            tally_.add("past bound");
        }
        if (started) {
            migration_.emplace(std::move(*started));
            expect_recorded(*migration_);
            if (calm) {
                expect_on_the_virtual_display(candidates);
            }
            return true;
        }
        tally_.add("failed starts");
        check_in_place(started.error(), true, "after the failed start");
        catch_up();
        check_in_place(started.error(), true, "after the failed start, once the threads caught up");
        return false;
    }

    // Where a window moved at the start stands: as far from the virtual display's corner as it stood from
    // the target's, pushed left or up as far as it must to fit, and no larger than the virtual display (a
    // maximized window so with its normal rectangle, maximized). A normal window's program then scales it
    // to the virtual display's DPI, from the corner.
    void expect_on_the_virtual_display(std::vector<TestWindow*> const& moved) {
        Rect const& room = rect_of(virtual_display);
        std::uint32_t const virtual_dpi = monitor_record(virtual_monitor).value_or(sim::SimMonitor{}).dpi;
        auto const mapped = [&](Rect const& from, std::uint32_t from_dpi) {
            std::int32_t const w = std::max(std::min(from.right - from.left, room.right - room.left), 1);
            std::int32_t const h = std::max(std::min(from.bottom - from.top, room.bottom - room.top), 1);
            std::int32_t const x =
                room.left + std::clamp(from.left - target.left, 0, std::max(room.right - room.left - w, 0));
            std::int32_t const y =
                room.top + std::clamp(from.top - target.top, 0, std::max(room.bottom - room.top - h, 0));
            auto const scaled = [&](std::int32_t size) {
                return static_cast<std::int32_t>((std::int64_t{size} * virtual_dpi + from_dpi / 2) /
                                                 from_dpi);
            };
            return Rect{x, y, x + scaled(w), y + scaled(h)};
        };
        for (TestWindow const* window : moved) {
            sim::SimWindow const now = *scene.windows.window(window->hwnd);
            bool const maximized = window->expected.show == ShowState::maximized;
            Rect const expected = maximized ? mapped(window->expected.normal_rect, virtual_dpi)
                                            : mapped(window->expected.rect, window->expected.dpi);
            EXPECT_EQ(now.show, window->expected.show) << context(*window);
            EXPECT_EQ(maximized ? now.normal_rect : now.rect, expected)
                << context(*window) << " on the virtual display " << rect_text(room) << ", from "
                << rect_text(window->expected.rect) << " normal " << rect_text(window->expected.normal_rect);
        }
    }

    void scanner_pass() {
        capture(predicted_candidates());
        begin_phase(random_.percent(50) ? 3 : 0, 15, true);
        auto const stop = std::make_shared<ScannerStop>();
        // Without its target a pass ends before it lists the windows.
        run_scanner_passes(migration_->windows, stop, 1,
                           target_present_ ? sim::Call::EnumWindows : sim::Call::MonitorFromRect);
        end_phase();
        expect_recorded(*migration_);
    }

    void stop() {
        WindowMigration& migration = *migration_;
        std::chrono::nanoseconds return_bound = slack;
        std::chrono::nanoseconds final_bound = slack;
        std::size_t records = 0;
        for (MigratedWindow const& record : **migration.windows->lock()) {
            return_bound += return_waits(record.maximized) * one_wait;
            final_bound += final_waits(record.maximized) * one_wait;
            ++records;
        }
        bool const with_fault = random_.percent(10);
        // Most waits of a stop end after a few polls: the troubles come within its first sleeps.
        int const span = 15 * static_cast<int>(std::max<std::size_t>(records, 1));

        begin_phase(random_.percent(60) ? 4 : 0, span, false);
        if (target_present_ && random_.percent(5)) {
            // The target goes to sleep while the windows are put back, before the stop looks for it again.
            schedule_.at(random_.in(1, span + 40), [this] {
                if (target_present_) {
                    target_leaves_or_comes_back();
                    tally_.add("target left during the return pass");
                }
            });
        }
        if (with_fault) {
            plant_fault(30);
        }
        auto began = scene.clock.now();
        auto const returned = return_migrated_windows(migration);
        std::chrono::nanoseconds const return_took = scene.clock.now() - began;
        clear_fault();
        expect_untouched("by the return pass");

        // The virtual display leaves; the system moves its windows onto the displays that remain. The stop
        // sees it gone at one of its polls, 100 ms apart, and waits 750 ms more before it looks for the
        // target again.
        scene.display.remove_display(virtual_path_);
        changed_all();
        scene.clock.Sleep(static_cast<std::uint32_t>(100 * random_.in(0, 3) + 750));
        end_phase();
        begin_phase(random_.percent(60) ? 3 : 0, span, false);
        std::optional<ActiveDisplay> found;
        if (target_present_) {
            found = target;
        }
        if (with_fault) {
            plant_fault(30);
        }
        began = scene.clock.now();
        auto const restored = restore_windows_final(migration, found);
        std::chrono::nanoseconds const final_took = scene.clock.now() - began;
        clear_fault();
        end_phase();
        tally_.add("stops");

        EXPECT_LE(return_took, return_bound) << "the return pass took longer than its waits allow";
        EXPECT_LE(final_took, final_bound) << "the final restore took longer than its waits allow";
        if (return_took > return_bound || final_took > final_bound) {
            tally_.add("past bound");
        }
        // What the stop reports: the final restore's error, else the return pass's.
        std::string const reported =
            !restored ? restored.error() : (!returned ? returned.error() : std::string());
        if (!target_present_) {
            tally_.add("stops without the target");
            EXPECT_EQ(reported.rfind("restored target display could not be resolved by stable ID", 0), 0u)
                << reported;
        }
        check_in_place(reported, target_present_, "after the stop");
        catch_up();
        check_in_place(reported, target_present_, "after the stop, once the threads caught up");
    }

    // The windows that the migration never took stand where the user and the system left them.
    void expect_untouched(char const* when) {
        for (TestWindow* window : live()) {
            if (!window->captured) {
                check_window(*window, std::string(), true, when);
            }
        }
    }

    void check_in_place(std::string const& error, bool target_known, char const* when) {
        for (TestWindow* window : live()) {
            check_window(*window, error, target_known, when);
        }
    }

    void check_window(TestWindow const& window, std::string const& error, bool target_known,
                      std::string const& when) {
        tally_.add("windows checked");
        if (window.captured && holds(error, context(window))) {
            tally_.add("named in the error");
            return;
        }
        sim::SimWindow const now = *scene.windows.window(window.hwnd);
        sim::SimWindow const& expected = window.expected;
        platform::Hmonitor const on =
            scene.windows.MonitorFromWindow(window.hwnd, platform::monitor_defaulttonull);
        std::string fault;
        if (on == nullptr && window.captured) {
            fault = "stands on no monitor";
        } else if (window.captured && !target_known) {
            return;  // the target is gone: a monitor is all the stop can give it
        } else if (window.captured && on != target_monitor) {
            fault = "is not on the target";
        } else if (now.show != expected.show) {
            fault = "is " + state_text(now.show) + ", not " + state_text(expected.show);
        } else if (expected.show == ShowState::normal && now.rect != expected.rect) {
            fault = "stands at " + rect_text(now.rect) + ", not at " + rect_text(expected.rect);
        } else if ((!window.captured || !expected.arranged_rect) && now.normal_rect != expected.normal_rect) {
            fault = "has the normal rectangle " + rect_text(now.normal_rect) + ", not " +
                    rect_text(expected.normal_rect);
        }
        if (fault.empty()) {
            return;
        }
        tally_.add(on == nullptr ? "lost" : "misplaced");
        ADD_FAILURE() << when << ": window " << window.hwnd << context(window)
                      << (window.captured ? " (moved)" : " (never moved)") << " " << fault
                      << "; the error: \"" << error << "\"";
    }

    Random random_;
    Tally& tally_;
    SleepSchedule schedule_;
    std::optional<WindowMigration> migration_;
    std::vector<TestWindow> windows_;
    std::vector<std::uint32_t> threads_;
    std::map<std::uint32_t, std::uint32_t> process_of_;
    std::uint32_t replacements_ = 0;
    int next_class_ = 0;
    sim::SimDisplay target_display_;
    std::u16string virtual_path_;
    bool target_present_ = true;
    bool target_returns_ = false;
    bool guard_woke_ = false;
    std::optional<sim::Call> planted_;
};

TEST(RandomSessionTest, EveryWindowComesBackWhereItWasInItsStateOrIsNamed) {
    std::uint64_t const first = env_number("NORV_MIGRATION_SEED", 1);
    std::uint64_t const count = env_number("NORV_MIGRATION_SCENARIOS", 120);
    Tally tally;
    std::uint64_t seed = first;
    for (; seed < first + count && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " (NORV_MIGRATION_SEED=" << seed
                                          << " NORV_MIGRATION_SCENARIOS=1 replays it)");
        tally.add("sessions");
        Session session(seed, tally);
        session.run();
    }
    std::printf("random sessions from seed %llu: lost=%llu, misplaced=%llu, past bound=%llu; %s\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(tally["lost"]),
                static_cast<unsigned long long>(tally["misplaced"]),
                static_cast<unsigned long long>(tally["past bound"]), tally.text().c_str());
    EXPECT_EQ(tally["lost"], 0u);
    EXPECT_EQ(tally["misplaced"], 0u);
    EXPECT_EQ(tally["past bound"], 0u);
}

}  // namespace
}  // namespace norv::testing
