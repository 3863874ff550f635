#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace toolkit {

// Material-like circular progress spinner. It animates only while visible, so a hidden one
// costs nothing; show and hide it with the busy flag of the action.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    void setDiameter(int pixels);
    int diameter() const { return m_diameter; }
    // Defaults to the scheme's primary colour; on a filled button use its content colour.
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    bool isSpinning() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    QElapsedTimer m_clock;
    QColor m_color;
    int m_diameter = 28;
};

} // namespace toolkit
