// The real client against the real local backend (started by the local_backend fixture; one
// test starts its own instance with short-lived tokens): every service's main path and errors,
// sessions across restarts, refresh, the PKCE e-mail link and live streams.

#include "support/await.h"

#include "supabase/client.h"
#include "supabase/jwt.h"
#include "supabase/session_store.h"
#include "supabase/realtime/realtime_channel.h"
#include "supabase/stream/row_stream.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <QCoro/QCoroNetworkReply>

using namespace supabase;
using namespace Qt::StringLiterals;

namespace {
// Shared by the sign-up helper and the tests that sign in again or try to set the same password,
// so they must all use this constant.
const QString kPassword = u"Correct-Horse-7"_s;

// The backend has to verify tokens signed with this key, so one that runs with a different secret
// needs the variable set to match. An unset and an empty variable both lead to the fallback.
QByteArray jwtSecret()
{
    const QByteArray fromEnv = qgetenv("KIVO_JWT_SECRET");
    return fromEnv.isEmpty() ? QByteArray("super-secret-jwt-token-with-at-least-32-characters-long") : fromEnv;
}

// Builds the API key locally instead of asking the backend for it. It carries the role anon and
// expires 10 * 365 * 86400 = 315,360,000 seconds from now, so it cannot run out during a test.
QString anonKey()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return jwt::encodeHs256({{u"iss"_s, u"supabase"_s}, {u"role"_s, u"anon"_s}, {u"iat"_s, now},
                             {u"exp"_s, now + 10LL * 365 * 86400}},
                            jwtSecret());
}

// The first eight hex digits of a random UUID keep accounts apart, so tests can run repeatedly
// against the same backend without meeting users from an earlier run.
QString uniqueEmail(const QString &tag)
{
    return u"%1-%2@client.test"_s.arg(tag, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

// The port file the backend writes once it is ready: the port on the first line.
std::optional<QUrl> urlFromPortFile(const QString &path)
{
    QFile file(path);
    // A file that is not there yet is a normal state while a backend starts. The refresh test
    // calls this repeatedly until it gets a value.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int port = QString::fromUtf8(file.readLine()).trimmed().toInt(&ok);
    // toInt() reports failure for an empty or non-numeric line, and 0 is no port to connect to, so
    // both count as not ready.
    if (!ok || port <= 0)
        return std::nullopt;
    return QUrl(u"http://127.0.0.1:%1"_s.arg(port));
}

// Finishes when the reply has finished, whatever its status. The caller owns the reply and has to
// release it with deleteLater().
QCoro::Task<QNetworkReply *> httpGet(QNetworkAccessManager *network, QUrl url)
{
    QNetworkRequest request(url);
    // Qt would otherwise follow redirects itself. latestMail() needs to see the 307, and
    // followLink() needs the Location of a 303, which leads to an app scheme that cannot be
    // fetched over HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    co_await reply;
    co_return reply;
}
} // namespace

// Qt Test calls initTestCase() once, then the slots in the order they are declared. Each test
// signs up its own users, so none depends on rows or sessions left by another.
class IntegrationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void auth_signUpConfirmedByMailedCode();
    void auth_passwordSignInAndRefusals();
    void auth_pkceLinkFromMailbox_data();
    void auth_pkceLinkFromMailbox();
    void session_survivesRestartOfTheClient();
    void session_keychainStore();
    void rest_mainPathsAndErrors();
    void rpc_raisedErrorsCarryCodes();
    void storage_uploadPublicAddressRemove();
    void functions_checkEmailExists();
    void refresh_shortLivedTokenUnnoticed();
    void stream_seesInsertUpdateDelete();

private:
    // The client gets a plain pointer to the store. The tests keep their stores on the stack and
    // declare them before the client, so that a store outlives every client using it.
    std::unique_ptr<Client> newClient(SessionStore *store = nullptr, QUrl url = {});
    // A confirmed user, signed in on `client`: sign-up and the code from the confirmation mail.
    QString signUpConfirmed(Client &client, const QString &tag);
    // Polls the mailbox for a message to this address with the given type and returns the first
    // match in the order listed. An empty object means none came in time, so callers check the
    // field they read from it.
    QJsonObject latestMail(const QString &email, const QString &type, const QUrl &base = {});
    // Returns where the server redirects to, without going there. Any status other than 303 gives
    // an empty URL.
    QUrl followLink(const QString &link);

    // Set once by initTestCase() and the default backend for newClient() and latestMail(). The
    // refresh test passes its own URL to both.
    QUrl m_url;
    QNetworkAccessManager m_network;
};

