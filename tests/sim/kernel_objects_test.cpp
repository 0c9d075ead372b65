#include "platform/sim/kernel_objects.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"
#include "support/child_process.hpp"

namespace norv::sim {
namespace {

using platform::Handle;
namespace ec = platform::error_code;

constexpr std::uint32_t generous_wait_ms = 30000;

class KernelObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scene.path().empty()) << "no fresh namespace"; }

    Handle create(std::u16string const& name, bool manual_reset = false, bool initial = false) {
        return objects.CreateEventW(nullptr, manual_reset ? 1 : 0, initial ? 1 : 0, name.c_str());
    }
    Handle open(std::u16string const& name, std::uint32_t access = platform::event_all_access) {
        return objects.OpenEventW(access, 0, name.c_str());
    }

    ScopedNamespaceDir scene;
    Faults faults;
    SimKernelObjects objects{scene.path(), faults};
};

TEST_F(KernelObjectsTest, CreatingATakenNameOpensTheExistingEvent) {
    set_last_error(1234);
    Handle const first = create(u"Local\\Taken", /*manual_reset=*/true, /*initial=*/false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(last_error(), ec::success);

    // The second creation's reset mode and initial state do not apply to the existing event.
    Handle const second = create(u"Local\\Taken", /*manual_reset=*/false, /*initial=*/true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    EXPECT_NE(second, first);
    EXPECT_EQ(objects.WaitForSingleObject(first, 0), platform::wait_timeout);

    ASSERT_EQ(objects.SetEvent(second), 1);
    EXPECT_EQ(objects.WaitForSingleObject(first, 0), platform::wait_object_0);
    EXPECT_EQ(objects.WaitForSingleObject(first, 0), platform::wait_object_0);  // still manual-reset
    EXPECT_EQ(objects.CloseHandle(first), 1);
    EXPECT_EQ(objects.CloseHandle(second), 1);
}

TEST_F(KernelObjectsTest, OpeningFailsWithoutAnEventOfThatName) {
    ASSERT_NE(create(u"Local\\Present"), nullptr);
    struct Case {
        char16_t const* name;
        std::uint32_t error;
    };
    for (Case const& c :
         {Case{u"Local\\Absent", ec::file_not_found}, Case{u"Global\\Present", ec::file_not_found},
          Case{u"local\\present", ec::file_not_found}, Case{u"", ec::invalid_parameter},
          Case{nullptr, ec::invalid_parameter}}) {
        SCOPED_TRACE(c.name == nullptr ? std::string("(null)") : platform::utf16_to_utf8(c.name));
        set_last_error(0);
        EXPECT_EQ(objects.OpenEventW(platform::event_all_access, 0, c.name), nullptr);
        EXPECT_EQ(last_error(), c.error);
    }
}

TEST_F(KernelObjectsTest, InitialStateAndResetMode) {
    struct Case {
        bool manual_reset;
        bool initial;
    };
    int serial = 0;
    for (Case const& c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        for (bool const named : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "manual " << c.manual_reset << ", initial " << c.initial << ", named " << named);
            std::u16string const name =
                named ? u"Local\\Mode" + platform::utf8_to_utf16(std::to_string(++serial)) : u"";
            Handle const event = create(name, c.manual_reset, c.initial);
            ASSERT_NE(event, nullptr);
            std::uint32_t const before = c.initial ? platform::wait_object_0 : platform::wait_timeout;
            EXPECT_EQ(objects.WaitForSingleObject(event, 0), before);
            // An auto-reset event is taken by the first wait that succeeds.
            EXPECT_EQ(objects.WaitForSingleObject(event, 0),
                      c.initial && c.manual_reset ? platform::wait_object_0 : platform::wait_timeout);

            ASSERT_EQ(objects.SetEvent(event), 1);
            EXPECT_EQ(objects.WaitForSingleObject(event, 0), platform::wait_object_0);
            EXPECT_EQ(objects.WaitForSingleObject(event, 0),
                      c.manual_reset ? platform::wait_object_0 : platform::wait_timeout);
            EXPECT_EQ(objects.CloseHandle(event), 1);
        }
    }
}

// Waits on `event` in `count` threads; each result is stored once its wait returns.
class Waiters {
  public:
    Waiters(SimKernelObjects& objects, Handle event, int count) : results_(count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([&objects, event, this, i] {
                results_[i] = objects.WaitForSingleObject(event, generous_wait_ms);
                released_.fetch_add(1);
            });
        }
    }
    ~Waiters() { join(); }

    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    // Waits (bounded) until at least `count` waits have returned; gives the count then.
    int wait_released(int count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generous_wait_ms);
        while (released_.load() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return released_.load();
    }
    int released() const { return released_.load(); }
    std::vector<std::uint32_t> const& results() const { return results_; }

  private:
    std::vector<std::uint32_t> results_;
    std::atomic<int> released_{0};
    std::vector<std::thread> threads_;
};

