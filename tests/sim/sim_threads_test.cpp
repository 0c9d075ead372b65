// The simulated threads: the pseudo handle of the calling thread, thread descriptions with their system
// names, and the faults a test can plant.
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/sim/scene.hpp"

namespace norv::sim {
namespace {

using namespace std::chrono_literals;

// Tests that every thread of the simulated scene sees the same pseudo handle for itself, that a
// description set through it is stored per thread and mirrored into a system thread name cut to
// fifteen bytes, that refused calls leave no description, and that a caller can wait for a thread
// by its description. Each naming test runs its body on a fresh std::thread through on_own_thread,
// which reads the stored description and the system name before that thread ends, because the
// scene drops a thread's description once the thread is gone.
constexpr platform::Hresult e_accessdenied = static_cast<platform::Hresult>(0x80070005);

// What a thread of its own found out about itself after running `body`.
struct ThreadOutcome {
    // Filled in on the spawned thread; the join() in on_own_thread orders these writes before the
    // struct is returned.
    std::uint32_t thread_id = 0;
    platform::Hresult result = 0;
    // nullopt when the scene holds no description for the thread, as after a refused call.
    std::optional<std::u16string> description;  // as the scene holds it, while the thread still runs
    // Stays empty if pthread_getname_np fails.
    std::string system_name;                    // pthread_getname_np
};

// Runs body on a new thread and joins it at once, so the reference captures of scene, body and
// outcome stay valid for the thread's whole life. The description and system name are read after
// body from inside that same thread, since once it ends the scene no longer describes it.
template <class Body>
ThreadOutcome on_own_thread(InstalledScene& scene, Body body) {
    ThreadOutcome outcome;
    std::thread([&] {
        outcome.thread_id = SimWindows::current_thread_id();
        outcome.result = body();
        outcome.description = scene.threads.description(outcome.thread_id);
        // Zero-initialised, so data() stays terminated even if the call writes nothing; 64 bytes
        // is above the 16 that a Linux thread name takes with its terminator.
        std::array<char, 64> name{};
        if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) == 0) {
            outcome.system_name = name.data();
        }
    }).join();
    return outcome;
}

// The value -2 comes back on the main thread and on a second one, so the handle alone never tells
// which thread made the call.
TEST(SimThreadsTest, CurrentThreadIsThePseudoHandleMinusTwoOnEveryThread) {
    InstalledScene scene;
    platform::Handle const here = scene.threads.GetCurrentThread();
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(here), -2);
    platform::Handle there = nullptr;
    std::thread([&] { there = scene.threads.GetCurrentThread(); }).join();
    EXPECT_EQ(there, here);
}

TEST(SimThreadsTest, DescriptionNamesTheCallingThreadOnlyAndEndsWithIt) {
    InstalledScene scene;
    ThreadOutcome const outcome = on_own_thread(scene, [&] {
        return scene.threads.SetThreadDescription(scene.threads.GetCurrentThread(), u"norv-window-scanner");
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.description, u"norv-window-scanner");
    // The system name keeps the first 15 bytes of the 19-byte description.
    EXPECT_EQ(outcome.system_name, "norv-window-sca");
    // The main thread was never described, so the scene has no entry for it.
    EXPECT_EQ(scene.threads.description(SimWindows::current_thread_id()), std::nullopt);
    // The thread has ended: so has its description.
    EXPECT_EQ(scene.threads.description(outcome.thread_id), std::nullopt);
}

TEST(SimThreadsTest, TheLatestDescriptionCountsAndANullOneIsEmpty) {
    InstalledScene scene;
    platform::Hresult second = -1;
    ThreadOutcome const renamed = on_own_thread(scene, [&] {
        platform::Handle const self = scene.threads.GetCurrentThread();
        (void)scene.threads.SetThreadDescription(self, u"first");
        second = scene.threads.SetThreadDescription(self, u"second");
        return second;
    });
    EXPECT_EQ(renamed.result, 0);
    EXPECT_EQ(renamed.description, u"second");
    EXPECT_EQ(renamed.system_name, "second");

    ThreadOutcome const cleared = on_own_thread(scene, [&] {
        platform::Handle const self = scene.threads.GetCurrentThread();
        (void)scene.threads.SetThreadDescription(self, u"named");
        // A null description succeeds and is stored as an empty string rather than removing the
        // entry.
        return scene.threads.SetThreadDescription(self, nullptr);
    });
    EXPECT_EQ(cleared.result, 0);
    EXPECT_EQ(cleared.description, u"");
}

// One row of the refusal table: the handle to pass, whether a fault is planted first, and the
// result expected; in each row the description must stay unset.
struct RefusalCase {
    char const* name;
    std::optional<std::intptr_t> thread;  // nullopt: the pseudo handle
    bool planted_fault;
    platform::Hresult expected;
};

class SimThreadsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SimThreadsRefusalTest, NothingIsDescribed) {
    RefusalCase const& row = GetParam();
    InstalledScene scene;
    if (row.planted_fault) {
        // Planted before the thread starts, so the SetThreadDescription call made on that thread
        // meets it.
        scene.faults.fail(Call::SetThreadDescription, static_cast<std::uint32_t>(e_accessdenied), 1);
    }
    ThreadOutcome const outcome = on_own_thread(scene, [&] {
        platform::Handle const thread =
            row.thread ? reinterpret_cast<platform::Handle>(*row.thread) : scene.threads.GetCurrentThread();
        return scene.threads.SetThreadDescription(thread, u"refused");
    });
    EXPECT_EQ(outcome.result, row.expected);
    EXPECT_EQ(outcome.description, std::nullopt);
    EXPECT_NE(outcome.system_name, "refused");
}

