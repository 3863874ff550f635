#include "plugins/timezone/timezone_plugin.h"

#include "engine/engine.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

// An IANA name ("Europe/Istanbul", "UTC", "EST5EDT") that the time-zone database holds. A POSIX
// rule such as "<+0330>-3:30" or "CET-1CEST" is not one, even though Qt can interpret it.
bool isIanaId(const QString &id)
{
    static const QRegularExpression ianaName(QStringLiteral("^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*$"));
    if (!ianaName.match(id).hasMatch() || !QTimeZone(id.toUtf8()).isValid())
        return false;
    // Qt 6.4 knows only the zones listed in zone.tab (not e.g. "Etc/UTC"): ask the files too.
    if (QTimeZone::isTimeZoneIdAvailable(id.toUtf8()))
        return true;
    const QString database = qEnvironmentVariable("TZDIR", QStringLiteral("/usr/share/zoneinfo"));
    return QFileInfo(database + QLatin1Char('/') + id).isFile();
}

QString localTimezone()
{
    QString id = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // TZ=":Area/City" names a zone file; Qt may hand the colon through.
    if (id.startsWith(QLatin1Char(':')))
        id.remove(0, 1);
    if (!isIanaId(id))
        throw engine::PlatformException(QStringLiteral("unavailable"),
                                        QStringLiteral("The device names no IANA time zone (got \"%1\")").arg(id));
    return id;
}

} // namespace

void TimezonePluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    registrar->messenger()->setMethodCallHandler(
        QString::fromLatin1(timezoneChannel), [](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method != QLatin1String("getLocalTimezone"))
                throw engine::MissingPluginException(QString::fromLatin1(timezoneChannel), method);
            co_return QVariant(localTimezone());
        });
}
