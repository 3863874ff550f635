#include "widgets/email_field.h"

#include "l10n/app_strings.h"
#include "widgets/field_error.h"
#include "toolkit/icons.h"

#include <QAction>
#include <QEvent>
#include <QRegularExpression>

EmailField::EmailField(QWidget *parent)
    : QLineEdit(parent)
    , m_icon(new QAction(toolkit::icon(QStringLiteral("mail")), QString(), this))
{
    setObjectName(QStringLiteral("emailField"));
    setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Addresses read left to right in every language.
    setLayoutDirection(Qt::LeftToRight);
    placeIcon();
}

void EmailField::placeIcon()
{
    // The field itself stays left to right, yet its icon and label sit at the reading start like
    // those of every other field: on the right in a right-to-left language.
    const bool rightToLeft = AppStrings::of(this).direction() == Qt::RightToLeft;
    // Moving the icon replaces its button: only when the side really changes, as a language
    // switch walks over every widget (that button included) while this runs.
    if (m_iconPlaced && m_iconOnRight == rightToLeft)
        return;
    m_iconPlaced = true;
    m_iconOnRight = rightToLeft;
    removeAction(m_icon);
    addAction(m_icon, rightToLeft ? QLineEdit::TrailingPosition : QLineEdit::LeadingPosition);
    setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void EmailField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        placeIcon();
}

void EmailField::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    placeIcon();
}

bool looksLikeAddress(const QString &address)
{
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return shape.match(address).hasMatch();
}

bool checkAddress(const EmailField &field, FieldError &error)
{
    const AppStrings strings = AppStrings::of(&field);
    const QString address = field.address();
    QString message;
    if (address.isEmpty())
        message = strings.emailRequired();
    else if (!looksLikeAddress(address))
        message = strings.validEmail();
    error.setMessage(message);
    return message.isEmpty();
}
