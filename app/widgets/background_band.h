#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

// A picture along the bottom edge of a screen, as high as a share of the screen's height, drawn
// at its own size: a wide window shows it centred rather than blown up, a narrow one crops its
// sides. It fades out at its top and, where the screen is wider than the picture, at its sides,
// so it never ends in a hard line. Takes no clicks (it is only painted). Call paint() from the
// screen's paintEvent().
class BackgroundBand
{
public:
    BackgroundBand(const QString &path, qreal heightShare, qreal opacity);
    void paint(QWidget *screen);

private:
    QPixmap render(const QSize &size, qreal ratio) const;

    QPixmap m_picture;
    qreal m_heightShare;
    qreal m_opacity;
    QPixmap m_rendered;   // for the current size
};
