#include "toolkit/accessibility.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QToolButton>

namespace toolkit {

namespace {

// Marks a name given here, so that a later run may replace it (say, in another language).
constexpr char givenName[] = "toolkitGivenAccessibleName";

void give(QWidget *widget, const QString &name)
{
    if (name.isEmpty())
        return;
    if (!widget->accessibleName().isEmpty() && !widget->property(givenName).toBool())
        return;
    widget->setAccessibleName(name);
    widget->setProperty(givenName, true);
}

void giveAction(QAction *action, const QString &name)
{
    if (name.isEmpty())
        return;
    if (!action->text().isEmpty() && !action->property(givenName).toBool())
        return;
    action->setText(name);
    action->setProperty(givenName, true);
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
