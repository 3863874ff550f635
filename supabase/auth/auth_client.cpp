/*
 * Turns user actions, received links and timer ticks into requests to the auth service and keeps
 * the resulting session in memory, in the store and on a refresh timer. Requests go through
 * call(), which throws AuthException for a failed answer; a session that comes back is handed to
 * saveSession() first and announced with notify() afterwards, so listeners see the new state.
 * Link-based flows run in two halves joined by a stored verifier: startPkceFlow() writes it,
 * exchangeCodeForSession() reads it. Refreshes are shared through m_refreshing and refreshSettled.
 * Coroutines that use members after a suspension hold a QPointer to the client, since it may be
 * deleted meanwhile.
 */
#include "supabase/auth/auth_client.h"

#include "supabase/auth/auth_protocol.h"
#include "supabase/session_store.h"
#include "supabase/transport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAuth, "kivo.supabase.auth")

namespace supabase {

namespace {
// Ceiling of the doubling retry delay in autoRefreshTick(): 400, 800, 1600, 3200, 6400, then 10000
// ms, where 12800 would have followed.
constexpr int kMaxRetryDelayMs = 10'000;
const QJsonObject kMetaSecurity{{QStringLiteral("captcha_token"), QJsonValue::Null}};

// Local leaves the switch instead of returning, so the final return also answers for a value
// outside the enum.
QString scopeName(SignOutScope scope)
{
    switch (scope) {
    case SignOutScope::Global: return QStringLiteral("global");
    case SignOutScope::Others: return QStringLiteral("others");
    case SignOutScope::Local: break;
    }
    return QStringLiteral("local");
}
} // namespace

// The transport and the store are kept as plain pointers and used without a null check, so both
// must be valid and outlive the client's requests.
AuthClient::AuthClient(QUrl authUrl, Transport *transport, Options options, QObject *parent)
    : QObject(parent), m_authUrl(std::move(authUrl)), m_transport(transport), m_options(std::move(options))
{
    Q_ASSERT(m_options.store);
    // Each firing is armed anew, by scheduleRefresh() after a saved session or by
    // autoRefreshTick() for a retry.
    m_refreshTimer.setSingleShot(true);
    // The returned task is dropped and the coroutine runs on by itself, so nobody would receive an
    // exception; autoRefreshTick() therefore catches AuthException and emits authError.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { autoRefreshTick(); });
}

AuthClient::~AuthClient() = default;

std::optional<User> AuthClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

// An empty target yields no parameter at all rather than an empty redirect_to.
QList<QPair<QString, QString>> AuthClient::redirectQuery(const QString &redirectTo)
{
    if (redirectTo.isEmpty())
        return {};
    return {{QStringLiteral("redirect_to"), redirectTo}};
}

// The arguments are taken by value because the coroutine's frame must own them while it is
// suspended. Nothing after the await touches a member, so a request in flight can still finish
// when the client has been deleted.
QCoro::Task<HttpResponse> AuthClient::call(QByteArray method, QString path,
                                           QList<QPair<QString, QString>> query, QJsonObject body,
                                           QString bearer)
{
    QUrl url = m_authUrl;
    // setPath() replaces the whole path, so the base path has to be put in front: "/auth/v1" and
    // "/token" give "/auth/v1/token".
    url.setPath(m_authUrl.path() + path);
    HttpRequest request;
    request.method = method;
    request.url = withQuery(url, buildQuery(query));
    request.setHeader("X-Supabase-Api-Version", auth::kApiVersion);
    if (!bearer.isEmpty())
        request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    // Any method but GET carries a JSON body, even an empty one: the logout request sends "{}".
    if (method != "GET") {
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    HttpResponse response = co_await m_transport->send(std::move(request));
    if (!response.isSuccess()) {
        const AuthException error = auth::errorFromResponse(response);
        // The path and the service's code only: bodies may echo an address or a token.
        qCInfo(lcAuth).noquote() << method << path << "failed:" << error.status() << error.code();
        throw error;
    }
    co_return response;
}

QCoro::Task<QJsonObject> AuthClient::callJson(QByteArray method, QString path,
                                              QList<QPair<QString, QString>> query, QJsonObject body,
                                              QString bearer)
{
    const HttpResponse response = co_await call(method, path, std::move(query), std::move(body), bearer);
    co_return jsonOf(response);
}

// A blank body counts as an empty object, so the caller finds no session or user in it; text that
// is not JSON, or JSON that is not an object, such as an array, throws with the status of the
// answer. Being static, it can run after the client is gone.
QJsonObject AuthClient::jsonOf(const HttpResponse &response)
{
    if (response.body.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AuthException(QStringLiteral("Unexpected answer from the auth service"), response.status,
                            QStringLiteral("unexpected_response"));
    return document.object();
}

// Tries the answer as a session first. Otherwise the user is read from the "user" member if there
// is one, or else from the object itself, as the service may send either form.
AuthResponse AuthClient::sessionOrUser(const QJsonObject &json) const
{
    AuthResponse result;
    result.session = Session::fromJson(json);
    if (result.session)
        result.user = result.session->user;
    else
        result.user = User::fromJson(json.contains(QLatin1String("user"))
                                         ? json.value(QLatin1String("user")).toObject()
                                         : json);
    return result;
}

// Sends m_session as it stands at this moment, so it must be called after saveSession() or
// removeSession(), not before.
void AuthClient::notify(AuthChangeEvent event)
{
    Q_EMIT authStateChanged(event, m_session);
}

QCoro::Task<> AuthClient::initialize()
{
    if (m_initialized)
        co_return;
    // Set before the first suspension: a second call made while the store is still being read
    // returns at once instead of restoring twice.
    m_initialized = true;
    // Reading the store suspends, and the client may be deleted before it resumes; the pointer
    // then turns null and no member may be touched.
    QPointer self(this);
    const std::optional<QString> stored = co_await m_options.store->read(m_options.storageKey);
    if (!self)
        co_return;
    if (stored) {
        // Text that is not JSON gives a null document, whose object() is empty, so damaged entries
        // end up in the same check as incomplete ones.
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
        m_session = Session::fromJson(document.object());
        if (!m_session) {
            qCWarning(lcAuth) << "The stored session is unreadable and was discarded";
            co_await m_options.store->remove(m_options.storageKey);
            if (!self)
                co_return;
        }
    }
    // An expired session still counts as restored; the refresh below runs on its own.
    scheduleRefresh();
    // Emitted without a stored session too, so that listeners learn that restoring has ended and
    // nobody is signed in.
    notify(AuthChangeEvent::InitialSession);
}

// Memory and timer change before the write suspends, so currentSession() already gives the new
// session while the store is being written. It emits nothing: callers check that the client still
// exists and then call notify().
QCoro::Task<> AuthClient::saveSession(Session session)
{
    m_session = session;
    // A working session ends a series of failed refreshes, so the next failure starts again at 400
    // ms.
    m_retryDelayMs = 0;
    scheduleRefresh();
    co_await m_options.store->write(m_options.storageKey,
                                    QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)));
}

// Stops the timer together with dropping the session. The code verifier has its own key and stays;
// signOut() removes that one separately.
QCoro::Task<> AuthClient::removeSession()
{
    m_session.reset();
    m_refreshTimer.stop();
    co_await m_options.store->remove(m_options.storageKey);
}

// Returns the challenge and its method, or two empty strings outside the PKCE flow, which
// addPkce() turns into nulls. There is a single key for the verifier, so starting a flow replaces
// the verifier of an earlier one.
QCoro::Task<std::pair<QString, QString>> AuthClient::startPkceFlow(bool passwordRecovery)
{
    if (m_options.flow != AuthFlow::Pkce)
        co_return std::pair<QString, QString>{};
    const QString verifier = auth::generateCodeVerifier();
    QString stored = verifier;
    // The suffix is how exchangeCodeForSession(), perhaps in a later run of the program, learns
    // that the link was for a password recovery.
    if (passwordRecovery)
        stored += QLatin1Char('/') + QLatin1String(auth::kRecoverySuffix);
    // Awaited before the challenge is handed out, so the verifier is in the store before a request
    // can cause a link to be sent.
    co_await m_options.store->write(QLatin1String(auth::kCodeVerifierKey), stored);
    co_return std::pair{auth::codeChallenge(verifier), QStringLiteral("s256")};
}

namespace {
// Both members are always present; an empty string becomes JSON null, so a request outside the
// PKCE flow has nulls instead of empty texts.
void addPkce(QJsonObject &body, const std::pair<QString, QString> &pkce)
{
    body.insert(QStringLiteral("code_challenge"), pkce.first.isEmpty() ? QJsonValue() : QJsonValue(pkce.first));
    body.insert(QStringLiteral("code_challenge_method"),
                pkce.second.isEmpty() ? QJsonValue() : QJsonValue(pkce.second));
}
} // namespace

QCoro::Task<AuthResponse> AuthClient::signInWithPassword(QString email, QString password)
{
    QPointer self(this);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), kMetaSecurity}};
    const QList<QPair<QString, QString>> query{{QStringLiteral("grant_type"), QStringLiteral("password")}};
    const QJsonObject json = co_await callJson("POST", QStringLiteral("/token"), query, body);
    AuthResponse result = sessionOrUser(json);
    // A password sign-in has to yield a session, unlike signUp(), where an answer with only a user
    // is a normal result.
    if (!result.session)
        throw AuthException(QStringLiteral("The auth service answered without a session"), 200,
                            QStringLiteral("unexpected_response"));
    // If the client was deleted during the request, the caller still gets the result, but nothing
    // is stored or announced. The check is repeated after saveSession() because that suspends as
    // well.
    if (self) {
        co_await saveSession(*result.session);
        if (self)
            notify(AuthChangeEvent::SignedIn);
    }
    co_return result;
}

