/*
 * Paints a faded picture along the bottom of a widget. paint() works out the band and keeps the
 * result of render(), which does the costly scaling and fading, until the band's size in device
 * pixels changes. Path, share and opacity are fixed at construction, so size alone decides whether
 * the copy is still good.
 */
#include "widgets/background_band.h"

#include "toolkit/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace {
// The pictures are made for a phone screen at twice its logical pixels.
constexpr qreal pictureRatio = 2.0;
constexpr qreal sideFade = 48;
} // namespace

BackgroundBand::BackgroundBand(const QString &path, qreal heightShare, qreal opacity)
    : m_picture(toolkit::bundledPicture(path))
    , m_heightShare(heightShare)
    , m_opacity(opacity)
{
}

void BackgroundBand::paint(QWidget *screen)
{
    const int height = qRound(screen->height() * m_heightShare);
    const QRect band(0, screen->height() - height, screen->width(), height);
    if (band.isEmpty() || m_picture.isNull())
        return;
    const qreal ratio = screen->devicePixelRatioF();
    // A pixmap's size() counts device pixels, hence the multiplication by the ratio.
    if (m_rendered.size() != band.size() * ratio)
        m_rendered = render(band.size(), ratio);
    QPainter painter(screen);
    painter.drawPixmap(band.topLeft(), m_rendered);
}

QPixmap BackgroundBand::render(const QSize &size, qreal ratio) const
{
    // A 1000 by 600 picture is naturally 500 by 300. In an 800 by 200 band, 200 of its height is
    // shown: the target starts at x 150, and the source is the lowest 400 rows, from y 200.
    const QSizeF natural = QSizeF(m_picture.size()) / pictureRatio;
    const qreal shown = qMin<qreal>(size.height(), natural.height());
    // The picture's lower part, at its own size, centred; its bottom meets the screen's bottom.
    const QRectF target((size.width() - natural.width()) / 2, size.height() - shown, natural.width(), shown);
    const QRectF source(0, m_picture.height() - shown * pictureRatio, m_picture.width(), shown * pictureRatio);

    QPixmap band(size * ratio);
    band.setDevicePixelRatio(ratio);
    band.fill(Qt::transparent);
    QPainter painter(&band);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(target, m_picture, source);
    // DestinationIn multiplies what is already drawn by the alpha of each fill. Full opacity is
    // restored first, or the masks would dim the picture again.
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient top(0, target.top(), 0, target.top() + shown * 0.35);
    top.setColorAt(0, QColor(0, 0, 0, 0));
    top.setColorAt(1, QColor(0, 0, 0, 255));
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), top);
    // When the picture is as wide as the band or wider, its sides lie at or beyond the edges and
    // need no fade. For a target 500 wide, edge is 48 / 500 = 0.096.
    if (target.left() > 0) {
        QLinearGradient sides(target.left(), 0, target.right(), 0);
        const qreal edge = sideFade / target.width();
        sides.setColorAt(0, QColor(0, 0, 0, 0));
        sides.setColorAt(edge, QColor(0, 0, 0, 255));
        sides.setColorAt(1 - edge, QColor(0, 0, 0, 255));
        sides.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), sides);
    }
    return band;
}
