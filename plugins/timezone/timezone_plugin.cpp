#include "plugins/timezone/timezone_plugin.h"

#include "engine/engine.h"

#include <QTimeZone>

namespace {

QString localTimezone()
{
    QString id = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // TZ=":Area/City" names a zone file; Qt may hand the colon through.
    if (id.startsWith(QLatin1Char(':')))
        id.remove(0, 1);
    if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id.toUtf8()))
        throw engine::PlatformException(QStringLiteral("unavailable"),
                                        QStringLiteral("The device names no IANA time zone (got \"%1\")").arg(id));
    return id;
}

} // namespace

void TimezonePluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    registrar->messenger()->setMethodCallHandler(
        QString::fromLatin1(timezoneChannel), [](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method != QLatin1String("getLocalTimezone"))
                throw engine::MissingPluginException(QString::fromLatin1(timezoneChannel), method);
            co_return QVariant(localTimezone());
        });
}
