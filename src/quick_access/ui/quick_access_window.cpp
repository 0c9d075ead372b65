/*
 * Wraps the window defined in QML. create_quick_access_window installs the accessibility factory,
 * loads the "QuickAccessWindow" component, takes its QQuickWindow and attaches the combo box's
 * value notifier. It then creates the native window without showing it. Each property accessor
 * reads or writes the QML object's property of the same name, converting between UTF-8 std::string
 * and QString, and string lists element by element.
 */
#include "quick_access/ui/quick_access_window.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "quick_access/ui/component_loader.hpp"
#include "quick_access/ui/widget_accessibility.hpp"

namespace norv::quick_access {

namespace {

// The sized conversion means the view need not end in a null character.
QString to_qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The list is reserved first, so a vector of n texts fills it without regrowth.
QStringList to_qt(std::vector<std::string> const& texts) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (std::string const& text : texts) {
        list.append(to_qt(text));
    }
    return list;
}

// An invalid variant, such as a property the QML does not declare, gives an empty string list and
// so an empty vector.
std::vector<std::string> to_texts(QVariant const& value) {
    std::vector<std::string> texts;
    for (QString const& text : value.toStringList()) {
        texts.push_back(text.toStdString());
    }
    return texts;
}

}  // namespace

// The four Callbacks are built from the QML window and the SIGNAL-macro names of its signals
// escape_pressed, refresh, start and stop. The component does not hold them in smart pointers.
QuickAccessWindow::QuickAccessWindow(QQuickWindow* window)
    : window_(window),
      escape_(new Callback(window, SIGNAL(escape_pressed()), this)),
      refresh_(new Callback(window, SIGNAL(refresh()), this)),
      start_(new Callback(window, SIGNAL(start()), this)),
      stop_(new Callback(window, SIGNAL(stop()), this)) {}

QuickAccessWindow::~QuickAccessWindow() = default;

void select_software_renderer() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

std::string QuickAccessWindow::state_label() const {
    return window_->property("state_label").toString().toStdString();
}
void QuickAccessWindow::set_state_label(std::string_view text) {
    window_->setProperty("state_label", to_qt(text));
}
std::string QuickAccessWindow::status_text() const {
    return window_->property("status_text").toString().toStdString();
}
void QuickAccessWindow::set_status_text(std::string_view text) {
    window_->setProperty("status_text", to_qt(text));
}
std::string QuickAccessWindow::error_text() const {
    return window_->property("error_text").toString().toStdString();
}
void QuickAccessWindow::set_error_text(std::string_view text) {
    window_->setProperty("error_text", to_qt(text));
}
std::vector<std::string> QuickAccessWindow::display_labels() const {
    return to_texts(window_->property("display_labels"));
}
void QuickAccessWindow::set_display_labels(std::vector<std::string> const& labels) {
    window_->setProperty("display_labels", to_qt(labels));
}
std::vector<std::string> QuickAccessWindow::display_ids() const {
    return to_texts(window_->property("display_ids"));
}
void QuickAccessWindow::set_display_ids(std::vector<std::string> const& ids) {
    window_->setProperty("display_ids", to_qt(ids));
}
// toInt gives 0 when the property is missing or not convertible, so a broken binding reads as the
// first row.
std::int32_t QuickAccessWindow::selected_index() const {
    return window_->property("selected_index").toInt();
}
void QuickAccessWindow::set_selected_index(std::int32_t index) {
    window_->setProperty("selected_index", index);
}
bool QuickAccessWindow::mapping_active() const {
    return window_->property("mapping_active").toBool();
}
void QuickAccessWindow::set_mapping_active(bool active) {
    window_->setProperty("mapping_active", active);
}
bool QuickAccessWindow::busy() const {
    return window_->property("busy").toBool();
}
void QuickAccessWindow::set_busy(bool busy) {
    window_->setProperty("busy", busy);
}

std::expected<std::unique_ptr<QuickAccessWindow>, UiError> create_quick_access_window(QQmlEngine& engine) {
    // Installed before the component is created, so the factory is in place before any of the
    // window's items is asked for its accessible interface.
    install_widget_accessibility();
    auto object = create_component(engine, "QuickAccessWindow");
    if (!object) {
        return std::unexpected(object.error());
    }
    // Until release below, `object` keeps the created object, so the early return here leaves its
    // cleanup to that holder.
    auto* window = qobject_cast<QQuickWindow*>(object->get());
    if (window == nullptr) {
        return std::unexpected(UiError{"the quick-access window definition is not a window"});
    }
    // From here the QML window is owned by the component's window_, which takes it on the next
    // line.
    object->release();
    std::unique_ptr<QuickAccessWindow> component(new QuickAccessWindow(window));
    // The combo box is optional: without a child of that object name, no value-change notifier is
    // attached and the window still builds.
    if (auto* combo = window->findChild<QQuickItem*>(QStringLiteral("display_combo"))) {
        watch_combo_value(*combo);
    }
    // create() allocates the native window without showing it, so the window stays hidden;
    // handle() stays null when that fails.
    window->create();
    if (window->handle() == nullptr) {
        // Returning the error destroys `component` and, through window_, the QML window with it.
        return std::unexpected(UiError{"the quick-access window's native window cannot be created"});
    }
    return component;
}

}  // namespace norv::quick_access