TEST_F(KernelObjectsTest, SetEventReleasesOneWaiterOfAnAutoResetEvent) {
    Handle const event = create(u"Local\\Auto");
    ASSERT_NE(event, nullptr);
    constexpr int waiter_count = 3;
    Waiters waiters(objects, event, waiter_count);
    for (int set = 1; set <= waiter_count; ++set) {
        ASSERT_EQ(objects.SetEvent(event), 1);
        ASSERT_EQ(waiters.wait_released(set), set);
        // Give a wrongly released second waiter the chance to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(waiters.released(), set);
        EXPECT_EQ(objects.WaitForSingleObject(event, 0), platform::wait_timeout);  // reset by the release
    }
    waiters.join();
    for (std::uint32_t const result : waiters.results()) {
        EXPECT_EQ(result, platform::wait_object_0);
    }
}

TEST_F(KernelObjectsTest, SetEventReleasesEveryWaiterOfAManualResetEvent) {
    Handle const event = create(u"Local\\Manual", /*manual_reset=*/true);
    ASSERT_NE(event, nullptr);
    Waiters waiters(objects, event, 3);
    ASSERT_EQ(objects.SetEvent(event), 1);
    waiters.join();
    for (std::uint32_t const result : waiters.results()) {
        EXPECT_EQ(result, platform::wait_object_0);
    }
}

TEST_F(KernelObjectsTest, TimedWaitTimesOut) {
    for (bool const manual_reset : {false, true}) {
        for (std::uint32_t const timeout : {0u, 1u, 30u}) {
            SCOPED_TRACE(testing::Message() << "manual " << manual_reset << ", timeout " << timeout);
            Handle const event = create(u"Local\\Timed", manual_reset);
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(objects.WaitForSingleObject(event, timeout), platform::wait_timeout);
            // A waiter that gave up is no longer counted: two sets leave exactly one release.
            ASSERT_EQ(objects.SetEvent(event), 1);
            ASSERT_EQ(objects.SetEvent(event), 1);
            EXPECT_EQ(objects.WaitForSingleObject(event, timeout), platform::wait_object_0);
            EXPECT_EQ(objects.WaitForSingleObject(event, 0),
                      manual_reset ? platform::wait_object_0 : platform::wait_timeout);
            EXPECT_EQ(objects.CloseHandle(event), 1);
        }
    }
}

TEST_F(KernelObjectsTest, BadHandlesAreRejected) {
    Handle const closed = create(u"Local\\Closed");
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(objects.CloseHandle(closed), 1);
    for (Handle const bad : {Handle{nullptr}, platform::invalid_handle_value, closed,
                             reinterpret_cast<Handle>(std::uintptr_t{0x1235})}) {
        SCOPED_TRACE(testing::Message() << "handle " << bad);
        set_last_error(0);
        EXPECT_EQ(objects.SetEvent(bad), 0);
        EXPECT_EQ(last_error(), ec::invalid_handle);
        set_last_error(0);
        EXPECT_EQ(objects.WaitForSingleObject(bad, 0), platform::wait_failed);
        EXPECT_EQ(last_error(), ec::invalid_handle);
        set_last_error(0);
        EXPECT_EQ(objects.CloseHandle(bad), 0);
        EXPECT_EQ(last_error(), ec::invalid_handle);
    }
}

