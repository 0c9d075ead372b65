/*
 * Runs create_virtual_display against the simulated device layer of an InstalledScene. The
 * DeviceBehaviour set on scene.devices before each call picks the scenario. The tests check the
 * fields of the single creation request, how the creator waits for the completion callback (ending
 * at once, woken, or at a 10-second deadline), and how often each device is closed. They also
 * check how refusals, failed callbacks and thread error information become the code and text of an
 * HresultError. Polling read_active_displays follows the virtual display as it appears and leaves.
 * The last two tests call on_virtual_display_created directly on a DeviceCreationSlot, including
 * the case where its lock is poisoned.
 */
#include "virtual_display/virtual_display.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <thread>

#include "display/display.hpp"
#include "platform/sim/scene.hpp"

namespace norv {
namespace {

using sim::DeviceBehaviour;

// Turns an unsigned code into Hresult, so tests can write codes in the hex form that appears in
// messages, such as 0x800705B4.
constexpr platform::Hresult hr(std::uint32_t code) {
    return static_cast<platform::Hresult>(code);
}

// The topology as the driver presents it, once it has settled on `count` virtual displays.
bool wait_for_virtual_displays(std::size_t count) {
    // Polls up to 500 times, 10 ms apart, which is about 5 seconds. A failed read counts as not
    // settled yet, and only entries marked is_virtual are counted.
    for (int i = 0; i < 500; ++i) {
        auto displays = read_active_displays();
        if (displays &&
            static_cast<std::size_t>(std::count_if(displays->begin(), displays->end(),
                                                   [](auto& d) { return d.is_virtual; })) == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The creator's wait ends 10 seconds after it began, which was some time in [start, now].
void expect_ten_seconds_from(std::chrono::nanoseconds deadline, std::chrono::nanoseconds start) {
    // The wait began at some time b with start <= b <= now, and deadline = b + 10 s. So deadline -
    // start >= 10 s, and deadline - now <= 10 s.
    EXPECT_GE(deadline - start, std::chrono::seconds(10));
    EXPECT_LE(deadline - platform::clock().now(), std::chrono::seconds(10));
}

class VirtualDisplayTest : public testing::Test {
  protected:
    VirtualDisplayTest() { sim::populate_default_scene(scene); }

    // Replaces the device layer's behaviour. It has to be called before create_virtual_display for
    // that call to see it.
    void behave(DeviceBehaviour behaviour) { scene.devices.set_behaviour(std::move(behaviour)); }

    sim::InstalledScene scene;
};

TEST_F(VirtualDisplayTest, CreatesTheNorvDeviceAndTheDriverPresentsItsDisplay) {
    {
        // The inner scope destroys `display` before the close counts are checked.
        auto display = create_virtual_display();
        ASSERT_TRUE(display) << display.error().display();
        EXPECT_EQ(display->instance_id(), "SWD\\NORV\\VirtualDisplay-01");
        EXPECT_NE(display->device(), nullptr);

        // The device layer records one request per creation attempt, with the fields exactly as
        // the creator filled them in.
        auto const requests = scene.devices.requests();
        ASSERT_EQ(requests.size(), 1u);
        sim::DeviceRequest const& r = requests[0];
        EXPECT_EQ(r.enumerator, u"NORV");
        EXPECT_EQ(r.parent, u"HTREE\\ROOT\\0");
        EXPECT_EQ(r.cbSize, 72u);
        EXPECT_EQ(r.instance_id, u"VirtualDisplay-01");
        EXPECT_EQ(r.hardware_ids, std::vector<std::u16string>{u"NORV\\IndirectDisplay"});
        EXPECT_FALSE(r.has_compatible_ids);
        ASSERT_TRUE(r.container_id);
        EXPECT_EQ(r.container_id->Data1, 0x71D2C4B2u);
        EXPECT_EQ(r.container_id->Data2, 0x0E4E);
        EXPECT_EQ(r.container_id->Data3, 0x4A65);
        EXPECT_EQ(std::vector<std::uint8_t>(r.container_id->Data4, r.container_id->Data4 + 8),
                  (std::vector<std::uint8_t>{0x93, 0xC5, 0x80, 0xC9, 0xC6, 0x16, 0xF4, 0x2C}));
        EXPECT_EQ(r.capability_flags, 0x0000000Bu);
        EXPECT_EQ(r.description, u"NORV Virtual Display");
        EXPECT_EQ(r.location, u"Software device");
        EXPECT_FALSE(r.has_security_descriptor);
        EXPECT_EQ(r.property_count, 0u);

        // The device being created is not enough: the driver must also present a virtual display
        // in the active topology.
        EXPECT_TRUE(wait_for_virtual_displays(1));
    }
    // Destroying the value closed the device exactly once, and the display left.
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
    EXPECT_EQ(scene.devices.open_devices(), 0u);
    EXPECT_TRUE(wait_for_virtual_displays(0));

    // Assigning over a value that holds a device closes that device.
    auto display = create_virtual_display();
    ASSERT_TRUE(display) << display.error().display();
    *display = VirtualDisplay(std::string(), nullptr);
    EXPECT_EQ(scene.devices.close_counts(), (std::vector<int>{1, 1}));
    EXPECT_EQ(scene.devices.open_devices(), 0u);
}

TEST_F(VirtualDisplayTest, CompletionBeforeTheRequestReturnsIsFoundAtOnce) {
    // The callback runs before the request call returns, so the creator's single wait finds the
    // result already there and ends at_once. The device stays open while `display` lives.
    behave({.completion = DeviceBehaviour::Completion::before_return});
    auto display = create_virtual_display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->instance_id(), "SWD\\NORV\\VirtualDisplay-01");
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{0});
    auto const waits = scene.clock.waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].end, sim::ClockWait::End::at_once);
}

TEST_F(VirtualDisplayTest, NoCompletionTimesOutAndALateCallbackChangesNothing) {
    // With virtual time, the 10-second deadline passes without the test actually sleeping.
    scene.clock.use_virtual_time(true);
    behave({.completion = DeviceBehaviour::Completion::never});
    auto const start = scene.clock.now();
    auto display = create_virtual_display();
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().code(), hr(0x800705B4));
    EXPECT_EQ(display.error().display(),
              "This operation returned because the timeout period expired. (0x800705B4)");
    EXPECT_GE(scene.clock.now() - start, std::chrono::seconds(10));
    auto const waits = scene.clock.waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].end, sim::ClockWait::End::deadline);
    expect_ten_seconds_from(waits[0].deadline, start);
    // On timeout the creator closes the device once and returns the timeout code with its system
    // message.
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});

    // A callback that comes late puts its result only into the slot. It opens nothing, closes
    // nothing more and leaves no virtual display.
    scene.devices.complete_pending();  // the creator has gone; the slot takes the result and is freed
    EXPECT_EQ(scene.devices.close_counts(), std::vector<int>{1});
    EXPECT_EQ(scene.devices.open_devices(), 0u);
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays);
    EXPECT_EQ(std::count_if(displays->begin(), displays->end(), [](auto& d) { return d.is_virtual; }), 0);
}

