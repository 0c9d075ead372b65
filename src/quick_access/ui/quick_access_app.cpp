#include "quick_access/ui/quick_access_app.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace norv::quick_access {

flyout::WindowSize ToolkitFlyoutWindow::physical_size() const {
    double const ratio = window_.devicePixelRatio();
    return flyout::WindowSize{static_cast<std::int32_t>(std::lround(window_.width() * ratio)),
                              static_cast<std::int32_t>(std::lround(window_.height() * ratio))};
}

void ToolkitFlyoutWindow::move_to(platform::Point top_left) {
    // The toolkit keeps each screen's origin in physical pixels and scales what lies beyond it.
    QPoint const physical(top_left.x, top_left.y);
    QScreen* screen = nullptr;
    for (QScreen* candidate : QGuiApplication::screens()) {
        QRect const g = candidate->geometry();
        QRect const native(g.topLeft(), g.size() * candidate->devicePixelRatio());
        if (native.contains(physical)) {
            screen = candidate;
            break;
        }
    }
    if (screen == nullptr) {
        screen = window_.screen();
    }
    double const ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    QPoint const origin = screen != nullptr ? screen->geometry().topLeft() : QPoint();
    QPoint const offset = physical - origin;
    window_.setPosition(origin + QPoint(static_cast<int>(std::floor(offset.x() / ratio)),
                                        static_cast<int>(std::floor(offset.y() / ratio))));
}

std::u16string_view tray_owner_window_class() {
    return u"QTrayIconMessageWindowClass";
}

std::optional<platform::Hwnd> native_win32_handle([[maybe_unused]] QWindow& window) {
#ifdef Q_OS_WIN
    return reinterpret_cast<platform::Hwnd>(window.winId());
#else
    return std::nullopt;
#endif
}

void show_quick_access(QuickAccessWindow& window) {
    QQuickWindow& native = window.window();
    ToolkitFlyoutWindow flyout_window(native);
    flyout::place_near_tray(flyout_window, tray_owner_window_class());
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
