// The quick-access controller's posts in a process without the UI toolkit's application object: there is no
// event loop to take them, so they are released unseen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "quick_access/ui/quick_access_controller.hpp"

namespace norv::quick_access {
namespace {

TEST(NoApplicationTest, APostWithoutAnEventLoopIsReleasedUnseen) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::thread([&] {
        post_ui_update(UiUpdate{start_accepted_status(), {}, {}, counter});
        post_ui_update(UiUpdate{DisplayListUpdate{}, {}, {}, counter});
    }).join();
    EXPECT_EQ(counter.use_count(), 1) << "an update is still held somewhere";
    EXPECT_EQ(counter->load(), 0u);
}

}  // namespace
}  // namespace norv::quick_access
