// Mapping sessions on the default scene: the start in its order with the undo of every step, the stop with
// its waits and the priority of its result, and what is left afterwards (nothing).
#include "mapping/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "session_test_support.hpp"
#include "support/child_process.hpp"

namespace norv {
namespace {

using platform::StdStream;
using sim::Call;
using test::app_windows_of;
using test::left_display;
using test::WindowState;

constexpr char const* owned_elsewhere = "another NORV mapping session already owns the frame channel";

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

template <typename Ready>
bool eventually(Ready ready) {
    auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class MappingSessionTest : public ::testing::Test {
  protected:
    MappingSessionTest() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        target = left_display();
        initial = app_windows();
        scene.windows.set_call_hook([this](Call, platform::Hwnd) {
            // The return pass is the first thing of a stop that touches windows on this thread once the
            // renderer has stopped: from there on the stop's waits run in virtual time.
            if (virtual_time_at_return && std::this_thread::get_id() == test_thread) {
                scene.clock.use_virtual_time(true);
                if (!devices_at_return) {
                    devices_at_return = scene.devices.open_devices();
                }
            }
        });
    }

    std::vector<WindowState> app_windows() const { return app_windows_of(scene); }

    // Whether the window's rectangle lies on the virtual display right of the primary (x from 2560).
    bool on_virtual_display(platform::Hwnd hwnd) const {
        auto const w = scene.windows.window(hwnd);
        return w && w->rect.left >= 2560;
    }

    // The mirror window, if there is one.
    std::optional<sim::SimWindow> mirror() const {
        for (platform::Hwnd const hwnd : scene.windows.z_order()) {
            auto const w = scene.windows.window(hwnd);
            if (w && w->class_name == u"NORVMirrorWindow") {
                return w;
            }
        }
        return std::nullopt;
    }

    void expect_nothing_left() {
        test::expect_nothing_left(scene, initial);
        EXPECT_FALSE(mirror().has_value());
    }

    std::size_t sleeps_of(std::uint32_t ms) const {
        auto const sleeps = scene.clock.sleeps();
        return static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), ms));
    }

    // Stops with the waits after the renderer's stop in virtual time.
    std::expected<void, MappingError> stop(MappingSession& session) {
        virtual_time_at_return = true;
        return stop_mapping_session(session);
    }

    std::string err() const { return scene.console.captured(StdStream::error); }

    sim::InstalledScene scene;
    ActiveDisplay target;
    std::vector<WindowState> initial;
    std::atomic<bool> virtual_time_at_return{false};
    // How many devices were open when the stop's return pass touched the first window.
    std::optional<std::size_t> devices_at_return;
    std::thread::id const test_thread = std::this_thread::get_id();
};

TEST_F(MappingSessionTest, RunsTheMirrorWithTheWindowsMovedAndPutsEverythingBack) {
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    EXPECT_EQ(session->virtual_display_id,
              platform::utf16_to_utf8(sim::SimSoftwareDevices::virtual_monitor_path()));
    EXPECT_EQ(session->target_id, target.id);
    EXPECT_TRUE(session->renderer && session->device && session->transport && session->window_migration);

    // The mirror covers the target and shows the driver's test card, stretched from 3840 to 1920 wide.
    auto const shown = mirror();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->rect, (platform::Rect{target.left, target.top, target.right, target.bottom}));
    using D = sim::SimFrameDriver;
    for (std::int32_t bar : {0, 2, 5, 7}) {
        std::int32_t const x = bar * 240 + 120;
        EXPECT_EQ(scene.windows.pixel(shown->hwnd, x, 300),
                  D::test_card_pixel(1, static_cast<std::uint32_t>(2 * x), 600))
            << "bar " << bar;
    }
    // The normal and the maximized window of the target are on the virtual display; the primary's stay.
    std::size_t moved = 0;
    for (WindowState const& w : initial) {
        bool const movable = w.normal_rect.left < 0 && w.show != sim::ShowState::minimized;
        EXPECT_EQ(on_virtual_display(w.hwnd), movable);
        moved += on_virtual_display(w.hwnd) ? 1 : 0;
    }
    EXPECT_EQ(moved, 2u);

    auto const stopped = stop(*session);
    ASSERT_TRUE(stopped.has_value()) << stopped.error().debug();
    EXPECT_FALSE(session->renderer || session->device || session->transport || session->window_migration);
    EXPECT_FALSE(session->virtual_display_id.empty());
    EXPECT_EQ(devices_at_return, 1u) << "the windows went back after the virtual display";
    EXPECT_EQ(sleeps_of(750), 1u);  // the settle pause after the removal
    expect_nothing_left();
    EXPECT_EQ(err(), "");

    // Stopping again touches nothing.
    auto const sleeps = scene.clock.sleeps().size();
    scene.faults.fail(Call::QueryDisplayConfig, 5);
    EXPECT_TRUE(stop_mapping_session(*session).has_value());
    EXPECT_EQ(scene.clock.sleeps().size(), sleeps);
}

