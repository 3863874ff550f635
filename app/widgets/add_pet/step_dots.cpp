/*
 * Draws a row of dots whose widths and colours both derive from one number per dot, its weight.
 * setCurrent() records the old and new positions and starts the animation, which moves the shared
 * progress from 0 to 1 and repaints at each value. dotRect() and dotColorAt() read weight()
 * afresh, so geometry and colour stay in step during a move.
 */
#include "widgets/add_pet/step_dots.h"

#include <QLocale>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

// Deep enough to keep 3:1 against the page, as a picture that tells something must: the orange
// at 3.6:1, the teal at 3.1:1 (the lighter tones they replace read at 2.1:1 and 1.4:1).
const QColor StepDots::activeColor = QColor(0xE6, 0x51, 0x00);   // orange
const QColor StepDots::dotColor = QColor(0x5B, 0x9A, 0x94);      // teal

namespace {

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

} // namespace

StepDots::StepDots(int count, int current, QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
    , m_count(std::max(0, count))
{
    setObjectName(QStringLiteral("stepDots"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // std::clamp needs a low bound no greater than the high one, so an empty row is handled apart
    // and uses 0.
    m_current = m_count > 0 ? std::clamp(current, 0, m_count - 1) : 0;
    m_previous = m_current;
    m_animation->setDuration(animationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        update();
    });
    updateAccessibleText();
}

void StepDots::setCount(int count)
{
    m_count = std::max(0, count);
    // Pulls the active dot back into a shorter row: with dot 4 active, a count of 3 makes dot 2
    // active. The count must be stored first, as the clamping uses it.
    setCurrent(m_current);
    updateGeometry();
    update();
}

void StepDots::setCurrent(int current)
{
    const int clamped = m_count > 0 ? std::clamp(current, 0, m_count - 1) : 0;
    if (clamped == m_current)
        return;
    m_previous = m_current;
    m_current = clamped;
    m_animation->stop();
    m_progress = 0.0;
    // A hidden row jumps to the end state, so it appears settled when shown.
    if (isVisible())
        m_animation->start();
    else
        m_progress = 1.0;
    updateAccessibleText();
    update();
}

// During a move the old and new dots' weights add up to 1, so the row keeps its total width while
// both are in it. At progress 0.25 the new dot is 14 wide and the old one 22, together 36, the
// same as 26 + 10 at rest.
qreal StepDots::weight(int index) const
{
    if (index == m_current)
        return m_previous == m_current ? 1.0 : m_progress;
    if (index == m_previous)
        return 1.0 - m_progress;
    return 0.0;
}

// Walks the row from the left, as each position depends on the widths before it. Five dots at rest
// take 26 + 4 * 10 + 5 * 12 = 126; in a width of 200 the walk starts at 37 and dot 0 at 43. Right
// to left, that dot is mirrored to 200 - 69 = 131. An index outside the row gives an empty
// rectangle.
QRectF StepDots::dotRect(int index) const
{
    qreal total = 0;
    for (int i = 0; i < m_count; ++i)
        total += dotWidth + (activeWidth - dotWidth) * weight(i) + 2 * gap;
    qreal x = (width() - total) / 2.0;
    const qreal y = (height() - dotHeight) / 2.0;
    for (int i = 0; i < m_count; ++i) {
        const qreal w = dotWidth + (activeWidth - dotWidth) * weight(i);
        const QRectF dot(x + gap, y, w, dotHeight);
        if (i == index)
            return isRightToLeft() ? QRectF(width() - dot.right(), y, w, dotHeight) : dot;
        x += w + 2 * gap;
    }
    return {};
}

QColor StepDots::dotColorAt(int index) const
{
    return mix(dotColor, activeColor, weight(index));
}

QSize StepDots::sizeHint() const
{
    // Counting at least one dot keeps an empty row at the size of a single pill, 38 by 22.
    const int count = std::max(m_count, 1);
    return {activeWidth + (count - 1) * dotWidth + count * 2 * gap, dotHeight + 2 * gap};
}

void StepDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_count; ++i) {
        painter.setBrush(dotColorAt(i));
        painter.drawRoundedRect(dotRect(i), dotHeight / 2.0, dotHeight / 2.0);
    }
}

void StepDots::updateAccessibleText()
{
    setAccessibleName(QStringLiteral("%1 / %2").arg(locale().toString(m_current + 1), locale().toString(m_count)));
}
