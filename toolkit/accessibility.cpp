#include "toolkit/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace toolkit {

namespace {

// The name last given here, so that a later run may replace it (say, in another language) while a
// name set by hand since is kept.
constexpr char givenName[] = "toolkitGivenAccessibleName";
constexpr char roleProperty[] = "toolkitAccessibleRole";
constexpr char headingProperty[] = "toolkitHeading";

bool setByHand(const QObject *object, const QString &current)
{
    return !current.isEmpty() && current != object->property(givenName).toString();
}

void give(QWidget *widget, const QString &name)
{
    if (name.isEmpty() || setByHand(widget, widget->accessibleName()))
        return;
    widget->setAccessibleName(name);
    widget->setProperty(givenName, name);
}

void giveAction(QAction *action, const QString &name)
{
    if (name.isEmpty() || setByHand(action, action->text()))
        return;
    action->setText(name);
    action->setProperty(givenName, name);
}

// A widget read with the role it was given by setAccessibleRole(), markHeading() or markAlert():
// named by its accessible name, else by its own text (a label's or a button's), with the selected
// and checked states of cards and tabs. Buttons keep their press action.
class RoleInterface : public QAccessibleWidget
{
public:
    RoleInterface(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            const QVariant text = widget()->property("text");
            if (text.isValid())
                return text.toString().remove(QLatin1Char('&'));
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QVariant selected = widget()->property("selected");
        auto *button = qobject_cast<QAbstractButton *>(widget());
        const QAccessible::Role r = role();
        if (r == QAccessible::PageTab || r == QAccessible::RadioButton) {
            const bool on = selected.isValid() ? selected.toBool() : (button && button->isChecked());
            state.selectable = true;
            state.selected = on;
            if (r == QAccessible::RadioButton) {
                state.checkable = true;
                state.checked = on;
            }
        } else if (button && button->isCheckable()) {
            state.checkable = true;
            state.checked = button->isChecked();
        }
        if (r == QAccessible::StaticText || r == QAccessible::Heading || widget()->property("readOnly").toBool())
            state.readOnly = true;
        return state;
    }

    // A card that acts on Space and Enter is pressed as a user presses it: by Space.
    bool pressable() const
    {
        return widget()->isEnabled()
               && (qobject_cast<QAbstractButton *>(widget()) || widget()->property("pressable").toBool());
    }

    QStringList actionNames() const override
    {
        if (pressable())
            return {pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name != pressAction() || !pressable()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            button->click();
            return;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QCoreApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QCoreApplication::sendEvent(widget(), &release);
    }
};

// A drop-down named as every other control: by its label (its accessible name). On Linux, Qt
// names a combo box by the chosen entry and leaves the label to a relation, which leaves "Dog"
// or "None" as all a screen reader's list of controls shows. The chosen entry stays its value
// and the selected row of its list.
class ComboInterface : public QAccessibleWidget
{
public:
    explicit ComboInterface(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && !box()->accessibleName().isEmpty())
            return box()->accessibleName();
        if (t == QAccessible::Name || t == QAccessible::Value)
            return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *focusChild() const override { return box()->isEditable() ? child(1) : nullptr; }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.collapsed = !state.expanded;
        state.readOnly = box()->property("readOnly").toBool();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString &name) override
    {
        if (name != showMenuAction() && name != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
};

// A plain widget made a top-level window (the app's window, whatever class holds it) reads as a
// window named by its title, as a dialog or a main window does; Qt reads it as a nameless filler.
bool isPlainWindow(const QWidget *widget)
{
    if (!widget->isWindow())
        return false;
    for (const QMetaObject *meta = widget->metaObject(); meta; meta = meta->superClass()) {
        if (meta == &QWidget::staticMetaObject)
            return true;
        // A class of Qt's own (QDialog, QMenu, ...) has a reading of its own.
        if (QByteArrayView(meta->className()).startsWith("Q"))
            return false;
    }
    return false;
}

QAccessibleInterface *interfaceFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Answer once, for the most derived class, before Qt's own factory answers for a base class.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (role.isValid())
        return new RoleInterface(widget, QAccessible::Role(role.toInt()));
    if (auto *box = qobject_cast<QComboBox *>(widget))
        return new ComboInterface(box);
    if (isPlainWindow(widget))
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    // After the application object, whose own factory it must come before.
    static bool installed = false;
    if (installed || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    installed = true;
    QAccessible::installFactory(&interfaceFor);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    installAccessibility();
    widget->setProperty(roleProperty, int(role));
    // Qt may have made the widget's interface already (a label or button whose text is set in
    // its constructor announces it, which makes one): replace it, so that this role is read.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<RoleInterface *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void markHeading(QLabel *label, int level)
{
    setAccessibleRole(label, QAccessible::Heading);
    label->setProperty(headingProperty, level);
    // A screen title takes the focus as its screen opens: focusable (a screen reader follows the
    // focus there), yet no stop for Tab.
    if (level == 1 && label->focusPolicy() == Qt::NoFocus)
        label->setFocusPolicy(Qt::ClickFocus);
}

bool isHeading(const QWidget *widget)
{
    return widget && widget->property(headingProperty).toInt() > 0;
}

QLabel *headingOf(QWidget *page)
{
    if (!page)
        return nullptr;
    const auto labels = page->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->property(headingProperty).toInt() == 1 && label->isVisibleTo(page) && !label->text().isEmpty())
            return label;
    }
    return nullptr;
}

void markAlert(QWidget *widget)
{
    setAccessibleRole(widget, QAccessible::AlertMessage);
}

void announce(QWidget *alert)
{
    if (!alert || !alert->isVisible() || !QAccessible::isActive())
        return;
    // Shown again as far as assistive technology knows: a screen reader speaks an alert as it
    // appears, and a new message in a bar already shown is news too.
    QAccessibleEvent shown(alert, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void nameControls(QWidget *root)
{
    if (!root)
        return;
    const auto fields = root->findChildren<QLineEdit *>();
    for (QLineEdit *field : fields) {
        give(field, field->placeholderText());
        // Icons inside a field (added as actions) show as small buttons of their own.
        const auto actions = field->actions();
        for (QAction *action : actions)
            giveAction(action, field->placeholderText());
    }
    const auto buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text().isEmpty())
            give(button, button->toolTip());
    }
}

} // namespace toolkit