// The last argument turns each row's name into the test's suffix, e.g.
// Refusals/SimThreadsRefusalTest.NothingIsDescribed/NullHandle.
INSTANTIATE_TEST_SUITE_P(Refusals, SimThreadsRefusalTest,
                         ::testing::Values(RefusalCase{"NullHandle", 0, false, hresult_invalid_thread_handle},
                                           RefusalCase{"NoThreadHandle", 0x1234, false,
                                                       hresult_invalid_thread_handle},
                                           RefusalCase{"PlantedFault", std::nullopt, true, e_accessdenied}),
                         [](auto const& info) { return std::string(info.param.name); });

// system_thread_name converts UTF-16 to UTF-8 and keeps at most 15 bytes, dropping a multi-byte
// character whole rather than splitting it.
TEST(SimThreadsTest, SystemNameIsCutToFifteenBytesBetweenCharacters) {
    EXPECT_EQ(SimThreads::system_thread_name(u"norv-shutdown-listener"), "norv-shutdown-l");
    EXPECT_EQ(SimThreads::system_thread_name(u"exactly-fifteen"), "exactly-fifteen");
    // "é" takes two bytes: the 15th byte would be the first of its pair.
    EXPECT_EQ(SimThreads::system_thread_name(u"fourteen-bytes\u00e9"), "fourteen-bytes");
    // 13 ASCII bytes plus the two bytes of é make exactly 15, so the character is kept.
    EXPECT_EQ(SimThreads::system_thread_name(u"thirteen-byte\u00e9"), "thirteen-byte\xc3\xa9");
}

// describe_current_thread gives no result back: with a planted fault it returns normally and the
// thread simply stays undescribed.
TEST(SimThreadsTest, DescribeCurrentThreadNamesItAndShrugsOffAFailure) {
    InstalledScene scene;
    ThreadOutcome const named = on_own_thread(scene, [] {
        platform::describe_current_thread(u"norv-window-scanner");
        return 0;
    });
    EXPECT_EQ(named.description, u"norv-window-scanner");

    scene.faults.fail(Call::SetThreadDescription, static_cast<std::uint32_t>(e_accessdenied), 1);
    ThreadOutcome const refused = on_own_thread(scene, [] {
        platform::describe_current_thread(u"norv-window-scanner");
        return 0;
    });
    EXPECT_EQ(refused.description, std::nullopt);
}

// The worker stays alive until release because an ended thread loses its description, and it
// stores its id before describing itself, so the id is already set when the wait returns it.
TEST(SimThreadsTest, WaitForDescriptionGivesTheDescribedThread) {
    InstalledScene scene;
    std::atomic<std::uint32_t> described{0};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        described = SimWindows::current_thread_id();
        // The 20 ms pause lets the wait start before the description exists.
        std::this_thread::sleep_for(20ms);
        platform::describe_current_thread(u"late");
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    std::optional<std::uint32_t> const found = scene.threads.wait_for_description(u"late", 10s);
    EXPECT_EQ(found, described.load());
    // No thread is described so; this wait ends by its 10 ms time-out.
    EXPECT_EQ(scene.threads.wait_for_description(u"nobody", 10ms), std::nullopt);
    release = true;
    worker.join();
}

}  // namespace
}  // namespace norv::sim
