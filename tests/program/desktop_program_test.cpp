// norv processes on the default scene share one desktop: the virtual display and its device that one
// process holds are seen by the others, and go with a holder that is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;

// Expected `norv list` output for the default scene's two physical displays, one tab-separated
// line each, in this order.
constexpr char physical_lines[] =
    "id=\\\\?\\DISPLAY#NRV0010#5&2f1e9a3&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
    "\tname=NORV Sim Monitor 1\tdevice=\\\\.\\DISPLAY1\trect=0,0,2560,1440\trefresh=143912/1000"
    "\tprimary physical\n"
    "id=\\\\?\\DISPLAY#NRV0020#5&2f1e9a3&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
    "\tname=NORV Sim Monitor 2\tdevice=\\\\.\\DISPLAY2\trect=-1920,180,1920,1080\trefresh=60/1"
    "\tphysical\n";
// The virtual display's line, which `list` prints after the physical ones while a device is held.
constexpr char virtual_line[] =
    "id=\\\\?\\DISPLAY#NRV5644#1&1b2c3d4e&0&UID260#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
    "\tname=NORV Virtual Display\tdevice=\\\\.\\DISPLAY3\trect=2560,0,1920,1080\trefresh=60000/1000"
    "\tvirtual\n";
// First stdout line of `norv create`, printed once the device exists.
constexpr char created_line[] = "created=SWD\\NORV\\VirtualDisplay-01";
// Stderr of a `create` that is refused because another process holds the device.
constexpr char duplicate_error[] =
    "Error: Error { code: HRESULT(0x800700B7), message: \"Cannot create a file when that file already "
    "exists.\" }\n";

// Runs with the inherited environment, with no LOCALAPPDATA override.
test::RunResult norv(std::vector<std::string> args, std::string_view stdin_text = {}) {
    args.insert(args.begin(), NORV_BINARY);
    return test::run(args, stdin_text);
}

std::string const with_virtual = std::string(physical_lines) + virtual_line;

// The driver presents the display a little after the device's creation completed: `norv list` until it
// prints `expected` (bounded), giving the last output.
std::string list_until(std::string const& expected) {
    std::string out;
    // Polls every 20 ms until the output equals `expected` or the deadline passes; returning the
    // last output lets the caller's EXPECT_EQ show what was actually listed.
    for (auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        auto const r = norv({"list"});
        EXPECT_EQ(r.exit_code, 0);
        out = r.out;
        if (out == expected) {
            break;
        }
    }
    return out;
}

test::ChildProcess spawn_norv(std::vector<std::string> args) {
    args.insert(args.begin(), NORV_BINARY);
    auto child = test::ChildProcess::spawn(args);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
}

TEST(NorvDesktop, AHeldVirtualDisplayIsListedByAnotherProcessUntilItIsRemoved) {
    // A 3000 ms hold ends by itself with "removed".
    auto holder = spawn_norv({"create", "--hold-ms", "3000"});
    ASSERT_TRUE(holder.wait_for_line(created_line));
    EXPECT_EQ(list_until(with_virtual), with_virtual);

    ASSERT_TRUE(holder.wait_for_line("removed"));
    EXPECT_EQ(holder.wait(), 0);
    // Listed once, without polling: the display must already be gone when the holder has exited.
    EXPECT_EQ(norv({"list"}).out, physical_lines);
}

TEST(NorvDesktop, AKilledHoldersDeviceAndDisplayAreGoneForTheNextProcess) {
    // A hold long enough that only the kill ends it.
    auto holder = spawn_norv({"create", "--hold-ms", "600000"});
    ASSERT_TRUE(holder.wait_for_line(created_line));
    ASSERT_EQ(list_until(with_virtual), with_virtual);
    holder.kill();
    // -9 is what the helper reports for a process ended by SIGKILL.
    EXPECT_EQ(holder.wait(), -9);

    EXPECT_EQ(norv({"list"}).out, physical_lines);
    // A zero hold creates and removes at once; its success shows the killed holder's device was
    // released.
    auto const again = norv({"create", "--hold-ms", "0"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, std::string(created_line) + "\nremoved\n");
    EXPECT_EQ(again.err, "");
}

TEST(NorvDesktop, OfTwoCreatesAtOnceOneHoldsTheDeviceAndTheOtherIsRefused) {
    std::vector<test::ChildProcess> both;
    both.push_back(spawn_norv({"create"}));
    both.push_back(spawn_norv({"create"}));

    // The refused one ends by itself; the holder waits for Enter.
    std::optional<std::size_t> refused;
    // Waits up to 10 ms on each process in turn until one exits; only the refused one can, since
    // the holder waits for Enter.
    for (auto const deadline = std::chrono::steady_clock::now() + test::generous_timeout;
         !refused && std::chrono::steady_clock::now() < deadline;) {
        for (std::size_t i = 0; i < both.size() && !refused; ++i) {
            if (auto const code = both[i].wait(10ms)) {
                EXPECT_EQ(*code, 1);
                refused = i;
            }
        }
    }
    ASSERT_TRUE(refused);
    test::ChildProcess& loser = both[*refused];
    // With two processes, 1 minus the refused index picks the other one.
    test::ChildProcess& holder = both[1 - *refused];
    EXPECT_EQ(loser.stdout_text(), "");
    EXPECT_EQ(loser.stderr_text(), duplicate_error);

    ASSERT_TRUE(holder.wait_for_line(created_line));
    ASSERT_TRUE(holder.wait_for_line("Press Enter to stop."));
    EXPECT_EQ(list_until(with_virtual), with_virtual);
    // A third one while the device is held is refused the same way.
    auto const third = norv({"create", "--hold-ms", "0"});
    EXPECT_EQ(third.exit_code, 1);
    EXPECT_EQ(third.err, duplicate_error);
    EXPECT_EQ(norv({"list"}).out, with_virtual);

    // Enter ends the hold, after which the display must be gone.
    holder.write_stdin("\n");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(holder.stdout_text(), std::string(created_line) + "\nPress Enter to stop.\nremoved\n");
    EXPECT_EQ(norv({"list"}).out, physical_lines);
}

}  // namespace
}  // namespace norv
