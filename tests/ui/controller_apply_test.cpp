// The UI-thread side of the quick-access controller on the offscreen platform: updates applied to the real
// window and tray, the 6-second error clear, updates that find no window, and the callbacks' handlers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QTimerEvent>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "quick_access/ui/quick_access_controller.hpp"
#include "quick_access/ui/quick_access_tray.hpp"
#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using namespace quick_access;

// The window's state as the update step writes it.
struct Shown {
    std::string state_label;
    std::string status_text;
    std::string error_text;
    bool mapping_active = false;
    bool busy = false;
    // The defaulted comparison lets one EXPECT_EQ check all five fields at once, and PrintTo below
    // spells out a mismatch.
    bool operator==(Shown const&) const = default;
};

// gtest finds this overload by argument-dependent lookup and prints failed Shown values with it;
// the error text is quoted so that an empty one still shows as "".
void PrintTo(Shown const& s, std::ostream* os) {
    *os << "{" << s.state_label << " | " << s.status_text << " | \"" << s.error_text << "\""
        << (s.mapping_active ? " active" : "") << (s.busy ? " busy" : "") << "}";
}

// The fields, in the order the tests read them back: status text, error detail, state label (also
// the tray's status), mapping active, busy.
StatusUpdate const starting{"Creating virtual display\u2026", "", "Starting", false, true};
StatusUpdate const stopping{"Restoring windows and display topology\u2026", "", "Stopping", true, true};
// Both failures carry a non-empty detail, and an update with a detail is what arms an error-clear
// timer in the tests below.
StatusUpdate const start_failed{"Couldn\u2019t start mapping", "device: Access is denied. (0x80070005)",
                                "Stopped", false, false};
StatusUpdate const stop_failed{"Cleanup completed with errors", "remove: virtual source stayed", "Stopped",
                               false, false};
// Two rows of target id and label; the list tests expect the window to take the ids and labels in
// this order and to select the first.
DisplayListUpdate const two_rows{
    {{"id-a", "A \u00b7 1920\u00d71080"}, {"id-b", "B \u00b7 2560\u00d71440 \u00b7 Primary"}}};

// Each test starts with a new window and tray; a tray that cannot be created is reported as a
// failure and leaves tray_ empty.
class ControllerApplyTest : public testing::Test {
  public:
    ControllerApplyTest() {
        window_ = make_window();
        auto tray = create_quick_access_tray();
        EXPECT_TRUE(tray.has_value());
        if (tray) {
            tray_ = std::move(*tray);
        }
    }

    // Reads the window back in Shown's field order, so that a whole displayed state is compared in
    // one expectation.
    Shown shown() const {
        return {window_->state_label(), window_->status_text(), window_->error_text(),
                window_->mapping_active(), window_->busy()};
    }

    // Applies a payload directly, as the UI-thread step does; each applied payload adds one to
    // counter_.
    void apply(UiPayload const& payload) { apply_ui_update(*window_, tray_.get(), counter_, payload); }
    // Packs a payload with weak handles to the window and tray and the shared counter, for the
    // deliver and post paths; the handles are taken on the thread that calls this.
    UiUpdate update(UiPayload payload) {
        return UiUpdate{std::move(payload), window_->weak_handle(), tray_->weak_handle(), counter_};
    }