TEST_F(KernelObjectsTest, EveryWaitIsRecordedWithItsTimeOutAndResult) {
    Handle const event = create(u"Local\\Recorded");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(objects.WaitForSingleObject(event, 4), platform::wait_timeout);
    ASSERT_EQ(objects.SetEvent(event), 1);
    EXPECT_EQ(objects.WaitForSingleObject(event, platform::infinite), platform::wait_object_0);
    faults.fail(Call::WaitForSingleObject, ec::gen_failure, 1);
    EXPECT_EQ(objects.WaitForSingleObject(event, 0), platform::wait_failed);
    EXPECT_EQ(objects.WaitForSingleObject(nullptr, 7), platform::wait_failed);
    EXPECT_TRUE(objects.wait_for_waits(4, std::chrono::milliseconds(0)));
    EXPECT_FALSE(objects.wait_for_waits(5, std::chrono::milliseconds(0)));
    EXPECT_EQ(objects.waits(), (std::vector<WaitRecord>{{event, 4, platform::wait_timeout},
                                                        {event, platform::infinite, platform::wait_object_0},
                                                        {event, 0, platform::wait_failed},
                                                        {nullptr, 7, platform::wait_failed}}));

    // Only the newest are kept (waits on no handle, which return at once).
    for (std::size_t i = 0; i < SimKernelObjects::kept_waits; ++i) {
        objects.WaitForSingleObject(nullptr, 1000 + static_cast<std::uint32_t>(i % 2));
    }
    auto const kept = objects.waits();
    ASSERT_EQ(kept.size(), SimKernelObjects::kept_waits);
    EXPECT_EQ(kept.front().milliseconds, 1000u);
    EXPECT_EQ(kept.back().milliseconds, 1001u);
    EXPECT_TRUE(objects.wait_for_waits(4 + SimKernelObjects::kept_waits, std::chrono::milliseconds(0)));
    EXPECT_EQ(objects.CloseHandle(event), 1);
}

TEST_F(KernelObjectsTest, AnOpenedHandleHasTheAccessAskedFor) {
    Handle const event = create(u"Local\\Access", /*manual_reset=*/true, /*initial=*/true);
    ASSERT_NE(event, nullptr);
    Handle const wait_only = open(u"Local\\Access", platform::synchronize);
    Handle const set_only = open(u"Local\\Access", platform::event_modify_state);
    ASSERT_NE(wait_only, nullptr);
    ASSERT_NE(set_only, nullptr);

    EXPECT_EQ(objects.WaitForSingleObject(wait_only, 0), platform::wait_object_0);
    EXPECT_EQ(objects.SetEvent(set_only), 1);
    set_last_error(0);
    EXPECT_EQ(objects.SetEvent(wait_only), 0);
    EXPECT_EQ(last_error(), ec::access_denied);
    set_last_error(0);
    EXPECT_EQ(objects.WaitForSingleObject(set_only, 0), platform::wait_failed);
    EXPECT_EQ(last_error(), ec::access_denied);
}

TEST_F(KernelObjectsTest, AnEventLivesUntilItsLastHandleCloses) {
    std::u16string const name = u"Local\\Lifetime";
    Handle const first = create(name, /*manual_reset=*/true, /*initial=*/true);
    ASSERT_NE(first, nullptr);
    Handle const second = open(name);
    ASSERT_NE(second, nullptr);

    ASSERT_EQ(objects.CloseHandle(first), 1);
    Handle const third = open(name);  // kept alive by the second handle
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(objects.WaitForSingleObject(third, 0), platform::wait_object_0);
    ASSERT_EQ(objects.CloseHandle(second), 1);
    ASSERT_EQ(objects.CloseHandle(third), 1);

    // Nothing of it is left behind in the namespace.
    std::set<std::string> entries;
    for (auto const& entry : std::filesystem::directory_iterator(scene.path())) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::set<std::string>{namespace_lock_file_name});
    set_last_error(0);
    EXPECT_EQ(open(name), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);

    // The name makes a new event, with the state asked for now.
    Handle const fresh = create(name, /*manual_reset=*/true, /*initial=*/false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    EXPECT_EQ(objects.WaitForSingleObject(fresh, 0), platform::wait_timeout);
}

