// The quick-access UI on a real X server (Xvfb, started by scripts/with-x-tray.sh): screenshots of the window
// in light and dark, stopped, busy, running and with an error, compared with the reference images under
// tests/ui/screenshots.
//
// NORV_UPDATE_SCREENSHOTS=1 writes the reference images from what the window shows instead of comparing.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <string>

#include "ui/ui_fixture.hpp"

namespace norv::testing_ui {
namespace {

using quick_access::QuickAccessWindow;

// A pixel counts as changed when a colour channel moved by more than this; an image matches while at most
// this share of its pixels changed (anti-aliasing of text edges).
constexpr int channel_tolerance = 40;
constexpr double changed_share_tolerance = 0.003;
// Where the indeterminate progress bar moves, in window coordinates: left out of the comparison.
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

Look const looks[] = {{"stopped", stopped}, {"busy", busy}, {"running", running}, {"error", failed}};

// The share of pixels that differ by more than the channel tolerance (1 when the sizes differ).
double changed_share(QImage const& a, QImage const& b) {
    if (a.size() != b.size()) {
        return 1.0;
    }
    long changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb const p = a.pixel(x, y);
            QRgb const q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > channel_tolerance ||
                std::abs(qGreen(p) - qGreen(q)) > channel_tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > channel_tolerance) {
                ++changed;
            }
        }
    }
    return static_cast<double>(changed) / (a.width() * a.height());
}

// What the X server shows of the window, with the progress bar's box blanked.
QImage screenshot(QQuickWindow& window) {
    QImage image =
        window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
    image = image.convertToFormat(QImage::Format_RGB32);
    QPainter(&image).fillRect(busy_box, Qt::magenta);
    return image;
}

class ScreenshotTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ScreenshotTest, WindowLooksAsItsReference) {
    auto const [look_index, dark] = GetParam();
    Look const& look = looks[look_index];
    auto window = make_window();
    ASSERT_NE(window, nullptr);
    set_dark(*window, dark);
    look.set(*window);
    QQuickWindow& native = window->window();
    native.setPosition(40, 40);
    native.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&native));
    // The status card's colour transition runs on the render loop's clock, which a slow machine (or a
    // sanitizer build) stretches: grab until two frames a while apart show the same picture.
    QImage actual;
    QElapsedTimer shown;
    shown.start();
    for (;;) {
        QSignalSpy frames(&native, &QQuickWindow::frameSwapped);
        native.update();
        ASSERT_TRUE(frames.wait(2000));
        QTest::qWait(150);
        QImage const now = screenshot(native);
        bool const settled = now == actual && shown.elapsed() >= 400;
        actual = now;
        if (settled) {
            break;
        }
        ASSERT_LT(shown.elapsed(), 20000) << "the window's picture did not settle";
    }

    QString const name =
        QStringLiteral("%1-%2.png").arg(QString::fromLatin1(look.name), dark ? "dark" : "light");
    QString const reference_path = QStringLiteral(NORV_UI_SCREENSHOT_DIR) + "/" + name;
    if (std::getenv("NORV_UPDATE_SCREENSHOTS") != nullptr) {
        ASSERT_TRUE(actual.save(reference_path, "PNG", 0));
        GTEST_SKIP() << "wrote " << reference_path.toStdString();
    }
    QImage const reference = QImage(reference_path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << "no reference image " << reference_path.toStdString();
    double const share = changed_share(actual, reference);
    if (share > changed_share_tolerance) {
        QString const kept = QDir::currentPath() + "/actual-" + name;
        actual.save(kept);
        ADD_FAILURE() << name.toStdString() << ": " << share * 100
                      << " % of the pixels differ; the window as shown is " << kept.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, ScreenshotTest, testing::Combine(testing::Range(0, 4), testing::Bool()),
                         [](auto const& info) {
                             return std::string(looks[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_dark" : "_light");
                         });

TEST(ScreenshotComparisonTest, ALayoutOrColourChangeIsSeen) {
    QImage base(384, 360, QImage::Format_RGB32);
    base.fill(QColor(0xF8, 0xF3, 0xF9));
    QImage moved = base;
    QPainter(&moved).fillRect(QRect(16, 268, 350, 48), QColor(0x67, 0x50, 0xA4));
    QImage tinted = base;
    tinted.fill(QColor(0xF8 - 41, 0xF3, 0xF9));
    QImage speck = base;
    speck.setPixel(10, 10, qRgb(0, 0, 0));
    EXPECT_GT(changed_share(base, moved), changed_share_tolerance);
    EXPECT_GT(changed_share(base, tinted), changed_share_tolerance);
    EXPECT_LE(changed_share(base, speck), changed_share_tolerance);
    EXPECT_EQ(changed_share(base, base.scaled(192, 180)), 1.0);
}

}  // namespace
}  // namespace norv::testing_ui