QCoro::Task<HttpResponse> AuthClient::postWithPkce(QString path, QList<QPair<QString, QString>> query,
                                                   QJsonObject body, bool passwordRecovery)
{
    QPointer self(this);
    const auto pkce = co_await startPkceFlow(passwordRecovery);
    // call() reads m_authUrl and m_transport, so the request cannot be made once the client is
    // gone.
    if (!self)
        throw AuthException(QStringLiteral("Auth client closed"), 0);
    body.insert(QStringLiteral("gotrue_meta_security"), kMetaSecurity);
    addPkce(body, pkce);
    const HttpResponse response = co_await call("POST", path, query, body);
    co_return response;
}

// An answer without a session, as when the address must first be confirmed, returns just the user:
// nothing is saved and no event is sent.
QCoro::Task<AuthResponse> AuthClient::signUp(QString email, QString password, QString emailRedirectTo,
                                             QJsonObject data)
{
    QPointer self(this);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), data}};
    const QString path = QStringLiteral("/signup");
    const QList<QPair<QString, QString>> query = redirectQuery(emailRedirectTo);
    const HttpResponse answer = co_await postWithPkce(path, query, body, false);
    AuthResponse result = sessionOrUser(jsonOf(answer));
    if (result.session && self) {
        co_await saveSession(*result.session);
        if (self)
            notify(AuthChangeEvent::SignedIn);
    }
    co_return result;
}

