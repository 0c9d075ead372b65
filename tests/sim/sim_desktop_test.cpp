// The desktop that the processes of a scene share: the display topology and the software-device bus. Two
// scenes on one namespace play two processes of one desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "display/display.hpp"
#include "platform/sim/named_objects.hpp"
#include "platform/sim/scene.hpp"
#include "sim/session_test_support.hpp"
#include "virtual_display/virtual_display.hpp"

namespace norv {
namespace {

using sim::DeviceBehaviour;
using sim::SimDisplay;

constexpr platform::Hresult hr(std::uint32_t code) {
    return static_cast<platform::Hresult>(code);
}

// Counts the displays whose monitor device path begins with the virtual display's prefix, whatever
// else the list holds.
std::size_t virtual_count(sim::Scene const& scene) {
    auto const displays = scene.display.displays();
    return static_cast<std::size_t>(std::count_if(displays.begin(), displays.end(), [](SimDisplay const& d) {
        return d.monitor_device_path.starts_with(u"\\\\?\\DISPLAY#NRV5644");
    }));
}

// The driver presents the display on the completion thread, after the creator has its result.
bool settles_on(sim::Scene const& scene, std::size_t count) {
    // Up to 500 polls 10 ms apart, about 5 seconds, because the count changes on another thread.
    for (int i = 0; i < 500; ++i) {
        if (virtual_count(scene) == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A device created by the second process, which fails, or which that process closes again at once.
std::expected<void, HresultError> create_and_close_in(sim::Scene& scene) {
    // With the second scene's backend installed the device is created as that process; on success
    // it leaves scope at return and is closed again.
    platform::ScopedBackend installed(scene.backend());
    auto display = create_virtual_display();
    if (!display) {
        return std::unexpected(display.error());
    }
    return {};
}

// Two scenes on one namespace directory: `first` is installed, so plain calls go to it, while
// `second` is read directly or installed for a scope.
class SharedDesktopTest : public testing::Test {
  protected:
    SharedDesktopTest() {
        sim::populate_default_scene(first);
        sim::populate_default_scene(second);
    }

    sim::InstalledScene first;  // the process whose calls the engine makes
    // Declared after `first` because it is built from first's namespace directory, and members are
    // constructed in declaration order.
    sim::Scene second{sim::SceneOptions{first.namespace_dir()}};
};

TEST_F(SharedDesktopTest, ADisplayPresentedForOneProcessIsSeenByTheOther) {
    {
        auto display = create_virtual_display();
        ASSERT_TRUE(display) << display.error().display();
        // The display created through the first process is seen by the second once the driver
        // presents it.
        ASSERT_TRUE(settles_on(second, 1));
        platform::ScopedBackend installed(second.backend());
        auto const displays = read_active_displays();
        ASSERT_TRUE(displays);
        // The two default displays plus the virtual one, listed third at x 2560.
        ASSERT_EQ(displays->size(), 3u);
        EXPECT_TRUE((*displays)[2].is_virtual);
        EXPECT_EQ((*displays)[2].left, 2560);
    }
    // Leaving the scope closes the device, and the second process sees the virtual display go.
    EXPECT_TRUE(settles_on(second, 0));
    EXPECT_EQ(second.display.displays().size(), 2u);
}

TEST_F(SharedDesktopTest, ASecondProcessStartingTheDesktopKeepsWhatIsThere) {
    auto display = create_virtual_display();
    ASSERT_TRUE(display);
    ASSERT_TRUE(settles_on(first, 1));
    // A third process joining after the display exists finds it, rather than resetting the
    // topology to its defaults.
    sim::Scene third{sim::SceneOptions{first.namespace_dir()}};
    sim::populate_default_scene(third);
    EXPECT_EQ(virtual_count(third), 1u);
    EXPECT_EQ(third.display.displays().size(), 3u);
    // Setting the displays outright is still the scene's own control, and every process sees it.
    third.display.set_displays({sim::physical_display(0, 0, 0, 800, 600)});
    EXPECT_EQ(first.display.displays().size(), 1u);
}

TEST_F(SharedDesktopTest, EveryChangeInOneProcessMovesTheGenerationSeenByTheOther) {
    std::uint64_t const before = second.display.generation();
    first.display.add_display(sim::physical_display(2, 2560, 0, 1024, 768));
    std::uint64_t const added = second.display.generation();
    EXPECT_GT(added, before);
    // Removal goes by monitor path only; index 2 gives the same path whatever the geometry, as the
    // count back at 2 shows.
    first.display.remove_display(sim::physical_display(2, 0, 0, 1, 1).monitor_device_path);
    EXPECT_GT(second.display.generation(), added);
    EXPECT_EQ(second.display.displays().size(), 2u);
}

TEST_F(SharedDesktopTest, ASecondDeviceOfTheInstanceIdInAnotherProcessFailsAndLeavesTheFirst) {
    auto created = create_virtual_display();
    ASSERT_TRUE(created);
    std::optional<VirtualDisplay> held(std::move(*created));
    ASSERT_TRUE(settles_on(first, 1));

    auto refused = create_and_close_in(second);
    ASSERT_FALSE(refused);
    // The second process's attempt at the same instance id is refused with this HRESULT while the
    // first still holds the device.
    EXPECT_EQ(refused.error().code(), hr(0x800700B7));
    EXPECT_EQ(second.devices.close_counts(), std::vector<int>{1});  // the refused handle, closed once
    EXPECT_EQ(first.devices.open_devices(), 1u);
    EXPECT_EQ(virtual_count(second), 1u);
    // The refused process never connects to the frame channel.
    EXPECT_FALSE(second.frame_driver.connected());

    // Once the holder lets go, the other process gets the device.
    held.reset();
    // The second process must see the display gone before it creates the device itself.
    ASSERT_TRUE(settles_on(second, 0));
    platform::ScopedBackend installed(second.backend());
    auto taken = create_virtual_display();
    ASSERT_TRUE(taken) << taken.error().display();
    EXPECT_TRUE(settles_on(first, 1));
}

TEST_F(SharedDesktopTest, ADisplayThatStaysAfterItsDeviceClosedStaysForEveryProcess) {
    // With leaves_on_close off, the display outlives its device's handle.
    first.devices.set_behaviour({.leaves_on_close = false});
    {
        auto display = create_virtual_display();
        ASSERT_TRUE(display);
        ASSERT_TRUE(settles_on(first, 1));
    }
    EXPECT_EQ(virtual_count(second), 1u);
    // The device is gone, so another process may create it again.
    EXPECT_TRUE(create_and_close_in(second));
}

TEST(SimDisplayTopology, ATopologyOfThisProcessAloneIsNotShared) {
    sim::Faults faults;
    sim::SimDisplayConfig alone(faults);
    sim::SimDisplayConfig other(faults);
    // Built without a namespace directory the topology has no shared namespace, so another config
    // on the same faults sees none of its displays.
    EXPECT_FALSE(alone.shared_namespace());
    alone.set_displays(sim::default_displays());
    EXPECT_EQ(alone.displays().size(), 2u);
    EXPECT_TRUE(other.displays().empty());
}

TEST(SimDisplayTopology, DisplaysOfADeviceThatIsGoneLeaveTheTopology) {
    sim::ScopedNamespaceDir dir;
    sim::Faults faults;
    sim::SimDisplayConfig topology(faults, dir.path());
    ASSERT_TRUE(topology.shared_namespace());
    sim::ObjectNamespace const& objects = *topology.shared_namespace();
    // Creates the named software-device object with the token copied into the start of its state;
    // the token tells incarnations of one name apart.
    auto const holder = [&](std::uint64_t token) {
        auto created = objects.create(
            sim::ObjectKind::software_device, u"NORVSim\\SoftwareDevice\\X", sizeof(sim::DeviceObjectState),
            [token](std::span<std::byte> state) { std::memcpy(state.data(), &token, sizeof token); });
        EXPECT_TRUE(created);
        return std::move(created->object);
    };
    sim::DisplayOwner const owner{u"NORVSim\\SoftwareDevice\\X", 7};
    auto device = holder(7);
    topology.add_display(sim::physical_display(0, 0, 0, 640, 480));
    // Only the second display has an owner, device X with token 7; the first is unaffected by the
    // device.
    topology.add_display(sim::physical_display(1, 640, 0, 640, 480), owner);
    EXPECT_EQ(topology.displays().size(), 2u);

    // A new incarnation of the device under the same name does not bring back the old one's display.
    device.reset();
    auto again = holder(8);
    auto const left = topology.displays();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].width, 640u);
    EXPECT_EQ(left[0].x, 0);
}

// A virtual display that a saved layout places left of the primary pushes the display there (with its
// windows) left by its width; when it leaves, the display and its windows come back.
TEST(SimDisplayTopology, AVirtualDisplayLeftOfThePrimaryMakesRoomAndGivesItBack) {
    sim::InstalledScene scene;
    sim::populate_default_scene(scene);
    DeviceBehaviour behaviour;
    // Completion before return makes the display present by the time create_virtual_display
    // returns, so no settling poll is needed.
    behaviour.completion = DeviceBehaviour::Completion::before_return;
    behaviour.placement = DeviceBehaviour::Placement::left_of_primary;
    scene.devices.set_behaviour(behaviour);
    auto const before = test::app_windows_of(scene);
    auto const x_of = [&](std::u16string const& path) -> std::optional<std::int32_t> {
        for (SimDisplay const& d : scene.display.displays()) {
            if (d.monitor_device_path == path) {
                return d.x;
            }
        }
        return std::nullopt;
    };
    std::u16string const left_path = sim::default_displays()[1].monitor_device_path;
    std::u16string const virtual_path = sim::SimSoftwareDevices::virtual_monitor_path();
    {
        auto display = create_virtual_display();
        ASSERT_TRUE(display.has_value());
        // The virtual display takes x -1920, pushing the default left display from -1920 to -3840;
        // the primary stays at 0.
        EXPECT_EQ(x_of(virtual_path), -1920);
        EXPECT_EQ(x_of(left_path), -3840);
        EXPECT_EQ(x_of(sim::default_displays()[0].monitor_device_path), 0);
        auto const during = test::app_windows_of(scene);
        ASSERT_EQ(during.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Windows whose normal rect starts left of 0 sit on the left display and move 1920
            // further left with it; the others stay.
            std::int32_t const shift = before[i].normal_rect.left < 0 ? -1920 : 0;
            EXPECT_EQ(during[i].normal_rect.left, before[i].normal_rect.left + shift) << i;
            EXPECT_EQ(during[i].normal_rect.top, before[i].normal_rect.top) << i;
        }
    }
    // Once the device closes the virtual display is gone, the left display is back at -1920 and
    // every window is back as it was.
    EXPECT_EQ(x_of(virtual_path), std::nullopt);
    EXPECT_EQ(x_of(left_path), -1920);
    EXPECT_EQ(test::app_windows_of(scene), before);

    // A display of a device that is gone gives its room back too.
    sim::ScopedNamespaceDir dir;
    // A separate topology on a fresh namespace directory, with a device object whose state holds
    // token 3.
    sim::SimDisplayConfig topology(scene.faults, dir.path());
    ASSERT_TRUE(topology.shared_namespace());
    topology.set_displays(sim::default_displays());
    std::uint64_t const token = 3;
    auto created = topology.shared_namespace()->create(
        sim::ObjectKind::software_device, u"NORVSim\\SoftwareDevice\\Y", sizeof(sim::DeviceObjectState),
        [token](std::span<std::byte> state) { std::memcpy(state.data(), &token, sizeof token); });
    ASSERT_TRUE(created);
    std::shared_ptr<sim::SharedObject> device = std::move(created->object);
    topology.add_display_left_of_primary(sim::physical_display(9, 0, 0, 1280, 720),
                                         sim::DisplayOwner{u"NORVSim\\SoftwareDevice\\Y", token});
    // Width 1280: the new display goes to -1280 and the left default display from -1920 to -3200.
    EXPECT_EQ(topology.displays().back().x, -1280);
    EXPECT_EQ(topology.displays()[1].x, -1920 - 1280);
    // Dropping the device ends it and its display leaves, so the left display returns to -1920.
    device.reset();
    auto const after = topology.displays();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].x, -1920);
}

TEST(SimDisplayTopology, HoldsAtMostItsCapacityAndKeepsEveryTextUpToItsLimit) {
    sim::Faults faults;
    sim::SimDisplayConfig topology(faults);
    SimDisplay long_texts = sim::physical_display(0, 0, 0, 10, 10);
    // 300 characters, more than the text limit, so the friendly name comes back cut to
    // max_sim_display_text.
    long_texts.friendly_name = std::u16string(300, u'n');
    // A path with an embedded null, built with an explicit length of 5, is kept whole rather than
    // ending at the null.
    long_texts.monitor_device_path = std::u16string(u"MON\0X", 5);
    topology.set_displays({long_texts});
    auto const kept = topology.displays();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].friendly_name, std::u16string(sim::max_sim_display_text, u'n'));
    EXPECT_EQ(kept[0].monitor_device_path, std::u16string(u"MON\0X", 5));

    // A list at capacity is accepted; one more display through add_display or set_displays throws
    // length_error and leaves the held list at capacity.
    std::vector<SimDisplay> full(sim::max_sim_displays, long_texts);
    topology.set_displays(full);
    EXPECT_THROW(topology.add_display(long_texts), std::length_error);
    full.push_back(long_texts);
    EXPECT_THROW(topology.set_displays(full), std::length_error);
    EXPECT_EQ(topology.displays().size(), sim::max_sim_displays);
}

// The default desktop's folder name: "default", or the name NORV_SIM_DESKTOP gives when it is a plain one.
TEST(DefaultDesktopNameTest, OnlyAPlainNameReplacesTheDefault) {
    struct Case {
        char const* value;
        std::string name;
    };
    // 64 characters is the longest accepted name; 65 gives the empty string.
    std::string const longest(64, 'd');
    // An unset variable gives "default"; a value that is not accepted gives "", never the default.
    Case const cases[] = {
        {nullptr, "default"},
        {"tests-0123abcd", "tests-0123abcd"},
        {"A_z-9", "A_z-9"},
        {longest.c_str(), longest},
        {"", ""},
        {"..", ""},
        {"a/b", ""},
        {"/dev/shm", ""},
        {"name with space", ""},
        {"scene-1-abc", ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(sim::default_namespace_name(c.value), c.name) << (c.value ? c.value : "(unset)");
    }
    std::string const too_long(65, 'd');
    EXPECT_EQ(sim::default_namespace_name(too_long.c_str()), "");
}

}  // namespace
}  // namespace norv
