// Seeded random sessions: windows in every state on both physical displays, the user's actions while the
// windows stand on the virtual display, scanner passes, then the return and the final restore. Afterwards
// every surviving window stands where it stood when it was first moved (or, never moved, where the user left
// it), in the same state. NORV_MIGRATION_SCENARIOS sets how many sessions run (300 by default),
// NORV_MIGRATION_SEED the first seed (1 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "sim/window_migration_support.hpp"

namespace norv::testing {
namespace {

using platform::Hwnd;
using platform::Rect;
using sim::ShowState;

std::uint64_t env_number(char const* name, std::uint64_t fallback) {
    char const* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoull(text, nullptr, 10);
}

class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [low, high].
    std::int32_t in(std::int32_t low, std::int32_t high) {
        auto const span = static_cast<std::uint64_t>(std::int64_t{high} - low + 1);
        return static_cast<std::int32_t>(low + static_cast<std::int64_t>(engine_() % span));
    }
    bool percent(int chance) { return in(0, 99) < chance; }
    template <class T>
    T const& pick(std::vector<T> const& from) {
        return from[static_cast<std::size_t>(in(0, static_cast<std::int32_t>(from.size()) - 1))];
    }

  private:
    std::mt19937_64 engine_;
};

constexpr std::uint32_t first_thread = 9101;
constexpr std::uint32_t thread_count = 3;

class Session : public MigrationDesktop {
  public:
    explicit Session(std::uint64_t seed) : random_(seed) {}

    void run() {
        for (std::uint32_t t = 0; t < thread_count; ++t) {
            scene.windows.set_thread_delay(first_thread + t, std::chrono::milliseconds(random_.in(0, 120)));
        }
        for (int i = random_.in(4, 12); i > 0; --i) {
            new_window(random_.percent(70));
        }
        std::vector<Hwnd> const first_candidates = predicted_candidates();
        capture(first_candidates);
        auto started = start_window_migration(target, virtual_display, quiet_scanner());
        ASSERT_TRUE(started.has_value()) << started.error();
        WindowMigration migration = std::move(*started);
        expect_recorded(migration);

        auto const stop = std::make_shared<ScannerStop>();
        for (int step = random_.in(3, 14); step > 0; --step) {
            if (random_.percent(30)) {
                capture(predicted_candidates());
                run_scanner_passes(migration.windows, stop, 1);
                expect_recorded(migration);
            } else {
                user_action();
            }
        }

        (void)return_migrated_windows(migration);
        for (Hwnd const window : refusing_) {
            scene.windows.set_refuses_moves(window, false);
        }
        scene.display.remove_display(sim::physical_display(2, 2560, 0, 1920, 1080).monitor_device_path);
        auto const restored = restore_windows_final(migration, target);
        EXPECT_TRUE(restored.has_value()) << restored.error();
        expect_everything_in_place();
    }

  private:
    Rect display_rect(bool on_target) const {
        return on_target ? rect_of(target) : Rect{0, 0, 2560, 1440 - 48};
    }

    // A rectangle inside `area`; on the target it may stick out left, above or into the primary display.
    Rect random_rect(Rect const& area, bool loose) {
        std::int32_t const width = area.right - area.left;
        std::int32_t const height = area.bottom - area.top;
        if (loose) {
            std::int32_t const w = random_.in(150, width + 100);
            std::int32_t const h = random_.in(100, height + 100);
            std::int32_t const x = area.left + random_.in(-200, width - 200);
            std::int32_t const y = area.top + random_.in(-100, height - 100);
            return {x, y, x + w, y + h};
        }
        std::int32_t const w = random_.in(200, width / 2);
        std::int32_t const h = random_.in(150, height / 2);
        std::int32_t const x = area.left + random_.in(0, width - w);
        std::int32_t const y = area.top + random_.in(0, height - h);
        return {x, y, x + w, y + h};
    }

    Hwnd new_window(bool on_target) {
        int const kind = random_.in(0, 99);
        ShowState const show = kind < 50   ? ShowState::normal
                               : kind < 75 ? ShowState::maximized
                                           : ShowState::minimized;
        bool const tool = kind >= 90;
        bool const loose = on_target && show == ShowState::normal && !tool;
        Rect const rect = random_rect(display_rect(on_target), loose);
        auto const thread = first_thread + static_cast<std::uint32_t>(random_.in(0, thread_count - 1));
        Hwnd const window = app(rect, tool ? ShowState::normal : show,
                                u"App" + std::u16string(1, static_cast<char16_t>(u'A' + kind % 7)),
                                tool ? platform::ws_ex_toolwindow : 0, thread);
        windows_.push_back(window);
        expected_[window] = *scene.windows.window(window);
        return window;
    }

    std::vector<Hwnd> live() const {
        std::vector<Hwnd> result;
        for (Hwnd const window : windows_) {
            if (scene.windows.is_window(window)) {
                result.push_back(window);
            }
        }
        return result;
    }

