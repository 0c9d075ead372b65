// The quick-access UI on a real X server (Xvfb, started by scripts/with-x-tray.sh): screenshots of the window
// in light and dark, stopped, busy, running, with an error and with the drop-down list open, drawn by the
// programs' own renderer and compared with the reference images under tests/ui/screenshots.
//
// NORV_UPDATE_SCREENSHOTS=1 writes the reference images from what the window shows instead of comparing.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::QuickAccessWindow;

// A pixel counts as changed when a colour channel moved by more than this; an image matches while at most
// this share of its pixels changed (anti-aliasing of text edges).
constexpr int channel_tolerance = 16;
constexpr double changed_share_tolerance = 0.003;
// Where the indeterminate progress bar moves, in window coordinates: there a pixel may also change between
// the bar and its track, which are the accent and a quarter of it over the status card.
constexpr QRect busy_box{327, 89, 24, 40};

struct Look {
    char const* name;
    std::function<void(QuickAccessWindow&)> set;
};

void stopped(QuickAccessWindow& w) {
    w.set_display_labels({"Display 1 (2560 x 1440)", "Display 2 (1920 x 1080)"});
    w.set_display_ids({"one", "two"});
    w.set_selected_index(0);
    w.set_status_text("Ready to map onto Display 1");
}
void busy(QuickAccessWindow& w) {
    stopped(w);
    w.set_state_label("Starting");
    w.set_status_text("Creating the virtual display");
    w.set_busy(true);
}
void running(QuickAccessWindow& w) {
    stopped(w);
    w.set_state_label("Running");
    w.set_status_text("Mapping onto Display 1");
    w.set_mapping_active(true);
}
void failed(QuickAccessWindow& w) {
    stopped(w);
    w.set_status_text("The virtual display did not appear");
    w.set_error_text("timeout");
}

void list_open(QuickAccessWindow& w) {
    w.set_display_labels({"Display 1 (2560 x 1440)", "Display 2 (1920 x 1080)", "Display 3 (3840 x 2160)",
                          "A display whose long name does not fit the row"});
    w.set_display_ids({"one", "two", "three", "four"});
    w.set_selected_index(1);
    w.set_status_text("Ready to map onto Display 2");
    auto* popup = element(w, "display_combo")->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(popup, "open"));
}

Look const looks[] = {
    {"stopped", stopped}, {"busy", busy}, {"running", running}, {"error", failed}, {"list-open", list_open}};

struct Scheme {
    QColor accent;
    QColor card;  // the idle status card
};
Scheme scheme(bool dark) {
    return dark ? Scheme{QColor(0xD0, 0xBC, 0xFF), QColor(0x1C, 0x1B, 0x1F)}
                : Scheme{QColor(0x67, 0x50, 0xA4), QColor(0xFF, 0xFB, 0xFE)};
}

bool close(QRgb p, QRgb q) {
    return std::abs(qRed(p) - qRed(q)) <= channel_tolerance &&
           std::abs(qGreen(p) - qGreen(q)) <= channel_tolerance &&
           std::abs(qBlue(p) - qBlue(q)) <= channel_tolerance;
}

// A pixel of the progress bar or of its track.
bool on_progress_bar(QRgb p, Scheme const& s) {
    QColor const track = QColor::fromRgbF(s.card.redF() * 0.75f + s.accent.redF() * 0.25f,
                                          s.card.greenF() * 0.75f + s.accent.greenF() * 0.25f,
                                          s.card.blueF() * 0.75f + s.accent.blueF() * 0.25f);
    return close(p, s.accent.rgb()) || close(p, track.rgb());
}

// The share of pixels that differ by more than the channel tolerance (1 when the sizes differ). In the busy
// box the bar may stand elsewhere along its track: a change between bar and track pixels there is none.
double changed_share(QImage const& a, QImage const& b, Scheme const& s) {
    if (a.size() != b.size()) {
        return 1.0;
    }
    long changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb const p = a.pixel(x, y);
            QRgb const q = b.pixel(x, y);
            if (close(p, q)) {
                continue;
            }
            if (busy_box.contains(x, y) && on_progress_bar(p, s) && on_progress_bar(q, s)) {
                continue;
            }
            ++changed;
        }
    }
    return static_cast<double>(changed) / (a.width() * a.height());
}

// What the X server shows of the window.
QImage screenshot(QQuickWindow& window) {
    QImage image =
        window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
    return image.convertToFormat(QImage::Format_RGB32);
}

// Shows the window in a look and grabs it once its picture has settled.
QImage settled_picture(QuickAccessWindow& window, Look const& look, bool dark,
                       std::function<void(QuickAccessWindow&)> const& after = {}) {
    set_dark(window, dark);
    QQuickWindow& native = window.window();
    native.setPosition(40, 40);
    native.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&native));
    look.set(window);
    if (after) {
        after(window);
    }
    // The status card's colour transition and the list's opening run on the render loop's clock, which a slow
    // machine (or a sanitizer build) stretches: grab until two frames a while apart show the same picture,
    // the busy box aside, where the bar keeps moving.
    QImage actual;
    QElapsedTimer shown;
    shown.start();
    for (;;) {
        QSignalSpy frames(&native, &QQuickWindow::frameSwapped);
        native.update();
        EXPECT_TRUE(frames.wait(2000));
        QTest::qWait(150);
        QImage const now = screenshot(native);
        bool const settled =
            !actual.isNull() && changed_share(now, actual, scheme(dark)) == 0.0 && shown.elapsed() >= 400;
        actual = now;
        if (settled || shown.elapsed() > 20000) {
            EXPECT_TRUE(settled) << "the window's picture did not settle";
            return actual;
        }
    }
}

