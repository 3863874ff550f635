#pragma once

#include "supabase/auth/auth_client.h"
#include "supabase/auth/session.h"
#include "supabase/error.h"
#include "supabase/functions/functions_client.h"
#include "supabase/postgrest/query_builder.h"
#include "supabase/storage/storage_client.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace supabase {

class RealtimeChannel;
class RealtimeClient;
class SessionStore;
class Transport;

struct ClientOptions
{
    AuthFlow flow = AuthFlow::Pkce;
    SessionStore *sessionStore = nullptr;        // not owned; an in-memory store when null
    bool autoRefreshToken = true;
    QNetworkAccessManager *network = nullptr;    // not owned; the client makes its own when null
    std::chrono::milliseconds timeout{30'000};   // per HTTP request
};

// The client of one Supabase project: auth on /auth/v1, tables and RPC on /rest/v1, Storage on
// /storage/v1, Edge Functions on /functions/v1 and Realtime on /realtime/v1. Auth talks with the
// project key; every other service first asks auth for the current access token (refreshing it
// when due), and Realtime is handed each new token. Must outlive every request it started.
class Client : public QObject
{
    Q_OBJECT
public:
    Client(QUrl url, QString anonKey, ClientOptions options = {}, QObject *parent = nullptr);
    ~Client() override;

    // Restores the stored session (emitting InitialSession); later calls do nothing.
    QCoro::Task<> initialize();

    AuthClient &auth() { return *m_auth; }
    QueryBuilder from(QString table) const;
    // POST /rest/v1/rpc/<fn> with named arguments; null for a void function.
    QCoro::Task<QJsonValue> rpc(QString function, QJsonObject args = {}) const;
    StorageClient &storage() { return *m_storage; }
    FunctionsClient &functions() { return *m_functions; }
    RealtimeClient &realtime() { return *m_realtime; }
    RealtimeChannel *channel(const QString &name, QObject *parent = nullptr);
    void removeChannel(RealtimeChannel *channel);

    const QUrl &url() const { return m_url; }
    // The first dot-separated label of the project host ("abcd" of abcd.supabase.co).
    QString projectRef() const;
    // "sb-" + projectRef() + "-auth-token".
    QString sessionStorageKey() const;
    QNetworkAccessManager *network() const { return m_network; }

private:
    QUrl serviceUrl(const QString &path) const;
    void forwardTokenToRealtime(AuthChangeEvent event, const std::optional<Session> &session);

    QUrl m_url;
    QString m_anonKey;
    ClientOptions m_options;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<SessionStore> m_ownStore;
    std::unique_ptr<Transport> m_authTransport;
    std::unique_ptr<Transport> m_dataTransport;
    AuthClient *m_auth = nullptr;
    std::unique_ptr<StorageClient> m_storage;
    std::unique_ptr<FunctionsClient> m_functions;
    RealtimeClient *m_realtime = nullptr;
};

} // namespace supabase
