#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace toolkit {

// Material-like on/off toggle: a checkable button drawn as a track with a sliding thumb.
// Use toggled(bool)/isChecked() like any checkable button; it mirrors in right-to-left layouts.
// Assistive technology reads it as a check box with its checked state (Qt has no switch role on
// AT-SPI; UI Automation gives it the toggle pattern), read-only when set so.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Read-only: shows its state at full strength and keeps its place in the Tab order, so the
    // state can be reached and read, but neither clicks nor keys change it. (Disabled, it would
    // be faded and skipped.)
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void moveThumb(bool animated);

    QVariantAnimation *m_animation;
    qreal m_position = 0.0; // 0 off, 1 on
    bool m_readOnly = false;
};

} // namespace toolkit
