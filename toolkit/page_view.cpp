/*
 * Lays pages side by side in a row and slides along it. m_position, fractional during a move, says
 * where the row stands, and place() turns it into geometry and visibility for the pages.
 * animateToPage() either jumps or drives m_position through the animation, whose finish lands it
 * on the exact index and emits settled. m_current already names the target while the slide still
 * runs.
 */
#include "toolkit/page_view.h"

#include <QEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace toolkit {

PageView::PageView(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        place();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_position = m_current;
        place();
        Q_EMIT settled(m_current);
    });
}

int PageView::addPage(QWidget *page)
{
    page->setParent(this);
    m_pages.append(page);
    place();
    return int(m_pages.size()) - 1;
}

bool PageView::isMoving() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QEasingCurve PageView::easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void PageView::animateToPage(int index, int milliseconds, const QEasingCurve &curve)
{
    if (m_pages.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_pages.size()) - 1);
    // Stopping before the end emits no finished, so an interrupted move does not report settled;
    // the new slide starts from wherever m_position was left.
    m_animation->stop();
    const bool changed = index != m_current;
    m_current = index;
    if (changed)
        Q_EMIT currentChanged(index);
    if (milliseconds <= 0 || !isVisible() || m_position == index) {
        m_position = index;
        place();
        Q_EMIT settled(index);
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(qreal(index));
    m_animation->setDuration(milliseconds);
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

void PageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void PageView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        place();
    QWidget::changeEvent(event);
}

void PageView::place()
{
    const int w = width();
    const qreal direction = isRightToLeft() ? -1.0 : 1.0;
    for (int i = 0; i < m_pages.size(); ++i) {
        QWidget *page = m_pages[i];
        const qreal offset = i - m_position;
        // With w = 400 and m_position = 0.25, page 0 sits at -100 and page 1 at 300; right to left
        // they sit at 100 and -300. At rest the strict bound leaves one page shown.
        const bool inView = std::abs(offset) < 1.0;
        if (inView) {
            page->setGeometry(int(std::lround(direction * offset * w)), 0, w, height());
            page->show();
        } else {
            page->hide();
        }
    }
}

} // namespace toolkit