void IntegrationTest::initTestCase()
{
    const QString fromEnv = qEnvironmentVariable("KIVO_BACKEND_URL");
    // An explicit URL wins over the port file, which is then not looked at.
    if (!fromEnv.isEmpty()) {
        m_url = QUrl(fromEnv);
        return;
    }
    const QString portFile = qEnvironmentVariable("KIVO_BACKEND_PORT_FILE");
    // A skip here skips the whole class. A missing setting or file means that no backend is
    // available, which is no failure.
    if (portFile.isEmpty())
        QSKIP("Set KIVO_BACKEND_PORT_FILE (the local_backend fixture does) or KIVO_BACKEND_URL");
    if (!QFile::exists(portFile))
        QSKIP(qPrintable(u"No local backend is running (%1 is missing)"_s.arg(portFile)));
    const auto url = urlFromPortFile(portFile);
    // The file exists at this point, so unreadable content is a real failure and not a reason to
    // skip.
    QVERIFY2(url, qPrintable(u"no backend port in "_s + portFile));
    m_url = *url;
}

std::unique_ptr<Client> IntegrationTest::newClient(SessionStore *store, QUrl url)
{
    ClientOptions options;
    options.sessionStore = store;
    return std::make_unique<Client>(url.isEmpty() ? m_url : url, anonKey(), options);
}

QJsonObject IntegrationTest::latestMail(const QString &email, const QString &type, const QUrl &base)
{
    // The path is absolute, so it replaces any path in the base URL and keeps only its host and
    // port.
    QUrl url = (base.isEmpty() ? m_url : base).resolved(QUrl(u"/mailbox/api/messages"_s));
    url.setQuery(QUrlQuery{{u"to"_s, email}});
    // The mail may arrive after the sign-up call has returned. Fifty rounds with a pause of 100 ms
    // give it about five seconds plus the time of the requests.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QNetworkReply *reply = awaitTask(httpGet(&m_network, url));
        // The mailbox has an origin of its own; the API's address points there.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 307) {
            // Location may be relative, so it is resolved against the address just asked. Only one
            // redirect is followed.
            const QUrl moved = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            reply->deleteLater();
            reply = awaitTask(httpGet(&m_network, moved));
        }
        // A failed or non-JSON answer parses to an empty array, so it simply leads to another
        // round.
        const QJsonArray mails = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        for (const QJsonValue &mail : mails) {
            if (mail[u"type"_s].toString() == type)
                return mail.toObject();
        }
        QTest::qWait(100);
    }
    return {};
}

QUrl IntegrationTest::followLink(const QString &link)
{
    QNetworkReply *reply = awaitTask(httpGet(&m_network, QUrl(link)));
    // deleteLater() waits for the event loop, so the status and header can still be read below.
    reply->deleteLater();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 303)
        return {};
    return QUrl::fromEncoded(reply->rawHeader("Location"));
}

// On success the client is left signed in and the address is returned. An empty string means that
// no code arrived, and callers check for it. A refused code throws instead.
QString IntegrationTest::signUpConfirmed(Client &client, const QString &tag)
{
    const QString email = uniqueEmail(tag);
    const AuthResponse signedUp = awaitTask(client.auth().signUp(email, kPassword));
    if (signedUp.session)
        return email;   // a backend with auto-confirm
    const QString code = latestMail(email, u"signup"_s)[u"code"_s].toString();
    if (code.isEmpty())
        return {};
    awaitTask(client.auth().verifyOtp(email, code, u"signup"_s));
    return email;
}

