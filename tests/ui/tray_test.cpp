// The quick-access tray component on the offscreen platform: its icon, tooltip, menu and callbacks.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <string>
#include <vector>

#include "quick_access/ui/quick_access_tray.hpp"
#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::QuickAccessTray;

// Returns the tray, or null after recording a non-fatal failure that carries the factory's
// message. The ternary reads error() only when creation failed. Each caller stops at ASSERT_NE, so
// a failed creation ends the test instead of dereferencing null.
std::unique_ptr<QuickAccessTray> make_tray() {
    auto tray = quick_access::create_quick_access_tray();
    EXPECT_TRUE(tray.has_value()) << (tray ? "" : tray.error().message);
    return tray ? std::move(*tray) : nullptr;
}

TEST(QuickAccessTrayTest, StartsVisibleWithTheStoppedTooltipAndItsIcon) {
    auto tray = make_tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->visible());
    EXPECT_EQ(tray->status(), "Stopped");
    EXPECT_EQ(tray->tooltip(), "NORV \u00b7 Stopped");
    // The icon is the bundled SVG, drawn by Qt's SVG support at any size.
    // (At a pixel ratio of 1: the test program's screens include a scaled one.)
    QImage const drawn = tray->icon().icon().pixmap(QSize(32, 32), 1.0).toImage();
    // These two pixels are the ones IconIsTheBundledSvgOfAMonitorWithAStatusDot checks on the raw
    // SVG. Matching them shows the tray's icon is drawn from that file and not from some other
    // image.
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.pixelColor(4, 20), QColor("#6750A4"));
    EXPECT_EQ(drawn.pixelColor(23, 9), QColor("#B6F2C2"));
    // The menu attached to the system tray icon must be the tray's own menu object, compared by
    // address, not a copy.
    EXPECT_EQ(tray->icon().contextMenu(), &tray->menu());
}

TEST(QuickAccessTrayTest, IconIsTheBundledSvgOfAMonitorWithAStatusDot) {
    // The ":/" prefix is a Qt resource path, so opening fails unless the SVG is registered in the
    // resource system the test links against.
    QFile file(QStringLiteral(":/NORV/QuickAccess/norv-tray.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const svg = file.readAll();
    // Pinning the byte count makes any edit to the bundled file show up here. The absence of a
    // width of 32 leaves the viewBox as the only size, so Qt can scale the icon to any pixmap
    // size.
    EXPECT_EQ(svg.size(), 314);
    EXPECT_TRUE(svg.endsWith('\n'));
    EXPECT_TRUE(svg.contains(R"(xmlns="http://www.w3.org/2000/svg")"));
    EXPECT_TRUE(svg.contains(R"(viewBox="0 0 32 32")"));
    EXPECT_FALSE(svg.contains("width=\"32"));

    // With viewBox 0 0 32 32 rendered into a 32 x 32 image, each SVG unit is one pixel, so the
    // sampled coordinates below are SVG coordinates. Filling with transparent first leaves
    // unpainted pixels at alpha 0.
    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Ending the painter before reading pixels makes sure every drawing command has reached the
    // image.
    painter.end();
    EXPECT_EQ(image.pixelColor(4, 20), QColor("#6750A4"));   // the monitor
    EXPECT_EQ(image.pixelColor(12, 15), QColor("#FFFFFF"));  // its screen
    EXPECT_EQ(image.pixelColor(23, 9), QColor("#B6F2C2"));   // the status dot, over the frame
    EXPECT_EQ(image.pixelColor(16, 26), QColor("#6750A4"));  // the stand's post
    EXPECT_EQ(image.pixelColor(13, 28), QColor("#6750A4"));  // its foot
    // A corner and a pixel beside the stand must stay unpainted.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(image.pixelColor(6, 27).alpha(), 0);
}

TEST(QuickAccessTrayTest, TooltipFollowsStatus) {
    auto tray = make_tray();
    ASSERT_NE(tray, nullptr);
    // Each status, including a return to "Stopped", must rebuild the tooltip as "NORV · " followed
    // by the status. Setting the status must not hide the icon.
    for (char const* state : {"Starting", "Running", "Stopping", "Stopped"}) {
        tray->set_status(state);
        EXPECT_EQ(tray->tooltip(), std::string("NORV \u00b7 ") + state);
    }
    EXPECT_TRUE(tray->visible());
}

TEST(QuickAccessTrayTest, ActivatingTheIconRaisesActivate) {
    auto tray = make_tray();
    ASSERT_NE(tray, nullptr);
    std::vector<std::string> raised;
    // Emitting the signal with no handler installed must neither crash nor record anything.
    Q_EMIT tray->icon().activated(QSystemTrayIcon::Trigger);  // no handler yet
    tray->set_activate_handler([&] { raised.push_back("activate"); });
    tray->set_open_handler([&] { raised.push_back("open"); });
    Q_EMIT tray->icon().activated(QSystemTrayIcon::Trigger);
    // Only the Trigger reason reaches the activate handler. Context and MiddleClick raise nothing,
    // and the icon never calls the open handler.
    Q_EMIT tray->icon().activated(QSystemTrayIcon::Context);  // the menu opens instead
    Q_EMIT tray->icon().activated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(raised, (std::vector<std::string>{"activate"}));
}

TEST(QuickAccessTrayTest, MenuEntriesRaiseOpenAndExitAndTheSeparatorNothing) {
    auto tray = make_tray();
    ASSERT_NE(tray, nullptr);
    std::vector<std::string> raised;
    QList<QAction*> const entries = tray->menu().actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Open NORV"));
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), QStringLiteral("Exit"));
    // Only the two real entries are checked; the separator in between is skipped.
    for (QAction* entry : {entries[0], entries[2]}) {
        EXPECT_TRUE(entry->isEnabled());
        EXPECT_FALSE(entry->isCheckable());
        EXPECT_FALSE(entry->isSeparator());
        EXPECT_TRUE(entry->icon().isNull());
        EXPECT_EQ(entry->menu(), nullptr);
    }

    // Before the handlers are installed nothing happens.
    entries[0]->trigger();
    entries[2]->trigger();
    EXPECT_TRUE(raised.empty());

    tray->set_activate_handler([&] { raised.push_back("activate"); });
    tray->set_open_handler([&] { raised.push_back("open"); });
    tray->set_exit_handler([&] { raised.push_back("exit"); });
    entries[0]->trigger();
    // Triggering the separator raises nothing. Exit calls only its own handler, not activate, so
    // the result holds exactly two entries in menu order.
    entries[1]->trigger();
    entries[2]->trigger();
    EXPECT_EQ(raised, (std::vector<std::string>{"open", "exit"}));
}

}  // namespace
}  // namespace norv::testing_ui
