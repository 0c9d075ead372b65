// The quick-access controller's worker on the default scene, without a window: the updates it posts for every
// order of commands, a start that fails at each of its steps, and what a stop, a Quit or a closed channel
// leave behind (nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_controller.hpp"
#include "sim/session_test_support.hpp"
#include "support/child_process.hpp"
#include "support/thread_creation.hpp"

namespace norv::quick_access {

// GoogleTest prints the payloads readably.
void PrintTo(StatusUpdate const& s, std::ostream* os) {
    *os << "Status{\"" << s.status_text << "\", \"" << s.detail << "\", " << s.state
        << (s.mapping_active ? ", active" : "") << (s.busy ? ", busy" : "") << "}";
}
void PrintTo(DisplayListUpdate const& list, std::ostream* os) {
    *os << "List{";
    for (DisplayChoice const& c : list.choices) {
        *os << "[" << c.label << " | " << c.target_id << "]";
    }
    *os << "}";
}

namespace {

using sim::Call;
using Payloads = std::vector<UiPayload>;

// A display id that the default scene does not list, so a start that names it fails at the target
// step, before any device is requested.
constexpr char const* wrong_id = "\\\\?\\DISPLAY#NOSUCH#0";

// One controller on a scene of its own, its posts recorded in order. A stop's waits after the renderer's stop
// run in virtual time.
class ControllerRun {
  public:
    // Each run gets a fresh default scene, aims at the left display and records the app windows
    // present before the worker starts, so that expect_nothing_left can compare the scene against
    // them after a stop or a Quit.
    ControllerRun() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        target = test::left_display();
        initial = test::app_windows_of(scene);
        // Only calls on the worker thread after a Stopping post switch the clock to virtual time;
        // calls from the test thread, or before the first post has recorded the worker's id, never
        // match.
        scene.windows.set_call_hook([this](Call, platform::Hwnd) {
            // The return pass is the first thing of a stop that touches windows on the worker once the
            // renderer has stopped.
            if (virtual_time_at_return && std::this_thread::get_id() == worker_thread.load()) {
                scene.clock.use_virtual_time(true);
            }
        });
    }
    // The hooks and the poster capture this, so a copy would keep them pointing at the original
    // run.
    ControllerRun(ControllerRun const&) = delete;
    ControllerRun& operator=(ControllerRun const&) = delete;
    ~ControllerRun() {
        // A test that ends early on a failed ASSERT still shuts the worker down here, instead of
        // leaving it running against a destroyed scene.
        if (handle) {
            shutdown_controller(std::move(*handle));
        }
    }

    void start() {
        // The poster is the only path by which updates reach the test, and it runs on the worker,
        // so record takes the lock.
        ControllerContext context{{}, {}, counter, [this](UiUpdate update) { record(std::move(update)); }};
        handle.emplace(start_controller(std::move(context)));
    }
    // False once the worker has ended.
    bool send(ControllerCommand command) { return handle->sender.send(std::move(command)); }

    // Waits until `count` updates have been posted.
    Payloads wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // On a timeout the expectation fails but whatever has arrived is still returned, so the
        // caller's comparison shows which updates are missing.
        EXPECT_TRUE(changed_.wait_for(lock, test::generous_timeout, [&] { return updates_.size() >= count; }))
            << "only " << updates_.size() << " updates posted";
        return payloads_locked();
    }
    // Quit, and every update posted until the worker ended.
    Payloads quit() {
        // shutdown_controller consumes the handle, and afterwards the worker has ended, so no post
        // can arrive after the copy below is taken.
        shutdown_controller(std::move(*handle));
        handle.reset();
        std::lock_guard lock(mutex_);
        return payloads_locked();
    }
    std::vector<UiUpdate> updates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    // How many software devices were open when each update was posted.
    std::vector<std::size_t> devices_at_posts() {
        std::lock_guard lock(mutex_);
        return devices_at_posts_;
    }

    void expect_nothing_left() { test::expect_nothing_left(scene, initial); }

    sim::InstalledScene scene;
    ActiveDisplay target;
    std::vector<test::WindowState> initial;
    UpdateCounter counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<ControllerHandle> handle;
    std::atomic<bool> virtual_time_at_return{false};
    std::atomic<std::thread::id> worker_thread{};