void IntegrationTest::auth_signUpConfirmedByMailedCode()
{
    auto client = newClient();
    const QString email = uniqueEmail(u"signup"_s);
    // The spy is attached before sign-up, so the count of 0 below shows that an unconfirmed
    // sign-up does not announce a session.
    QSignalSpy changes(&client->auth(), &AuthClient::authStateChanged);
    const AuthResponse signedUp = awaitTask(client->auth().signUp(email, kPassword));
    QVERIFY(!signedUp.session);
    QVERIFY(signedUp.user);
    QCOMPARE(signedUp.user->email, email);
    QCOMPARE(changes.count(), 0);

    const QString code = latestMail(email, u"signup"_s)[u"code"_s].toString();
    QVERIFY(!code.isEmpty());
    try {
        // The server reports a wrong code as otp_expired, the same code it uses for one that is
        // too old. QFAIL returns from the test, so reaching it is not mistaken for a refusal.
        awaitTask(client->auth().verifyOtp(email, u"00000000"_s, u"signup"_s));
        QFAIL("a wrong code must be refused");
    } catch (const AuthException &e) {
        QCOMPARE(e.status(), 403);
        QCOMPARE(e.code(), u"otp_expired"_s);
    }
    // The correct code still works after one wrong attempt. The single change counted below also
    // shows that the refused attempt emitted nothing.
    const AuthResponse verified = awaitTask(client->auth().verifyOtp(email, code, u"signup"_s));
    QVERIFY(verified.session);
    QCOMPARE(client->auth().currentUser()->email, email);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::SignedIn);

    // Signing up again with the confirmed address reveals nothing: a user without identities.
    auto other = newClient();
    const AuthResponse again = awaitTask(other->auth().signUp(email, u"Another-Pass-9"_s));
    QVERIFY(!again.session);
    QVERIFY(again.user);
    QVERIFY(again.user->raw[u"identities"_s].toArray().isEmpty());

    awaitTask(client->auth().resend(u"signup"_s, uniqueEmail(u"nobody"_s)));   // unknown: still 200
}

void IntegrationTest::auth_passwordSignInAndRefusals()
{
    auto setup = newClient();
    const QString email = signUpConfirmed(*setup, u"password"_s);
    QVERIFY(!email.isEmpty());

    // A second client without a session, so the check after the refused password really tests that
    // nothing was stored by the attempt.
    auto client = newClient();
    try {
        awaitTask(client->auth().signInWithPassword(email, u"wrong-password"_s));
        QFAIL("a wrong password must be refused");
    } catch (const AuthException &e) {
        QCOMPARE(e.status(), 400);
        QCOMPARE(e.code(), u"invalid_credentials"_s);
        QCOMPARE(e.message(), u"Invalid login credentials"_s);
    }
    QVERIFY(!client->auth().currentSession());
    const AuthResponse signedIn = awaitTask(client->auth().signInWithPassword(email, kPassword));
    QVERIFY(signedIn.session);
    QVERIFY(jwt::expiry(signedIn.session->accessToken));
    // The session's expiry must equal the expiry claim inside the token. The line before makes
    // sure the optional has a value before it is dereferenced.
    QCOMPARE(signedIn.session->expiresAt, *jwt::expiry(signedIn.session->accessToken));

    try {
        UserAttributes same;
        same.password = kPassword;
        awaitTask(client->auth().updateUser(same));
        QFAIL("an unchanged password must be refused");
    } catch (const AuthException &e) {
        QCOMPARE(e.code(), u"same_password"_s);
    }
    try {
        // The last argument says not to create an account. For an unknown address the server then
        // answers otp_disabled, while the link test passes true.
        awaitTask(client->auth().signInWithOtp(uniqueEmail(u"stranger"_s), u"kivo://reset-password"_s, false));
        QFAIL("an unknown address without sign-up must be refused");
    } catch (const AuthException &e) {
        QCOMPARE(e.code(), u"otp_disabled"_s);
    }

    awaitTask(client->auth().signOut());
    QVERIFY(!client->auth().currentSession());
    // The revoked session's refresh token is dead on the server too.
    try {
        // signOut() has cleared the session, so a refresh has nothing to work with and must throw
        // session_missing.
        awaitTask(client->auth().refreshSession());
        QFAIL("no session after sign-out");
    } catch (const AuthException &e) {
        QCOMPARE(e.code(), u"session_missing"_s);
    }
}

void IntegrationTest::auth_pkceLinkFromMailbox_data()
{
    // The flag selects the request, the type of mail to wait for and the event expected at the
    // end. Both links redirect to the same address, so only the event tells them apart.
    QTest::addColumn<bool>("recovery");
    QTest::newRow("sign-in link") << false;
    QTest::newRow("password recovery") << true;
}

