/*
 * Wires one project's services together and starts requests for tables and database functions. The
 * constructor derives the service addresses from the trimmed project URL and builds two transports
 * over one network manager: auth uses the first, while storage, functions, queries and RPC share
 * the second, which asks auth for a token. Auth is therefore created before the data transport,
 * and realtime before the signal is connected. Token changes flow from that signal to realtime,
 * and query builders carry a factory that opens live streams on the same realtime client.
 */
#include "supabase/client.h"

#include "supabase/auth/auth_protocol.h"
#include "supabase/realtime/realtime_client.h"
#include "supabase/session_store.h"
#include "supabase/stream/row_stream.h"
#include "supabase/transport.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

Q_LOGGING_CATEGORY(lcClient, "kivo.supabase.client")

namespace supabase {

Client::Client(QUrl url, QString anonKey, ClientOptions options, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_anonKey(std::move(anonKey)), m_options(options)
{
    // Service paths are appended to the project URL; a trailing slash would double them.
    QString path = m_url.path();
    // A path of "/base//" becomes "/base" and "/" becomes empty, so adding "/auth/v1" gives one
    // slash at the join.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_url.setPath(path);

    m_network = m_options.network ? m_options.network : new QNetworkAccessManager(this);
    SessionStore *store = m_options.sessionStore;
    // The fallback store is owned here, so sessions in it end with this client; a store from the
    // options stays the caller's.
    if (!store) {
        m_ownStore = std::make_unique<MemorySessionStore>();
        store = m_ownStore.get();
    }

    m_authTransport = std::make_unique<Transport>(m_network, m_anonKey, m_options.timeout);
    AuthClient::Options authOptions;
    authOptions.flow = m_options.flow;
    authOptions.store = store;
    authOptions.autoRefreshToken = m_options.autoRefreshToken;
    authOptions.storageKey = sessionStorageKey();
    m_auth = new AuthClient(serviceUrl(QStringLiteral("/auth/v1")), m_authTransport.get(), authOptions, this);

    m_dataTransport = std::make_unique<Transport>(m_network, m_anonKey, m_options.timeout,
                                                  [auth = QPointer(m_auth), key = m_anonKey]() -> QCoro::Task<QString> {
                                                      // QPointer reads null once the auth client is
                                                      // destroyed; the project key then stands in for an
                                                      // access token.
                                                      if (!auth)
                                                          co_return key;
                                                      co_return co_await auth->accessToken();
                                                  });
    m_storage = std::make_unique<StorageClient>(m_dataTransport.get(), serviceUrl(QStringLiteral("/storage/v1")));
    m_functions = std::make_unique<FunctionsClient>(m_dataTransport.get(), serviceUrl(QStringLiteral("/functions/v1")));

    QUrl websocketUrl = serviceUrl(QStringLiteral("/realtime/v1/websocket"));
    websocketUrl.setScheme(m_url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    m_realtime = new RealtimeClient(websocketUrl, m_anonKey, this);
    // Connected before initialize() can run, so the InitialSession event reaches realtime too.
    connect(m_auth, &AuthClient::authStateChanged, this, &Client::forwardTokenToRealtime);
}

Client::~Client()
{
    // Realtime channels may be parented elsewhere; stop them before our transports go away.
    delete m_realtime;
    m_realtime = nullptr;
}

QCoro::Task<> Client::initialize()
{
    co_await m_auth->initialize();
}

QUrl Client::serviceUrl(const QString &path) const
{
    QUrl url = m_url;
    url.setPath(m_url.path() + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString Client::projectRef() const
{
    return m_url.host().section(QLatin1Char('.'), 0, 0);
}

QString Client::sessionStorageKey() const
{
    return auth::sessionStorageKey(m_url);
}

void Client::forwardTokenToRealtime(AuthChangeEvent event, const std::optional<Session> &session)
{
    switch (event) {
    case AuthChangeEvent::InitialSession:
    case AuthChangeEvent::SignedIn:
    case AuthChangeEvent::TokenRefreshed:
    case AuthChangeEvent::PasswordRecovery:
    case AuthChangeEvent::SignedOut:
        // With no session, realtime is handed a null string in place of the earlier token.
        m_realtime->setAuth(session ? session->accessToken : QString());
        break;
    case AuthChangeEvent::UserUpdated:
        break;
    }
}

QueryBuilder Client::from(QString table) const
{
    QueryBuilder builder(m_dataTransport.get(), serviceUrl(QStringLiteral("/rest/v1")), std::move(table));
    // The factory travels with copies of the builder, which may outlive realtime; the QPointer
    // turns that case into an exception instead of a dangling access.
    builder.setStreamFactory([realtime = QPointer(m_realtime)](StreamRequest request) -> RowStream * {
        if (!realtime)
            throw Exception(QStringLiteral("The realtime client is gone"));
        return new RowStream(*realtime, request.schema, request.table, request.primaryKey, request.filterColumn,
                             request.filterValue, std::move(request.fetch), request.parent);
    });
    return builder;
}

QCoro::Task<QJsonValue> Client::rpc(QString function, QJsonObject args) const
{
    HttpRequest request;
    request.method = "POST";
    QUrl url = serviceUrl(QStringLiteral("/rest/v1/rpc/"));
    // Both halves are already percent-encoded; the default DecodedMode would encode their % signs
    // again, turning %20 into %2520.
    url.setPath(url.path(QUrl::FullyEncoded) + encodePathSegment(function), QUrl::TolerantMode);
    request.url = url;
    request.setHeader("Content-Profile", "public");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    // A captureless coroutine lambda: its parameters are copied into the coroutine frame, whereas
    // captures would die with the lambda object at the end of this statement. The transport is
    // still a bare pointer and must outlive the call.
    return [](const Transport *transport, HttpRequest request, QString function) -> QCoro::Task<QJsonValue> {
        const HttpResponse response = co_await transport->send(std::move(request));
        if (!response.isSuccess()) {
            PostgrestException error = postgrest::errorFromResponse(response);
            qCInfo(lcClient).noquote() << "RPC" << function << "failed:" << error.status() << error.code()
                                       << error.message();
            throw error;
        }
        const QJsonValue value = postgrest::parseJson(response.body);
        // An empty body has already become Null and is a valid result; Undefined means the text
        // was not one JSON value.
        if (value.isUndefined())
            throw PostgrestException(QStringLiteral("Unexpected answer from the database service"), {}, {}, {},
                                     response.status);
        co_return value;
    }(m_dataTransport.get(), std::move(request), function);
}

RealtimeChannel *Client::channel(const QString &name, QObject *parent)
{
    return m_realtime->channel(name, parent);
}

void Client::removeChannel(RealtimeChannel *channel)
{
    m_realtime->removeChannel(channel);
}

} // namespace supabase
