#include "widgets/email_field.h"

#include "l10n/app_strings.h"
#include "widgets/field_error.h"
#include "toolkit/icons.h"

#include <QEvent>
#include <QRegularExpression>

EmailField::EmailField(QWidget *parent)
    : QLineEdit(parent)
{
    m_icon.setIcon(toolkit::icon(QStringLiteral("mail")));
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
    m_icon.place(this, rightToLeft);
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

void EmailField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    m_icon.paint(this);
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