TEST_F(KernelObjectsTest, DestroyingTheObjectsClosesTheirHandles) {
    {
        SimKernelObjects other(scene.path(), faults);
        ASSERT_NE(other.CreateEventW(nullptr, 0, 0, u"Local\\Other"), nullptr);
        ASSERT_NE(open(u"Local\\Other"), nullptr);
        ASSERT_NE(other.OpenEventW(platform::synchronize, 0, u"Local\\Other"), nullptr);
        ASSERT_NE(other.CreateEventW(nullptr, 0, 0, u"Local\\OtherOnly"), nullptr);
    }
    set_last_error(0);
    EXPECT_EQ(open(u"Local\\OtherOnly"), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
    EXPECT_NE(open(u"Local\\Other"), nullptr);  // our handle still holds it
}

TEST_F(KernelObjectsTest, UnnamedEventsAreEachTheirOwn) {
    Handle const a = objects.CreateEventW(nullptr, 1, 0, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    Handle const b = objects.CreateEventW(nullptr, 1, 0, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    Handle const c = objects.CreateEventW(nullptr, 1, 0, u"");
    EXPECT_EQ(last_error(), ec::success);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(objects.SetEvent(a), 1);
    EXPECT_EQ(objects.WaitForSingleObject(a, 0), platform::wait_object_0);
    EXPECT_EQ(objects.WaitForSingleObject(b, 0), platform::wait_timeout);
    EXPECT_EQ(objects.WaitForSingleObject(c, 0), platform::wait_timeout);
}

TEST_F(KernelObjectsTest, AnInjectedFaultFailsTheCallWithItsCode) {
    std::u16string const name = u"Local\\Faulty";
    Handle const event = create(name, /*manual_reset=*/true, /*initial=*/true);
    ASSERT_NE(event, nullptr);
    struct Case {
        Call call;
        std::function<bool(Handle)> succeeds;  // gets a handle of its own to the event
    };
    std::vector<Case> const cases = {
        {Call::CreateEventW,
         [&](Handle) { return objects.CreateEventW(nullptr, 1, 0, name.c_str()) != nullptr; }},
        {Call::OpenEventW, [&](Handle) { return open(name) != nullptr; }},
        {Call::SetEvent, [&](Handle own) { return objects.SetEvent(own) != 0; }},
        {Call::WaitForSingleObject,
         [&](Handle own) { return objects.WaitForSingleObject(own, 0) == platform::wait_object_0; }},
        {Call::CloseHandle, [&](Handle own) { return objects.CloseHandle(own) != 0; }},
    };
    constexpr std::uint32_t code = 1455;  // ERROR_COMMITMENT_LIMIT
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call));
        Handle const own = open(name);
        ASSERT_NE(own, nullptr);
        faults.fail(c.call, code, 1);
        set_last_error(0);
        EXPECT_FALSE(c.succeeds(own));
        EXPECT_EQ(last_error(), code);
        EXPECT_TRUE(c.succeeds(own));  // the fault was for one call only; the handle is still good
    }
}

TEST_F(KernelObjectsTest, AMutexLivesWhileAHandleToItIsOpen) {
    std::u16string const name = u"Local\\NORVTray-v1";
    struct Step {
        char const* what;
        bool create;  // else close the oldest handle still open
        std::uint32_t error;
    };
    // Creating a taken name opens the mutex there (ownership stays with its creator); the name is free once
    // the last handle is closed, whichever was closed first.
    Step const steps[] = {
        {"create", true, ec::success},        {"create taken", true, ec::already_exists},
        {"close first", false, ec::success},  {"create still taken", true, ec::already_exists},
        {"close second", false, ec::success}, {"close third", false, ec::success},
        {"create anew", true, ec::success},
    };
    std::deque<Handle> open_handles;
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.create) {
            set_last_error(1234);
            Handle const mutex = objects.CreateMutexW(nullptr, 1, name.c_str());
            ASSERT_NE(mutex, nullptr);
            EXPECT_EQ(last_error(), step.error);
            open_handles.push_back(mutex);
        } else {
            ASSERT_EQ(objects.CloseHandle(open_handles.front()), 1);
            open_handles.pop_front();
        }
    }
    EXPECT_EQ(objects.handle_count(), 1u);
}

TEST_F(KernelObjectsTest, CreatingAMutexFailsAsTheSystemDoes) {
    ASSERT_NE(create(u"Local\\AnEvent"), nullptr);
    faults.fail(Call::CreateMutexW, 1455, 1);
    int not_a_descriptor = 0;
    platform::SecurityAttributes const bogus{sizeof(platform::SecurityAttributes), &not_a_descriptor, 0};
    struct Case {
        char const* what;
        platform::SecurityAttributes const* attributes;
        char16_t const* name;
        std::uint32_t error;
    };
    for (Case const& c : {Case{"injected fault", nullptr, u"Local\\M", 1455},
                          Case{"name of an event", nullptr, u"Local\\AnEvent", ec::invalid_handle},
                          Case{"foreign descriptor", &bogus, u"Local\\M", 1338}}) {
        SCOPED_TRACE(c.what);
        set_last_error(0);
        EXPECT_EQ(objects.CreateMutexW(c.attributes, 1, c.name), nullptr);
        EXPECT_EQ(last_error(), c.error);
    }
    // Unnamed mutexes are each their own; waits on them are not modelled.
    Handle const first = objects.CreateMutexW(nullptr, 0, nullptr);
    Handle const second = objects.CreateMutexW(nullptr, 0, u"");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    EXPECT_NE(first, second);
    EXPECT_EQ(objects.WaitForSingleObject(first, 0), platform::wait_failed);
}

