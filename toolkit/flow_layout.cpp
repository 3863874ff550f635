/*
 * Arranges items in wrapping rows. arrange() holds the one row-breaking algorithm:
 * heightForWidth() runs it to measure only and setGeometry() to place the items, so the height
 * promised to the parent layout matches the rows drawn at that width. Items that report themselves
 * empty, such as hidden widgets, take neither room nor spacing.
 */
#include "toolkit/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace toolkit {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout does not delete the items of a subclass. This frees the layout items; the widgets
    // belong to their parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

// The caller owns the returned item. An index out of range answers nullptr, which also ends the
// destructor's loop.
QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QSize FlowLayout::minimumSize() const
{
    // The widest single item: anything narrower could not show it whole.
    QSize size;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // All items on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    // Gaps lie only between shown items: three items 40 wide with a spacing of 10 need 140.
    if (shown > 1)
        width += (shown - 1) * m_horizontalSpacing;
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// In an area 100 wide with spacings of 10, three items of 40 by 20 go to x = 0 and 50, then to a
// second row at y = 30, since 100 + 40 exceeds the width; the answer is 50.
int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool rightToLeft = parentWidget() ? parentWidget()->isRightToLeft() : false;
    int x = 0;          // offset from the reading side
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // The first item of a row never wraps, so an item as wide as the area leaves no empty row
        // above it.
        if (x > 0 && x + hint.width() > area.width()) {
            x = 0;
            y += lineHeight + m_verticalSpacing;
            lineHeight = 0;
        }
        if (apply) {
            // QRect::right() is the last pixel inside, hence the + 1. Mirrored in a 100 wide area
            // starting at 0, items 40 wide at offsets 0 and 50 get left edges 60 and 10.
            const int left = rightToLeft ? area.right() + 1 - x - hint.width() : area.x() + x;
            item->setGeometry(QRect(QPoint(left, y), hint));
        }
        x += hint.width() + m_horizontalSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins margins = contentsMargins();
    // The top margin is already in y, because the area starts below it; only the bottom one is
    // added.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace toolkit