// The answer is dropped because it brings no session; that comes later through verifyOtp() or,
// from the link, exchangeCodeForSession().
QCoro::Task<> AuthClient::signInWithOtp(QString email, QString emailRedirectTo, bool shouldCreateUser,
                                        QJsonObject data)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("data"), data},
                           {QStringLiteral("create_user"), shouldCreateUser}};
    const QString path = QStringLiteral("/otp");
    const QList<QPair<QString, QString>> query = redirectQuery(emailRedirectTo);
    co_await postWithPkce(path, query, body, false);
}

QCoro::Task<> AuthClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    const QJsonObject body{{QStringLiteral("email"), email}};
    const QString path = QStringLiteral("/recover");
    const QList<QPair<QString, QString>> query = redirectQuery(redirectTo);
    // The true marks the stored verifier as a recovery, which makes the later exchange report
    // PasswordRecovery instead of SignedIn.
    co_await postWithPkce(path, query, body, true);
}

// The type goes to the service unchanged and also picks the event: "recovery" gives
// PasswordRecovery, others give SignedIn. Without a session in the answer there is neither a save
// nor an event.
QCoro::Task<AuthResponse> AuthClient::verifyOtp(QString email, QString token, QString type)
{
    QPointer self(this);
    const QJsonObject body{{QStringLiteral("type"), type},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("token"), token},
                           {QStringLiteral("gotrue_meta_security"), kMetaSecurity}};
    const QJsonObject json = co_await callJson("POST", QStringLiteral("/verify"), {}, body);
    AuthResponse result = sessionOrUser(json);
    if (result.session && self) {
        co_await saveSession(*result.session);
        if (self)
            notify(type == QLatin1String("recovery") ? AuthChangeEvent::PasswordRecovery
                                                     : AuthChangeEvent::SignedIn);
    }
    co_return result;
}

