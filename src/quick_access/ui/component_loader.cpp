/*
 * Creates a named UI component's root object from the program's resources, refusing unless the
 * toolkit's GUI application object exists and the caller runs on its thread. The bundled fonts are
 * registered once per process before the first component is built, and the created object is
 * marked as owned by C++, so the engine never deletes it behind the caller's unique_ptr.
 */
#include "quick_access/ui/component_loader.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QThread>
#include <QUrl>
#include <mutex>

namespace norv::quick_access {

namespace {

void register_bundled_fonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        QFontDatabase::addApplicationFont(QStringLiteral(":/norv/fonts/Roboto-Regular.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/norv/fonts/Roboto-Medium.ttf"));
    });
}

}  // namespace

std::expected<std::unique_ptr<QObject>, UiError> create_component(QQmlEngine& engine, char const* name) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(UiError{"the UI toolkit's application object does not exist"});
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return std::unexpected(UiError{"UI components can only be created on the UI thread"});
    }
    register_bundled_fonts();
    // With the name "QuickAccessWindow" the URL becomes
    // qrc:/NORV/QuickAccess/QuickAccessWindow.qml.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/NORV/QuickAccess/%1.qml").arg(name)));
    std::unique_ptr<QObject> object(component.create());
    if (object == nullptr) {
        return std::unexpected(UiError{"cannot create " + std::string(name) + ": " +
                                       component.errorString().trimmed().toStdString()});
    }
    QQmlEngine::setObjectOwnership(object.get(), QQmlEngine::CppOwnership);
    return object;
}

}  // namespace norv::quick_access
