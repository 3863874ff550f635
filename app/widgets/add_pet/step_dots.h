#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class QVariantAnimation;

// The wizard's step indicator: a centred row of `count` dots, the active one a long orange pill,
// the others short light-teal dots. `current` is limited to 0 .. count - 1. A change of step
// animates widths and colours with an ease-in-out curve. Mirrors in right-to-left layouts.
class StepDots : public QWidget
{
    Q_OBJECT
public:
    static constexpr int activeWidth = 26;
    static constexpr int dotWidth = 10;
    static constexpr int dotHeight = 10;
    static constexpr int gap = 6;   // on each side of a dot
    static constexpr int animationMs = 250;
    static const QColor activeColor;
    static const QColor dotColor;

    explicit StepDots(int count = 5, int current = 0, QWidget *parent = nullptr);

    int count() const { return m_count; }
    // The active dot: `current` limited to the range of dots.
    int current() const { return m_current; }
    void setCount(int count);
    void setCurrent(int current);

    // Where dot `index` is drawn now and in which colour (mid-animation values while it moves).
    QRectF dotRect(int index) const;
    QColor dotColorAt(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateAccessibleText();
    qreal weight(int index) const;   // 1 for the active dot, 0 for the others, between while moving

    QVariantAnimation *m_animation;
    int m_count;
    int m_current = 0;
    int m_previous = 0;
    qreal m_progress = 1.0;
};
