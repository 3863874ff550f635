#include "widgets/password_field.h"

#include "l10n/app_strings.h"
#include "toolkit/icons.h"

#include <QAction>
#include <QEvent>

PasswordField::PasswordField(QWidget *parent)
    : QLineEdit(parent)
    , m_toggle(new QAction(this))
{
    addAction(toolkit::icon(QStringLiteral("lock")), QLineEdit::LeadingPosition);
    m_toggle->setObjectName(QStringLiteral("togglePasswordVisibility"));
    addAction(m_toggle, QLineEdit::TrailingPosition);
    // The bullet the product uses for hidden characters, whatever the platform style's default.
    setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    connect(m_toggle, &QAction::triggered, this, [this] { setObscured(!isObscured()); });
    setObscured(true);
}

void PasswordField::setObscured(bool obscured)
{
    const bool changed = obscured != isObscured();
    setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // An open eye offers to show the hidden text; a crossed-out one offers to hide it again.
    m_toggle->setIcon(toolkit::icon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibility_off")));
    retranslate();
    if (changed)
        Q_EMIT obscuredChanged(obscured);
}

void PasswordField::retranslate()
{
    // The eye button says what it does, for screen readers and as its tooltip.
    const AppStrings strings = AppStrings::of(this);
    const QString what = isObscured() ? strings.showPassword() : strings.hidePassword();
    m_toggle->setText(what);
    m_toggle->setToolTip(what);
}

void PasswordField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