TEST_F(MappingSessionTest, ATargetInAnotherLetterCaseGetsTheSystemsCase) {
    ASSERT_NE(upper(target.id), target.id);
    auto session = start_mapping_session(upper(target.id));
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    EXPECT_EQ(session->target_id, target.id);
    EXPECT_TRUE(stop(*session).has_value());
    expect_nothing_left();
}

TEST_F(MappingSessionTest, AWrongIdFailsBeforeAnythingExists) {
    auto const session = start_mapping_session("\\\\?\\DISPLAY#NOSUCH#0");
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().stage, "target");
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays.has_value());
    EXPECT_EQ(session.error().message,
              select_target_display(*displays, "\\\\?\\DISPLAY#NOSUCH#0").error().message);
    EXPECT_TRUE(scene.devices.requests().empty());
    EXPECT_EQ(scene.kernel.sddl_of(u"Global\\NORVSession-v3"), std::nullopt) << "the gate was made";
    expect_nothing_left();
}

TEST_F(MappingSessionTest, ASecondSessionIsRefusedAtTheGate) {
    auto first = start_mapping_session(target.id);
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    auto const second = start_mapping_session(target.id);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().stage, "transport");
    EXPECT_EQ(second.error().message, owned_elsewhere);
    EXPECT_EQ(scene.devices.requests().size(), 1u);
    EXPECT_TRUE(stop(*first).has_value());
    expect_nothing_left();
}

TEST_F(MappingSessionTest, ASessionOfAnotherProcessIsRefusedAtTheGate) {
    auto holder = test::ChildProcess::spawn({NORV_SIM_HELPER, "--namespace", scene.namespace_dir().string(),
                                             "hold-mapping", "Global\\NORVSession-v3", "24"});
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->wait_for_line("ready"));
    auto const refused = start_mapping_session(target.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().stage, "transport");
    EXPECT_EQ(refused.error().message, owned_elsewhere);
    EXPECT_TRUE(scene.devices.requests().empty());
    expect_nothing_left();
}

