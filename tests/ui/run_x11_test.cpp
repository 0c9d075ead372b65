// A running mapping as a person sees it: the quick-access run on an X server of its own (Xvfb, started by
// scripts/with-x-tray.sh) with a stand-alone system tray, its window opened from the tray icon's menu next to
// the icon, a mapping started from the window, and a screenshot of the whole screen kept in the build tree
// (quick-access-running.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "display/display.hpp"
#include "mapping/spawn.hpp"
#include "platform/sim/scene.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "quick_access/ui/quick_access_run.hpp"
#include "quick_access/ui_command.hpp"
#include "ui/run_script.hpp"

namespace norv::testing_ui {
namespace {

using namespace std::chrono_literals;

// The tray's 24 px panel along the bottom of the 1280 x 800 screen, its notification area at the right.
QRect const panel(1160, 776, 120, 24);

// The icon's widget in the X system tray.
std::optional<QRect> tray_icon_rect() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->inherits("QMenu")) {
            QRect const rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            if (panel.contains(rect)) {
                return rect;
            }
        }
    }
    return std::nullopt;
}

// The element's rectangle on the screen.
QRect on_screen(QQuickWindow& window, char const* name) {
    QString const object_name = QString::fromLatin1(name);
    auto* item = window.findChild<QQuickItem*>(object_name);
    if (item == nullptr) {
        item = window.contentItem()->findChild<QQuickItem*>(object_name);
    }
    if (item == nullptr) {
        ADD_FAILURE() << "no element " << name;
        return {};
    }
    QRectF const scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return scene.toRect().translated(window.position());
}

// The share of the rectangle's pixels within 24 of `colour` in every channel.
double share_of(QImage const& image, QRect const& rect, QColor const& colour) {
    long near = 0;
    long all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            QColor const p = image.pixelColor(x, y);
            ++all;
            if (std::abs(p.red() - colour.red()) <= 24 && std::abs(p.green() - colour.green()) <= 24 &&
                std::abs(p.blue() - colour.blue()) <= 24) {
                ++near;
            }
        }
    }
    return all > 0 ? static_cast<double>(near) / all : 0;
}

TEST(RunScreenshotTest, ARunningMappingNextToTheTrayIcon) {
    sim::InstalledScene scene;
    sim::populate_default_scene(scene);
    // The X screen is the primary display; the mapping goes to a second one left of it.
    scene.display.set_displays(
        {sim::physical_display(0, 0, 0, 1280, 800), sim::physical_display(1, -1920, 0, 1920, 1080)});
    scene.windows.set_taskbar(sim::SimWindows::TaskbarEdge::bottom, 24);
    std::size_t const threads_before = live_spawned_threads();

    QRect icon;
    std::optional<std::chrono::steady_clock::time_point> running_since;
    QImage picture;
    QRect window_rect;
    QRect button;
    QRect card;
    QColor accent;
    QColor mapping_fill;
    play_in_next_run(
        scene.faults,
        {
            {"the tray icon in the panel", [&] { return tray_icon_rect().has_value(); },
             [&] {
                 icon = *tray_icon_rect();
                 QAction* open = tray_menu_entry("Open NORV");
                 ASSERT_NE(open, nullptr);
                 open->trigger();
             }},
            {"the window shown with the displays",
             [&] {
                 QQuickWindow* w = run_window();
                 return w != nullptr && w->isExposed() &&
                        w->property("display_labels").toStringList().size() == 2;
             },
             [&] {
                 int const centre = icon.left() + icon.width() / 2;
                 EXPECT_EQ(run_window()->position(),
                           QPoint(std::min(centre - 192, 1280 - 384), 776 - 360 - 8));
                 run_window()->setProperty("selected_index", 1);
                 QMetaObject::invokeMethod(run_window(), "start");
             }},
            {"running", [&] { return window_text("state_label") == "Running"; },
             [&] { running_since = std::chrono::steady_clock::now(); }},
            // The status card's colour transition has ended.
            {"settled", [&] { return std::chrono::steady_clock::now() - *running_since > 1500ms; },
             [&] {
                 QQuickWindow& w = *run_window();
                 picture = w.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                 window_rect = QRect(w.position(), w.size());
                 button = on_screen(w, "main_button");
                 card = on_screen(w, "status_card");
                 accent = w.property("palette_accent").value<QColor>();
                 mapping_fill = w.property("mapping_fill").value<QColor>();
                 QAction* exit = tray_menu_entry("Exit");
                 ASSERT_NE(exit, nullptr);
                 exit->trigger();
             }},
        });
    auto const result = quick_access::run_quick_access(false);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(QStringLiteral(NORV_UI_ARTEFACT_DIR "/quick-access-running.png")));

    EXPECT_TRUE(QRect(0, 0, 1280, 776).contains(window_rect));
    // The main button ("Stop and restore") is filled with the accent colour, the card with the mapping fill.
    EXPECT_GT(share_of(picture, button.adjusted(4, 4, -4, -4), accent), 0.5);
    EXPECT_GT(share_of(picture, card.adjusted(8, 8, -8, -8), mapping_fill), 0.5);

    // Exit stopped the mapping; the listener still waits: let it go.
    auto const displays = read_active_displays();
    ASSERT_TRUE(displays.has_value());
    EXPECT_EQ(displays->size(), 2u);
    signal_shutdown(scene.kernel);
    EXPECT_TRUE(wait_for_spawned_threads(threads_before)) << live_spawned_threads();
}

}  // namespace
}  // namespace norv::testing_ui

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char const* platform = std::getenv("NORV_UI_QPA");
    setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "xcb", 1);
    return RUN_ALL_TESTS();
}