TEST_F(KernelObjectsTest, ANameTakenByAnotherKindIsRefused) {
    auto mutex = ObjectNamespace(scene.path()).create(ObjectKind::mutex, u"Local\\Kind", 8, {});
    ASSERT_TRUE(mutex.has_value());
    set_last_error(0);
    EXPECT_EQ(create(u"Local\\Kind"), nullptr);
    EXPECT_EQ(last_error(), ec::invalid_handle);
    set_last_error(0);
    EXPECT_EQ(open(u"Local\\Kind"), nullptr);
    EXPECT_EQ(last_error(), ec::invalid_handle);
}

TEST_F(KernelObjectsTest, NamesStayInsideTheNamespace) {
    std::filesystem::path const inner = scene.path() / "inner";
    ASSERT_TRUE(std::filesystem::create_directory(inner));
    SimKernelObjects scoped(inner, faults);
    std::u16string const long_name(max_object_name_length - 1, u'\u00e9');
    std::vector<std::u16string> const names = {
        u"../escape",
        u"..",
        u".",
        u"/",
        u"a/b",
        u"a%002Fb",
        u"a\\b",
        u"Local\\..\\..\\x",
        u"/etc/passwd",
        u"a",
        u"A",
        u"\u00e9t\u00e9",
        u"\U0001F600",
        std::u16string(1, char16_t{0xD800}),
        u"-",
        u"o-a",
        long_name + u"x",
        long_name + u"y",
    };
    std::vector<Handle> handles;
    for (auto const& name : names) {
        SCOPED_TRACE(platform::utf16_to_utf8(name));
        set_last_error(1234);
        Handle const event = scoped.CreateEventW(nullptr, 1, 0, name.c_str());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(last_error(), ec::success);  // a name of its own: no two of them meet
        handles.push_back(event);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(platform::utf16_to_utf8(names[i]));
        Handle const again = scoped.CreateEventW(nullptr, 1, 0, names[i].c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(last_error(), ec::already_exists);
        ASSERT_EQ(scoped.SetEvent(again), 1);
        EXPECT_EQ(scoped.WaitForSingleObject(handles[i], 0), platform::wait_object_0);
        if (i + 1 < names.size()) {
            EXPECT_EQ(scoped.WaitForSingleObject(handles[i + 1], 0), platform::wait_timeout);
        }
    }

    std::vector<std::filesystem::path> outside;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(scene.path())) {
        if (entry.path().parent_path() != inner && entry.path() != inner) {
            outside.push_back(entry.path());
        }
        if (entry.path().parent_path() == inner) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        }
    }
    EXPECT_EQ(outside, std::vector<std::filesystem::path>{});

    set_last_error(0);
    EXPECT_EQ(scoped.CreateEventW(nullptr, 1, 0, (long_name + u"xy").c_str()), nullptr);
    EXPECT_EQ(last_error(), 206u);  // ERROR_FILENAME_EXCED_RANGE
}

