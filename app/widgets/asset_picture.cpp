/*
 * Loads a picture once from the app's resources and paints it centred, keeping its proportions.
 * The scaled copy is kept between paints and rebuilt when the fitted size changes.
 */
#include "widgets/asset_picture.h"

#include "toolkit/icons.h"
#include "toolkit/theme_colors.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

AssetPicture::AssetPicture(const QString &assetPath, QWidget *parent)
    : QWidget(parent), m_picture(resourcePath(assetPath))
{
    setObjectName(u"assetPicture"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QString AssetPicture::resourcePath(const QString &assetPath)
{
    QString path = assetPath;
    // "assets/images/x.png" becomes ":/images/x.png"; a path without the prefix just gains ":/".
    if (path.startsWith(u"assets/"_s))
        path.remove(0, int(qstrlen("assets/")));
    return u":/"_s + path;
}

void AssetPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_picture.isNull()) {
        const int side = qMin(48, qMin(width(), height()));
        const QIcon placeholder = toolkit::icon(u"image_not_supported"_s, QColor::fromRgba(toolkit::colors::outline));
        placeholder.paint(&painter, QRect(rect().center() - QPoint(side / 2, side / 2), QSize(side, side)));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Sizes here are in device pixels, to stay sharp on dense screens. At ratio 2 a 160 by 120
    // widget gives 320 by 240, and a square picture fits as 240 by 240, shown 120 wide with 20
    // free on each side.
    const QSize target = (QSizeF(size()) * ratio).toSize();
    const QSize fitted = m_picture.size().scaled(target, Qt::KeepAspectRatio);
    if (m_scaled.size() != fitted) {
        m_scaled = m_picture.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(ratio);
    }
    const QSizeF shown = QSizeF(m_scaled.size()) / ratio;
    const QPointF topLeft((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    painter.drawPixmap(topLeft, m_scaled);
}
