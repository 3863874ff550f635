#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

class QPainter;
class QRectF;

// A QR code of one text (error-correction level L, smallest version that fits), ready to be
// drawn on screen, on paper or into a file. Cheap to copy.
class QrCode
{
public:
    // Quiet zone around the symbol, in modules, as scanners expect it.
    static constexpr int quietZone = 4;

    // Throws std::length_error when the text does not fit in any version.
    static QrCode encode(const QString &text);

    QString text() const { return m_text; }
    // Modules per side, without the quiet zone.
    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules.at(y * m_size + x); }

    // Paints the dark modules, snapped to whole device pixels where the target allows it, into
    // `symbol` (the square of the modules; the caller keeps the quiet zone light around it).
    void paint(QPainter &painter, const QRectF &symbol) const;
    // A black-on-white picture with a quiet zone of `quietModules`, `modulePixels` pixels per module.
    QImage toImage(int modulePixels, int quietModules = quietZone) const;
    // The same as SVG, one path of unit squares; `moduleMillimetres` sets its printed size.
    QByteArray toSvg(double moduleMillimetres) const;

private:
    QString m_text;
    int m_size = 0;
    QVector<bool> m_modules;
};
