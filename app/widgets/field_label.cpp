/*
 * Ties a label to its field: setLabel() keeps the accessible name equal to the visible text, and a
 * left click passes the focus on.
 */
#include "widgets/field_label.h"

#include <QMouseEvent>

FieldLabel::FieldLabel(QWidget *field, QWidget *parent)
    : QLabel(parent)
    , m_field(field)
{
    setObjectName(QStringLiteral("fieldLabel"));
    setProperty("role", QStringLiteral("fieldLabel"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setBuddy(field);
}

void FieldLabel::setLabel(const QString &text)
{
    setText(text);
    m_field->setAccessibleName(text);
}

void FieldLabel::mousePressEvent(QMouseEvent *event)
{
    // A click beside a disabled field moves no focus.
    if (event->button() == Qt::LeftButton && m_field->isEnabled())
        m_field->setFocus(Qt::MouseFocusReason);
    QLabel::mousePressEvent(event);
}