// Starts a PKCE flow of its own, so the verifier stored by the earlier request is replaced by the
// one belonging to this message.
QCoro::Task<> AuthClient::resend(QString type, QString email, QString emailRedirectTo)
{
    const QJsonObject body{{QStringLiteral("type"), type}, {QStringLiteral("email"), email}};
    const QString path = QStringLiteral("/resend");
    const QList<QPair<QString, QString>> query = redirectQuery(emailRedirectTo);
    co_await postWithPkce(path, query, body, false);
}

QCoro::Task<User> AuthClient::updateUser(UserAttributes attributes)
{
    QPointer self(this);
    if (!m_session)
        throw AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
    // May refresh first, and a refused refresh can end the session. The second check is needed
    // because accessToken() then falls back to the project key, which stands for no user.
    const QString token = co_await accessToken();
    if (!self || !m_session)
        throw AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
    QJsonObject body;
    // Only attributes that are set are sent. An e-mail change is the one that starts a PKCE flow,
    // since it is confirmed through a link.
    if (attributes.email) {
        body.insert(QStringLiteral("email"), *attributes.email);
        addPkce(body, co_await startPkceFlow(false));
        if (!self)
            throw AuthException(QStringLiteral("Auth client closed"), 0);
    }
    if (attributes.password)
        body.insert(QStringLiteral("password"), *attributes.password);
    if (attributes.data)
        body.insert(QStringLiteral("data"), *attributes.data);
    const QJsonObject json = co_await callJson("PUT", QStringLiteral("/user"), {}, body, token);
    const auto user = User::fromJson(json);
    if (!user)
        throw AuthException(QStringLiteral("Unexpected answer from the auth service"), 200,
                            QStringLiteral("unexpected_response"));
    // Puts the user into the session as it is now, not into a copy from before the request, so
    // tokens refreshed in the meantime are not overwritten by old ones.
    if (self && m_session) {
        Session updated = *m_session;
        updated.user = *user;
        co_await saveSession(updated);
        if (self)
            notify(AuthChangeEvent::UserUpdated);
    }
    co_return *user;
}

// Tells the server first and clears the local state afterwards. Without a session the request is
// skipped, but the store is still cleared and SignedOut is sent.
QCoro::Task<> AuthClient::signOut(SignOutScope scope)
{
    QPointer self(this);
    if (m_session) {
        std::optional<AuthException> failure;
        try {
            const QList<QPair<QString, QString>> query{{QStringLiteral("scope"), scopeName(scope)}};
            co_await call("POST", QStringLiteral("/logout"), query, {}, m_session->accessToken);
        } catch (const AuthException &error) {
            // 401/403/404: the server no longer knows the session, which is what we want.
            if (error.status() != 401 && error.status() != 403 && error.status() != 404)
                failure = error;
        }
        // Other failures, such as no connection or a server error, leave before anything local is
        // removed, so the user stays signed in and can try again.
        if (failure)
            throw *failure;
    }
    // With Others the sessions elsewhere are ended and this one goes on, so it stays stored and no
    // event is sent.
    if (!self || scope == SignOutScope::Others)
        co_return;
    co_await removeSession();
    if (!self)
        co_return;
    // A link requested before the sign-out can then no longer be exchanged here, as its verifier
    // is gone.
    co_await m_options.store->remove(QLatin1String(auth::kCodeVerifierKey));
    if (self)
        notify(AuthChangeEvent::SignedOut);
}

