// `norv map` through the console entry on the default scene: a session that runs and stops with the windows
// back, and the rows of its failure table that need the scene's help (a failed hold, a failed stop).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "display/display.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "session_test_support.hpp"
#include "support/console_run.hpp"

namespace norv {
namespace {

using platform::StdStream;
using sim::Call;

class MapCommandTest : public testing::Test {
  protected:
    MapCommandTest() {
        sim::populate_default_scene(scene);
        scene.console.capture_output(true);
        target = test::left_display().id;
        running =
            "running=" + platform::utf16_to_utf8(sim::SimSoftwareDevices::virtual_monitor_path()) + "\n";
        initial = test::app_windows_of(scene);
        // Once the renderer has stopped, the stop's waits run in virtual time: the mirror window is gone
        // then, and the return pass is the first thing on this thread that touches the windows.
        scene.window_classes.set_destroy_observer([this](platform::Hwnd, std::u16string const& name) {
            if (name == u"NORVMirrorWindow") {
                mirror_gone = true;
            }
        });
        scene.windows.set_call_hook([this](Call, platform::Hwnd) {
            if (std::this_thread::get_id() == test_thread && mirror_gone) {
                scene.clock.use_virtual_time(true);
            }
        });
    }

    int run(std::vector<std::string> words) {
        words.insert(words.begin(), "map");
        return test::run_console(scene, words);
    }
    std::string out() const { return scene.console.captured(StdStream::output); }
    std::string err() const { return scene.console.captured(StdStream::error); }

    sim::InstalledScene scene;
    std::string target;
    std::string running;
    std::vector<test::WindowState> initial;
    std::atomic<bool> mirror_gone{false};
    std::thread::id const test_thread = std::this_thread::get_id();
};

TEST_F(MapCommandTest, HoldsTheSessionThenStopsItWithTheWindowsBack) {
    EXPECT_EQ(run({"--target", target, "--hold-ms", "40"}), 0);
    EXPECT_EQ(out(), running + "stopped\n");
    EXPECT_EQ(err(), "");
    auto const waits = test::timed_out_waits(scene.clock);
    EXPECT_NE(std::find(waits.begin(), waits.end(), std::chrono::milliseconds(40)), waits.end());
    test::expect_nothing_left(scene, initial);
}

TEST_F(MapCommandTest, AFailedHoldStopsTheSessionSilentlyAndReportsTheRead) {
    scene.faults.fail(Call::ReadStdInput, 31, 1);
    EXPECT_EQ(run({"--target", target}), 1);
    EXPECT_EQ(out(), running + "Press Enter to stop.\n");
    EXPECT_EQ(err(),
              "Error: Os { code: 31, kind: Uncategorized, message: \"A device attached to the system is not "
              "functioning.\" }\n");
    test::expect_nothing_left(scene, initial);
}

TEST_F(MapCommandTest, AFailedStopIsReportedWithoutStopped) {
    sim::DeviceBehaviour behaviour;
    behaviour.leaves_on_close = false;
    scene.devices.set_behaviour(behaviour);
    EXPECT_EQ(run({"--hold-ms", "0", "--target", target}), 1);
    EXPECT_EQ(out(), running);
    EXPECT_EQ(
        err(),
        "Error: MappingError { stage: \"remove\", message: \"virtual source stayed active after its device "
        "handle closed\" }\n");
    test::expect_nothing_left(scene, initial);
}

}  // namespace
}  // namespace norv
