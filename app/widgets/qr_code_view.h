#pragma once

#include <QImage>
#include <QWidget>

// A QR code of a text, drawn square at a fixed logical side. Each module covers a whole number
// of device pixels at the screen's scale factor, so the code stays crisp at every ratio; the
// modules are centred in the side with the rest as a white margin. Without a text it is blank.
class QrCodeView : public QWidget
{
    Q_OBJECT
public:
    explicit QrCodeView(int side, QWidget *parent = nullptr);
    void setContent(const QString &text);
    QString content() const { return m_content; }
    // The code as painted at `devicePixelRatio` (what the screen shows), for saving or checking.
    QImage renderedImage(qreal devicePixelRatio) const;

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    QString m_content;
    QImage m_modules;   // one pixel per module, quiet zone included
};