// The second half of a PKCE flow: the code from the link is only of use together with the verifier
// that startPkceFlow() stored here.
QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode)
{
    QPointer self(this);
    const std::optional<QString> stored = co_await m_options.store->read(QLatin1String(auth::kCodeVerifierKey));
    if (!stored || stored->isEmpty())
        throw AuthException(QStringLiteral("Code verifier could not be found in local storage."), 0,
                            QStringLiteral("pkce_code_verifier_not_found"));
    // Stored as "<verifier>" or "<verifier>/<event>"; verifiers never contain '/'.
    const QString verifier = stored->section(QLatin1Char('/'), 0, 0);
    // With "abc/xyz" the verifier is "abc" and the event "xyz". For a plain "abc" the last section
    // would be "abc" itself, hence the test for a slash.
    const QString eventName = stored->contains(QLatin1Char('/')) ? stored->section(QLatin1Char('/'), -1) : QString();
    const QJsonObject body{{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), verifier}};
    const QList<QPair<QString, QString>> query{{QStringLiteral("grant_type"), QStringLiteral("pkce")}};
    const QJsonObject json = co_await callJson("POST", QStringLiteral("/token"), query, body);
    const auto session = Session::fromJson(json);
    if (!session)
        throw AuthException(QStringLiteral("The auth service answered without a session"), 200,
                            QStringLiteral("unexpected_response"));
    if (self) {
        // Removed only after a successful exchange; a failed one has thrown before this point and
        // leaves the verifier stored.
        co_await m_options.store->remove(QLatin1String(auth::kCodeVerifierKey));
        if (!self)
            co_return *session;
        co_await saveSession(*session);
        if (self)
            notify(eventName == QLatin1String(auth::kRecoverySuffix) ? AuthChangeEvent::PasswordRecovery
                                                                     : AuthChangeEvent::SignedIn);
    }
    co_return *session;
}

// Callers that arrive during a refresh wait for its end and share its outcome, the error included.
// The first caller runs doRefresh() itself.
QCoro::Task<Session> AuthClient::refreshSession()
{
    QPointer self(this);
    if (m_refreshing) {
        // One refresh at a time: a rotated refresh token is single-use on the server.
        co_await qCoro(this, &AuthClient::refreshSettled);
        if (!self)
            throw AuthException(QStringLiteral("Auth client closed"), 0);
        if (m_lastRefreshError)
            throw *m_lastRefreshError;
        if (!m_session)
            throw AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
        co_return Session(*m_session);   // a copy: QCoro moves from non-const lvalues
    }
    if (!m_session)
        throw AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
    co_return co_await doRefresh(m_session->refreshToken);
}