void IntegrationTest::auth_pkceLinkFromMailbox()
{
    QFETCH(bool, recovery);
    auto setup = newClient();
    const QString email = signUpConfirmed(*setup, recovery ? u"recover"_s : u"link"_s);
    QVERIFY(!email.isEmpty());

    MemorySessionStore store;
    // PKCE ties the code in the link to a verifier made when the mail was requested, so the same
    // client must request the mail and handle the link.
    auto client = newClient(&store);
    awaitTask(client->initialize());
    if (recovery)
        awaitTask(client->auth().resetPasswordForEmail(email, u"kivo://reset-password"_s));
    else
        awaitTask(client->auth().signInWithOtp(email, u"kivo://reset-password"_s, true));
    const QJsonObject mail = latestMail(email, recovery ? u"recovery"_s : u"magiclink"_s);
    // first() on an empty array gives an undefined value and so an empty string. If no mail came,
    // the check below fails and prints what was received.
    const QString link = mail[u"links"_s].toArray().first().toString();
    QVERIFY2(!link.isEmpty(), qPrintable(QString::fromUtf8(QJsonDocument(mail).toJson())));

    const QUrl target = followLink(link);
    QCOMPARE(target.scheme(), u"kivo"_s);
    QCOMPARE(target.host(), u"reset-password"_s);
    QVERIFY2(QUrlQuery(target).hasQueryItem(u"code"_s), qPrintable(target.toString()));

    // Both spies start only now, so the counts cover the handling of the link and nothing from
    // initialize() or the mail request.
    QSignalSpy changes(&client->auth(), &AuthClient::authStateChanged);
    QSignalSpy errors(&client->auth(), &AuthClient::authError);
    // True means the link was recognised as one for the client, not that signing in worked. The
    // spent link below also returns true, and its failure arrives through authError.
    QVERIFY(awaitTask(client->auth().handleIncomingLink(target)));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(),
             recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn);
    QCOMPARE(client->auth().currentUser()->email, email);

    // The same link again: the code is spent, the listener hears about it, the session stays.
    const QUrl spent = followLink(link);
    // The server may refuse a used link without a redirect, which gives an empty URL. The earlier
    // target is then handled again, and its code has already been exchanged.
    QVERIFY(awaitTask(client->auth().handleIncomingLink(spent.isEmpty() ? target : spent)));
    QCOMPARE(errors.count(), 1);
    QVERIFY(client->auth().currentSession());

    if (recovery) {
        UserAttributes attributes;
        attributes.password = u"Brand-New-Pass-8"_s;
        awaitTask(client->auth().updateUser(attributes));
        // A new client has no session to lean on, so this sign-in proves that the password was
        // changed on the server.
        auto fresh = newClient();
        QVERIFY(awaitTask(fresh->auth().signInWithPassword(email, u"Brand-New-Pass-8"_s)).session);
    }
}

void IntegrationTest::session_survivesRestartOfTheClient()
{
    // Stands in for storage that lasts between runs. It lives outside the block, so it is still
    // there when the first client has been destroyed.
    MemorySessionStore disk;
    QString userId;
    {
        auto first = newClient(&disk);
        awaitTask(first->initialize());
        QVERIFY(!signUpConfirmed(*first, u"restart"_s).isEmpty());
        userId = first->auth().currentUser()->id;
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        awaitTask(first->from(u"pets"_s).insert({{u"pet_id"_s, petId}, {u"owner_uid"_s, userId}, {u"name"_s, u"Restart"_s}}).execute());
    }
    // The 127 in the key is the first part of the loopback host that urlFromPortFile() builds.
    QVERIFY(disk.entries().contains(u"sb-127-auth-token"_s));

    auto second = newClient(&disk);
    // Attached before initialize(), because the restored session is announced during that call. It
    // must come once and as InitialSession, not as a new sign-in.
    QSignalSpy changes(&second->auth(), &AuthClient::authStateChanged);
    awaitTask(second->initialize());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::InitialSession);
    QCOMPARE(second->auth().currentUser()->id, userId);
    // The restored token opens the user's own rows (row-level security sees the same user).
    const QJsonArray rows = awaitTask(second->from(u"pets"_s).select(u"name"_s).eq(u"owner_uid"_s, userId).execute());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][u"name"_s].toString(), u"Restart"_s);
}

