/*
 * Draws a turning arc whose angle and length follow from the time since it was shown, not from a
 * frame count, so late timer ticks make it less smooth but not slower. showEvent() starts the
 * clock and the timer, the timer only asks for repaints, and paintEvent() works the arc out from
 * the clock.
 */
#include "toolkit/busy_indicator.h"

#include "toolkit/theme_colors.h"

#include <QPainter>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace toolkit {

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
    , m_color(QColor::fromRgba(colors::primary))
{
    setObjectName(QStringLiteral("busyIndicator"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BusyIndicator::setDiameter(int pixels)
{
    m_diameter = std::max(8, pixels);
    updateGeometry();
    update();
}

void BusyIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool BusyIndicator::isSpinning() const
{
    return m_timer->isActive();
}

QSize BusyIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restarting the clock makes each showing begin with the short arc.
    m_clock.start();
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    const double t = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
    // The whole arc turns steadily while its length breathes between a short and a long sweep.
    const double rotation = std::fmod(t * 300.0, 360.0);
    // The sweep is 30 degrees at t = 0, 150 at 0.35 s, 270 at 0.7 s and 30 again at 1.4 s.
    const double sweep = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(t * std::numbers::pi / 0.7));

    const int side = std::min(width(), height());
    const qreal stroke = std::max(2.0, side / 9.0);
    // The pen is centred on the arc's line, so the box is inset by half a stroke to keep the outer
    // edge inside the widget.
    const QRectF box((width() - side) / 2.0 + stroke / 2, (height() - side) / 2.0 + stroke / 2,
                     side - stroke, side - stroke);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, stroke, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counter-clockwise; the minus signs turn the arc
    // clockwise.
    painter.drawArc(box, int(-rotation * 16), int(-sweep * 16));
}

} // namespace toolkit