QCoro::Task<Session> AuthClient::doRefresh(QString refreshToken)
{
    QPointer self(this);
    // No suspension lies between the test in refreshSession() and this line, so two callers cannot
    // both start a refresh.
    m_refreshing = true;
    m_lastRefreshError.reset();
    std::optional<Session> fresh;
    std::optional<AuthException> failure;
    try {
        const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        const QList<QPair<QString, QString>> query{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
        const QJsonObject json = co_await callJson("POST", QStringLiteral("/token"), query, body);
        fresh = Session::fromJson(json);
        if (!fresh)
            failure = AuthException(QStringLiteral("The auth service answered without a session"), 200,
                                    QStringLiteral("unexpected_response"));
    } catch (const AuthException &error) {
        failure = error;
    }
    // Everything below works on members, so a deleted client ends here even if a fresh session has
    // arrived.
    if (!self)
        throw AuthException(QStringLiteral("Auth client closed"), 0);

    // A sign-out or another sign-in while we waited wins over this answer.
    const bool stillCurrent = m_session && m_session->refreshToken == refreshToken;
    // Delays the SignedOut event until the refresh state below has been settled.
    bool signedOut = false;
    if (fresh && stillCurrent) {
        // Saving also arms the timer for the new expiry and resets the retry delay. A retryable
        // failure enters neither branch: the session stays and can be refreshed later.
        co_await saveSession(*fresh);
    } else if (failure && stillCurrent && !failure->isRetryable()) {
        // Compares seconds: with expiresAt 1000 the token is valid at 999 and no longer at 1000.
        const bool accessStillValid = m_session->expiresAt > QDateTime::currentSecsSinceEpoch();
        // A refresh token reported as used does not end a session whose access token still works;
        // the caller gets the error all the same. Any other final error, or an expired access
        // token, removes the session.
        if (!(failure->code() == QLatin1String("refresh_token_already_used") && accessStillValid)) {
            qCWarning(lcAuth) << "The session could not be refreshed and has ended:" << failure->code();
            co_await removeSession();
            signedOut = true;
        }
    }
    if (!self)
        throw AuthException(QStringLiteral("Auth client closed"), 0);
    // Flag and error are set before any signal: a listener that asks for a refresh starts a new
    // one instead of waiting for this one, and the waiters read m_lastRefreshError when they wake.
    m_refreshing = false;
    m_lastRefreshError = failure;
    if (fresh && stillCurrent)
        notify(AuthChangeEvent::TokenRefreshed);
    if (signedOut)
        notify(AuthChangeEvent::SignedOut);
    // Sent after success and failure alike, because callers in refreshSession() are suspended
    // until it comes.
    Q_EMIT refreshSettled();
    if (failure)
        throw *failure;
    // The fresh tokens were not saved in this case, so the caller gets the session that took over,
    // or an error if there was a sign-out.
    if (!stillCurrent) {
        if (m_session)
            co_return Session(*m_session);   // a copy: QCoro moves from non-const lvalues
        throw AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
    }
    co_return *fresh;
}

// expiresAt is in seconds, the clock and the margin in milliseconds: with expiresAt 1000 and a
// margin of 30000 it is true from 970000 on. Without a session it is false.
bool AuthClient::refreshDue(qint64 marginMs) const
{
    return m_session && QDateTime::currentMSecsSinceEpoch() >= m_session->expiresAt * 1000 - marginMs;
}

void AuthClient::scheduleRefresh()
{
    if (!m_options.autoRefreshToken || !m_session) {
        m_refreshTimer.stop();
        return;
    }
    // Refresh at the latest a minute before expiry, earlier for short-lived tokens.
    const qint64 lifetimeMs = m_session->lifetimeSeconds() * 1000;
    // A token of 3600 s has a margin of 60 s and is refreshed after 3540 s; one of 60 s has 30 s.
    // Without the half, the short one would be due the moment it arrived and refresh endlessly.
    const qint64 marginMs = std::min<qint64>(60'000, lifetimeMs / 2);
    const qint64 delay = m_session->expiresAt * 1000 - marginMs - QDateTime::currentMSecsSinceEpoch();
    // A due time in the past becomes 0, so an expired session is refreshed as soon as the event
    // loop runs. The limit of 24 hours, 86400000 ms, keeps the value within an int;
    // autoRefreshTick() then refreshes without testing whether it is due.
    m_refreshTimer.start(static_cast<int>(std::clamp<qint64>(delay, 0, 24LL * 3600 * 1000)));
}

QCoro::Task<> AuthClient::autoRefreshTick()
{
    QPointer self(this);
    // A refresh already under way makes this tick needless: when it succeeds, saveSession() arms
    // the timer again.
    if (!m_session || m_refreshing)
        co_return;
    std::optional<AuthException> failure;
    try {
        co_await refreshSession();
    } catch (const AuthException &error) {
        failure = error;
    }
    if (!self || !failure)
        co_return;
    Q_EMIT authError(*failure);
    // Success needs nothing here, as the timer was armed while saving. After an error that is not
    // retryable no retry is set; if a session remains, accessToken() still refreshes it on demand.
    if (failure->isRetryable() && m_session) {
        m_retryDelayMs = m_retryDelayMs == 0 ? 400 : std::min(m_retryDelayMs * 2, kMaxRetryDelayMs);
        qCInfo(lcAuth) << "Token refresh failed, retrying in" << m_retryDelayMs << "ms";
        m_refreshTimer.start(m_retryDelayMs);
    }
}

QCoro::Task<QString> AuthClient::accessToken()
{
    if (!m_session)
        co_return m_transport->apiKey();
    // Smaller than the margin of the timer, which therefore normally comes first; this covers a
    // timer that is off or whose refresh failed. A token of 3600 s gives 30 s, one of 60 s gives
    // 15 s.
    const qint64 marginMs = std::min<qint64>(30'000, m_session->lifetimeSeconds() * 1000 / 4);
    if (refreshDue(marginMs)) {
        QPointer self(this);
        try {
            co_await refreshSession();
        } catch (const AuthException &error) {
            // The request goes out with the old token and fails on its own terms.
            qCInfo(lcAuth) << "On-demand refresh failed:" << error.status() << error.code();
        }
        // Neither the session nor the transport can be reached through a deleted client, so the
        // caller gets an empty token.
        if (!self)
            co_return QString();
    }
    // Looks at m_session again, since the refresh may have replaced the session or ended it.
    co_return QString(m_session ? m_session->accessToken : m_transport->apiKey());
}

QCoro::Task<bool> AuthClient::handleIncomingLink(QUrl link)
{
    QPointer self(this);
    const QHash<QString, QString> parameters = auth::linkParameters(link);
    // False tells the caller that the link is not for the auth client and may be handled
    // elsewhere; nothing has been changed or emitted by then.
    if (!auth::isAuthCallback(parameters))
        co_return false;

    std::optional<AuthException> failure;
    // Tested before the code, so a link that carries both an error and a code is reported as an
    // error and never exchanged.
    if (parameters.contains(QStringLiteral("error")) || parameters.contains(QStringLiteral("error_code"))
        || parameters.contains(QStringLiteral("error_description"))) {
        const QString description = parameters.value(QStringLiteral("error_description"));
        // Takes error_code if present and error otherwise: a link with just error=access_denied
        // gives the code "access_denied".
        const QString code = parameters.value(QStringLiteral("error_code"), parameters.value(QStringLiteral("error")));
        failure = AuthException(description.isEmpty()
                                    ? QStringLiteral("Error in URL with unspecified error_description")
                                    : description,
                                0, code);
    } else if (parameters.contains(QStringLiteral("code"))) {
        try {
            co_await exchangeCodeForSession(parameters.value(QStringLiteral("code")));
        } catch (const AuthException &error) {
            failure = error;
        }
    } else if (m_options.flow == AuthFlow::Pkce) {
        // Raw tokens from a link could sign the user into somebody else's account.
        qCWarning(lcAuth) << "Refused a callback link with tokens instead of a code";
        failure = AuthException(QStringLiteral("Not a valid PKCE flow url."), 0,
                                QStringLiteral("pkce_grant_code_exchange"));
    } else {
        // With errors and codes dealt with above, isAuthCallback() leaves only links with an
        // access_token, and only outside the PKCE flow do they get here.
        try {
            co_await acceptImplicitTokens(parameters);
        } catch (const AuthException &error) {
            failure = error;
        }
    }
    // The link was an auth callback even if the client is gone by now, but there is no longer an
    // object to emit authError.
    if (!self)
        co_return true;
    if (failure) {
        qCInfo(lcAuth).noquote() << "Callback link not accepted:" << failure->code();
        Q_EMIT authError(*failure);
    }
    co_return true;
}

QCoro::Task<> AuthClient::acceptImplicitTokens(QHash<QString, QString> parameters)
{
    QPointer self(this);
    // All four must be present and not empty; one missing value rejects the link before any
    // request is made.
    for (const auto key : {"access_token", "refresh_token", "expires_in", "token_type"}) {
        if (parameters.value(QLatin1String(key)).isEmpty())
            throw AuthException(QStringLiteral("No session defined in URL"), 0, QStringLiteral("implicit_grant_redirect"));
    }
    const QString accessToken = parameters.value(QStringLiteral("access_token"));
    // Fetches the user with the token from the link itself, so a token the service rejects throws
    // here, before anything is stored.
    const QJsonObject user = co_await callJson("GET", QStringLiteral("/user"), {}, {}, accessToken);
    // Rebuilds the form of a /token answer so that Session::fromJson() can read it. Link values
    // are text, so expires_in is converted to a number; text that is no number becomes 0.
    QJsonObject json{{QStringLiteral("access_token"), accessToken},
                     {QStringLiteral("refresh_token"), parameters.value(QStringLiteral("refresh_token"))},
                     {QStringLiteral("token_type"), parameters.value(QStringLiteral("token_type"))},
                     {QStringLiteral("expires_in"), parameters.value(QStringLiteral("expires_in")).toLongLong()},
                     {QStringLiteral("user"), user}};
    const auto session = Session::fromJson(json);
    if (!session)
        throw AuthException(QStringLiteral("No session defined in URL"), 0, QStringLiteral("implicit_grant_redirect"));
    if (!self)
        co_return;
    co_await saveSession(*session);
    if (self)
        notify(parameters.value(QStringLiteral("type")) == QLatin1String("recovery") ? AuthChangeEvent::PasswordRecovery
                                                                                    : AuthChangeEvent::SignedIn);
}

} // namespace supabase
