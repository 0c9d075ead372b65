#include "quick_access/ui/quick_access_tray.hpp"

#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include "quick_access/ui/component_loader.hpp"

namespace norv::quick_access {

QuickAccessTray::QuickAccessTray(QObject* icon)
    : icon_(icon),
      activate_(new Callback(icon, SIGNAL(activate()), this)),
      open_(new Callback(icon, SIGNAL(open()), this)),
      exit_(new Callback(icon, SIGNAL(exit()), this)) {}

QuickAccessTray::~QuickAccessTray() = default;

std::string QuickAccessTray::status() const {
    return icon_->property("status").toString().toStdString();
}
void QuickAccessTray::set_status(std::string_view text) {
    icon_->setProperty("status", QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
bool QuickAccessTray::visible() const {
    return icon_->property("visible").toBool();
}
void QuickAccessTray::set_visible(bool visible) {
    icon_->setProperty("visible", visible);
}
std::string QuickAccessTray::tooltip() const {
    return icon_->property("tooltip").toString().toStdString();
}
QRect QuickAccessTray::icon_geometry() const {
    return icon_->property("geometry").toRect();
}

std::expected<std::unique_ptr<QuickAccessTray>, UiError> create_quick_access_tray(QQmlEngine& engine) {
    auto object = create_component(engine, "QuickAccessTray");
    if (!object) {
        return std::unexpected(object.error());
    }
    return std::unique_ptr<QuickAccessTray>(new QuickAccessTray(object->release()));
}

}  // namespace norv::quick_access
