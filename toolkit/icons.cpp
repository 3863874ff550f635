/*
 * Draws icons as glyphs of an icon font and loads bundled PNG pictures. icon() wraps a GlyphEngine
 * that paints on demand, while iconPixmap() renders one fixed picture; both end in paintGlyph(),
 * which takes its font from iconFamily(). Without that font they yield transparent pictures, and
 * iconFontAvailable() lets a caller find out beforehand.
 */
#include "toolkit/icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QStandardPaths>

namespace toolkit {

namespace {

const QString &iconFamily()
{
    // The search runs once, at the first use, and its outcome is kept for the rest of the run,
    // even when no font was found. Font lookups need the application object, so nothing here may
    // be called before it exists.
    static const QString family = [] {
        // An installed font first; then a copy shipped beside the program (Windows packages).
        const QString name = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(name))
            return name;
        const QStringList candidates = {
            QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts/MaterialIcons-Regular.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        };
        for (const QString &file : candidates) {
            const int id = QFontDatabase::addApplicationFont(file);
            if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
                return QFontDatabase::applicationFontFamilies(id).constFirst();
        }
        return QString();
    }();
    return family;
}

void paintGlyph(QPainter &painter, const QRect &rect, const QString &name, const QColor &color)
{
    if (iconFamily().isEmpty() || rect.isEmpty())
        return;
    QFont font(iconFamily());
    font.setPixelSize(qMin(rect.width(), rect.height()));
    font.setStyleStrategy(QFont::PreferAntialias);
    // The painter may belong to the caller, as in GlyphEngine::paint(), so its font, pen and hints
    // are put back afterwards.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The font maps each ligature name to one glyph; shaping joins the letters.
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // An invalid colour is looked up at each paint, so such an icon follows a later change of
        // the palette.
        QColor color = m_color.isValid() ? m_color : QApplication::palette().color(QPalette::Text);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38);
        paintGlyph(*painter, rect, m_name, color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents; without the fill, the space around the glyph could
        // show garbage.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("kivo-glyph"); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QIcon icon(const QString &name, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(name, color));
}

QPixmap iconPixmap(const QString &name, int pixels, const QColor &color, qreal devicePixelRatio)
{
    // At a ratio of 1.5 a 24 pixel icon is drawn on 36 device pixels. The ratio is set only after
    // painting, so the glyph is laid out in device pixels while the finished pixmap still measures
    // 24 in a layout.
    const int device = qRound(pixels * devicePixelRatio);
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed again. The colour is
        // settled here, so unlike icon() the result does not follow the palette later.
        QPainter painter(&pixmap);
        paintGlyph(painter, QRect(0, 0, device, device), name,
                   color.isValid() ? color : QApplication::palette().color(QPalette::Text));
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap bundledPicture(const QString &resourcePath)
{
    QPixmap picture;
    if (QPixmapCache::find(resourcePath, &picture))
        return picture;
    QImageReader reader(resourcePath, "png");
    // With detection off, only the PNG reader is tried, whatever the data looks like.
    reader.setAutoDetectImageFormat(false);
    picture = QPixmap::fromImage(reader.read());
    // A failed read is not cached: the caller gets a null pixmap, and the next call tries the file
    // again.
    if (!picture.isNull())
        QPixmapCache::insert(resourcePath, picture);
    return picture;
}

bool iconFontAvailable()
{
    return !iconFamily().isEmpty();
}

} // namespace toolkit
