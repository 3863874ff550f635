#include "toolkit/accessibility.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QToolButton>

namespace toolkit {

namespace {

// The name last given here, so that a later run may replace it (say, in another language) while a
// name set by hand since is kept.
constexpr char givenName[] = "toolkitGivenAccessibleName";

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

} // namespace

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
