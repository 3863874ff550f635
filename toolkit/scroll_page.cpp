/*
 * Lays out page content as a centred column of limited width, and sizes a stack by its current
 * page. The scroll area wraps its content in the same column widget that can be used alone, so
 * both follow one width rule. A private single-item layout applies that rule both when it reports
 * sizes and when it places the content.
 */
#include "toolkit/scroll_page.h"

#include "toolkit/theme.h"

#include <QLayout>
#include <QScrollArea>
#include <QStackedWidget>

#include <memory>

namespace toolkit {

namespace {

// Holds one widget at the full width it is given up to Theme::readableWidth, centred in what is
// left over; its height follows the width it gets (word-wrapped texts grow taller when narrow).
class ColumnLayout : public QLayout
{
public:
    using QLayout::QLayout;
    ~ColumnLayout() override = default;

    void addItem(QLayoutItem *item) override
    {
        if (!m_item)
            m_item.reset(item);
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? m_item.get() : nullptr; }
    // Releasing hands the item to the caller, who must delete it, and leaves the layout empty.
    QLayoutItem *takeAt(int index) override { return index == 0 ? m_item.release() : nullptr; }

    QSize sizeHint() const override { return m_item ? capped(m_item->sizeHint()) : QSize(); }
    QSize minimumSize() const override { return m_item ? capped(m_item->minimumSize()) : QSize(); }
    Qt::Orientations expandingDirections() const override
    {
        return Qt::Horizontal | (m_item ? m_item->expandingDirections() : Qt::Orientations());
    }
    bool hasHeightForWidth() const override { return m_item && m_item->hasHeightForWidth(); }
    // Needs an item, which hasHeightForWidth() confirms first. Measuring at the capped width
    // matches setGeometry(), so wrapped text gets the height it really needs.
    int heightForWidth(int width) const override { return m_item->heightForWidth(columnWidth(width)); }

    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (!m_item)
            return;
        const int width = columnWidth(rect.width());
        // Half the leftover goes on the left: were the readable width 600, a rect 1000 wide would
        // put the content 200 in.
        m_item->setGeometry(QRect(rect.left() + (rect.width() - width) / 2, rect.top(), width, rect.height()));
    }

private:
    static int columnWidth(int available) { return qMin(available, Theme::readableWidth); }
    static QSize capped(QSize size) { return {qMin(size.width(), Theme::readableWidth), size.height()}; }

    std::unique_ptr<QLayoutItem> m_item;
};

} // namespace

QWidget *readableColumn(QWidget *content)
{
    auto *page = new QWidget;
    auto *column = new ColumnLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    return page;
}

QScrollArea *verticalScroll(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the page follow the viewport's width, without which the column could neither narrow nor
    // centre.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    QWidget *page = readableColumn(content);
    page->setObjectName(QStringLiteral("scrollPage"));
    scroll->setWidget(page);
    return scroll;
}

void fitStackToCurrentPage(QStackedWidget *stack)
{
    const auto fit = [stack] {
        // A stacked layout sizes itself by every page but those whose height is ignored.
        for (int i = 0; i < stack->count(); ++i) {
            QWidget *page = stack->widget(i);
            const bool shown = i == stack->currentIndex();
            // Ignored drops a hidden page's height hint, so a tall list behind a short empty state
            // adds nothing.
            page->setSizePolicy(QSizePolicy::Preferred, shown ? QSizePolicy::Maximum : QSizePolicy::Ignored);
        }
        stack->updateGeometry();
    };
    stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, fit);
    // The signal reports only later changes, so the page already current is fitted here.
    fit();
}

} // namespace toolkit