// Each step of the start fails in turn; whatever was built before it is undone.
TEST_F(MappingSessionTest, EveryFailedStartStepLeavesNothingBehind) {
    struct Case {
        char const* name;
        std::function<void(sim::Scene&)> fault;
        std::string_view stage;
        std::string message;
        bool virtual_time = false;
        std::size_t devices_requested = 1;
    };
    auto const device_behaviour = [](auto change) {
        return [change](sim::Scene& s) {
            sim::DeviceBehaviour behaviour;
            change(behaviour);
            s.devices.set_behaviour(behaviour);
        };
    };
    std::vector<Case> const cases = {
        {"topology read", [](sim::Scene& s) { s.faults.fail(Call::QueryDisplayConfig, 5); }, "target",
         "QueryDisplayConfig failed with Win32 error 5", true, 0},
        {"gate", [](sim::Scene& s) { s.faults.fail(Call::CreateFileMappingW, 5, 1); }, "transport",
         "create session gate: Access is denied. (0x80070005)", false, 0},
        {"frame mapping", [](sim::Scene& s) { s.faults.fail(Call::CreateFileMappingW, 8, 1, 1); },
         "transport",
         "create frame mapping: Not enough memory resources are available to process this command. "
         "(0x80070008)",
         false, 0},
        {"frame event", [](sim::Scene& s) { s.faults.fail(Call::CreateEventW, 5, 1); }, "transport",
         "create frame event: Access is denied. (0x80070005)", false, 0},
        {"device",
         device_behaviour([](sim::DeviceBehaviour& b) { b.refuse = platform::Hresult(0x80070005); }),
         "device", "Access is denied. (0x80070005)"},
        {"activation never comes",
         device_behaviour([](sim::DeviceBehaviour& b) { b.display = sim::DeviceBehaviour::Display::never; }),
         "topology", "NORV virtual display did not become active within 15 seconds", true},
        {"two virtual displays", device_behaviour([](sim::DeviceBehaviour& b) {
             b.display = sim::DeviceBehaviour::Display::twice;
             b.completion =
                 sim::DeviceBehaviour::Completion::before_return;  // both are there at the first poll
         }),
         "topology", "more than one active NORV virtual display exists"},
        {"activation read",
         [](sim::Scene& s) { s.faults.fail(Call::QueryDisplayConfig, 5, sim::Faults::forever, 1); },
         "topology", "QueryDisplayConfig failed with Win32 error 5", true},
        {"window migration", [](sim::Scene& s) { s.faults.fail(Call::EnumWindows, 5, 1); }, "windows",
         "EnumWindows failed: Access is denied. (0x80070005)"},
        {"first frame", [](sim::Scene& s) { s.faults.fail(Call::RegisterClassW, 5, 1); }, "first-frame",
         "RegisterClassW failed"},
        // The driver never connects to the channel: the mirror waits for a frame that does not come. The
        // virtual display is there at the first poll, which in virtual time does not wait for the device.
        {"no first frame",
         [](sim::Scene& s) {
             s.frame_driver.serve_devices(false);
             sim::DeviceBehaviour behaviour;
             behaviour.completion = sim::DeviceBehaviour::Completion::before_return;
             s.devices.set_behaviour(behaviour);
         },
         "first-frame", "renderer did not receive and draw a first frame within 10 seconds", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InstalledScene scene;
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        scene.clock.use_virtual_time(c.virtual_time);
        auto const before = app_windows_of(scene);
        // Windows are moved, and moved back, only while the virtual display's device is open.
        bool window_touched_without_device = false;
        scene.windows.set_call_hook([&](Call, platform::Hwnd) {
            if (std::this_thread::get_id() == test_thread && scene.devices.open_devices() == 0) {
                window_touched_without_device = true;
            }
        });
        c.fault(scene);
        auto const began = scene.clock.now();
        auto const session = start_mapping_session(target.id);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().stage, c.stage);
        EXPECT_EQ(session.error().message, c.message);
        EXPECT_EQ(scene.devices.requests().size(), c.devices_requested);
        EXPECT_FALSE(window_touched_without_device);
        // A renderer that the start gave up on takes itself down.
        EXPECT_TRUE(eventually([] { return live_spawned_threads() == 0; }));
        test::expect_nothing_left(scene, before);
        // A failed start never waits for the removal nor settles.
        auto const sleeps = scene.clock.sleeps();
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), removal_settle_ms), 0);
        if (c.message == virtual_display_not_active_text) {
            // 15 s of the clock, polled every 100 ms (the clock's time also counts the real time spent).
            EXPECT_GE(scene.clock.now() - began, std::chrono::seconds(15));
            auto const polls = std::count(sleeps.begin(), sleeps.end(), virtual_display_poll_ms);
            EXPECT_TRUE(polls >= 100 && polls <= 150) << polls;
        }
        if (c.stage == "first-frame" && c.virtual_time) {
            // 10 s for the first frame, then 2 s for the renderer to stop.
            EXPECT_GE(scene.clock.now() - began, std::chrono::seconds(12));
        }
        if (c.message == several_virtual_displays_text) {
            EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), virtual_display_poll_ms), 0);
        }
    }
}

TEST_F(MappingSessionTest, AVirtualDisplayThatStaysIsReportedAfterEverythingElseWasPutBack) {
    sim::DeviceBehaviour behaviour;
    behaviour.leaves_on_close = false;
    scene.devices.set_behaviour(behaviour);
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    auto const removal_polls = sleeps_of(virtual_display_poll_ms);
    auto const began = scene.clock.now();

    auto const stopped = stop(*session);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().stage, "remove");
    EXPECT_EQ(stopped.error().message, "virtual source stayed active after its device handle closed");
    // 15 s of the clock polled every 100 ms, then the settle (the clock's time also counts the real time).
    EXPECT_GE(scene.clock.now() - began, std::chrono::milliseconds(15750));
    std::size_t const polls = sleeps_of(virtual_display_poll_ms) - removal_polls;
    EXPECT_TRUE(polls >= 100 && polls <= 150) << polls;
    EXPECT_EQ(sleeps_of(removal_settle_ms), 1u);
    // The display stays, owned by nobody; the windows are back on the target and the transport is closed.
    EXPECT_EQ(scene.kernel.handle_count(), 0u);
    EXPECT_EQ(scene.devices.open_devices(), 0u);
    EXPECT_EQ(app_windows(), initial);
}

