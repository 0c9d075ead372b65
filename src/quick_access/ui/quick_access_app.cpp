/*
 * Converts between the toolkit's device-independent pixels and physical pixels, and drives
 * showing, focusing and auto-hiding the quick-access window. Each screen keeps its geometry origin
 * unscaled while offsets from it are multiplied by its device pixel ratio, so each conversion
 * first picks a screen and then scales relative to that origin. Showing places the window through
 * the flyout placement, draws one frame, shows it and defers focusing to a zero-delay timer. The
 * deferred and auto-hide steps take weak handles and do nothing once the window is gone.
 */
#include "quick_access/ui/quick_access_app.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace norv::quick_access {

namespace {

// The toolkit's screen that holds the point (in the toolkit's pixels), or else the one nearest to it.
QScreen* screen_nearest(QPoint point) {
    QScreen* nearest = nullptr;
    std::int64_t nearest_distance = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect const g = screen->geometry();
        // Per-axis distance from the point to the screen, zero inside it: for a screen spanning x
        // 0..1919 and x = 2000, dx = 2000 - 1919 = 81; squared distances compare without a square
        // root, and 64 bits keep them from overflowing.
        std::int64_t const dx = std::max({g.left() - point.x(), 0, point.x() - g.right()});
        std::int64_t const dy = std::max({g.top() - point.y(), 0, point.y() - g.bottom()});
        std::int64_t const distance = dx * dx + dy * dy;
        // Strict less-than keeps the earlier screen on ties; with no screens the result is null.
        if (nearest == nullptr || distance < nearest_distance) {
            nearest = screen;
            nearest_distance = distance;
        }
    }
    return nearest;
}

// The toolkit keeps each screen's origin in physical pixels and scales what lies beyond it.
QPoint screen_origin(QScreen const* screen) {
    return screen != nullptr ? screen->geometry().topLeft() : QPoint();
}
double screen_ratio(QScreen const* screen) {
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

// Into [low, high]; with an empty range the lower bound wins.
int clamp_into(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

flyout::WindowSize ToolkitFlyoutWindow::physical_size() const {
    double const ratio = window_.devicePixelRatio();
    return flyout::WindowSize{static_cast<std::int32_t>(std::lround(window_.width() * ratio)),
                              static_cast<std::int32_t>(std::lround(window_.height() * ratio))};
}

void ToolkitFlyoutWindow::move_to(platform::Point top_left) {
    QPoint const physical(top_left.x, top_left.y);
    QScreen* screen = nullptr;
    for (QScreen* candidate : QGuiApplication::screens()) {
        QRect const g = candidate->geometry();
        // The screen's physical extent keeps the origin and scales the size: at ratio 1.5 a
        // 1920x1080 screen at (1920,0) covers 2880x1620 physical pixels from (1920,0).
        QRect const native(g.topLeft(), g.size() * candidate->devicePixelRatio());
        if (native.contains(physical)) {
            screen = candidate;
            break;
        }
    }
    if (screen == nullptr) {
        screen = window_.screen();
    }
    double const ratio = screen_ratio(screen);
    QPoint const origin = screen_origin(screen);
    QPoint const offset = physical - origin;
    // Physical (3360,300) on that screen gives offset (1440,300), divided by 1.5 to (960,200), so
    // logical (2880,200); floor rounds negative offsets down rather than toward zero.
    QPoint position = origin + QPoint(static_cast<int>(std::floor(offset.x() / ratio)),
                                      static_cast<int>(std::floor(offset.y() / ratio)));
    // Only a non-Win32 window is clamped so it lies inside the nearest screen's available area;
    // when the window is larger than the area, the left or top edge wins.
    if (!native_win32_handle(window_)) {
        if (QScreen const* shown_on = screen_nearest(position)) {
            QRect const area = shown_on->availableGeometry();
            position =
                QPoint(clamp_into(position.x(), area.left(), area.left() + area.width() - window_.width()),
                       clamp_into(position.y(), area.top(), area.top() + area.height() - window_.height()));
        }
    }
    window_.setPosition(position);
}

std::optional<platform::Rect> physical_rect(QRect const& logical) {
    if (!logical.isValid() || logical.isEmpty()) {
        return std::nullopt;
    }
    QScreen const* screen = screen_nearest(logical.center());
    double const ratio = screen_ratio(screen);
    QPoint const origin = screen_origin(screen);
    auto const physical = [&](int logical_value, int origin_value) {
        return static_cast<std::int32_t>(origin_value + std::lround((logical_value - origin_value) * ratio));
    };
    // Far edges use left+width and top+height rather than right() and bottom(), so they are
    // exclusive, as in a Win32 rectangle.
    return platform::Rect{physical(logical.left(), origin.x()), physical(logical.top(), origin.y()),
                          physical(logical.left() + logical.width(), origin.x()),
                          physical(logical.top() + logical.height(), origin.y())};
}

std::optional<platform::Rect> tray_icon_rect(QuickAccessTray const* tray) {
    return tray != nullptr ? physical_rect(tray->icon_geometry()) : std::nullopt;
}

std::optional<platform::Hwnd> native_win32_handle([[maybe_unused]] QWindow& window) {
#ifdef Q_OS_WIN
    return reinterpret_cast<platform::Hwnd>(window.winId());
#else
    return std::nullopt;
#endif
}

void show_quick_access(QuickAccessWindow& window, std::optional<platform::Rect> tray_icon) {
    QQuickWindow& native = window.window();
    ToolkitFlyoutWindow flyout_window(native);
    flyout::place_near_tray(flyout_window, tray_icon);
    // One off-screen frame first, so that the window shows with its content drawn.
    static_cast<void>(native.grabWindow());
    native.show();
    QTimer::singleShot(0, &native, [handle = window.weak_handle()] { focus_after_show(handle); });
}

void focus_after_show(WeakHandle<QuickAccessWindow> const& handle) {
    QuickAccessWindow* window = handle.upgrade();
    if (window == nullptr) {
        return;
    }
    flyout::bring_to_foreground(native_win32_handle(window->window()));
    window->window().update();
}

void hide_when_inactive(WeakHandle<QuickAccessWindow> const& handle) {
    QuickAccessWindow* window = handle.upgrade();
    if (window == nullptr || !window->window().isVisible()) {
        return;
    }
    if (flyout::foreground_belongs_to_another_process()) {
        window->window().hide();
    }
}

}  // namespace norv::quick_access
