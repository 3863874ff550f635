#include "l10n/locale_controller.h"

#include "services/preferences.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLocale, "kivo.l10n.locale")

LocaleController::LocaleController(QObject *parent)
    : LocaleController(preferences(), parent)
{
}

LocaleController::LocaleController(Preferences &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

const QStringList &LocaleController::supportedCodes()
{
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("fa"), QStringLiteral("tr")};
    return codes;
}

bool LocaleController::isSupported(const QString &code)
{
    return supportedCodes().contains(code);
}

Qt::LayoutDirection LocaleController::directionFor(const QString &code)
{
    return code == u"fa" ? Qt::RightToLeft : Qt::LeftToRight;
}

QCoro::Task<> LocaleController::load()
{
    const std::optional<QString> saved = m_store.appLocale();
    if (saved && isSupported(*saved)) {
        m_locale = *saved;
        qCDebug(lcLocale) << "Saved locale ->" << m_locale;
        Q_EMIT changed();
    } else if (saved) {
        qCDebug(lcLocale) << "Ignoring saved locale ->" << *saved;
    }
    co_return;
}

QCoro::Task<> LocaleController::setLocale(QString code)
{
    if (!isSupported(code) || code == m_locale)
        co_return;
    // The language is switched before the write, so a failed write leaves it changed but
    // unannounced: screens keep the old language until the next rebuild.
    m_locale = code;
    m_store.setAppLocale(code); // synced to disk before it returns
    Q_EMIT changed();
}

LocaleController &localeController()
{
    static auto *controller = new LocaleController;
    return *controller;
}
