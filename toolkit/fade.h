#pragma once

class QPropertyAnimation;
class QWidget;

namespace toolkit {

// Fades `widget` from one opacity to another through a QGraphicsOpacityEffect. The animation is
// a child of the widget (it stops with it) and is started before it is returned; when a fade to
// full opacity ends, the effect is removed again, since an effect makes every repaint costlier.
QPropertyAnimation *fade(QWidget *widget, double from, double to, int milliseconds);

// Sets a fixed opacity (1.0 removes the effect).
void setOpacity(QWidget *widget, double opacity);

} // namespace toolkit
