#include "toolkit/switch.h"

#include "toolkit/accessibility.h"
#include "toolkit/theme_colors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace toolkit {

namespace {

constexpr int trackWidth = 52;
constexpr int trackHeight = 32;
constexpr int focusMargin = 4;

} // namespace

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleRole(this, QAccessible::CheckBox);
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
    // Room around the track for the focus ring and the gap that sets it off.
    return {trackWidth + 2 * focusMargin, trackHeight + 2 * focusMargin};
}

bool Switch::hitButton(const QPoint &pos) const
{
    return !m_readOnly && rect().contains(pos);
}

void Switch::keyPressEvent(QKeyEvent *event)
{
    // Space would press it; Tab, arrows and Esc go on as usual.
    if (m_readOnly && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void Switch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    moveThumb(false);
}

void Switch::nextCheckState()
{
    if (m_readOnly)
        return;
    QAbstractButton::nextCheckState();
    moveThumb(true);
}

void Switch::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    setProperty("readOnly", readOnly);
    setCursor(readOnly ? Qt::ArrowCursor : Qt::PointingHandCursor);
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
        // A primary ring apart from the track by a gap of the page's own colour: it stands out
        // against the page (6:1) whether the track beside it is on (teal) or off.
        painter.setPen(QPen(c(colors::primary), 2));
        painter.drawRoundedRect(track.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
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
