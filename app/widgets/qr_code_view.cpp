/*
 * Turns a text into a small image with one pixel per module when the text changes, and enlarges it
 * only when it is drawn. Painting and outside callers both go through renderedImage(), so they get
 * the same pixels for the same ratio.
 */
#include "widgets/qr_code_view.h"

#include "services/qr_codes.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int quietModules = 2;   // the card's white margin adds to it

} // namespace

QrCodeView::QrCodeView(int side, QWidget *parent)
    : QWidget(parent), m_side(side)
{
    setFixedSize(side, side);
    // Qt no longer clears the background, so paintEvent() has to cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrCodeView::setContent(const QString &text)
{
    if (text == m_content)
        return;
    m_content = text;
    m_modules = text.isEmpty() ? QImage() : qrcodes::qrImage(text, 1, quietModules);
    setAccessibleName(text);
    update();
}

QImage QrCodeView::renderedImage(qreal devicePixelRatio) const
{
    // A side of 200 at ratio 1.25 gives 250 device pixels; 29 modules then take 8 pixels each, 232
    // in all, with an offset of 9.
    const int devicePixels = int(std::floor(m_side * devicePixelRatio));
    QImage image(devicePixels, devicePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (m_modules.isNull())
        return image;
    const int modules = m_modules.width();
    // Whole device pixels per module: scaling by any other factor would blur or jag the edges.
    const int modulePixels = std::max(1, devicePixels / modules);
    const QImage scaled = m_modules.scaled(modules * modulePixels, modules * modulePixels, Qt::IgnoreAspectRatio,
                                           Qt::FastTransformation);
    QPainter painter(&image);
    const int offset = (devicePixels - scaled.width()) / 2;
    painter.drawImage(QPoint(offset, offset), scaled);
    return image;
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    QImage image = renderedImage(ratio);
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    // Rounding down can leave a sliver beyond the image at fractional ratios; this paints it
    // white.
    painter.fillRect(rect(), Qt::white);
    painter.drawImage(QPoint(0, 0), image);
}
