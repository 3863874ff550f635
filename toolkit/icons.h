#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace toolkit {

// Material icons by their ligature names ("pets", "lock", "visibility", "mail", ...), drawn from
// the Material Icons font. The icon paints at any size; without a colour it takes the palette's
// text colour of the moment it is made. An unknown name draws nothing.
QIcon icon(const QString &name, const QColor &color = {});
// The same glyph as a pixmap of `pixels` logical pixels (for labels), at the screen's ratio.
QPixmap iconPixmap(const QString &name, int pixels, const QColor &color = {}, qreal devicePixelRatio = 1.0);
// A PNG picture bundled in the resources (":/images/..."), read by Qt's own PNG reader and kept
// in the pixmap cache. Reading it as QPixmap(path) would first ask every image plug-in whether it
// knows the bytes, loading all of them (and their libraries) on the way to the first frame.
QPixmap bundledPicture(const QString &resourcePath);
// Whether the icon font could be loaded (absent font: icons are blank, the app still works).
bool iconFontAvailable();

} // namespace toolkit