    // Error-clear timers are found by their object name among the window's direct children; each
    // error arms one and a fired one is deleted, so the count is the number still pending.
    std::vector<QTimer*> timers() const {
        auto const found = window_->findChildren<QTimer*>(QString::fromLatin1(error_clear_timer_name),
                                                          Qt::FindDirectChildrenOnly);
        return {found.begin(), found.end()};
    }
    // The timer's expiry, delivered by the toolkit, and the timer's own deferred release.
    static void expire(QTimer* timer) {
        // A timer event with the timer's own id makes QTimer emit timeout as if its interval had
        // passed, so no test waits six seconds.
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
        // Runs pending deleteLater requests, so that a timer which released itself on firing is
        // gone before timers() looks again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QuickAccessWindow> window_;
    std::unique_ptr<QuickAccessTray> tray_;
    // Shared with every update: an applied update adds one and a dropped one adds nothing, which
    // is how the tests tell the two apart.
    UpdateCounter counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(ControllerApplyTest, AStatusUpdateWritesTheWindowAndTheTrayAndIsCounted) {
    ASSERT_NE(window_, nullptr);
    apply(stopping);
    EXPECT_EQ(shown(), (Shown{"Stopping", "Restoring windows and display topology\u2026", "", true, true}));
    EXPECT_EQ(tray_->status(), "Stopping");
    // The tooltip is the product name, a middle dot and the state label.
    EXPECT_EQ(tray_->tooltip(), "NORV \u00b7 Stopping");
    EXPECT_EQ(counter_->load(), 1u);
    EXPECT_TRUE(timers().empty()) << "no error, no clear";

    // A failed stop after "Stopping": the error shows with "Stopped".
    apply(stop_failed);
    EXPECT_EQ(shown(), (Shown{"Stopped", "Cleanup completed with errors", "remove: virtual source stayed",
                              false, false}));
    EXPECT_EQ(tray_->status(), "Stopped");
    EXPECT_EQ(counter_->load(), 2u);

    // An empty detail clears a shown error at once.
    apply(starting);
    EXPECT_EQ(shown(), (Shown{"Starting", "Creating virtual display\u2026", "", false, true}));
    EXPECT_EQ(counter_->load(), 3u);
}

TEST_F(ControllerApplyTest, AnErrorArmsASixSecondSingleShotClearThatOnlyTheLastUpdateKeeps) {
    ASSERT_NE(window_, nullptr);
    struct Case {
        char const* name;
        std::optional<DisplayListUpdate> before;  // applied before the error
        std::function<void(ControllerApplyTest&)> between;
        Shown after;  // once the error's timer has fired
    };
    // The clear acts only when the error's update is still the last one applied: it then empties
    // the error and, unless the window is busy, falls back to the texts of the display list; an
    // update in between leaves the error shown.
    std::vector<Case> const cases = {
        {"nothing in between, displays listed",
         two_rows,
         {},
         {"Stopped", "Choose a display to start", "", false, false}},
        {"nothing in between, no display",
         DisplayListUpdate{},
         {},
         {"No displays", "Connect or enable a physical display", "", false, false}},
        {"the window turned busy meanwhile, without an update",
         two_rows,
         [](ControllerApplyTest& t) { t.window_->set_busy(true); },
         {"Stopped", "Couldn\u2019t start mapping", "", false, true}},
        {"an update in between that keeps the error",
         two_rows,
         [](ControllerApplyTest& t) { t.apply(DisplayListUpdate{}); },
         {"No displays", "Connect or enable a physical display", "device: Access is denied. (0x80070005)",
          false, false}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that it starts with no timers and no texts; the tray and
        // counter carry over between cases.
        window_ = make_window();
        if (c.before) {
            apply(*c.before);
        }
        apply(start_failed);
        EXPECT_EQ(window_->error_text(), "device: Access is denied. (0x80070005)");
        auto const armed = timers();
        // Exactly one timer: the display list applied before the error arms none.
        ASSERT_EQ(armed.size(), 1u);
        EXPECT_TRUE(armed[0]->isSingleShot());
        EXPECT_TRUE(armed[0]->isActive());
        EXPECT_EQ(armed[0]->intervalAsDuration(), std::chrono::milliseconds(6000));
        if (c.between) {
            c.between(*this);
        }
        // Fires the timer after the in-between step, so that the step decides what the clear
        // leaves.
        expire(armed[0]);
        EXPECT_EQ(shown(), c.after);
        EXPECT_TRUE(timers().empty()) << "the timer is released after it fired";
    }
}

TEST_F(ControllerApplyTest, EveryErrorHasATimerOfItsOwnAndNoneIsCancelled) {
    ASSERT_NE(window_, nullptr);
    apply(two_rows);
    apply(start_failed);
    // A second error does not cancel the first one's timer but arms one of its own beside it.
    apply(stop_failed);
    auto const armed = timers();
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_TRUE(armed[0]->isActive() && armed[1]->isActive());
    expire(armed[0]);  // the first error's update is no longer the last
    EXPECT_EQ(window_->error_text(), "remove: virtual source stayed");
    // The last error's timer does clear it, and with two rows listed the window falls back to the
    // "Choose a display" texts.
    expire(armed[1]);
    EXPECT_EQ(shown(), (Shown{"Stopped", "Choose a display to start", "", false, false}));
}

TEST_F(ControllerApplyTest, ADisplayListReplacesTheRowsAndSelectsTheFirst) {
    ASSERT_NE(window_, nullptr);
    struct Case {
        char const* name;
        std::optional<StatusUpdate> before;
        DisplayListUpdate list;
        std::int32_t selected;
        Shown after;
    };
    // Rows while idle replace the texts and clear any error; rows while starting, stopping or
    // mapping keep the status texts; an empty list always shows "No displays", selects -1 and
    // keeps both the error and mapping_active as they were.
    std::vector<Case> const cases = {
        {"rows while idle clear the error",
         start_failed,
         two_rows,
         0,
         {"Stopped", "Choose a display to start", "", false, false}},
        {"rows while starting keep the texts",
         starting,
         two_rows,
         0,
         {"Starting", "Creating virtual display\u2026", "", false, true}},
        {"rows while stopping keep the texts",
         stopping,
         two_rows,
         0,
         {"Stopping", "Restoring windows and display topology\u2026", "", true, true}},
        {"rows while mapping keep the texts",
         StatusUpdate{"Mapping is active", "", "Running", true, false},
         two_rows,
         0,
         {"Running", "Mapping is active", "", true, false}},
        {"no rows keep the error, whatever the state",
         start_failed,
         {},
         -1,
         {"No displays", "Connect or enable a physical display", "device: Access is denied. (0x80070005)",
          false, false}},
        {"no rows while mapping",
         StatusUpdate{"Mapping is active", "", "Running", true, false},
         {},
         -1,
         {"No displays", "Connect or enable a physical display", "", true, false}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = make_window();
        // Every case starts from two listed rows with the second selected, so a list that selected
        // nothing new would be caught.
        apply(two_rows);
        window_->set_selected_index(1);  // the user's choice is not carried over
        if (c.before) {
            apply(*c.before);
        }
        // Taken after the update that comes before, so only the list's own effect is compared: the
        // tray untouched and the counter up by exactly one.
        std::string const tray_status = tray_->status();
        std::uint64_t const count = counter_->load();
        apply(c.list);
        std::vector<std::string> labels;
        std::vector<std::string> ids;
        // The expected labels and ids are the list's own, in its order.
        for (DisplayChoice const& choice : c.list.choices) {
            labels.push_back(choice.label);
            ids.push_back(choice.target_id);
        }
        EXPECT_EQ(window_->display_labels(), labels);
        EXPECT_EQ(window_->display_ids(), ids);
        EXPECT_EQ(window_->selected_index(), c.selected);
        EXPECT_EQ(shown(), c.after);
        EXPECT_EQ(tray_->status(), tray_status) << "a list leaves the tray alone";
        EXPECT_EQ(counter_->load(), count + 1);
    }
}

TEST_F(ControllerApplyTest, AnUpdateIsDroppedOffTheUiThreadAndWithoutItsWindowButNotWithoutItsTray) {
    ASSERT_NE(window_, nullptr);
    // Built on the UI thread but delivered from another: the delivery drops it, so the counter,
    // the texts, the tray and the timers stay as they were.
    UiUpdate const off_thread = update(start_failed);
    std::thread([&] { deliver_ui_update(off_thread); }).join();
    EXPECT_EQ(counter_->load(), 0u);
    EXPECT_EQ(window_->error_text(), "");
    // "Stopped" is the tray's status before any update.
    EXPECT_EQ(tray_->status(), "Stopped");
    EXPECT_TRUE(timers().empty());

    // On the UI thread the same path applies the update and counts it.
    deliver_ui_update(update(starting));
    EXPECT_EQ(counter_->load(), 1u);
    EXPECT_EQ(tray_->status(), "Starting");

    // The update holds only a weak handle to the tray, so destroying the tray first still lets the
    // window be updated and the update counted.
    UiUpdate without_tray = update(start_failed);
    tray_.reset();
    deliver_ui_update(without_tray);
    EXPECT_EQ(counter_->load(), 2u);
    EXPECT_EQ(shown(), (Shown{"Stopped", "Couldn\u2019t start mapping",
                              "device: Access is denied. (0x80070005)", false, false}));

    UiUpdate const without_window = update(two_rows);
    window_.reset();
    deliver_ui_update(without_window);
    // With its window gone the update is dropped and not counted.
    EXPECT_EQ(counter_->load(), 2u);
}

TEST_F(ControllerApplyTest, PostedUpdatesArriveOnTheUiThreadInOrder) {
    ASSERT_NE(window_, nullptr);
    // The handles are taken on the UI thread, as the run takes them.
    std::vector<UiUpdate> updates{update(two_rows), update(starting), update(start_failed)};
    std::thread([&] {
        for (UiUpdate& u : updates) {
            // Posting from another thread only queues the updates; they run when the UI thread
            // processes its posted events.
            post_ui_update(std::move(u));
        }
    }).join();
    // Drops the moved-from updates, so that afterwards only the posted events and the timers hold
    // the counter.
    updates.clear();
    EXPECT_EQ(counter_->load(), 0u) << "nothing runs before the event loop does";
    // The three run in posting order: the error of the last shows over the rows of the first.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(counter_->load(), 3u);
    EXPECT_EQ(window_->display_ids(), (std::vector<std::string>{"id-a", "id-b"}));
    EXPECT_EQ(shown(), (Shown{"Stopped", "Couldn\u2019t start mapping",
                              "device: Access is denied. (0x80070005)", false, false}));
    // One reference is the fixture's and each pending timer holds one more, so this count shows
    // the posted updates were freed once they ran.
    EXPECT_EQ(counter_.use_count(), 1 + static_cast<long>(timers().size())) << "the updates are released";
}

TEST_F(ControllerApplyTest, StartIsSentForTheSelectedRowOnly) {
    ASSERT_NE(window_, nullptr);
    apply(two_rows);
    auto [sender, receiver] = make_channel<ControllerCommand>(std::nullopt);
    CommandSender const commands(std::move(sender));
    // The received value is empty when nothing was sent, which is how "nothing sent" is checked.
    auto const sent = [&receiver]() -> std::optional<ControllerCommand> {
        auto got = receiver.try_recv();
        return got.value;
    };
    struct Case {
        std::int32_t index;
        std::optional<ControllerCommand> expected;
    };
    // Rows 0 and 1 send Start with that row's target id; -1 (no selection) and 2 (past the two
    // rows) send nothing.
    for (Case const& c : std::vector<Case>{
             {0, StartCommand{"id-a"}}, {1, StartCommand{"id-b"}}, {-1, std::nullopt}, {2, std::nullopt}}) {
        SCOPED_TRACE(c.index);
        window_->set_selected_index(c.index);
        send_start_for_selection(commands, window_->weak_handle());
        EXPECT_EQ(sent(), c.expected);
    }
    window_->set_selected_index(0);
    auto const handle = window_->weak_handle();
    // The same handle used from another thread sends nothing, even with a valid row selected.
    std::thread([&] { send_start_for_selection(commands, handle); }).join();
    EXPECT_EQ(sent(), std::nullopt) << "off the UI thread";
    // Refresh and Stop need no window and go straight to the channel.
    send_refresh(commands);
    EXPECT_EQ(sent(), ControllerCommand{RefreshCommand{}});
    send_stop(commands);
    EXPECT_EQ(sent(), ControllerCommand{StopCommand{}});
    window_.reset();
    // A weak handle that outlived its window sends nothing.
    send_start_for_selection(commands, handle);
    EXPECT_EQ(sent(), std::nullopt) << "the window is gone";

    receiver.release();  // the worker has ended: the senders ignore it
    send_refresh(commands);
    send_stop(commands);
    // A direct send reports the released receiver by returning false.
    EXPECT_FALSE(commands.send(RefreshCommand{}));
}

// The visibility handlers, over a desktop with one monitor and the cursor near its bottom right (the
// offscreen platform's tray icon has no rectangle, so the cursor is the anchor).
TEST_F(ControllerApplyTest, ToggleOpenAndHideShowAndHideTheWindowOnTheUiThreadOnly) {
    ASSERT_NE(window_, nullptr);
    sim::InstalledScene scene;
    scene.display.set_displays({sim::physical_display(0, 0, 0, 1920, 1080)});
    scene.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 40);
    ASSERT_TRUE(scene.input.SetCursorPos(1012, 1060));
    auto const handle = window_->weak_handle();
    auto const tray = tray_->weak_handle();
    QQuickWindow& native = window_->window();
    // The expected top-left: x is the cursor's 1012 less 192; y is the taskbar's top, 1040 (1080
    // less the 40-pixel taskbar), less 360 and 8, which gives (820, 672).
    QPoint const placed(1012 - 192, 1040 - 360 - 8);

    // Called from another thread, toggle and open change nothing.
    std::thread([&] {
        toggle_quick_access(handle, tray);
        open_quick_access(handle, tray);
    }).join();
    EXPECT_FALSE(native.isVisible()) << "off the UI thread";

    // On the UI thread a toggle shows the hidden window and places it by the cursor.
    toggle_quick_access(handle, tray);
    EXPECT_TRUE(native.isVisible());
    EXPECT_EQ(native.position(), placed);
    std::thread([&] { hide_quick_access(handle); }).join();
    EXPECT_TRUE(native.isVisible()) << "off the UI thread";
    toggle_quick_access(handle, tray);
    EXPECT_FALSE(native.isVisible());

    open_quick_access(handle, tray);
    EXPECT_TRUE(native.isVisible());
    // Moving the window away and opening it again proves that a repeated open places it anew
    // rather than leaving it where it was.
    native.setPosition(0, 0);
    open_quick_access(handle, tray);  // shown again: placed anew
    EXPECT_TRUE(native.isVisible());
    EXPECT_EQ(native.position(), placed);
    hide_quick_access(handle);
    EXPECT_FALSE(native.isVisible());
    hide_quick_access(handle);  // hidden already
    EXPECT_FALSE(native.isVisible());
    QCoreApplication::sendPostedEvents();  // the deferred focus steps

    tray_.reset();
    open_quick_access(handle, tray);  // the tray gone: the cursor still anchors
    EXPECT_EQ(native.position(), placed);
    hide_quick_access(handle);
    // After the window is destroyed, calls through its weak handle must simply return.
    window_.reset();
    toggle_quick_access(handle, tray);
    open_quick_access(handle, tray);
    hide_quick_access(handle);
}

// The worker's updates reach the window and the tray through the toolkit's event loop.
TEST_F(ControllerApplyTest, TheControllersUpdatesReachTheWindowThroughTheEventLoop) {
    ASSERT_NE(window_, nullptr);
    sim::InstalledScene scene;
    // The default scene supplies the two monitors whose labels are checked below.
    sim::populate_default_scene(scene);
    ControllerHandle controller =
        start_controller(ControllerContext{window_->weak_handle(), tray_->weak_handle(), counter_, {}});
    // A refresh and a start for a target the scene lacks; the updates they bring end with the
    // display list shown and a start failure whose detail begins with "target: ".
    send_refresh(controller.sender);
    EXPECT_TRUE(controller.sender.send(StartCommand{"\\\\?\\DISPLAY#NOSUCH#0"}));
    // Pumps the event loop in 10 ms slices so that the worker's posted updates run on this thread;
    // the deadline keeps a broken run from hanging.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter_->load() < 3 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Flushing the events posted before the shutdown ended lets the exact count of three also show
    // that nothing further arrived.
    shutdown_controller(std::move(controller));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(counter_->load(), 3u);
    EXPECT_EQ(window_->display_labels(),
              (std::vector<std::string>{"NORV Sim Monitor 1 \u00b7 2560\u00d71440 \u00b7 Primary",
                                        "NORV Sim Monitor 2 \u00b7 1920\u00d71080"}));
    EXPECT_EQ(window_->selected_index(), 0);
    EXPECT_EQ(tray_->status(), "Stopped");
    EXPECT_EQ(window_->status_text(), "Couldn\u2019t start mapping");
    EXPECT_TRUE(window_->error_text().starts_with("target: ")) << window_->error_text();
    // The start failure's detail armed its clear timer, which has not fired yet.
    EXPECT_EQ(timers().size(), 1u);
}

}  // namespace
}  // namespace norv::testing_ui
