// Spawned threads and the channel's untimed receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>

#include "mapping/channel.hpp"
#include "mapping/spawn.hpp"
#include "support/thread_creation.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;

// join yields the body's return value, or an error when the body threw, and leaves the handle not
// joinable either way.
TEST(SpawnThread, JoinGivesTheBodysValueOrItsFault) {
    for (bool const faults : {false, true}) {
        SCOPED_TRACE(faults);
        auto thread = spawn_thread([faults] {
            if (faults) {
                throw std::runtime_error("fault");
            }
            return 7;
        });
        auto const outcome = thread.join();
        EXPECT_EQ(outcome.has_value(), !faults);
        if (outcome) {
            EXPECT_EQ(*outcome, 7);
        }
        EXPECT_FALSE(thread.joinable());
    }
}

// Dropping the handle lets the thread run on, and live_spawned_threads counts it until it ends.
// The count is polled for up to ten seconds because it can still fall after done is set inside the
// body.
TEST(SpawnThread, AHandleDroppedUnjoinedLetsItsThreadRunOn) {
    std::promise<void> go;
    std::promise<int> done;
    auto finished = done.get_future();
    std::size_t const before = live_spawned_threads();
    {
        auto thread = spawn_thread([started = go.get_future(), &done]() mutable {
            started.wait();
            done.set_value(5);
        });
        EXPECT_EQ(live_spawned_threads(), before + 1);
    }
    go.set_value();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finished.get(), 5);
    auto const until = std::chrono::steady_clock::now() + 10s;
    while (live_spawned_threads() != before && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_EQ(live_spawned_threads(), before);
}

TEST(SpawnThreadDeathTest, AThreadThatCannotBeCreatedEndsTheProcess) {
    // The threadsafe style runs the death statement in a freshly started child, so the forced
    // creation failure stays out of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // spawn_thread has no error result: when creation fails it writes the message and the whole
    // process dies.
    EXPECT_DEATH(
        {
            test::make_thread_creation_fail();
            auto thread = spawn_thread([] {});
            (void)thread.join();
        },
        "^failed to spawn thread\n");
}

TEST(SpawnThreadDeathTest, TrySpawnGivesTheSystemsErrorAndReleasesTheBody) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body's captures are released unrun, and the thread is not counted as live.
    EXPECT_EXIT(
        {
            test::make_thread_creation_fail();
            auto held = std::make_shared<int>(0);
            std::weak_ptr<int> const watch = held;
            std::size_t const before = live_spawned_threads();
            bool ran = false;
            auto thread = try_spawn_thread([held = std::move(held), &ran] { ran = true; });
            bool const as_expected = !thread && !thread.error().empty() && watch.expired() && !ran &&
                                     live_spawned_threads() == before;
            std::fprintf(stderr, "error: %s\n", thread ? "none" : thread.error().c_str());
            std::_Exit(as_expected ? 7 : 1);
        },
        testing::ExitedWithCode(7), "^error: Resource temporarily unavailable\n");
}

TEST(SpawnThread, TrySpawnRunsTheBody) {
    auto thread = try_spawn_thread([] { return 9; });
    ASSERT_TRUE(thread.has_value());
    auto const outcome = thread->join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 9);
}

// On an empty channel, try_recv reports timeout instead of blocking. recv waits for the late
// value, and once the sender is released and nothing is queued, both calls report closed.
TEST(Channel, TryRecvAndRecvTellAValueFromAnEmptyOrClosedChannel) {
    auto [sender, receiver] = make_channel<int>(1);
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::timeout);
    ASSERT_TRUE(sender.send(3));
    auto const got = receiver.try_recv();
    ASSERT_EQ(got.status, RecvStatus::value);
    EXPECT_EQ(*got.value, 3);

    // The send comes 20 ms later, so recv must actually block for it.
    auto late = std::async(std::launch::async, [&sender] {
        std::this_thread::sleep_for(20ms);
        sender.send(4);
        sender.release();
    });
    auto const waited = receiver.recv();
    ASSERT_EQ(waited.status, RecvStatus::value);
    EXPECT_EQ(*waited.value, 4);
    late.get();
    EXPECT_EQ(receiver.recv().status, RecvStatus::closed);
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::closed);
}

}  // namespace
}  // namespace norv