  private:
    // On the worker thread.
    void record(UiUpdate update) {
        // Written on every post so that the windows hook can tell worker calls from test-thread
        // calls.
        worker_thread = std::this_thread::get_id();
        if (auto const* status = std::get_if<StatusUpdate>(&update.payload)) {
            // A Stopping post arms the switch to virtual time for the stop's window pass, and the
            // next status of any other state turns it off. For example, in accepted, running,
            // stopping, stopped, the third post arms the flag and the fourth restores real time.
            if (status->state == state_stopping) {
                virtual_time_at_return = true;
            } else if (virtual_time_at_return.exchange(false)) {
                scene.clock.use_virtual_time(false);  // the stop is over
            }
        }
        // Counted before taking the lock, so each entry reflects the devices open at the moment of
        // that post. In the Quit-while-mapping test the four posts see 0, 1, 1, 0.
        std::size_t const devices = scene.devices.open_devices();
        std::lock_guard lock(mutex_);
        updates_.push_back(std::move(update));
        devices_at_posts_.push_back(devices);
        changed_.notify_all();
    }
    Payloads payloads_locked() const {
        Payloads payloads;
        for (UiUpdate const& u : updates_) {
            payloads.push_back(u.payload);
        }
        return payloads;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UiUpdate> updates_;
    std::vector<std::size_t> devices_at_posts_;
};

// The rows of the default scene's two physical displays, in the order the system lists them.
DisplayListUpdate physical_list() {
    // The labels below are those the worker builds for the default scene's monitors. A failed read
    // fails the expectation and yields an empty list rather than throwing.
    auto const displays = read_active_displays();
    EXPECT_TRUE(displays.has_value());
    DisplayListUpdate list;
    for (ActiveDisplay const& d : displays.value_or(std::vector<ActiveDisplay>{})) {
        list.choices.push_back({d.id, d.is_primary ? "NORV Sim Monitor 1 \u00b7 2560\u00d71440 \u00b7 Primary"
                                                   : "NORV Sim Monitor 2 \u00b7 1920\u00d71080"});
    }
    EXPECT_EQ(list.choices.size(), 2u);
    return list;
}

// The four statuses a start and a stop post in turn, shared by every case below.
StatusUpdate const accepted{"Creating virtual display\u2026", "", "Starting", false, true};
StatusUpdate const running{"Mapping is active", "", "Running", true, false};
StatusUpdate const stopping{"Restoring windows and display topology\u2026", "", "Stopping", true, true};
StatusUpdate const stopped{"Choose a display to start", "", "Stopped", false, false};

// Only the detail differs between failures; it names the failing stage followed by its message.
StatusUpdate start_failed(std::string detail) {
    return {"Couldn\u2019t start mapping", std::move(detail), "Stopped", false, false};
}

TEST(ControllerWorkerTest, EveryOrderOfCommandsPostsItsUpdates) {
    struct Case {
        char const* name;
        // "start", "wrong", "stop", "refresh", "quit": sent at once, one after the other, then Quit.
        std::vector<std::string> commands;
        std::function<Payloads(DisplayListUpdate const&)> expected;
        std::size_t devices_requested;
    };
    // Commands are all queued before the worker handles any of them, so each case checks what the
    // worker does with a backlog. In "two starts queued", the second start while mapping posts
    // nothing and Quit stops the only session. In "start, refresh...", the refresh while mapping
    // posts the list between running and stopping, and two sessions request two devices. In "quit
    // first", nothing after the Quit is handled.
    std::vector<Case> const cases = {
        {"refresh when idle", {"refresh"}, [](auto const& list) { return Payloads{list}; }, 0},
        {"stop without a session", {"stop", "refresh"}, [](auto const& list) { return Payloads{list}; }, 0},
        {"quit first", {"quit", "refresh", "start"}, [](auto const&) { return Payloads{}; }, 0},
        {"start, refresh and start while mapping, stop, start again",
         {"start", "refresh", "start", "stop", "start"},
         [](auto const& list) {
             return Payloads{accepted, running, list,     stopping, stopped,
                             accepted, running, stopping, stopped};
         },
         2},
        {"two starts queued, the first succeeds",
         {"start", "start"},
         [](auto const&) {
             return Payloads{accepted, running, stopping, stopped};
         },
         1},
        {"a failed start, then a start that runs as a new attempt",
         {"wrong", "start", "stop", "stop"},
         [](auto const&) {
             return Payloads{accepted, start_failed(""), accepted, running, stopping, stopped};
         },
         1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRun run;
        DisplayListUpdate const list = physical_list();
        run.start();
        for (std::string const& command : c.commands) {
            if (command == "start") {
                run.send(StartCommand{run.target.id});
            } else if (command == "wrong") {
                run.send(StartCommand{wrong_id});
            } else if (command == "stop") {
                run.send(StopCommand{});
            } else if (command == "refresh") {
                run.send(RefreshCommand{});
            } else {
                run.send(QuitCommand{});
            }
        }
        Payloads got = run.quit();
        // The target step's message is the selection's own; only the stage is checked here.
        for (UiPayload& p : got) {
            // The wrong target's detail comes from select_target_display, so it is blanked to
            // match start_failed("") in the table.
            if (auto* s = std::get_if<StatusUpdate>(&p); s != nullptr && s->detail.starts_with("target: ")) {
                s->detail.clear();
            }
        }
        EXPECT_EQ(got, c.expected(list));
        // Counts how many starts got as far as creating a device; a start refused at the target
        // step requests none.
        EXPECT_EQ(run.scene.devices.requests().size(), c.devices_requested);
        run.expect_nothing_left();
        // The worker hands out the run's counter and never changes it.
        for (UiUpdate const& u : run.updates()) {
            EXPECT_EQ(u.update_counter, run.counter);
        }
        EXPECT_EQ(run.counter->load(), 0u);
    }
}

TEST(ControllerWorkerTest, AStartThatFailsAtEachStepShowsTheStageAndTheMessage) {
    // Turns a change to a DeviceBehaviour into a fault that installs the changed behaviour on the
    // scene before the worker starts.
    auto const device_behaviour = [](auto change) {
        return [change](sim::Scene& s) {
            sim::DeviceBehaviour behaviour;
            change(behaviour);
            s.devices.set_behaviour(behaviour);
        };
    };
    struct Case {
        std::function<void(sim::Scene&)> fault;
        std::string detail;
        bool wrong_target = false;
    };
    // One case per stage, in the order a start runs them: target, transport, device, topology,
    // windows and first-frame. Each detail is the stage's prefix followed by the failing call's
    // message.
    std::vector<Case> const cases = {
        {[](sim::Scene&) {}, "", true},
        {[](sim::Scene& s) { s.faults.fail(Call::CreateFileMappingW, 5, 1); },
         "transport: create session gate: Access is denied. (0x80070005)"},
        {device_behaviour([](sim::DeviceBehaviour& b) { b.refuse = platform::Hresult(0x80070005); }),
         "device: Access is denied. (0x80070005)"},
        {device_behaviour([](sim::DeviceBehaviour& b) {
             // The device reports its display twice and completes before returning, so the
             // topology step sees two virtual displays.
             b.display = sim::DeviceBehaviour::Display::twice;
             b.completion = sim::DeviceBehaviour::Completion::before_return;
         }),
         "topology: more than one active NORV virtual display exists"},
        {[](sim::Scene& s) { s.faults.fail(Call::EnumWindows, 5, 1); },
         "windows: EnumWindows failed: Access is denied. (0x80070005)"},
        {[](sim::Scene& s) { s.faults.fail(Call::RegisterClassW, 5, 1); },
         "first-frame: RegisterClassW failed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.detail);
        ControllerRun run;
        std::string detail = c.detail;
        if (c.wrong_target) {
            auto const displays = read_active_displays();
            ASSERT_TRUE(displays.has_value());
            // The expected text is taken from the same selection the worker runs, so the test does
            // not spell the target step's wording.
            detail = select_target_display(*displays, wrong_id).error().display();
            ASSERT_TRUE(detail.starts_with("target: ")) << detail;
        }
        c.fault(run.scene);
        run.start();
        run.send(StartCommand{c.wrong_target ? wrong_id : run.target.id});
        // A failed start posts only accepted and the failure, never running or stopping, and
        // expect_nothing_left checks that the partial start was undone.
        EXPECT_EQ(run.quit(), (Payloads{accepted, start_failed(detail)}));
        run.expect_nothing_left();
    }
}

TEST(ControllerWorkerTest, AStopThatFailsIsReportedAndTheSessionIsGone) {
    ControllerRun run;
    sim::DeviceBehaviour behaviour;
    // The virtual source outlives the closed device handle, so the removal step of the stop fails.
    // The handles, devices and windows must still all be gone.
    behaviour.leaves_on_close = false;
    run.scene.devices.set_behaviour(behaviour);
    run.start();
    run.send(StartCommand{run.target.id});
    run.send(StopCommand{});
    run.send(StopCommand{});  // the slot is empty again: nothing
    StatusUpdate const failed{"Cleanup completed with errors",
                              "remove: virtual source stayed active after its device handle closed",
                              "Stopped", false, false};
    EXPECT_EQ(run.quit(), (Payloads{accepted, running, stopping, failed}));
    EXPECT_EQ(run.scene.kernel.handle_count(), 0u);
    EXPECT_EQ(run.scene.devices.open_devices(), 0u);
    EXPECT_EQ(test::app_windows_of(run.scene), run.initial);
}

TEST(ControllerWorkerTest, AStopSentWhileStartingWaitsForTheStart) {
    ControllerRun run;
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    // The start's window migration waits here until the Stop is in the channel.
    run.scene.faults.set_call_hook(Call::EnumWindows, [&] {
        if (!held.exchange(true)) {
            reached.set_value();
            released.wait();
        }
    });
    run.start();
    run.send(StartCommand{run.target.id});
    // Once reached is ready, the start is inside its window migration, so the Stop sent next is
    // queued behind a start that has not finished.
    ASSERT_EQ(reached.get_future().wait_for(test::generous_timeout), std::future_status::ready);
    EXPECT_EQ(run.wait_for(1), (Payloads{accepted}));
    run.send(StopCommand{});
    release.set_value();
    // The queued Stop is handled only after the start completes, so running still comes before
    // stopping.
    EXPECT_EQ(run.quit(), (Payloads{accepted, running, stopping, stopped}));
    run.expect_nothing_left();
}

TEST(ControllerWorkerTest, QuitWhileMappingStopsTheSessionBeforeTheWorkerEnds) {
    ControllerRun run;
    run.start();
    // A clone taken before the Quit shows that sending fails once the worker has ended.
    CommandSender const late = run.handle->sender.clone();
    run.send(StartCommand{run.target.id});
    EXPECT_EQ(run.wait_for(2), (Payloads{accepted, running}));
    EXPECT_EQ(run.scene.devices.open_devices(), 1u);
    EXPECT_EQ(run.quit(), (Payloads{accepted, running, stopping, stopped}));
    // "Starting" is posted before the device is created and "Stopping" while it still stands.
    EXPECT_EQ(run.devices_at_posts(), (std::vector<std::size_t>{0, 1, 1, 0}));
    run.expect_nothing_left();
    // The worker has ended: a send fails and nothing is posted.
    EXPECT_FALSE(late.send(RefreshCommand{}));
    EXPECT_EQ(run.updates().size(), 4u);
}

TEST(ControllerWorkerTest, AClosedChannelEndsTheWorkerAndStopsASessionSilently) {
    for (bool const mapping : {false, true}) {
        SCOPED_TRACE(mapping ? "mapping" : "idle");
        ControllerRun run;
        run.start();
        Payloads expected;
        if (mapping) {
            run.send(StartCommand{run.target.id});
            expected = {accepted, running};
            EXPECT_EQ(run.wait_for(2), expected);
            // Closing the channel stops the session without posting Stopping, so the flag that
            // record would set is set here by hand to run the stop's waits in virtual time.
            run.virtual_time_at_return = true;
        }
        ControllerHandle handle = std::move(*run.handle);
        run.handle.reset();
        // Releasing the handle's sender, the last one, closes the channel; the worker must end by
        // itself without a Quit.
        handle.sender.release();  // the last sender
        EXPECT_TRUE(handle.worker.join().has_value());
        // Waiting for zero updates returns at once; nothing beyond the start's two posts may have
        // been added by the silent stop.
        EXPECT_EQ(run.wait_for(0), expected);
        run.expect_nothing_left();
    }
}

TEST(ControllerWorkerTest, DisplayListsOfferOnlyPhysicalDisplaysAndAFailedReadIsReported) {
    sim::SimDisplay virtual_only;
    // A scene whose only display is the simulated virtual one: the list must filter it out and
    // come out empty, as with no display at all.
    virtual_only.monitor_device_path = sim::SimSoftwareDevices::virtual_monitor_path();
    virtual_only.adapter_device_path =
        u"\\\\?\\SWD#NORV#VirtualDisplay-01#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";
    struct Case {
        char const* name;
        std::function<void(sim::Scene&)> change;
        UiPayload expected;
    };
    std::vector<Case> const cases = {
        {"no display", [](sim::Scene& s) { s.display.set_displays({}); }, DisplayListUpdate{}},
        {"only the virtual display", [&](sim::Scene& s) { s.display.set_displays({virtual_only}); },
         DisplayListUpdate{}},
        {"read fails", [](sim::Scene& s) { s.faults.fail(Call::QueryDisplayConfig, 5); },
         StatusUpdate{"Display discovery failed", "QueryDisplayConfig failed with Win32 error 5", "Stopped",
                      false, false}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRun run;
        c.change(run.scene);
        run.start();
        run.send(RefreshCommand{});
        EXPECT_EQ(run.quit(), Payloads{c.expected});
    }
}

TEST(ControllerWorkerTest, ADisplayChoiceNamesTheDisplayItsSizeAndWhetherItIsPrimary) {
    auto const display = [](std::string name, std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom, bool primary, bool is_virtual) {
        ActiveDisplay d;
        d.id = "\\\\?\\DISPLAY#ID";
        d.name = std::move(name);
        d.left = left;
        d.top = top;
        d.right = right;
        d.bottom = bottom;
        d.is_primary = primary;
        d.is_virtual = is_virtual;
        return d;
    };
    struct Case {
        ActiveDisplay display;
        std::optional<std::string> label;
    };
    // Width and height are right minus left and bottom minus top, for example -1920..0 and
    // 180..1260 give 1920×1080. In the "Wide" case the span of 2^32 - 1 does not fit 32 bits and
    // the expected width is -1. An empty name leaves the label starting with the separator, and a
    // virtual display yields no choice.
    std::vector<Case> const cases = {
        {display("Office", 0, 0, 2560, 1440, true, false), "Office \u00b7 2560\u00d71440 \u00b7 Primary"},
        {display("Office", -1920, 180, 0, 1260, false, false), "Office \u00b7 1920\u00d71080"},
        {display("", 100, 50, 900, 650, false, false), " \u00b7 800\u00d7600"},
        {display("Wide", -2147483647 - 1, 0, 2147483647, 1, false, false), "Wide \u00b7 -1\u00d71"},
        {display("NORV Virtual Display", 2560, 0, 4480, 1080, false, true), std::nullopt},
    };
    for (Case const& c : cases) {
        auto const choice = make_display_choice(c.display);
        ASSERT_EQ(choice.has_value(), c.label.has_value()) << c.display.name;
        if (choice) {
            EXPECT_EQ(choice->label, *c.label);
            EXPECT_EQ(choice->target_id, c.display.id);
        }
    }
}

TEST(ControllerWorkerDeathTest, AWorkerThatCannotBeStartedEndsTheProcess) {
    // The threadsafe style re-runs the test binary for the death statement, so the forced
    // thread-creation failure only affects that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::make_thread_creation_fail();
            shutdown_controller(start_controller(ControllerContext{}));
        },
        "failed to spawn thread: [^\n]+\n");
}

}  // namespace
}  // namespace norv::quick_access