TEST_F(MappingSessionTest, AFailedReadDuringTheRemovalWaitIsReportedAfterEverythingElseWasPutBack) {
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    // Every attempt of the removal wait's first read fails; the lookup of the target after the settle reads.
    scene.faults.fail(Call::QueryDisplayConfig, 5, 5);
    auto const polls = sleeps_of(virtual_display_poll_ms);

    auto const stopped = stop(*session);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().stage, "remove");
    EXPECT_EQ(stopped.error().message, "QueryDisplayConfig failed with Win32 error 5");
    EXPECT_EQ(sleeps_of(virtual_display_poll_ms), polls);  // the wait ends at the failed read
    EXPECT_EQ(sleeps_of(750), 1u);
    EXPECT_FALSE(session->renderer || session->device || session->transport || session->window_migration);
    expect_nothing_left();
}

TEST_F(MappingSessionTest, ARendererErrorOutranksTheRemovalError) {
    sim::DeviceBehaviour behaviour;
    behaviour.leaves_on_close = false;
    scene.devices.set_behaviour(behaviour);
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    // The driver fails after the first frame: the mirror ends, the session keeps running.
    scene.frame_driver.pause();
    ASSERT_TRUE(scene.frame_driver.write_error_block(0x4E4F4552, 2, 0x80004005, 7));
    ASSERT_TRUE(eventually([&] { return !mirror().has_value(); }));

    auto const stopped = stop(*session);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().stage, "renderer-stop");
    EXPECT_EQ(stopped.error().message, "driver frame error magic=0x4e4f4552 stage=2 hr=0x80004005 detail=7");
    EXPECT_EQ(app_windows(), initial);
    EXPECT_EQ(scene.kernel.handle_count(), 0u);
}

TEST_F(MappingSessionTest, AWindowThatWillNotGoBackOutranksTheRendererError) {
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    scene.frame_driver.pause();
    ASSERT_TRUE(scene.frame_driver.write_error_block(0x4E4F4552, 2, 0x80004005, 7));
    ASSERT_TRUE(eventually([&] { return !mirror().has_value(); }));
    auto const moved = std::find_if(initial.begin(), initial.end(),
                                    [&](WindowState const& w) { return on_virtual_display(w.hwnd); });
    ASSERT_NE(moved, initial.end());
    platform::Hwnd const stuck = moved->hwnd;
    scene.windows.set_refuses_moves(stuck, true);

    auto const stopped = stop(*session);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().stage, "windows-restore");
    EXPECT_NE(stopped.error().message.find("(pid 4100, class "), std::string::npos)
        << stopped.error().message;
    EXPECT_EQ(scene.kernel.handle_count(), 0u);
    EXPECT_EQ(scene.devices.open_devices(), 0u);
}

TEST_F(MappingSessionTest, DestroyingARunningSessionStopsIt) {
    {
        auto session = start_mapping_session(target.id);
        ASSERT_TRUE(session.has_value()) << session.error().debug();
        virtual_time_at_return = true;
        std::optional<MappingSession> slot(std::move(*session));
        EXPECT_FALSE(session->renderer || session->device || session->transport || session->window_migration);
        clear_mapping_session_slot(slot);
        EXPECT_FALSE(slot.has_value());
        expect_nothing_left();
        clear_mapping_session_slot(slot);  // an empty slot is left alone
    }
    virtual_time_at_return = false;
    scene.clock.use_virtual_time(false);
    {
        auto session = start_mapping_session(target.id);
        ASSERT_TRUE(session.has_value()) << session.error().debug();
        virtual_time_at_return = true;
    }
    EXPECT_EQ(sleeps_of(removal_settle_ms), 2u);
    expect_nothing_left();
    EXPECT_EQ(err(), "");
}

// A layout that the system saved for the desktop with the virtual display puts it between the primary and
// the target, which moves left by its width (with its windows) when the virtual display arrives and back when
// it leaves: the session mirrors and migrates the target where it is once the virtual display is there.
TEST_F(MappingSessionTest, ATargetThatMovesWhenTheVirtualDisplayArrivesIsUsedWhereItIsThen) {
    sim::DeviceBehaviour behaviour;
    behaviour.placement = sim::DeviceBehaviour::Placement::left_of_primary;
    scene.devices.set_behaviour(behaviour);
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    EXPECT_EQ(session->target_id, target.id);

    platform::Rect const moved_target{target.left - 1920, target.top, target.right - 1920, target.bottom};
    auto const shown = mirror();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->rect, moved_target) << "the mirror is not over the target";
    // The target's normal and maximized windows are on the virtual display, between target and primary.
    std::size_t on_virtual = 0;
    for (WindowState const& w : initial) {
        auto const now = scene.windows.window(w.hwnd);
        ASSERT_TRUE(now.has_value());
        bool const movable = w.normal_rect.left < 0 && w.show != sim::ShowState::minimized;
        bool const there = now->rect.left >= -1920 && now->rect.right <= 0;
        EXPECT_EQ(there, movable) << "window " << w.hwnd;
        on_virtual += there ? 1 : 0;
    }
    EXPECT_EQ(on_virtual, 2u);

    auto const stopped = stop(*session);
    ASSERT_TRUE(stopped.has_value()) << stopped.error().debug();
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays.has_value());
    auto const again = select_target_display(*displays, target.id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->left, target.left) << "the target did not move back";
    // The final restore put the windows where they were on the target, which stands where it stood before.
    expect_nothing_left();
}

