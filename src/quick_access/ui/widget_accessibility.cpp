/*
 * Gives two named Qt Quick items their own accessible interfaces. widget_factory answers with a
 * WidgetAccessible of the matching kind for an item named display_combo or busy_indicator and
 * returns null for every other object. WidgetAccessible reads the item's QML properties on each
 * query and keeps no state beyond its kind. watch_combo_value attaches a ValueNotifier to the
 * combo box, so each displayText change is sent out as a value-change event.
 */
#include "quick_access/ui/widget_accessibility.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace norv::quick_access {

namespace {

// These names must equal the objectName values set in the QML; the window code also looks up the
// combo box by this same name.
char const combo_name[] = "display_combo";
char const indicator_name[] = "busy_indicator";

class WidgetAccessible : public QAccessibleObject,
                         public QAccessibleValueInterface,
                         public QAccessibleActionInterface {
  public:
    enum class Kind { combo_box, progress_indicator };

    WidgetAccessible(QQuickItem* item, Kind kind) : QAccessibleObject(item), kind_(kind) {}

    // Reports the window's interface as the parent, so the item sits directly under the window in
    // the accessibility tree; a detached item has no parent.
    QAccessibleInterface* parent() const override {
        QQuickWindow* window = item()->window();
        return window != nullptr ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    // Each item is a leaf: the combo's popup list and its delegates are not exposed as children.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(QAccessibleInterface const*) const override { return -1; }

    QAccessible::Role role() const override {
        return kind_ == Kind::combo_box ? QAccessible::ComboBox : QAccessible::ProgressBar;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                // Reads the QML attached property Accessible.name through the item's own context;
                // an item without one gives an empty name.
                return QQmlProperty(item(), QStringLiteral("Accessible.name"), qmlContext(item()))
                    .read()
                    .toString();
            case QAccessible::Value:
                // Only the combo box has a value text, its displayText; the indicator's value
                // comes from the value interface instead.
                return kind_ == Kind::combo_box ? item()->property("displayText").toString() : QString();
            default:
                return {};
        }
    }

    QRect rect() const override {
        QQuickWindow* window = item()->window();
        if (window == nullptr) {
            return {};
        }
        // Scene coordinates are the window's own coordinates, so mapToGlobal shifts the origin by
        // the window's position and leaves the size unchanged. For example, a 200x30 item at scene
        // (10,40) in a window at (500,300) gives (510,340) with size 200x30.
        QRectF const scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
        return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        s.disabled = !item()->isEnabled();
        s.invisible = !item()->isVisible();
        if (kind_ == Kind::combo_box) {
            s.focusable = true;
            s.focused = item()->hasActiveFocus();
            s.hasPopup = true;
            s.expandable = true;
            // Expanded and collapsed are always opposites, both taken from the popup's opened
            // property.
            s.expanded = list_open();
            s.collapsed = !s.expanded;
        }
        return s;
    }

    // Each kind exposes one extra interface: the indicator the value interface and the combo the
    // action interface; any other request gets null.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface && kind_ == Kind::progress_indicator) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        if (t == QAccessible::ActionInterface && kind_ == Kind::combo_box) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    // The indeterminate indicator: no value, its range from `from` to `to`.
    QVariant currentValue() const override { return QString(); }
    // Left empty: the indicator's value cannot be set from outside.
    void setCurrentValue(QVariant const&) override {}
    // toString turns the numeric ends of the range into text.
    QVariant minimumValue() const override { return item()->property("from").toString(); }
    QVariant maximumValue() const override { return item()->property("to").toString(); }
    QVariant minimumStepSize() const override { return {}; }

    // The combo box expands: its list opens.
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::setFocusAction()};
    }
    QString localizedActionDescription(QString const& name) const override {
        return name == QAccessibleActionInterface::showMenuAction()
                   ? QStringLiteral("Opens the list")
                   : QAccessibleActionInterface::localizedActionDescription(name);
    }
    void doAction(QString const& name) override {
        // A disabled combo box ignores both actions.
        if (!item()->isEnabled()) {
            return;
        }
        if (name == QAccessibleActionInterface::showMenuAction()) {
            if (QObject* list = popup()) {
                // Calls the popup's open method by name; a popup without such a method makes the
                // call fail with no effect.
                QMetaObject::invokeMethod(list, "open");
            }
        } else if (name == QAccessibleActionInterface::setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
        }
    }
    QStringList keyBindingsForAction(QString const&) const override { return {}; }

  private:
    // The static cast holds because widget_factory only builds this interface for objects that
    // qobject_cast accepted as QQuickItem.
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    // Null when the combo has no popup property or its value is not an object.
    QObject* popup() const { return item()->property("popup").value<QObject*>(); }
    bool list_open() const {
        QObject* list = popup();
        return list != nullptr && list->property("opened").toBool();
    }

    Kind kind_;
};

// Tells assistive technology of a new current row of its combo box (its parent).
class ValueNotifier : public QObject {
    Q_OBJECT
  public:
    // Parented to the combo box, so it is destroyed with it and combo_ never points to a deleted
    // item.
    explicit ValueNotifier(QQuickItem* combo) : QObject(combo), combo_(combo) {}

  public Q_SLOTS:
    void notify() {
        // The event is built only while an accessibility client is active.
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(combo_, combo_->property("displayText"));
            QAccessible::updateAccessibility(&event);
        }
    }

  private:
    QQuickItem* combo_;
};

// The class-name argument is ignored and the match is by object name alone, so any QQuickItem
// carrying one of the two names gets this interface.
QAccessibleInterface* widget_factory(QString const&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        return nullptr;
    }
    if (item->objectName() == QLatin1String(combo_name)) {
        return new WidgetAccessible(item, WidgetAccessible::Kind::combo_box);
    }
    if (item->objectName() == QLatin1String(indicator_name)) {
        return new WidgetAccessible(item, WidgetAccessible::Kind::progress_indicator);
    }
    return nullptr;
}

}  // namespace

void install_widget_accessibility() {
    // Returning null from the factory lets Qt fall back to its own interfaces for every other
    // object.
    QAccessible::installFactory(&widget_factory);
}

void watch_combo_value(QQuickItem& combo) {
    auto* notifier = new ValueNotifier(&combo);
    // This is a string-based connection, so the item must declare displayTextChanged; otherwise
    // the connection fails at run time and no change is announced.
    QObject::connect(&combo, SIGNAL(displayTextChanged()), notifier, SLOT(notify()));
}

}  // namespace norv::quick_access

#include "widget_accessibility.moc"
