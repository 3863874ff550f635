/*
 * Builds and takes apart the codes found on pet tags, and draws and reads QR pictures.
 * tagCodeFrom() sorts scanned text: anything containing "://" must pass publicIdFromAddress(),
 * other text must pass isTagSerial(). The building and the parsing side share the base address
 * setting and the "/p/" segment, so the two have to change together. Unusable input yields none, a
 * null image or NotOurs.
 */
#include "services/qr_codes.h"

#include "kivo/build_settings.h"
#include "utils/qr_code.h"

#include "services/late_features.h"

#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qrcodes {

namespace {

QUrl profileBase()
{
    return QUrl(QString::fromUtf8(kivo::settings::publicProfileBaseUrl));
}

// The public ids the backend accepts, generated or printed on a tag.
bool isPublicId(const QString &text)
{
    static const QRegularExpression form(u"^[A-Za-z0-9]{4,32}$"_s);
    return form.match(text).hasMatch();
}

} // namespace

QString publicProfileAddress(const QString &publicId)
{
    QString base = QString::fromUtf8(kivo::settings::publicProfileBaseUrl);
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + u"/p/"_s + publicId;
}

std::optional<QString> publicIdFromAddress(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QUrl base = profileBase();
    // Strict parsing also accepts relative references, hence the separate checks for a scheme and
    // a host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // The same site: scheme and host alike, the port where the base names one.
    if (url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 || url.port(-1) != base.port(-1))
        return std::nullopt;
    QString basePath = base.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    // With a base path of "/app/" the prefix is "/app/p/", and "/app/p/Ab12/" yields "Ab12"; a
    // further segment, as in "Ab12/x", fails isPublicId().
    const QString prefix = basePath + u"/p/"_s;
    QString path = url.path();
    if (!path.startsWith(prefix))
        return std::nullopt;
    path = path.mid(prefix.size());
    if (path.endsWith(u'/'))
        path.chop(1);
    if (!isPublicId(path))
        return std::nullopt;
    return path;
}

bool isTagSerial(const QString &text)
{
    static const QRegularExpression form(u"^[A-Za-z0-9]+(-[A-Za-z0-9]+)*$"_s);
    // The length includes hyphens: "A-1" is too short at 3, "AB-12" passes, and "AB--12" fails the
    // pattern.
    return text.size() >= 4 && text.size() <= 64 && form.match(text).hasMatch();
}

TagCode tagCodeFrom(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.contains(u"://"_s)) {
        if (const auto id = publicIdFromAddress(trimmed))
            return {TagCode::Kind::Tag, *id};
        return {TagCode::Kind::NotOurs, {}};
    }
    if (isTagSerial(trimmed))
        return {TagCode::Kind::Tag, trimmed};
    return {TagCode::Kind::NotOurs, {}};
}

QImage qrImage(const QString &text, int modulePixels, int quietModules)
{
    try {
        // At least one pixel per module, so a zero or negative size still draws.
        return QrCode::encode(text).toImage(std::max(1, modulePixels), quietModules);
    } catch (const std::length_error &) {
        return {};
    }
}

std::optional<QString> readQrCode(const QImage &picture)
{
    if (picture.isNull())
        return std::nullopt;
    // zxing-cpp lives in the late features: only a scan needs it.
    const LateFeaturesApi *late = latefeatures::api();
    QString text;
    // A null API pointer counts as no code found, just as a picture without one does.
    if (!late || !late->readQrCode(picture, &text))
        return std::nullopt;
    return text;
}

} // namespace qrcodes