void IntegrationTest::session_keychainStore()
{
    KeychainSessionStore probe(u"kivo-test"_s);
    // The store is asked whether it is persistent only after a write, when it has had to try the
    // real credential store.
    awaitTask(probe.write(u"probe"_s, u"1"_s));
    if (!probe.isPersistent())
        QSKIP("no credential store answers here (run under the project's keyring wrapper)");
    awaitTask(probe.remove(u"probe"_s));

    QString userId;
    {
        // The second client below gets a new store object with the same service name, so the
        // session can only come from the credential store and not from memory held by this one.
        KeychainSessionStore store(u"kivo-test"_s);
        auto first = newClient(&store);
        awaitTask(first->initialize());
        QVERIFY(!signUpConfirmed(*first, u"keychain"_s).isEmpty());
        userId = first->auth().currentUser()->id;
    }
    KeychainSessionStore store(u"kivo-test"_s);
    auto second = newClient(&store);
    awaitTask(second->initialize());
    QVERIFY(second->auth().currentSession());
    QCOMPARE(second->auth().currentUser()->id, userId);
    // Signing out must also delete the stored entry, which the next line checks. It leaves no
    // session of this test in the user's keychain.
    awaitTask(second->auth().signOut());
    QVERIFY(!awaitTask(store.read(second->sessionStorageKey())).has_value());
}

