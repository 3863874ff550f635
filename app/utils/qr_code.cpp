/*
 * Encodes a text into a square grid of dark and light modules and renders that grid through a
 * painter, as a raster image or as SVG. encode() fills the text, the side length and the module
 * grid together, and the three renderers only read them through isDark(). An object that did not
 * come from encode() has side 0, so paint() draws nothing and the other two give just a white
 * square.
 */
#include "utils/qr_code.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <qrcodegen/qrcodegen.hpp>

#include <cmath>

// The library searches from version 1 (21 modules a side) to version 40 (177), and the mask
// argument of -1 lets it choose the mask pattern itself.
QrCode QrCode::encode(const QString &text)
{
    using qrcodegen::QrSegment;
    const QByteArray utf8 = text.toUtf8();
    // Level L exactly: the library's plain text encoder would raise the level where it fits.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        QrSegment::makeSegments(utf8.constData()), qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, false);
    QrCode result;
    result.m_text = text;
    result.m_size = code.getSize();
    // Stored row by row with the formula isDark() reads back: in a 21-module code, module (3, 2)
    // is at index 45.
    result.m_modules.resize(result.m_size * result.m_size);
    for (int y = 0; y < result.m_size; ++y)
        for (int x = 0; x < result.m_size; ++x)
            result.m_modules[y * result.m_size + x] = code.getModule(x, y);
    return result;
}

void QrCode::paint(QPainter &painter, const QRectF &symbol) const
{
    if (m_size == 0)
        return;
    // Each module edge is rounded to a device pixel, so neighbouring modules meet without the
    // hairline gaps that antialiased fractional squares leave on screen.
    const QTransform toDevice = painter.deviceTransform();
    // Up to plain scaling, x and y map to the device independently; a rotation or shear mixes
    // them, so rounding each axis alone would distort the squares.
    const bool snap = toDevice.type() <= QTransform::TxScale;
    auto edge = [&](qreal logical, bool horizontal) {
        if (!snap)
            return logical;
        const qreal scale = horizontal ? toDevice.m11() : toDevice.m22();
        const qreal offset = horizontal ? toDevice.dx() : toDevice.dy();
        // Maps to the device, rounds there and maps back: at scale 1.5 and offset 0, 3 becomes
        // 4.5, then 5, and returns as 3.33.
        return (std::round(logical * scale + offset) - offset) / scale;
    };
    const qreal module = symbol.width() / m_size;
    QPainterPath path;
    for (int y = 0; y < m_size; ++y) {
        // Both edges come from the module index, not from adding a height, so one row's bottom is
        // exactly the next row's top.
        const qreal top = edge(symbol.top() + y * module, false);
        const qreal bottom = edge(symbol.top() + (y + 1) * module, false);
        int x = 0;
        while (x < m_size) {
            if (!isDark(x, y)) {
                ++x;
                continue;
            }
            // A horizontal run of dark modules becomes one rectangle, which keeps the path short
            // and has no inner seams.
            const int run = x;
            while (x < m_size && isDark(x, y))
                ++x;
            const qreal left = edge(symbol.left() + run * module, true);
            const qreal right = edge(symbol.left() + x * module, true);
            path.addRect(QRectF(left, top, right - left, bottom - top));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, !snap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // simplified() merges rectangles that touch across rows, so that with antialiasing on no
    // shared edge is blended.
    painter.drawPath(path.simplified());
    painter.restore();
}

QImage QrCode::toImage(int modulePixels, int quietModules) const
{
    // The quiet zone counts on both sides: 21 modules with a zone of 4 at 10 pixels give 290.
    const int side = (m_size + 2 * quietModules) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size; ++x) {
            if (!isDark(x, y))
                continue;
            for (int dy = 0; dy < modulePixels; ++dy) {
                // Rows may be padded, so each one is addressed through scanLine(); a pixel is one
                // byte in this format.
                uchar *line = image.scanLine((y + quietModules) * modulePixels + dy);
                std::fill_n(line + (x + quietModules) * modulePixels, modulePixels, uchar(0));
            }
        }
    }
    return image;
}

QByteArray QrCode::toSvg(double moduleMillimetres) const
{
    const int side = m_size + 2 * quietZone;
    QByteArray path;
    for (int y = 0; y < m_size; ++y)
        for (int x = 0; x < m_size; ++x)
            if (isDark(x, y))
                path += "M" + QByteArray::number(x + quietZone) + "," + QByteArray::number(y + quietZone) + "h1v1h-1z";
    // Only the outer size is in millimetres, while the viewBox counts modules: 29 modules of 0.5
    // mm give "14.50mm" and the path keeps whole numbers.
    const QByteArray mm = QByteArray::number(side * moduleMillimetres, 'f', 2) + "mm";
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + mm + "\" height=\"" + mm
           + "\" viewBox=\"0 0 " + QByteArray::number(side) + " " + QByteArray::number(side)
           + "\" shape-rendering=\"crispEdges\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<path fill=\"#000000\" d=\"" + path + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}
