#include "widgets/field_error.h"

#include <QLineEdit>
#include <QStyle>

FieldError::FieldError(QLineEdit *field, QWidget *parent)
    : QLabel(parent)
    , m_field(field)
{
    setProperty("role", QStringLiteral("error"));
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setWordWrap(true);
    hide();
}

void FieldError::setMessage(const QString &message)
{
    setText(message);
    setVisible(!message.isEmpty());
    m_field->setProperty("error", !message.isEmpty());
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
}
