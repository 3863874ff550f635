/*
 * Answers the app's permission calls on one messenger channel: registration installs a handler,
 * which passes each call to a plain function that keeps no state, checks the argument's type and
 * returns "granted" values or throws.
 */
#include "plugins/permissions/permissions_plugin.h"

#include "engine/engine.h"

namespace {

const QString granted = QStringLiteral("granted");

QVariant answer(const QString &method, const QVariant &arguments)
{
    if (method == QLatin1String("checkPermissionStatus")) {
        if (arguments.typeId() != QMetaType::QString || arguments.toString().isEmpty())
            throw engine::PlatformException(QStringLiteral("bad-arguments"),
                                            QStringLiteral("checkPermissionStatus expects a permission name"));
        return granted;
    }
    if (method == QLatin1String("requestPermissions")) {
        // A QString also converts to a QStringList, so canConvert alone would let a bare name
        // through.
        if (!arguments.canConvert<QStringList>() || arguments.typeId() == QMetaType::QString)
            throw engine::PlatformException(QStringLiteral("bad-arguments"),
                                            QStringLiteral("requestPermissions expects a list of permission names"));
        QVariantMap statuses;
        for (const QString &name : arguments.toStringList())
            statuses.insert(name, granted);
        return statuses;
    }
    throw engine::MissingPluginException(QString::fromLatin1(permissionsChannel), method);
}

} // namespace

void PermissionsPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    registrar->messenger()->setMethodCallHandler(
        QString::fromLatin1(permissionsChannel), [](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            // What answer() throws is kept in the task and reaches the caller when it awaits the
            // result.
            co_return answer(method, arguments);
        });
}