QString reference_path(Look const& look, bool dark) {
    return QStringLiteral("%1/%2-%3.png")
        .arg(QStringLiteral(NORV_UI_SCREENSHOT_DIR), QString::fromLatin1(look.name), dark ? "dark" : "light");
}

class ScreenshotTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ScreenshotTest, WindowLooksAsItsReference) {
    auto const [look_index, dark] = GetParam();
    Look const& look = looks[look_index];
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    QImage const actual = settled_picture(*window, look, dark);

    QString const path = reference_path(look, dark);
    if (std::getenv("NORV_UPDATE_SCREENSHOTS") != nullptr) {
        ASSERT_TRUE(actual.save(path, "PNG", 0));
        GTEST_SKIP() << "wrote " << path.toStdString();
    }
    QImage const reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << "no reference image " << path.toStdString();
    double const share = changed_share(actual, reference, scheme(dark));
    if (share > changed_share_tolerance) {
        QString const kept = QDir::currentPath() + "/actual-" + QFileInfo(path).fileName();
        actual.save(kept);
        ADD_FAILURE() << path.toStdString() << ": " << share * 100
                      << " % of the pixels differ; the window as shown is " << kept.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, ScreenshotTest, testing::Combine(testing::Range(0, 5), testing::Bool()),
                         [](auto const& info) {
                             std::string name = looks[std::get<0>(info.param)].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + (std::get<1>(info.param) ? "_dark" : "_light");
                         });

TEST(ScreenshotComparisonTest, ALayoutOrColourChangeIsSeen) {
    Scheme const light = scheme(false);
    QImage base(384, 360, QImage::Format_RGB32);
    base.fill(QColor(0xF8, 0xF3, 0xF9));
    QImage moved = base;
    QPainter(&moved).fillRect(QRect(16, 268, 350, 48), QColor(0x67, 0x50, 0xA4));
    QImage tinted = base;
    tinted.fill(QColor(0xF8 - 17, 0xF3, 0xF9));
    QImage speck = base;
    speck.setPixel(10, 10, qRgb(0, 0, 0));
    EXPECT_GT(changed_share(base, moved, light), changed_share_tolerance);
    EXPECT_GT(changed_share(base, tinted, light), changed_share_tolerance);
    EXPECT_LE(changed_share(base, speck, light), changed_share_tolerance);
    EXPECT_EQ(changed_share(base, base.scaled(192, 180), light), 1.0);

    // In the busy box the bar moving along its track is no change; the bar gone is one.
    QImage bar_left = base;
    QPainter(&bar_left).fillRect(busy_box, light.card);
    QImage bar_right = bar_left;
    QColor const track = QColor::fromRgbF(light.card.redF() * 0.75f + light.accent.redF() * 0.25f,
                                          light.card.greenF() * 0.75f + light.accent.greenF() * 0.25f,
                                          light.card.blueF() * 0.75f + light.accent.blueF() * 0.25f);
    QPainter(&bar_left).fillRect(QRect(busy_box.x(), 107, 24, 4), track);
    QPainter(&bar_left).fillRect(QRect(busy_box.x(), 107, 12, 4), light.accent);
    QPainter(&bar_right).fillRect(QRect(busy_box.x(), 107, 24, 4), track);
    QPainter(&bar_right).fillRect(QRect(busy_box.x() + 12, 107, 12, 4), light.accent);
    QImage no_bar = base;
    QPainter(&no_bar).fillRect(busy_box, light.card);
    EXPECT_EQ(changed_share(bar_left, bar_right, light), 0.0);
    EXPECT_GT(changed_share(bar_left, no_bar, light), 0.0);
}

// A control drawn without its frame, or the open list without its background, fails the comparison with the
// reference images.
TEST(ScreenshotComparisonTest, AMissingFrameOrListBackgroundIsSeen) {
    if (std::getenv("NORV_UPDATE_SCREENSHOTS") != nullptr) {
        GTEST_SKIP() << "writing the reference images";
    }
    struct Planted {
        char const* what;
        int look;
        char const* element;
        char const* part;  // a property of the element holding the item that is hidden
    };
    Planted const planted[] = {
        {"the combo box's frame", 0, "display_combo", "background"},
        {"the Refresh button's surface", 0, "refresh_button", "background"},
        {"the open list's background", 4, "display_combo", "popup"},
    };
    for (Planted const& p : planted) {
        SCOPED_TRACE(p.what);
        auto window = make_window();
        ASSERT_NE(window, nullptr);
        QImage const actual = settled_picture(*window, looks[p.look], false, [&](QuickAccessWindow& w) {
            QObject* holder = element(w, p.element)->property(p.part).value<QObject*>();
            ASSERT_NE(holder, nullptr);
            // The popup's background is an item of its own.
            if (QString::fromLatin1(p.part) == "popup") {
                holder = holder->property("background").value<QObject*>();
                ASSERT_NE(holder, nullptr);
            }
            holder->setProperty("visible", false);
        });
        QImage const reference =
            QImage(reference_path(looks[p.look], false)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(reference.isNull());
        EXPECT_GT(changed_share(actual, reference, scheme(false)), changed_share_tolerance);
    }
}

}  // namespace
}  // namespace norv::testing_ui