void IntegrationTest::rest_mainPathsAndErrors()
{
    auto client = newClient();
    QVERIFY(!signUpConfirmed(*client, u"rest"_s).isEmpty());
    const QString owner = client->auth().currentUser()->id;
    const QString petA = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString petB = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Only petA gets this fixed time. petB is inserted without updated_at, so the filter on the
    // stamp must find one row.
    const QString stamp = u"2025-01-01T10:00:00+00:00"_s;

    // select() after insert() asks for the written rows to be sent back. The next insert does
    // without it, since its result is not used.
    const QJsonArray inserted = awaitTask(client->from(u"pets"_s)
        .insert({{u"pet_id"_s, petA}, {u"owner_uid"_s, owner}, {u"name"_s, u"Rex"_s}, {u"updated_at"_s, stamp}})
        .select().execute());
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][u"name"_s].toString(), u"Rex"_s);
    awaitTask(client->from(u"pets"_s).insert({{u"pet_id"_s, petB}, {u"owner_uid"_s, owner}, {u"name"_s, u"Bella"_s}}).execute());

    // "+" in a timestamp filter must reach the server as a plus.
    const QJsonArray byStamp = awaitTask(client->from(u"pets"_s).select(u"pet_id"_s).eq(u"updated_at"_s, stamp).execute());
    QCOMPARE(byStamp.size(), 1);
    QCOMPARE(byStamp[0][u"pet_id"_s].toString(), petA);

    const QJsonArray both = awaitTask(client->from(u"pets"_s).select(u"name"_s).in(u"pet_id"_s, {petA, petB})
                                          .order(u"name"_s).limit(5).execute());
    QCOMPARE(both.size(), 2);
    QCOMPARE(both[0][u"name"_s].toString(), u"Rex"_s);   // descending
    // single() yields one object instead of an array and throws when no row matches. maybeSingle()
    // on the next line returns an empty optional in that case.
    QCOMPARE(awaitTask(client->from(u"pets"_s).select().eq(u"pet_id"_s, petA).single())[u"name"_s].toString(), u"Rex"_s);
    QVERIFY(!awaitTask(client->from(u"pets"_s).select().eq(u"name"_s, u"Nobody"_s).maybeSingle()));

    const QJsonArray updated = awaitTask(client->from(u"pets"_s).update({{u"name"_s, u"Max"_s}}).eq(u"pet_id"_s, petA)
                                             .select().execute());
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated[0][u"name"_s].toString(), u"Max"_s);
    // The row leaves out the name. On a conflict over pet_id only the columns sent are written, so
    // the status becomes active and the name stays Max.
    awaitTask(client->from(u"pets"_s).upsert({{u"pet_id"_s, petA}, {u"owner_uid"_s, owner}, {u"status"_s, u"active"_s}}, u"pet_id"_s).execute());
    const QJsonObject merged = awaitTask(client->from(u"pets"_s).select().eq(u"pet_id"_s, petA).single());
    QCOMPARE(merged[u"status"_s].toString(), u"active"_s);
    QCOMPARE(merged[u"name"_s].toString(), u"Max"_s);   // merged, not replaced

    // Takes the task by value and moves it on, as a task can only be awaited by its owner. The
    // checks return from the lambda only, so a failure is recorded and the next calls still run.
    const auto expectError = [](QCoro::Task<QJsonArray> task, int status, const QString &code) {
        try {
            awaitTask(std::move(task));
        } catch (const PostgrestException &e) {
            QCOMPARE(e.status(), status);
            QCOMPARE(e.code(), code);
            QVERIFY(!e.message().isEmpty());
            return;
        }
        QFAIL(qPrintable(u"expected %1"_s.arg(code)));
    };
    // petA already exists, so PostgreSQL reports a unique violation, 23505, which the REST layer
    // turns into status 409.
    expectError(client->from(u"pets"_s).insert({{u"pet_id"_s, petA}, {u"owner_uid"_s, owner}}).execute(), 409, u"23505"_s);
    // The pet id is new, but the owner is a random user. Row-level security refuses that with
    // 42501, so this is a different refusal from the duplicate above.
    expectError(client->from(u"pets"_s).insert({{u"pet_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                {u"owner_uid"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}}).execute(),
                403, u"42501"_s);
    // The text cannot be converted to a UUID, so the query fails with 22P02 instead of finding no
    // rows.
    expectError(client->from(u"pets"_s).select().eq(u"pet_id"_s, u"not-a-uuid"_s).execute(), 400, u"22P02"_s);
    expectError(client->from(u"no_such_table"_s).select().execute(), 404, u"PGRST205"_s);
    try {
        awaitTask(client->from(u"pets"_s).select().eq(u"name"_s, u"Nobody"_s).single());
        QFAIL("single() on no row must throw");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.status(), 406);
        QCOMPARE(e.code(), u"PGRST116"_s);
    }

    // With select() the deleted rows come back, so the count shows that both were removed. The
    // query after it confirms that they are gone.
    const QJsonArray removed = awaitTask(client->from(u"pets"_s).remove().in(u"pet_id"_s, {petA, petB}).select().execute());
    QCOMPARE(removed.size(), 2);
    QVERIFY(awaitTask(client->from(u"pets"_s).select().in(u"pet_id"_s, {petA, petB}).execute()).isEmpty());
}

void IntegrationTest::rpc_raisedErrorsCarryCodes()
{
    auto client = newClient();
    QVERIFY(!signUpConfirmed(*client, u"rpc"_s).isEmpty());
    try {
        awaitTask(client->rpc(u"claim_qr_tag"_s, {{u"p_serial"_s, u"NO-SUCH-TAG"_s},
                                                 {u"p_pet_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}}));
        QFAIL("claiming for an unknown pet must fail");
    } catch (const PostgrestException &e) {
        // P0001 is the code PostgreSQL gives to an exception raised inside a function, and its
        // message must reach the caller too.
        QCOMPARE(e.code(), u"P0001"_s);
        QVERIFY(!e.message().isEmpty());
    }
    try {
        // An unknown function is turned down by the REST layer itself, hence a PGRST code and not
        // one from the database.
        awaitTask(client->rpc(u"no_such_function"_s, {{u"a"_s, 1}}));
        QFAIL("an unknown function must fail");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.status(), 404);
        QCOMPARE(e.code(), u"PGRST202"_s);
    }
}

void IntegrationTest::storage_uploadPublicAddressRemove()
{
    auto client = newClient();
    QVERIFY(!signUpConfirmed(*client, u"storage"_s).isEmpty());
    const QString owner = client->auth().currentUser()->id;
    // The first folder is the user's own id, which the upload rule demands. The space in the file
    // name tests how the address is encoded.
    const QString path = owner + u"/pet one.jpg"_s;
    // A PNG head (signature and a 1 x 1 header chunk): the bucket takes pictures only.
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde", 33)
        + QByteArray(2000, 'x');
    auto bucket = client->storage().from(u"pet-images"_s);

    FileOptions options;
    options.contentType = u"image/png"_s;
    options.upsert = true;
    // The returned path starts with the bucket name and keeps the space as it is. Only
    // getPublicUrl() writes it as %20.
    QCOMPARE(awaitTask(bucket.upload(path, bytes, options)), u"pet-images/"_s + path);
    awaitTask(bucket.upload(path, bytes, options));   // overwriting is fine with upsert

    options.upsert = false;
    try {
        awaitTask(bucket.upload(path, bytes, options));
        QFAIL("an existing object without upsert must fail");
    } catch (const StorageException &e) {
        QCOMPARE(e.status(), 409);
    }
    try {
        // The path is new, so upsert plays no part here: the 403 comes from the folder alone.
        awaitTask(bucket.upload(u"someone-else/x.jpg"_s, bytes, options));
        QFAIL("another user's folder must be refused");
    } catch (const StorageException &e) {
        QCOMPARE(e.status(), 403);
    }

    const QString address = bucket.getPublicUrl(path);
    QVERIFY2(address.endsWith(u"/storage/v1/object/public/pet-images/"_s + owner + u"/pet%20one.jpg"_s), qPrintable(address));
    // A plain request without a token or API key, which shows that the address works for anyone.
    QNetworkReply *reply = awaitTask(httpGet(&m_network, QUrl(address)));
    reply->deleteLater();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // All 33 + 2000 = 2033 bytes must come back unchanged, including the zero bytes in the head.
    QCOMPARE(reply->readAll(), bytes);
    // The type given at upload is kept, although the name ends in .jpg.
    QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"image/png"_s);

    const QJsonArray removed = awaitTask(bucket.remove({path}));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed[0][u"name"_s].toString(), path);
    // Removing a path that no longer exists is not an error and gives an empty list.
    QVERIFY(awaitTask(bucket.remove({path})).isEmpty());
}

void IntegrationTest::functions_checkEmailExists()
{
    auto client = newClient();
    const QString email = signUpConfirmed(*client, u"function"_s);
    QVERIFY(!email.isEmpty());
    const QJsonValue taken = awaitTask(client->functions().invoke(u"check-email-exists"_s, {{u"email"_s, email}}));
    QCOMPARE(taken[u"status"_s].toString(), u"already_exists"_s);
    // The second call comes from a client that has not signed in, so the function must answer with
    // the anonymous key alone.
    auto anonymous = newClient();
    const QJsonValue free = awaitTask(anonymous->functions().invoke(u"check-email-exists"_s,
                                                                    {{u"email"_s, uniqueEmail(u"free"_s)}}));
    QCOMPARE(free[u"status"_s].toString(), u"available"_s);
    try {
        awaitTask(client->functions().invoke(u"no-such-function"_s));
        QFAIL("an unknown function must fail");
    } catch (const FunctionException &e) {
        QCOMPARE(e.status(), 404);
    }
}

void IntegrationTest::refresh_shortLivedTokenUnnoticed()
{
    const QString executable = qEnvironmentVariable("KIVO_BACKEND_EXECUTABLE");
    if (executable.isEmpty() || !QFile::exists(executable))
        QSKIP("KIVO_BACKEND_EXECUTABLE names no local backend");
    // Declared before the process and its guard. Destruction runs in reverse, so the backend is
    // stopped before its data folder is deleted.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Run as root, the backend hands its cluster to the postgres user, who must be able to
    // enter the folder; otherwise the cluster would outlive the folder elsewhere.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther | QFileDevice::ExeGroup);
    QProcess backend;
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so this instance does not clash with the shared
    // one. The port file tells which it was. Tokens last ten seconds.
    backend.start(executable, {u"--port"_s, u"0"_s, u"--port-file"_s, folder.filePath(u"port"_s), u"--data"_s,
                               folder.filePath(u"data"_s), u"--jwt-expiry"_s, u"10"_s, u"--no-demo"_s});
    QVERIFY(backend.waitForStarted());
    // Runs on every way out, including a failed check, so no backend is left behind. It gets 15
    // seconds to shut down before it is killed.
    auto stop = qScopeGuard([&backend] {
        backend.terminate();
        if (!backend.waitForFinished(15000))
            backend.kill();
    });
    std::optional<QUrl> url;
    // The macro evaluates the assignment again until a port is found, so url holds the last result
    // when it succeeds. Starting a new cluster may take up to 90 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((url = urlFromPortFile(folder.filePath(u"port"_s))).has_value(), 90000);

    auto client = newClient(nullptr, *url);
    const QString email = uniqueEmail(u"refresh"_s);
    awaitTask(client->auth().signUp(email, kPassword));
    const QString code = latestMail(email, u"signup"_s, *url)[u"code"_s].toString();
    QVERIFY(!code.isEmpty());
    awaitTask(client->auth().verifyOtp(email, code, u"signup"_s));
    const QString firstToken = client->auth().currentSession()->accessToken;
    // Confirms that the backend took the short expiry. With longer tokens the loop below would
    // pass without any refresh.
    QVERIFY(*jwt::expiry(firstToken) - QDateTime::currentSecsSinceEpoch() <= 10);

    // Attached after the sign-in, so the only events it may hold are refreshes.
    QSignalSpy changes(&client->auth(), &AuthClient::authStateChanged);
    // Keep working past two token lifetimes; no call may fail on an expired token.
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 22'000;
    int calls = 0;
    while (QDateTime::currentMSecsSinceEpoch() < until) {
        awaitTask(client->from(u"pets"_s).select().execute());
        ++calls;
        QTest::qWait(700);
    }
    // A round takes at least 700 ms, so about 31 fit into 22 seconds. Asking for more than 20
    // allows each about one second and still catches long stalls.
    QVERIFY(calls > 20);
    QVERIFY(client->auth().currentSession()->accessToken != firstToken);
    int refreshed = 0;
    for (const auto &change : changes) {
        QCOMPARE(change[0].value<AuthChangeEvent>(), AuthChangeEvent::TokenRefreshed);
        ++refreshed;
    }
    // Two lifetimes of ten seconds fit into the 22, so the token has to be renewed at least twice.
    QVERIFY2(refreshed >= 2, qPrintable(QString::number(refreshed)));
}

void IntegrationTest::stream_seesInsertUpdateDelete()
{
    auto owner = newClient();
    QVERIFY(!signUpConfirmed(*owner, u"stream"_s).isEmpty());
    const QString ownerId = owner->auth().currentUser()->id;
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The test does not delete the stream itself. This object is passed along with the filter and
    // is declared after the client, so it is destroyed first.
    QObject screen;
    RowStream *stream = owner->from(u"pets"_s).stream({u"pet_id"_s}).eq(u"pet_id"_s, petId, &screen);
    QVERIFY(stream);
    QSignalSpy lists(stream, &RowStream::data);
    QSignalSpy errors(stream, &RowStream::error);
    // The first list is the initial read, empty because the pet does not exist yet. Waiting for it
    // also guarantees that constLast() has an entry to return later.
    QVERIFY(lists.wait(15000));
    QVERIFY(lists.constLast()[0].value<QList<QJsonObject>>().isEmpty());

    // Changes made by another client of the same user.
    MemorySessionStore shared;
    // Puts the owner's session under the storage key that the second client will read, so
    // initialize() restores the same user without another sign-in.
    awaitTask(shared.write(owner->sessionStorageKey(),
                           QString::fromUtf8(QJsonDocument(owner->auth().currentSession()->toJson()).toJson())));
    auto other = newClient(&shared);
    awaitTask(other->initialize());
    const auto lastRows = [&lists] { return lists.constLast()[0].value<QList<QJsonObject>>(); };

    awaitTask(other->from(u"pets"_s).insert({{u"pet_id"_s, petId}, {u"owner_uid"_s, ownerId}, {u"name"_s, u"Live"_s}}).execute());
    // The insert can return before the stream has heard of it, so the list is polled for up to ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(lastRows().size() == 1, 10000);
    QCOMPARE(lastRows()[0][u"name"_s].toString(), u"Live"_s);

    awaitTask(other->from(u"pets"_s).update({{u"name"_s, u"Renamed"_s}}).eq(u"pet_id"_s, petId).execute());
    // value(0) gives an empty object when the list is empty, so the polling cannot run past its
    // end. The size check after it shows that the row was replaced and not added twice.
    QTRY_COMPARE_WITH_TIMEOUT(lastRows().value(0)[u"name"_s].toString(), u"Renamed"_s, 10000);
    QCOMPARE(lastRows().size(), 1);

    awaitTask(other->from(u"pets"_s).remove().eq(u"pet_id"_s, petId).execute());
    QTRY_VERIFY_WITH_TIMEOUT(lastRows().isEmpty(), 10000);
    // Checked at the end, so it covers the first read and all three changes.
    QCOMPARE(errors.count(), 0);
}

// Creates a QCoreApplication, whose event loop the network replies, timers and the stream rely on,
// without needing a display.
QTEST_GUILESS_MAIN(IntegrationTest)
#include "supabase_integration_test.moc"
