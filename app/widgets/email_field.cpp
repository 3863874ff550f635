#include "widgets/email_field.h"

#include "toolkit/icons.h"

EmailField::EmailField(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("emailField"));
    addAction(toolkit::icon(QStringLiteral("mail")), QLineEdit::LeadingPosition);
    setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    setLayoutDirection(Qt::LeftToRight);
}
