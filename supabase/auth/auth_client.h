#pragma once

#include "supabase/auth/session.h"
#include "supabase/error.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace supabase {

class SessionStore;
class Transport;
struct HttpResponse;

// The auth service (/auth/v1) of one project: sign-in, sign-up, e-mail links and codes in the
// PKCE flow, the stored session and its automatic refresh, and received callback links.
// Owned by supabase::Client; talks to the service with the project key only.
class AuthClient : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        AuthFlow flow = AuthFlow::Pkce;
        SessionStore *store = nullptr;   // required, not owned
        bool autoRefreshToken = true;
        QString storageKey;              // "sb-<ref>-auth-token"
    };

    AuthClient(QUrl authUrl, Transport *transport, Options options, QObject *parent = nullptr);
    ~AuthClient() override;

    std::optional<Session> currentSession() const { return m_session; }
    std::optional<User> currentUser() const;

    // Restores the stored session once (later calls do nothing) and emits InitialSession.
    QCoro::Task<> initialize();

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthResponse> signUp(QString email, QString password, QString emailRedirectTo = {},
                                     QJsonObject data = {});
    QCoro::Task<> signInWithOtp(QString email, QString emailRedirectTo = {},
                                bool shouldCreateUser = true, QJsonObject data = {});
    QCoro::Task<> resetPasswordForEmail(QString email, QString redirectTo = {});
    // type: "signup", "email", "magiclink" or "recovery".
    QCoro::Task<AuthResponse> verifyOtp(QString email, QString token, QString type);
    // type: "signup" or "email_change".
    QCoro::Task<> resend(QString type, QString email, QString emailRedirectTo = {});
    QCoro::Task<User> updateUser(UserAttributes attributes);
    QCoro::Task<> signOut(SignOutScope scope = SignOutScope::Local);
    QCoro::Task<Session> exchangeCodeForSession(QString authCode);
    QCoro::Task<Session> refreshSession();

    // Inspects a received link; an auth callback is exchanged for a session, its errors go to
    // authError. Returns whether the link was an auth callback. Never throws.
    QCoro::Task<bool> handleIncomingLink(QUrl link);

    // The token the data services send: the session's access token, refreshed first when it is
    // about to expire, or the project key without a session. Never throws.
    QCoro::Task<QString> accessToken();

Q_SIGNALS:
    void authStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session);
    // Errors that reach no caller: those of received links and of automatic refresh.
    void authError(const supabase::AuthException &error);
    void refreshSettled();   // internal: wakes callers waiting for a shared refresh

private:
    QCoro::Task<HttpResponse> call(QByteArray method, QString path, QList<QPair<QString, QString>> query,
                                   QJsonObject body, QString bearer = {});
    QCoro::Task<QJsonObject> callJson(QByteArray method, QString path, QList<QPair<QString, QString>> query,
                                      QJsonObject body, QString bearer = {});
    static QJsonObject jsonOf(const HttpResponse &response);
    // Starts a PKCE flow (its verifier stored, its challenge added to `body`) and posts `body`
    // with the client's security field to `path`: sign-up, magic link, recovery and resend.
    QCoro::Task<HttpResponse> postWithPkce(QString path, QList<QPair<QString, QString>> query, QJsonObject body,
                                           bool passwordRecovery);
    QCoro::Task<Session> doRefresh(QString refreshToken);
    QCoro::Task<std::pair<QString, QString>> startPkceFlow(bool passwordRecovery);
    QCoro::Task<> saveSession(Session session);
    QCoro::Task<> removeSession();
    QCoro::Task<> autoRefreshTick();
    QCoro::Task<> acceptImplicitTokens(QHash<QString, QString> parameters);
    AuthResponse sessionOrUser(const QJsonObject &json) const;
    void notify(AuthChangeEvent event);
    void scheduleRefresh();
    bool refreshDue(qint64 marginMs) const;
    static QList<QPair<QString, QString>> redirectQuery(const QString &redirectTo);

    QUrl m_authUrl;
    Transport *m_transport;
    Options m_options;
    std::optional<Session> m_session;
    bool m_initialized = false;
    bool m_refreshing = false;
    std::optional<AuthException> m_lastRefreshError;
    QTimer m_refreshTimer;
    int m_retryDelayMs = 0;
};

} // namespace supabase
