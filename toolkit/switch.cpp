#include "toolkit/switch.h"

#include "toolkit/theme_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace toolkit {

namespace {

constexpr int trackWidth = 52;
constexpr int trackHeight = 32;

} // namespace

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
}

QSize Switch::sizeHint() const
{
    return {trackWidth + 4, trackHeight + 4};
}

bool Switch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void Switch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    moveThumb(false);
}

void Switch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    moveThumb(true);
}

void Switch::moveThumb(bool animated)
{
    const qreal target = isChecked() ? 1.0 : 0.0;
    m_animation->stop();
    if (!animated || !isVisible()) {
        m_position = target;
        update();
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->start();
}

void Switch::paintEvent(QPaintEvent *)
{
    const auto c = [](QRgb argb) { return QColor::fromRgba(argb); };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);

    const QRectF track(QPointF((width() - trackWidth) / 2.0, (height() - trackHeight) / 2.0),
                       QSizeF(trackWidth, trackHeight));
    const qreal radius = trackHeight / 2.0;
    const bool on = isChecked();

    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    if (on) {
        painter.fillPath(trackPath, c(colors::primary));
    } else {
        painter.fillPath(trackPath, c(colors::surfaceContainerHighest));
        painter.setPen(QPen(c(colors::outline), 2));
        painter.drawPath(trackPath);
        painter.setPen(Qt::NoPen);
    }
    if (hasFocus()) {
        painter.setPen(QPen(c(colors::secondary), 2));
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
        painter.setPen(Qt::NoPen);
    }

    // The thumb grows from 16 to 24 px as it travels; mirrored in right-to-left layouts.
    const qreal progress = isRightToLeft() ? 1.0 - m_position : m_position;
    const qreal diameter = (isDown() ? 28.0 : 16.0 + 8.0 * m_position);
    const qreal travelStart = track.left() + radius;
    const qreal travelEnd = track.right() - radius;
    const QPointF centre(travelStart + (travelEnd - travelStart) * progress, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? c(colors::onPrimary) : c(colors::outline));
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
}

} // namespace toolkit