// The transport is closed last: until the whole stop has ended, another session is refused at the gate.
TEST_F(MappingSessionTest, ASecondSessionDuringTheSettleIsRefusedAtTheGate) {
    auto session = start_mapping_session(target.id);
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    std::optional<std::expected<MappingSession, MappingError>> second;
    scene.clock.set_sleep_hook([&](std::uint32_t ms) {
        if (ms == removal_settle_ms && !second) {
            second.emplace(start_mapping_session(target.id));
        }
    });
    auto const stopped = stop(*session);
    scene.clock.set_sleep_hook(nullptr);
    ASSERT_TRUE(second.has_value()) << "no settle pause";
    ASSERT_FALSE(second->has_value()) << "a second session started during the settle";
    EXPECT_EQ(second->error().stage, "transport");
    EXPECT_EQ(second->error().message, owned_elsewhere);
    EXPECT_TRUE(stopped.has_value()) << stopped.error().debug();
    expect_nothing_left();
}

// A target that is not found again after the settle: the final restore still runs, with none, and its error
// is the stop's.
TEST_F(MappingSessionTest, ATargetNotFoundAgainIsReportedByTheFinalRestore) {
    struct Case {
        char const* what;
        std::function<void(sim::Scene&, ActiveDisplay const&)> during_settle;
    };
    std::vector<Case> const cases = {
        {"unplugged",
         [](sim::Scene& s, ActiveDisplay const& t) {
             s.display.remove_display(platform::utf8_to_utf16(t.id));
         }},
        {"unreadable",
         [](sim::Scene& s, ActiveDisplay const&) { s.faults.fail(Call::QueryDisplayConfig, 5, 5); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        sim::InstalledScene scene;
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        ActiveDisplay const target = left_display();
        auto session = start_mapping_session(target.id);
        ASSERT_TRUE(session.has_value()) << session.error().debug();
        bool settled = false;
        scene.clock.set_sleep_hook([&](std::uint32_t ms) {
            if (ms == removal_settle_ms && !settled) {
                settled = true;
                c.during_settle(scene, target);
            }
        });
        auto const stopped = stop_mapping_session(*session);
        scene.clock.set_sleep_hook(nullptr);
        EXPECT_TRUE(settled);
        ASSERT_FALSE(stopped.has_value()) << "the final restore did not run";
        EXPECT_EQ(stopped.error().stage, "windows-restore");
        EXPECT_EQ(stopped.error().message, "restored target display could not be resolved by stable ID");
        EXPECT_EQ(scene.kernel.handle_count(), 0u);
        EXPECT_EQ(scene.devices.open_devices(), 0u);
    }
}

TEST(StopResult, TheFirstOfFinalReturnRendererAndRemovalWins) {
    using Text = std::optional<std::string>;
    MappingError const removal(stage::remove, "gone wrong");
    struct Case {
        Text final_error;
        Text return_error;
        Text renderer_error;
        std::optional<MappingError> removal_error;
        std::optional<std::pair<std::string_view, std::string>> expected;  // nullopt: success
    };
    for (Case const& c : std::vector<Case>{
             {"final", "return", "renderer", removal,
              std::pair{stage::windows_restore, std::string("final")}},
             {std::nullopt, "return", "renderer", removal,
              std::pair{stage::windows_restore, std::string("return")}},
             {"final", std::nullopt, std::nullopt, std::nullopt,
              std::pair{stage::windows_restore, std::string("final")}},
             {std::nullopt, std::nullopt, "renderer", removal,
              std::pair{stage::renderer_stop, std::string("renderer")}},
             {std::nullopt, std::nullopt, std::nullopt, removal,
              std::pair{stage::remove, std::string("gone wrong")}},
             {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         }) {
        auto const result =
            compose_stop_result(c.final_error, c.return_error, c.renderer_error, c.removal_error);
        ASSERT_EQ(result.has_value(), !c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(result.error().stage, c.expected->first);
            EXPECT_EQ(result.error().message, c.expected->second);
        }
    }
}

}  // namespace
}  // namespace norv
