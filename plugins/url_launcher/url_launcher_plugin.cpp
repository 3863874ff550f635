/*
 * Answers method calls about addresses: a check admits http, https, mailto and tel addresses in
 * full form, and a launch passes through the same check before the desktop is asked to open
 * anything. Both answers are booleans, so a refused address yields false, while an unknown method
 * throws.
 */
#include "plugins/url_launcher/url_launcher_plugin.h"

#include "engine/engine.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUrlLauncher, "kivo.plugins.url_launcher")

namespace {

bool canLaunch(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // These have no host: in "tel:123" the number is the path, and a bare "tel:" is refused.
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"))
        return !url.path().isEmpty();
    return false;
}

} // namespace

void UrlLauncherPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    registrar->messenger()->setMethodCallHandler(
        QString::fromLatin1(urlLauncherChannel), [](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            const QString address = arguments.toString();
            if (method == QLatin1String("canLaunch"))
                co_return canLaunch(address);
            if (method == QLatin1String("launch")) {
                if (!canLaunch(address)) {
                    qCWarning(lcUrlLauncher) << "Refused to open an address of an unsupported form";
                    co_return false;
                }
                // Trimmed again because canLaunch() judged the trimmed text; both must parse the
                // same address.
                co_return QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::StrictMode));
            }
            throw engine::MissingPluginException(QString::fromLatin1(urlLauncherChannel), method);
        });
}
