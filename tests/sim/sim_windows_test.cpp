// The simulated window table: records of top-level windows, z-order bands, hit testing and client areas.
#include <gtest/gtest.h>

#include "platform/sim/scene.hpp"

namespace norv::sim {
namespace {

using platform::Hwnd;
using platform::Rect;

// Fills in a visible overlapped window with a fixed class name and title; tests change fields on
// the result afterwards. Process id, thread id and owner keep their defaults, and the owner window
// in the first test depends on that.
NewWindow app_window(Rect rect, std::uint32_t ex_style = 0) {
    NewWindow window;
    window.class_name = u"AppClass";
    window.title = u"App";
    window.style = platform::ws_overlappedwindow | platform::ws_visible;
    window.ex_style = ex_style;
    window.rect = rect;
    return window;
}

// The client size comes from the rectangle {10, 20, 110, 70}: width 110 - 10 = 100 and height 70 -
// 20 = 50. The pixel buffer holds one entry per client pixel, so 100 * 50 = 5000.
TEST(SimWindowsTest, RecordKeepsWhatTheWindowWasMadeOf) {
    SimWindows windows;
    NewWindow spec = app_window({10, 20, 110, 70}, platform::ws_ex_toolwindow);
    spec.process_id = 4242;
    spec.thread_id = 77;
    // The owner is created first so that its handle can be stored in the spec before that spec is
    // created.
    Hwnd const owner = windows.create_top_level(app_window({0, 0, 5, 5}));
    spec.owner = owner;
    Hwnd const window = windows.create_top_level(spec);

    auto const record = windows.window(window);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->hwnd, window);
    EXPECT_EQ(record->process_id, 4242u);
    EXPECT_EQ(record->thread_id, 77u);
    EXPECT_EQ(record->class_name, u"AppClass");
    EXPECT_EQ(record->title, u"App");
    EXPECT_EQ(record->style, platform::ws_overlappedwindow | platform::ws_visible);
    EXPECT_EQ(record->ex_style, platform::ws_ex_toolwindow);
    EXPECT_EQ(record->rect, (Rect{10, 20, 110, 70}));
    EXPECT_EQ(record->owner, owner);
    EXPECT_TRUE(record->visible());
    auto const size = windows.client_size(window);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 100);
    EXPECT_EQ(size->height, 50);
    EXPECT_EQ(windows.pixels(window)->size(), 5000u);

    // Without ids, the window belongs to the calling process and thread.
    auto const own = windows.window(owner);
    // The owner's spec had no ids set, so it takes the ids of the process and thread running the
    // test.
    EXPECT_EQ(own->process_id, SimWindows::current_process_id());
    EXPECT_EQ(own->thread_id, SimWindows::current_thread_id());
}

// Whether a window counts as visible depends only on the ws_visible bit, and hit testing passes
// over hidden windows.
TEST(SimWindowsTest, VisibilityIsTheVisibleStyle) {
    SimWindows windows;
    NewWindow spec = app_window({0, 0, 10, 10});
    // ws_popup without ws_visible, so the window starts hidden.
    spec.style = platform::ws_popup;
    Hwnd const window = windows.create_top_level(spec);
    EXPECT_FALSE(windows.window(window)->visible());
    EXPECT_EQ(windows.window_from_point({5, 5}), nullptr);

    // set_visible sets or clears only the visible bit and leaves ws_popup in place, as the style
    // checks show.
    ASSERT_TRUE(windows.set_visible(window, true));
    EXPECT_EQ(windows.window(window)->style, platform::ws_popup | platform::ws_visible);
    EXPECT_EQ(windows.window_from_point({5, 5}), window);

    ASSERT_TRUE(windows.set_visible(window, false));
    EXPECT_EQ(windows.window(window)->style, platform::ws_popup);
    EXPECT_EQ(windows.window_from_point({5, 5}), nullptr);
}

// z_order lists windows from the top down. The top-most band stays above the normal band, so
// `second` lands under `topmost` even though it was created later.
TEST(SimWindowsTest, NewWindowsGoOnTopOfTheirBand) {
    SimWindows windows;
    Hwnd const first = windows.create_top_level(app_window({0, 0, 100, 100}));
    Hwnd const topmost = windows.create_top_level(app_window({0, 0, 50, 50}, platform::ws_ex_topmost));
    Hwnd const second = windows.create_top_level(app_window({0, 0, 100, 100}));
    EXPECT_EQ(windows.z_order(), (std::vector<Hwnd>{topmost, second, first}));

    // The top-most window wins where it stands, the newest normal window elsewhere; edges: left and top
    // inside, right and bottom outside.
    EXPECT_EQ(windows.window_from_point({0, 0}), topmost);
    EXPECT_EQ(windows.window_from_point({49, 49}), topmost);
    // x = 50 is the right edge of `topmost` and falls outside it, so the hit goes to the newest
    // normal window.
    EXPECT_EQ(windows.window_from_point({50, 10}), second);
    EXPECT_EQ(windows.window_from_point({99, 99}), second);
    // x = 100 is the right edge of both normal windows, so nothing is hit.
    EXPECT_EQ(windows.window_from_point({100, 10}), nullptr);
    EXPECT_EQ(windows.window_from_point({-1, 10}), nullptr);

    // After `second` is removed, points it covered reach `first`, which was under it.
    ASSERT_TRUE(windows.destroy_window(second));
    EXPECT_EQ(windows.window_from_point({60, 60}), first);
    EXPECT_EQ(windows.z_order(), (std::vector<Hwnd>{topmost, first}));
}

TEST(SimWindowsTest, DestroyedWindowIsGoneEverywhere) {
    SimWindows windows;
    Hwnd const window = windows.create_top_level(app_window({0, 0, 4, 4}));
    // The surface handle is held past destruction so the test can see its alive flag cleared.
    auto const surface = windows.surface(window);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(windows.destroy_window(window));
    EXPECT_FALSE(surface->alive.load());
    EXPECT_FALSE(windows.is_window(window));
    EXPECT_FALSE(windows.window(window));
    EXPECT_FALSE(windows.set_visible(window, true));
    // A second destroy of the same handle returns false instead of succeeding again.
    EXPECT_FALSE(windows.destroy_window(window));
    EXPECT_EQ(windows.window_count(), 0u);
}

TEST(SimWindowsTest, EmptyRectangleHasNoClientArea) {
    SimWindows windows;
    // The width is 10 - 10 = 0 and the height is 20. The window still exists, but it gets no
    // surface and no pixel buffer.
    Hwnd const window = windows.create_top_level(app_window({10, 10, 10, 30}));
    ASSERT_TRUE(windows.is_window(window));
    EXPECT_EQ(windows.client_size(window)->width, 0);
    EXPECT_EQ(windows.surface(window), nullptr);
    EXPECT_FALSE(windows.pixels(window));
}

}  // namespace
}  // namespace norv::sim
