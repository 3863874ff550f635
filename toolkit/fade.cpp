/*
 * Changes a widget's opacity through a graphics effect, either animated or at once. Both functions
 * share the effect that effectOf() finds or creates, and both drop it at full opacity.
 */
#include "toolkit/fade.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace toolkit {

namespace {

QGraphicsOpacityEffect *effectOf(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        // The widget takes ownership of the effect; an effect of another kind set earlier is
        // deleted by this call.
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

} // namespace

QPropertyAnimation *fade(QWidget *widget, double from, double to, int milliseconds)
{
    if (!widget)
        return nullptr;
    auto *effect = effectOf(widget);
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(std::max(0, milliseconds));
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, to] {
        if (to >= 1.0)
            widget->setGraphicsEffect(nullptr);
    });
    // With a duration of 0 the fade ends inside start(), so finished has been emitted before the
    // caller gets the pointer. The animation then deletes itself through the event loop.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void setOpacity(QWidget *widget, double opacity)
{
    if (!widget)
        return;
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    effectOf(widget)->setOpacity(opacity);
}

} // namespace toolkit
