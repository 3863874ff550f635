/*
 * Keeps room for an icon through a line edit's text margins and paints it at the end that place()
 * stored.
 */
#include "widgets/field_icon.h"

#include <QLineEdit>
#include <QPainter>

void FieldIcon::place(QLineEdit *field, bool onRight, int otherEnd)
{
    m_onRight = onRight;
    const int room = size + gap;
    if (onRight)
        field->setTextMargins(otherEnd, 0, room, 0);
    else
        field->setTextMargins(room, 0, otherEnd, 0);
    field->update();
}

void FieldIcon::paint(QLineEdit *field) const
{
    if (m_icon.isNull())
        return;
    QPainter painter(field);
    // In a field 200 wide, the right-hand icon starts at 200 - 12 - 20 = 168.
    const int x = m_onRight ? field->width() - inset - size : inset;
    const QRect target(x, (field->height() - size) / 2, size, size);
    m_icon.paint(&painter, target, Qt::AlignCenter, field->isEnabled() ? QIcon::Normal : QIcon::Disabled);
}