    // The windows that the filter takes: visible, on the target, not minimized, not tool windows.
    std::vector<Hwnd> predicted_candidates() {
        std::vector<Hwnd> result;
        for (Hwnd const window : live()) {
            auto const record = scene.windows.window(window);
            if (record->visible() && record->show != ShowState::minimized &&
                (record->ex_style & platform::ws_ex_toolwindow) == 0 &&
                scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull) == target_monitor) {
                result.push_back(window);
            }
        }
        return result;
    }

    // The state of each window not moved before is what it must come back to.
    void capture(std::vector<Hwnd> const& candidates) {
        for (Hwnd const window : candidates) {
            if (captured_.insert(window).second) {
                expected_[window] = *scene.windows.window(window);
            }
        }
    }

    void expect_recorded(WindowMigration& migration) {
        std::set<Hwnd> recorded;
        for (MigratedWindow const& record : **migration.windows->lock()) {
            recorded.insert(record.hwnd);
        }
        std::set<Hwnd> live_captured;
        for (Hwnd const window : captured_) {
            if (scene.windows.is_window(window)) {
                live_captured.insert(window);
            }
        }
        std::erase_if(recorded, [&](Hwnd window) { return !scene.windows.is_window(window); });
        EXPECT_EQ(recorded, live_captured);
    }

    // The windows standing elsewhere than where they started: the user's actions apply to these.
    std::vector<Hwnd> moved_away() const {
        std::vector<Hwnd> result;
        for (Hwnd const window : live()) {
            if (captured_.contains(window)) {
                result.push_back(window);
            }
        }
        return result;
    }

    // The user changes a window that was not moved: that is where it must stay.
    void user_changed(Hwnd window) {
        if (!captured_.contains(window)) {
            expected_[window] = *scene.windows.window(window);
        }
    }

    void user_action() {
        std::vector<Hwnd> const all = live();
        std::vector<Hwnd> const away = moved_away();
        int const action = random_.in(0, 7);
        if (action == 0 && !all.empty()) {
            scene.windows.destroy_window(random_.pick(all));
            return;
        }
        if (action == 1 || all.empty()) {
            new_window(random_.percent(70));
            return;
        }
        if (action == 2) {
            std::vector<Hwnd> minimized;
            for (Hwnd const window : all) {
                if (scene.windows.window(window)->show == ShowState::minimized) {
                    minimized.push_back(window);
                }
            }
            if (!minimized.empty()) {
                Hwnd const window = random_.pick(minimized);
                scene.windows.user_show(window, platform::sw_restore);
                user_changed(window);
            }
            return;
        }
        if (away.empty()) {
            return;
        }
        Hwnd const window = random_.pick(away);
        bool const normal = scene.windows.window(window)->show == ShowState::normal;
        switch (action) {
            case 3:
                scene.windows.user_show(window, platform::sw_showmaximized);
                break;
            case 4:
                scene.windows.user_show(window, platform::sw_minimize);
                break;
            case 5:
                if (normal) {  // dragged back onto the target
                    scene.windows.user_move(window, random_rect(rect_of(target), false));
                }
                break;
            case 6:
                if (normal) {
                    scene.windows.user_move(window, random_rect(rect_of(virtual_display), false));
                }
                break;
            default:
                scene.windows.set_refuses_moves(window, true);
                refusing_.push_back(window);
                break;
        }
    }

    void expect_everything_in_place() {
        for (Hwnd const window : live()) {
            auto const now = scene.windows.window(window);
            sim::SimWindow const& expected = expected_.at(window);
            SCOPED_TRACE(::testing::Message()
                         << "window " << window << (captured_.contains(window) ? " moved" : ""));
            EXPECT_EQ(now->show, expected.show);
            EXPECT_EQ(now->rect, expected.rect);
            EXPECT_EQ(now->normal_rect, expected.normal_rect);
            if (captured_.contains(window)) {
                EXPECT_EQ(scene.windows.MonitorFromWindow(window, platform::monitor_defaulttonull),
                          target_monitor);
            }
        }
    }

    Random random_;
    std::vector<Hwnd> windows_;
    std::set<Hwnd> captured_;
    std::map<Hwnd, sim::SimWindow> expected_;
    std::vector<Hwnd> refusing_;
};

TEST(RandomSessionTest, EveryWindowComesBackWhereItWasAndInItsState) {
    std::uint64_t const first = env_number("NORV_MIGRATION_SEED", 1);
    std::uint64_t const count = env_number("NORV_MIGRATION_SCENARIOS", 300);
    for (std::uint64_t seed = first; seed < first + count && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " (NORV_MIGRATION_SEED=" << seed
                                          << " NORV_MIGRATION_SCENARIOS=1 replays it)");
        Session session(seed);
        session.run();
    }
}

}  // namespace
}  // namespace norv::testing