TEST_F(VirtualDisplayTest, TheCallbackWakesTheWaitingCreator) {
    // In real time: the creator sleeps until the callback wakes it, or until its deadline.
    behave({.completion = DeviceBehaviour::Completion::never});
    auto const start = scene.clock.now();
    // The optional stays empty until the creator thread has stored its result, which the check
    // after join relies on.
    std::optional<std::expected<VirtualDisplay, HresultError>> created;
    std::thread creator([&] { created.emplace(create_virtual_display()); });
    // Waiting until the creator's wait has begun makes the callback come during that wait, so the
    // wait ends woken instead of at_once.
    EXPECT_TRUE(scene.clock.wait_for_waits_begun(1, std::chrono::seconds(30)));
    scene.devices.complete_pending();  // on this thread, while the creator waits
    creator.join();

    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(*created) << created->error().display();
    EXPECT_EQ((*created)->instance_id(), "SWD\\NORV\\VirtualDisplay-01");
    auto const waits = scene.clock.waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].end, sim::ClockWait::End::woken);
    expect_ten_seconds_from(waits[0].deadline, start);
}

TEST(VirtualDisplayFailures, CloseAnyHandleOnceAndReturnTheHresult) {
    struct Case {
        char const* name;
        DeviceBehaviour (*behaviour)();
        platform::Hresult code;
        std::vector<int> closes;  // SwDeviceClose calls per device
    };
    // A refused request leaves no device, so the close list is empty. In every other case the one
    // device is closed exactly once. A lone high surrogate 0xD800 in the reported id makes the
    // creation fail with 0x80070057.
    std::vector<Case> const cases{
        {"refused", [] { return DeviceBehaviour{.refuse = hr(0x80070005)}; }, hr(0x80070005), {}},
        {"callback fails",
         [] { return DeviceBehaviour{.callback_result = hr(0x80070490)}; },
         hr(0x80070490),
         {1}},
        {"callback fails before return",
         [] {
             return DeviceBehaviour{.completion = DeviceBehaviour::Completion::before_return,
                                    .callback_result = hr(0x8007001F)};
         },
         hr(0x8007001F),
         {1}},
        {"instance id not UTF-16",
         [] {
             return DeviceBehaviour{.reported_instance_id =
                                        std::u16string{u'S', u'W', u'D', char16_t(0xD800)}};
         },
         hr(0x80070057),
         {1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scene so that requests and close counts start empty.
        sim::InstalledScene scene;
        scene.devices.set_behaviour(c.behaviour());
        auto display = create_virtual_display();
        ASSERT_FALSE(display);
        EXPECT_EQ(display.error().code(), c.code);
        EXPECT_EQ(scene.devices.close_counts(), c.closes);
        EXPECT_EQ(scene.devices.open_devices(), 0u);
    }
}

TEST(VirtualDisplayFailures, ARefusalTakesItsMessageFromTheThreadsErrorInformation) {
    struct Case {
        char const* name;
        std::shared_ptr<sim::SimErrorInfo> info;  // what the refusal leaves on the thread; none: null
        std::string display;
        std::shared_ptr<sim::SimErrorInfo> earlier = nullptr;  // left on the thread before the call
    };
    auto const plain = [](std::u16string description) {
        auto info = std::make_shared<sim::SimErrorInfo>();
        info->description = std::move(description);
        return info;
    };
    auto const restricted = [&](std::u16string restricted_description) {
        auto info = plain(u"Catastrophic failure");
        info->restricted = true;
        info->details = platform::RestrictedErrorDetails{u"Catastrophic failure", hr(0x80070005),
                                                         std::move(restricted_description)};
        return info;
    };
    // A trailing line break is dropped and the code is appended in parentheses. A restricted
    // object gives its restricted description, and an empty description leaves just the code. With
    // no object, the text is the system message for the code.
    std::vector<Case> const cases{
        {"description", plain(u"The device node is blocked by policy.\r\n"),
         "The device node is blocked by policy. (0x80070005)"},
        {"restricted description", restricted(u"Software devices are turned off.\n"),
         "Software devices are turned off. (0x80070005)"},
        {"empty description", plain(u""), "0x80070005"},
        {"none", nullptr, "Access is denied. (0x80070005)"},
        // An object left by an earlier call is not this call's: it goes before the call.
        {"left by an earlier call", nullptr, "Access is denied. (0x80070005)",
         plain(u"Left by an earlier call")},
        {"left by an earlier call, then the refusal's", plain(u"The refusal's own.\n"),
         "The refusal's own. (0x80070005)", plain(u"Left by an earlier call")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InstalledScene scene;
        scene.devices.set_behaviour({.refuse = hr(0x80070005), .refusal_error_info = c.info});
        // Puts an object on the thread before the call, standing for one left by some earlier
        // call.
        sim::SimSystemErrors::set_thread_error_info(c.earlier);
        auto display = create_virtual_display();
        ASSERT_FALSE(display);
        EXPECT_EQ(display.error().code(), hr(0x80070005));
        EXPECT_EQ(display.error().display(), c.display);
        // After the call no error information is left on the thread, in every case.
        EXPECT_EQ(scene.errors.GetErrorInfo(), nullptr) << "the creator took the object";
    }
}

TEST_F(VirtualDisplayTest, ACompletedFailureIsNotBlamedOnAnEarlierErrorInformation) {
    // The callback's failure arrives from another thread: an object left on the creator's thread by an
    // earlier call is not its, and is released before the request.
    auto info = std::make_shared<sim::SimErrorInfo>();
    info->description = u"Left by an earlier call";
    sim::SimSystemErrors::set_thread_error_info(info);
    behave({.callback_result = hr(0x80070005)});
    auto display = create_virtual_display();
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().display(), "Access is denied. (0x80070005)");
    EXPECT_EQ(scene.errors.GetErrorInfo(), nullptr);
    // A use count of 1 shows that no other reference to `info` is left after the call.
    EXPECT_EQ(info.use_count(), 1) << "the thread still holds the earlier object";
}

TEST_F(VirtualDisplayTest, SecondDeviceWhileTheFirstLivesFailsAndLeavesTheFirst) {
    auto first = create_virtual_display();
    ASSERT_TRUE(first);
    auto second = create_virtual_display();
    ASSERT_FALSE(second);
    // While the first device lives, the second attempt fails with 0x800700B7. Its device is closed
    // once and the first stays open, which gives {0, 1} and one open device.
    EXPECT_EQ(second.error().code(), hr(0x800700B7));
    EXPECT_EQ(scene.devices.close_counts(), (std::vector<int>{0, 1}));
    EXPECT_EQ(scene.devices.open_devices(), 1u);
}

TEST_F(VirtualDisplayTest, SceneControlsHowTheDriverPresentsTheDisplay) {
    struct Case {
        char const* name;
        DeviceBehaviour (*behaviour)();
        // How many virtual displays should settle while the device is open, and how many after it
        // is closed.
        std::size_t while_open;
        std::size_t after_close;
    };
    std::vector<Case> const cases{
        {"never appears", [] { return DeviceBehaviour{.display = DeviceBehaviour::Display::never}; }, 0, 0},
        {"appears twice", [] { return DeviceBehaviour{.display = DeviceBehaviour::Display::twice}; }, 2, 0},
        {"appears late", [] { return DeviceBehaviour{.appear_delay = std::chrono::milliseconds(50)}; }, 1, 0},
        {"never leaves", [] { return DeviceBehaviour{.leaves_on_close = false}; }, 1, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InstalledScene scene;
        scene.devices.set_behaviour(c.behaviour());
        {
            auto display = create_virtual_display();
            ASSERT_TRUE(display);
            EXPECT_TRUE(wait_for_virtual_displays(c.while_open));
        }
        EXPECT_TRUE(wait_for_virtual_displays(c.after_close));
    }
}

TEST(DeviceCreationSlot, CallbackReplacesTheContentAndReleasesItsReference) {
    auto slot = std::make_shared<DeviceCreationSlot>();
    // Each call gets a new heap shared_ptr as its context and releases it, so the use count is
    // back to 1 after two calls. The second call's id replaces the first's.
    on_virtual_display_created(nullptr, 0, new std::shared_ptr<DeviceCreationSlot>(slot), u"first");
    on_virtual_display_created(nullptr, 0, new std::shared_ptr<DeviceCreationSlot>(slot), u"SWD\\NORV\\X");
    EXPECT_EQ(slot.use_count(), 1);
    auto held = slot->result.lock();
    ASSERT_TRUE(held);
    // lock() gives a guard. The first dereference reaches the guard's content and the second
    // reaches the optional result.
    std::optional<DeviceCreationSlot::Result> const& content = **held;
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::get<DeviceCreationSlot::Success>(*content).instance_id, "SWD\\NORV\\X");
}

TEST(DeviceCreationSlotDeathTest, PoisonedLockEndsTheProcess) {
    sim::InstalledScene scene;  // the text goes to standard error through the program's console
    auto slot = std::make_shared<DeviceCreationSlot>();
    try {
        auto held = slot->result.lock();
        // Throwing while the guard is held poisons the lock, and from then on lock() returns an
        // empty value.
        throw std::runtime_error("fault while holding the lock");
    } catch (std::runtime_error const&) {
    }
    EXPECT_FALSE(slot->result.lock());
    // The callback cannot store its result in a poisoned slot. It ends the process with exactly
    // this line on standard error.
    EXPECT_DEATH(on_virtual_display_created(nullptr, 0, new std::shared_ptr<DeviceCreationSlot>(slot), u"id"),
                 "^creation mutex poisoned\n$");
}

}  // namespace
}  // namespace norv
