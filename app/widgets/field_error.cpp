#include "widgets/field_error.h"

#include "toolkit/accessibility.h"

#include <QLineEdit>
#include <QStyle>

FieldError::FieldError(QLineEdit *field, QWidget *parent)
    : QLabel(parent)
    , m_field(field)
{
    setProperty("role", QStringLiteral("error"));
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setWordWrap(true);
    // Read out as it appears; the field carries it too, so it is heard again on the field.
    toolkit::markAlert(this);
    hide();
}

void FieldError::setMessage(const QString &message)
{
    const bool changed = message != text();
    const bool shown = isVisible();
    setText(message);
    setVisible(!message.isEmpty());
    m_field->setAccessibleDescription(message);
    if (changed && shown && !message.isEmpty())
        toolkit::announce(this);
    m_field->setProperty("error", !message.isEmpty());
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
}
