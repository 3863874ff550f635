#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace toolkit {

// Material-like on/off toggle: a checkable button drawn as a track with a sliding thumb.
// Use toggled(bool)/isChecked() like any checkable button; it mirrors in right-to-left layouts.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;

private:
    void moveThumb(bool animated);

    QVariantAnimation *m_animation;
    qreal m_position = 0.0; // 0 off, 1 on
};

} // namespace toolkit
