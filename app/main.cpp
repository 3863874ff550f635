#include "main.h"
#include "routes.h"

#include "app_context.h"

#include "engine/engine.h"
#include "kivo_app.h"
#include "l10n/locale_controller.h"
#include "services/notifications_service.h"
#include "services/platform_facilities.h"
#include "kivo/build_settings.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "toolkit/navigator.h"
#include "toolkit/spawn.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcMain, "kivo.main")

namespace kivo {

namespace {

// Lets the backend client turn a received link's code or error into auth state.
QCoro::Task<> inspectLink(QUrl uri)
{
    co_await supabase().auth().handleIncomingLink(uri);
}

} // namespace

QCoro::Task<> initSupabase()
{
    if (hasSupabase()) {
        qCInfo(lcMain) << "Backend client already initialised; skipped";
        co_return;
    }
    supabase::ClientOptions options;
    options.flow = supabase::AuthFlow::Pkce;
    // The session and the PKCE verifier live in the OS credential store, never in a plain file.
    options.sessionStore = new supabase::KeychainSessionStore;
    installSupabase(new supabase::Client(QUrl(QString::fromLatin1(settings::backendUrl)),
                                         QString::fromLatin1(settings::backendAnonKey), options));
    co_await supabase().initialize();
}

QString redactedForLog(const QString &queryOrFragment)
{
    static const QStringList secretKeys = {u"code"_s, u"access_token"_s, u"refresh_token"_s,
                                           u"provider_token"_s, u"provider_refresh_token"_s,
                                           u"token"_s, u"token_hash"_s};
    QUrlQuery query(queryOrFragment);
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery redacted;
    for (const auto &[key, value] : items) {
        // Compared as the key reads, whatever its case or escapes ("CODE", "%63ode").
        const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
        redacted.addQueryItem(key, secretKeys.contains(name) ? u"redacted"_s : value);
    }
    return redacted.query(QUrl::FullyEncoded);
}

namespace {
// Links from e-mails carry one-time codes and may carry tokens: those never reach the log.
QString linkForLog(const QUrl &uri)
{
    const QString query = redactedForLog(uri.query(QUrl::FullyEncoded));
    const QString fragment = redactedForLog(uri.fragment(QUrl::FullyEncoded));
    QUrl shown = uri;
    shown.setQuery(query.isEmpty() ? QString() : query, QUrl::StrictMode);
    shown.setFragment(fragment.isEmpty() ? QString() : fragment, QUrl::StrictMode);
    return shown.toString();
}
} // namespace

void handleUri(const QUrl &uri)
{
    const QString query = redactedForLog(uri.query(QUrl::FullyEncoded));
    const QString fragment = redactedForLog(uri.fragment(QUrl::FullyEncoded));
    qCInfo(lcMain) << "Deep link ->" << linkForLog(uri);
    qCInfo(lcMain) << "Scheme ->" << uri.scheme() << "host ->" << uri.host() << "path ->" << uri.path()
                   << "fragment ->" << fragment << "query ->" << query;
    if (uri.scheme() != QLatin1String("kivo")) {
        qCInfo(lcMain) << "Ignoring link of another scheme ->" << uri.scheme();
        return;
    }
    toolkit::Navigator *navigator = navigatorKey().navigator();
    const QString host = uri.host();
    if (host == QLatin1String("set-password") || host == QLatin1String("reset-password")) {
        if (navigator)
            navigator->pushReplacement(KiVo::makeResetPasswordScreen());
    } else if (host == QLatin1String("confirm-email") || host == QLatin1String("login")) {
        if (navigator)
            navigator->pushReplacementNamed(routes::login);
    } else {
        qCInfo(lcMain) << "Ignoring link with unknown host ->" << host;
    }
}

QCoro::Task<> initDeepLinks(engine::Messenger &messenger)
{
    platform::AppLinks links(messenger);
    engine::EventStream *stream = links.uriLinkStream();
    QObject::connect(stream, &engine::EventStream::event, stream, [](const QVariant &value) {
        const QUrl uri(value.toString());
        // The backend client inspects every received link too (codes, errors), beside the router.
        if (hasSupabase())
            toolkit::spawn(inspectLink(uri));
        handleUri(uri);
    });
    QObject::connect(stream, &engine::EventStream::error, stream,
                     [](const QString &code, const QString &message) {
                         qCWarning(lcMain) << "Deep link stream error ->" << code << message;
                     });

    const std::optional<QUrl> initial = co_await links.getInitialLink();
    qCInfo(lcMain) << "Initial link ->" << (initial ? linkForLog(*initial) : u"none"_s);
    qCInfo(lcMain) << "Session exists ->" << hasSession();
    if (initial)
        handleUri(*initial);
}

QCoro::Task<> main()
{
    engine::Binding &binding = engine::Binding::ensureInitialized();
    co_await localeController().load();
    co_await initSupabase();
    co_await NotificationService::init();
    NotificationService::reminderNotifier();
    NotificationService::inboxNotifier();
    co_await initDeepLinks(*binding.messenger());
    binding.runApp(new KiVo);
}

} // namespace kivo