TEST_F(KernelObjectsTest, ConcurrentCreatesAndClosesAgreeOnOneEvent) {
    std::u16string const name = u"Local\\Busy";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Handle const event = create(name, /*manual_reset=*/true);
                std::uint32_t const error = last_error();
                // While this handle is open, every creator meets the same event, which nobody resets.
                bool const ok = event != nullptr && (error == ec::success || error == ec::already_exists) &&
                                objects.SetEvent(event) == 1 &&
                                objects.WaitForSingleObject(event, 0) == platform::wait_object_0 &&
                                objects.CloseHandle(event) == 1;
                if (!ok) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(open(name), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
}

// Another process of the scene, played by norv_sim_helper.
class CrossProcessTest : public KernelObjectsTest {
  protected:
    std::vector<std::string> helper(std::vector<std::string> const& args) const {
        std::vector<std::string> argv = {NORV_SIM_HELPER, "--namespace", scene.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

TEST_F(CrossProcessTest, AnEventCreatedThereIsSetHere) {
    auto child = test::ChildProcess::spawn(helper({"wait-event", "Local\\NORVShutdown-v1"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();

    Handle const event = open(u"Local\\NORVShutdown-v1", platform::event_modify_state);
    ASSERT_NE(event, nullptr) << last_error();
    ASSERT_EQ(objects.SetEvent(event), 1);
    EXPECT_TRUE(child->wait_for_line("signaled")) << child->stdout_text() << child->stderr_text();
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(CrossProcessTest, AnEventCreatedHereIsSetThere) {
    Handle const event = create(u"Local\\FromHere");
    ASSERT_NE(event, nullptr);
    auto child = test::ChildProcess::spawn(helper({"set-event", "Local\\FromHere"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(objects.WaitForSingleObject(event, generous_wait_ms), platform::wait_object_0);
    EXPECT_EQ(child->wait(), 0) << child->stdout_text() << child->stderr_text();
    EXPECT_EQ(objects.WaitForSingleObject(event, 0), platform::wait_timeout);  // auto-reset, taken once
}

TEST_F(CrossProcessTest, SettingAMissingEventThereFailsWithFileNotFound) {
    test::RunResult const result = test::run(helper({"set-event", "Local\\Nowhere"}));
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "2\n");
}

TEST_F(CrossProcessTest, AMutexThereIsSeenHereAndGoesWithItsKilledHolder) {
    std::u16string const name = u"Local\\NORVTray-v1";
    Handle const here = objects.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(here, nullptr);
    {
        auto child = test::ChildProcess::spawn(helper({"hold-mutex", "Local\\NORVTray-v1"}));
        ASSERT_TRUE(child.has_value()) << child.error();
        EXPECT_EQ(child->read_line(), "ready existing") << child->stderr_text();
    }
    ASSERT_EQ(objects.CloseHandle(here), 1);

    auto child = test::ChildProcess::spawn(helper({"hold-mutex", "Local\\NORVTray-v1"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->read_line(), "ready") << child->stderr_text();
    Handle const taken = objects.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    ASSERT_EQ(objects.CloseHandle(taken), 1);
    child->kill();
    EXPECT_EQ(child->wait(), -SIGKILL);
    Handle const fresh = objects.CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(last_error(), ec::success);
    ASSERT_EQ(objects.CloseHandle(fresh), 1);
}

TEST_F(CrossProcessTest, AnEventHeldByAKilledProcessIsGone) {
    for (bool const open_first : {true, false}) {
        SCOPED_TRACE(open_first ? "open, then create" : "create");
        std::u16string const name = open_first ? u"Local\\HeldA" : u"Local\\HeldB";
        auto child = test::ChildProcess::spawn(helper({"hold-event", platform::utf16_to_utf8(name)}));
        ASSERT_TRUE(child.has_value()) << child.error();
        ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();

        Handle const shared = create(name);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(last_error(), ec::already_exists);
        ASSERT_EQ(objects.SetEvent(shared), 1);  // the helper's event is manual-reset: it stays signalled
        ASSERT_EQ(objects.CloseHandle(shared), 1);

        child->kill();
        EXPECT_EQ(child->wait(), -SIGKILL);

        if (open_first) {
            set_last_error(0);
            EXPECT_EQ(open(name), nullptr);
            EXPECT_EQ(last_error(), ec::file_not_found);
        }
        Handle const fresh = create(name);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(last_error(), ec::success);
        EXPECT_EQ(objects.WaitForSingleObject(fresh, 0),
                  platform::wait_timeout);  // a new event, not the old one
    }
}

TEST_F(CrossProcessTest, AProcessJoiningTheDesktopSweepsWhatKilledHoldersLeftAndKeepsWhatIsHeld) {
    auto file_of = [&](std::u16string_view name) { return scene.path() / object_file_name(name); };
    auto hold = [&](std::vector<std::string> const& args) {
        auto child = test::ChildProcess::spawn(helper(args));
        EXPECT_TRUE(child.has_value()) << child.error();
        EXPECT_TRUE(child && child->wait_for_line("ready")) << (child ? child->stderr_text() : "");
        return child;
    };
    // A name too long for a file name of its own is kept under a hashed one.
    std::u16string const long_name = u"Local\\" + std::u16string(240, u'x');
    ASSERT_TRUE(object_file_name(long_name).starts_with("h-"));
    auto killed_event = hold({"hold-event", "Local\\KilledEvent"});
    auto killed_mapping = hold({"hold-mapping", "Local\\KilledMapping", "65536"});
    auto killed_long = hold({"hold-event", platform::utf16_to_utf8(long_name)});
    auto living = hold({"hold-event", "Local\\LivingEvent"});
    ASSERT_TRUE(killed_event && killed_mapping && killed_long && living);
    Handle const mine = create(u"Local\\MineHere");
    ASSERT_NE(mine, nullptr);
    std::vector<std::filesystem::path> const left = {file_of(u"Local\\KilledEvent"),
                                                     file_of(u"Local\\KilledMapping"), file_of(long_name)};
    for (auto* child : {&*killed_event, &*killed_mapping, &*killed_long}) {
        child->kill();
        EXPECT_EQ(child->wait(), -SIGKILL);
    }
    // Their holders are gone, but nobody has named them since.
    for (auto const& file : left) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
    }

    Scene const next(SceneOptions{scene.path()});

    for (auto const& file : left) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(std::filesystem::exists(file_of(u"Local\\LivingEvent")));
    EXPECT_TRUE(std::filesystem::exists(file_of(u"Local\\MineHere")));
    EXPECT_TRUE(std::filesystem::exists(scene.path() / namespace_lock_file_name));
    // What is held is still the same object: the helper's event is manual-reset and signalled.
    Handle const living_here = open(u"Local\\LivingEvent");
    ASSERT_NE(living_here, nullptr) << last_error();
    ASSERT_EQ(objects.SetEvent(living_here), 1);
    Handle const again = create(u"Local\\MineHere");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(last_error(), ec::already_exists);
    for (Handle const handle : {living_here, again, mine}) {
        EXPECT_EQ(objects.CloseHandle(handle), 1);
    }
}

// While it exists, the file that the helper's --linger-while names keeps a process of the holder's that
// holds the holder's descriptors, and so the flocks on its objects' files: what the kernel shows for a moment
// after it has reaped a killed holder whose objects were mapped.
class LingeringFlocks {
  public:
    explicit LingeringFlocks(std::filesystem::path file) : file_(std::move(file)) {
        std::ofstream{file_} << "linger\n";
    }
    ~LingeringFlocks() {
        std::error_code error;
        std::filesystem::remove(file_, error);
    }
    LingeringFlocks(LingeringFlocks const&) = delete;
    LingeringFlocks& operator=(LingeringFlocks const&) = delete;
    std::string path() const { return file_.string(); }

  private:
    std::filesystem::path file_;
};

TEST_F(CrossProcessTest, AHolderThatHasEndedHoldsNothingWhileTheKernelStillShowsItsFlocks) {
    LingeringFlocks const linger(scene.path() / "linger");
    enum class Probe { open, create, join };
    struct Case {
        char const* what;
        bool killed;  // else the holder ends by itself and stays unreaped
        Probe probe;
    };
    Case const cases[] = {
        {"killed and reaped, then opened", true, Probe::open},
        {"killed and reaped, then created", true, Probe::create},
        {"killed and reaped, then the desktop joined", true, Probe::join},
        {"ended and not reaped, then opened", false, Probe::open},
        {"ended and not reaped, then the desktop joined", false, Probe::join},
    };
    int index = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string const name = u"Local\\Lingering" + platform::utf8_to_utf16(std::to_string(index++));
        std::vector<std::string> args = {"hold-event", platform::utf16_to_utf8(name), "--linger-while",
                                         linger.path()};
        if (!c.killed) {
            args.insert(args.end(), {"--holder", "ended"});
        }
        auto child = test::ChildProcess::spawn(helper(args));
        ASSERT_TRUE(child.has_value()) << child.error();
        ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();
        std::filesystem::path const file = scene.path() / object_file_name(name);
        ASSERT_TRUE(std::filesystem::exists(file));
        if (c.killed) {
            // The living holder's event is there, and is left signalled (it is manual-reset).
            Handle const shared = open(name);
            ASSERT_NE(shared, nullptr) << last_error();
            ASSERT_EQ(objects.SetEvent(shared), 1);
            ASSERT_EQ(objects.CloseHandle(shared), 1);
            child->kill();
            ASSERT_EQ(child->wait(), -SIGKILL);
        }
        switch (c.probe) {
            case Probe::open:
                set_last_error(0);
                EXPECT_EQ(open(name), nullptr);
                EXPECT_EQ(last_error(), ec::file_not_found);
                EXPECT_FALSE(std::filesystem::exists(file));
                break;
            case Probe::create: {
                Handle const fresh = create(name, true);
                ASSERT_NE(fresh, nullptr);
                EXPECT_EQ(last_error(), ec::success);
                EXPECT_EQ(objects.WaitForSingleObject(fresh, 0), platform::wait_timeout);  // a new event
                ASSERT_EQ(objects.CloseHandle(fresh), 1);
                break;
            }
            case Probe::join: {
                Scene const next(SceneOptions{scene.path()});
                EXPECT_FALSE(std::filesystem::exists(file));
                break;
            }
        }
    }
}

TEST_F(CrossProcessTest, AHolderKilledWhileTheNamespaceIsProbedIsGoneForEveryProbeAfterItsEnd) {
    LingeringFlocks const linger(scene.path() / "linger");
    std::u16string const name = u"Local\\Probed";
    auto child = test::ChildProcess::spawn(
        helper({"hold-event", platform::utf16_to_utf8(name), "--linger-while", linger.path()}));
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait_for_line("ready")) << child->stderr_text();

    // Another thread opens and closes the event, and sweeps the namespace, over and over. A probe that begins
    // after the holder's end was seen must not find the event.
    std::atomic<bool> ended{false};
    std::atomic<bool> done{false};
    std::atomic<int> found_while_held{0};
    std::atomic<int> probes_after_end{0};
    std::atomic<int> found_after_end{0};
    std::thread prober([&] {
        Faults prober_faults;
        SimKernelObjects others{scene.path(), prober_faults};
        for (int i = 0; !done.load(); ++i) {
            bool const after_end = ended.load();
            if (i % 2 == 1) {
                ObjectNamespace(scene.path()).sweep_unheld();
                continue;
            }
            Handle const opened = others.OpenEventW(platform::event_all_access, 0, name.c_str());
            if (opened != nullptr) {
                others.CloseHandle(opened);
            }
            if (after_end) {
                probes_after_end.fetch_add(1);
                found_after_end.fetch_add(opened != nullptr ? 1 : 0);
            } else if (opened != nullptr) {
                found_while_held.fetch_add(1);
            }
        }
    });
    // Kill the holder only once the prober has met it.
    for (int i = 0; i < 30000 && found_while_held.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(found_while_held.load(), 0);
    child->kill();
    EXPECT_EQ(child->wait(), -SIGKILL);
    ended.store(true);
    for (int i = 0; i < 30000 && probes_after_end.load() < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    prober.join();
    EXPECT_GE(probes_after_end.load(), 50);
    EXPECT_EQ(found_after_end.load(), 0);
    set_last_error(0);
    EXPECT_EQ(open(name), nullptr);
    EXPECT_EQ(last_error(), ec::file_not_found);
}

TEST_F(KernelObjectsTest, ASweepAmongCreatesAndClosesNeverTakesALiveObject) {
    // One holder keeps an event for the whole run; other handles of it come and go, and other events are
    // made and dropped, while sweeps run.
    Handle const held = create(u"Local\\Kept", true);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread sweeper([&] {
        while (!done.load()) {
            ObjectNamespace(scene.path()).sweep_unheld();
        }
    });
    std::thread churn([&] {
        Faults churn_faults;
        SimKernelObjects others{scene.path(), churn_faults};
        for (int i = 0; i < 300; ++i) {
            std::u16string const name = u"Local\\Churn" + platform::utf8_to_utf16(std::to_string(i % 7));
            Handle const made = others.CreateEventW(nullptr, 0, 0, name.c_str());
            Handle const kept = others.CreateEventW(nullptr, 1, 0, u"Local\\Kept");
            if (made == nullptr || kept == nullptr || last_error() != ec::already_exists) {
                failures.fetch_add(1);
            }
            others.CloseHandle(made);
            others.CloseHandle(kept);
        }
    });
    churn.join();
    done.store(true);
    sweeper.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(objects.CloseHandle(held), 1);
}

}  // namespace
}  // namespace norv::sim
