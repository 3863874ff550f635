// The local backend against malformed, hostile and oversized input, plus the e-mail link flow,
// driven over real HTTP. The supabase-js conformance suite covers the ordinary protocol.

#include "backend/local/tests/local_backend_fixture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <QProcess>

#include <unistd.h>

namespace {

// What one HTTP request brought back. Nothing in it reports a transport failure on its own: a
// request that got no response leaves `status` at 0, so the status comparison in the test is what
// catches it.
struct Answer
{
    int status = 0;
    QByteArray body;
    // Parsed from `body` whatever the content type says. A body that is not JSON leaves a null
    // document, whose `object()` and `array()` are empty, so lookups in it yield empty strings
    // rather than crash.
    QJsonDocument json;
    // The raw Location header, empty without one. It is kept as bytes because the link tests
    // compare its exact beginning.
    QByteArray location;
};

// Which key `send` puts into both the `apikey` and the `Authorization` header. `None` sends
// neither, as a browser opening a mailed link would.
enum class Key { None, Anon, Service };

} // namespace

// Runs against a backend that is already up and shared by all the tests, so they keep apart by
// random addresses, paths and serials instead of cleaning up. `initTestCase` finds the two origins
// first. After that `send` carries well-formed requests through Qt's HTTP client, while
// `rawExchange` and `rawExchangeToEnd` write bytes to a socket where the client would correct,
// hide or refuse what a case needs. Tests that try to upset the server end with `expectAlive`, so
// damage shows up in the case that caused it.
class LocalBackendTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badInput_getsTheServiceErrorShape_data();
    void badInput_getsTheServiceErrorShape();
    void injectionAttempts_failCleanly_data();
    void injectionAttempts_failCleanly();
    void hugeBody_isRefusedAndServerStaysUp();
    void malformedHttp_isRefusedAndServerStaysUp_data();
    void malformedHttp_isRefusedAndServerStaysUp();
    void pkceSignupLink_redirectsWithCodeThatExchangesOnce();
    void closingConnection_stillGetsTheWholeAnswer_data();
    void closingConnection_stillGetsTheWholeAnswer();
    void storedTexts_areBounded_data();
    void storedTexts_areBounded();
    void mailbox_answersOnlyLocalCallers_data();
    void mailbox_answersOnlyLocalCallers();
    void mailedCodes_areNeverStoredInTheClear();
    void wrongCodes_stopWorkingAfterAFew();
    void webSocketHandshake_inTwoPieces_isAccepted();
    void webSocketFrames_overTheLimitOrUnmasked_closeTheSocket_data();
    void webSocketFrames_overTheLimitOrUnmasked_closeTheSocket();
    void countedRead_answersPartialContentAndRefusesPastTheEnd();

private:
    Answer send(const QByteArray &method, const QByteArray &pathAndQuery, Key key, const QByteArray &body = {},
                QList<QPair<QByteArray, QByteArray>> headers = {});
    QByteArray rawExchange(const QByteArray &request, int port = 0);
    // Sends `request` and reads until the server closes the connection.
    QByteArray rawExchangeToEnd(const QByteArray &request);
    QString signUp(const QString &email);
    QString dataDir() const;
    void expectAlive();

    // Origin of the API, and the default target of `send` and `rawExchange`. Request paths are
    // appended to it as text and begin with their own slash.
    QUrl m_base;
    // Origin of the mailbox, on a port that `initTestCase` requires to differ from the API's. The
    // caller checks rest on that difference, since a browser treats another port as another
    // origin.
    QUrl m_mailbox;
    QNetworkAccessManager m_network;
};

Answer LocalBackendTest::send(const QByteArray &method, const QByteArray &pathAndQuery, Key key, const QByteArray &body,
                              QList<QPair<QByteArray, QByteArray>> headers)
{
    // The query goes out exactly as written: the cases below control every byte. The mailbox
    // has an origin of its own.
    const QUrl base = pathAndQuery.startsWith("/mailbox") ? m_mailbox : m_base;
    // The URL is joined as encoded bytes and parsed strictly, so Qt does not repair a doubtful
    // path. Escapes such as `%00` or `%3B` must reach the server as they stand in the row.
    QNetworkRequest request(QUrl::fromEncoded(base.toEncoded() + pathAndQuery, QUrl::StrictMode));
    // Redirects are handed back, not followed: the tests check the 303 itself and its Location,
    // which may name an app scheme that HTTP cannot open.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    if (key != Key::None) {
        const QByteArray k = key == Key::Anon ? local_backend::anonKey() : local_backend::serviceRoleKey();
        // Both headers carry the same key. A test that wants another bearer token passes its own
        // Authorization through `headers`, which leaves `apikey` as it is.
        request.setRawHeader("apikey", k);
        request.setRawHeader("Authorization", "Bearer " + k);
    }
    request.setRawHeader("Content-Type", "application/json");
    // These come last because `setRawHeader` replaces an earlier value of the same name. That is
    // how a row swaps the bearer token and how the picture upload replaces the JSON content type.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    // A reply that is already finished would not emit the signal again, and waiting for it would
    // then use up the full 30 seconds. Hence the check before the wait.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(30000);
    Answer a;
    // Without a response the attribute is missing and converts to 0, which matches no status
    // expected in this suite.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.json = QJsonDocument::fromJson(a.body);
    a.location = reply->rawHeader("Location");
    // The reply is freed by the event loop later, so body and headers are copied into the answer
    // before this.
    reply->deleteLater();
    return a;
}

// Sends `request` byte for byte and returns as soon as the header section is complete, so a body
// may be missing or cut. Port 0 means the API. A failed connection gives an empty answer, and five
// silent seconds or a close end the wait with whatever has arrived.
QByteArray LocalBackendTest::rawExchange(const QByteArray &request, int port)
{
    QTcpSocket socket;
    socket.connectToHost(m_base.host(), quint16(port ? port : m_base.port()));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
        // Stopping at the blank line keeps the test from waiting out the timeout on a connection
        // the server leaves open.
        if (answer.contains("\r\n\r\n"))
            break;
    }
    return answer;
}

// Unlike `rawExchange` this does not stop after the headers, so the answer holds the body too. It
// needs a request that makes the server close the connection; otherwise it returns only after ten
// seconds of silence.
QByteArray LocalBackendTest::rawExchangeToEnd(const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(m_base.host(), quint16(m_base.port()));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // Bytes can arrive together with the close. The wait then reports failure or the state has
    // already changed, and without this last read the tail of the answer would be lost.
    answer += socket.readAll();
    return answer;
}

// Signs `email` up and answers the code of its confirmation mail.
QString LocalBackendTest::signUp(const QString &email)
{
    const Answer signup = send("POST", "/auth/v1/signup", Key::Anon,
                               QJsonDocument(QJsonObject{{"email", email}, {"password", "secret-pw-1"}}).toJson());
    // An empty code tells the caller that the sign-up failed. Callers check for a length of 8
    // before they use it.
    if (signup.status != 200)
        return {};
    // The address is escaped because `send` passes the query on untouched. The mailbox needs no
    // key.
    const Answer mails = send("GET", "/mailbox/api/messages?to=" + QUrl::toPercentEncoding(email), Key::None);
    return mails.json.array().first()[u"code"].toString();
}

// The second line of the port file names the data directory. Returns an empty string when the file
// cannot be opened. `mailedCodes_areNeverStoredInTheClear` uses it to find the database's socket.
QString LocalBackendTest::dataDir() const
{
    QFile file(local_backend::portFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first line is read only to get past it.
    file.readLine();
    return QString::fromUtf8(file.readLine().trimmed());
}

// Asks both the HTTP side and the database, as one can survive without the other. A failed
// comparison marks the running test as failed but returns only from this helper, so callers put it
// at their end, where nothing depends on it.
void LocalBackendTest::expectAlive()
{
    const Answer health = send("GET", "/health", Key::None);
    QCOMPARE(health.status, 200);
    // The table the attacks aimed at is still there.
    const Answer pets = send("GET", "/rest/v1/pets?select=pet_id&limit=1", Key::Service);
    QCOMPARE(pets.status, 200);
    QVERIFY(pets.json.isArray());
}

void LocalBackendTest::initTestCase()
{
    const auto url = local_backend::baseUrl();
    // A skip here skips the whole class, so a plain run without a backend does not count as a
    // failure.
    if (!url)
        QSKIP("No local backend: run through CTest (local_backend fixture) or set KIVO_BACKEND_PORT_FILE");
    m_base = *url;
    // A missing mailbox address becomes an invalid URL, which the next check turns into a failure.
    // Unlike a missing backend, that is not a reason to skip.
    m_mailbox = local_backend::mailboxUrl().value_or(QUrl());
    QVERIFY2(m_mailbox.isValid() && m_mailbox.port() != m_base.port(), "the port file names the mailbox's own port");
}

// Each row is one bad request with the HTTP status, the JSON field that carries the service's own
// error and the text expected there. The field differs by service: `code` for rest and auth,
// `statusCode` for storage, `message` for the mailbox and `error` for functions. The value must be
// a JSON string, since a number would read back as an empty one.
void LocalBackendTest::badInput_getsTheServiceErrorShape_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("bearer"); // empty: the key itself
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    const qint64 past = QDateTime::currentSecsSinceEpoch() - 60;
    // Role and subject are well formed and only the expiry lies a minute back, so the row can tell
    // "expired" (PGRST303) from "unreadable" (PGRST301).
    const QByteArray expired = local_backend::signedToken({{"role", "authenticated"}, {"sub", "3f1d2c4b-5a6e-4f70-8a9b-0c1d2e3f4a5b"}, {"exp", past}});
    // The signature is made by the same helper as for the expired token, so what must be refused
    // here is the role it claims.
    const QByteArray superuser = local_backend::signedToken({{"role", "postgres"}});
    // A token that declares no signature algorithm: header, claims and an empty third part after
    // the final dot. It claims the service role and must be turned down just like garbage.
    const QByteArray unsignedToken = QByteArray(R"({"alg":"none","typ":"JWT"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + '.' + QByteArray(R"({"role":"service_role"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '.';

    QTest::newRow("rest: body not JSON") << QByteArray("POST") << QByteArray("/rest/v1/pets") << QByteArray() << QByteArray("{\"name\":") << 400 << "code" << "PGRST102";
    QTest::newRow("rest: body a JSON string") << QByteArray("POST") << QByteArray("/rest/v1/pets") << QByteArray() << QByteArray("\"x\"") << 400 << "code" << "PGRST102";
    QTest::newRow("rest: unknown column in body") << QByteArray("POST") << QByteArray("/rest/v1/pets") << QByteArray() << QByteArray("{\"nope\":1}") << 400 << "code" << "PGRST204";
    QTest::newRow("rest: select grammar") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=name,((") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    QTest::newRow("rest: unknown operator") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=like2.x") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    QTest::newRow("rest: is with a bad value") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=is.maybe") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    // `%22` is a double quote, so the list opens a quoted value that never closes. The parser has
    // to report this at the end of the input.
    QTest::newRow("rest: unterminated in list") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=in.(%22abc") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    QTest::newRow("rest: order grammar") << QByteArray("GET") << QByteArray("/rest/v1/pets?order=name.sideways") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    QTest::newRow("rest: negative limit") << QByteArray("GET") << QByteArray("/rest/v1/pets?limit=-1") << QByteArray() << QByteArray() << 400 << "code" << "PGRST100";
    QTest::newRow("rest: not a uuid") << QByteArray("GET") << QByteArray("/rest/v1/pets?pet_id=eq.xyz") << QByteArray() << QByteArray() << 400 << "code" << "22P02";
    // A NUL byte would cut the value or the statement short inside libpq: "a\0b" must not match "a".
    QTest::newRow("rest: NUL in a filter value") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=eq.a%00b") << QByteArray() << QByteArray() << 400 << "code" << "22021";
    QTest::newRow("rest: NUL in a select label") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=%22a%00b%22:name") << QByteArray() << QByteArray() << 400 << "code" << "22021";
    QTest::newRow("rest: unknown table") << QByteArray("GET") << QByteArray("/rest/v1/no_such_table") << QByteArray() << QByteArray() << 404 << "code" << "PGRST205";
    QTest::newRow("rest: unknown embed") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=*,nothing(*)") << QByteArray() << QByteArray() << 400 << "code" << "PGRST200";
    QTest::newRow("rest: JWT garbage") << QByteArray("GET") << QByteArray("/rest/v1/pets") << QByteArray("abc") << QByteArray() << 401 << "code" << "PGRST301";
    QTest::newRow("rest: JWT expired") << QByteArray("GET") << QByteArray("/rest/v1/pets") << expired << QByteArray() << 401 << "code" << "PGRST303";
    QTest::newRow("rest: JWT alg none") << QByteArray("GET") << QByteArray("/rest/v1/pets") << unsignedToken << QByteArray() << 401 << "code" << "PGRST301";
    // A readable token with a role that may not be used gets the database's permission code 42501
    // instead of a token error.
    QTest::newRow("rest: JWT with a superuser role") << QByteArray("GET") << QByteArray("/rest/v1/pets") << superuser << QByteArray() << 401 << "code" << "42501";
    // The request itself is ordinary. The test looks for "profile" in the row's name and then adds
    // an `Accept-Profile` header, so renaming this row would drop the fault, and another row with
    // that word would gain it.
    QTest::newRow("rest: wrong profile") << QByteArray("GET") << QByteArray("/rest/v1/pets") << QByteArray() << QByteArray() << 406 << "code" << "PGRST106";
    QTest::newRow("mailbox: NUL in the address") << QByteArray("GET") << QByteArray("/mailbox/api/messages?to=a%00b") << QByteArray() << QByteArray() << 400 << "message" << "The address holds control characters";
    // The last path segment is 304 characters long: 300 times `k` and the extension.
    QTest::newRow("storage: key segment too long") << QByteArray("POST") << QByteArray("/storage/v1/object/pet-images/a/") + QByteArray(300, 'k') + ".jpg" << QByteArray() << QByteArray("x") << 400 << "statusCode" << "400";
    QTest::newRow("auth: body not JSON") << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=password") << QByteArray() << QByteArray("[1,") << 400 << "code" << "bad_json";
    QTest::newRow("auth: unknown grant") << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=magic") << QByteArray() << QByteArray("{}") << 400 << "code" << "unsupported_grant_type";
    // The auth service answers 403 to a token for which the rest service answers 401 in the rows
    // above.
    QTest::newRow("auth: user with garbage token") << QByteArray("GET") << QByteArray("/auth/v1/user") << QByteArray("abc") << QByteArray() << 403 << "code" << "bad_jwt";
    // A hash that belongs to no mail gets the same `otp_expired` as a used link does in the
    // sign-up link test, so the answer does not tell the two apart.
    QTest::newRow("auth: verify with a made-up hash") << QByteArray("POST") << QByteArray("/auth/v1/verify") << QByteArray() << QByteArray("{\"type\":\"signup\",\"token_hash\":\"abc\"}") << 403 << "code" << "otp_expired";
    QTest::newRow("storage: key with markup") << QByteArray("POST") << QByteArray("/storage/v1/object/pet-images/a/%3Cb%3E.jpg") << QByteArray() << QByteArray("x") << 400 << "statusCode" << "400";
    // The storage service puts its own status into the body: here the response is HTTP 400 while
    // `statusCode` says 404. The row with a garbage token pairs 400 with 403 in the same way.
    QTest::newRow("storage: unknown bucket") << QByteArray("POST") << QByteArray("/storage/v1/object/nope/a.jpg") << QByteArray() << QByteArray("x") << 400 << "statusCode" << "404";
    QTest::newRow("storage: remove without prefixes") << QByteArray("DELETE") << QByteArray("/storage/v1/object/pet-images") << QByteArray() << QByteArray("{\"prefixes\":[]}") << 400 << "statusCode" << "400";
    QTest::newRow("storage: JWT garbage") << QByteArray("POST") << QByteArray("/storage/v1/object/pet-images/a/b.jpg") << QByteArray("a.b.c") << QByteArray("x") << 400 << "statusCode" << "403";
    QTest::newRow("functions: body not JSON") << QByteArray("POST") << QByteArray("/functions/v1/check-email-exists") << QByteArray() << QByteArray("{") << 400 << "error" << "The request body must be JSON";
    QTest::newRow("functions: email not text") << QByteArray("POST") << QByteArray("/functions/v1/check-email-exists") << QByteArray() << QByteArray("{\"email\":[1]}") << 400 << "error" << "A valid email is required";
}

void LocalBackendTest::badInput_getsTheServiceErrorShape()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, bearer);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    // Sent with every row. The auth rows expect the error name as text in `code`, and the sign-up
    // link test sends the same version for the same reason.
    QList<QPair<QByteArray, QByteArray>> headers{{"X-Supabase-Api-Version", "2024-01-01"}};
    // Replaces the service key in Authorization only; `apikey` still holds it. The request
    // therefore gets as far as the token check with a known key.
    if (!bearer.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + bearer)));
    if (QByteArray(QTest::currentDataTag()).contains("profile"))
        headers.append(qMakePair(QByteArray("Accept-Profile"), QByteArray("auth")));
    const Answer a = send(method, path, Key::Service, body, headers);
    QCOMPARE(a.status, status);
    // Checked before the field lookup, so an answer that is no JSON object is printed whole
    // instead of appearing as an empty field.
    QVERIFY2(a.json.isObject(), a.body.constData());
    QCOMPARE(a.json.object().value(field).toString(), expected);
    expectAlive();
}

// SQL placed wherever a request can carry text. Where the text stands for a name (table, column,
// function, conflict target) the request must fail with 400 or 404, as no such name exists. Where
// it is a value it must be taken as plain data and answer 200. The status thus shows which way the
// server read it.
void LocalBackendTest::injectionAttempts_failCleanly_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    QTest::newRow("table name") << QByteArray("GET") << QByteArray("/rest/v1/pets%3Bdrop%20table%20pets") << QByteArray() << 404;
    QTest::newRow("select column") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=name%3Bdrop%20table%20pets") << QByteArray() << 400;
    // Decodes to `"name"" from pets;drop table pets--"`. The doubled quote is an escaped quote
    // inside the name, so the whole text is one unknown column; reading it as the end of the name
    // would let the rest out into the statement.
    QTest::newRow("quoted select column") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=%22name%22%22%20from%20pets%3Bdrop%20table%20pets--%22") << QByteArray() << 400;
    QTest::newRow("filter column") << QByteArray("GET") << QByteArray("/rest/v1/pets?%22name%22%3Bdrop%20table%20pets--=eq.1") << QByteArray() << 400;
    // Decodes to `x' or '1'='1`. As a value it is merely a strange pet name to compare with, hence
    // 200.
    QTest::newRow("filter value") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=eq.x%27%20or%20%271%27%3D%271") << QByteArray() << 200;
    // The quoted item contains a quote and a closing parenthesis. The list must end at the
    // parenthesis after the closing double quote, not at the first one.
    QTest::newRow("in value") << QByteArray("GET") << QByteArray("/rest/v1/pets?name=in.(%22a%27)%3Bdrop%20table%20pets--%22)") << QByteArray() << 200;
    QTest::newRow("order column") << QByteArray("GET") << QByteArray("/rest/v1/pets?order=name%3Bdrop%20table%20pets") << QByteArray() << 400;
    // A key inside a JSON column may be any text, so unlike a column name this one is valid and
    // just matches nothing by that name.
    QTest::newRow("json path key") << QByteArray("GET") << QByteArray("/rest/v1/pets?select=temperament-%3E%3Enotes&temperament-%3E%3E%27%3Bdrop%20table%20pets--=eq.1") << QByteArray() << 200;
    QTest::newRow("limit") << QByteArray("GET") << QByteArray("/rest/v1/pets?limit=1%3Bdrop%20table%20pets") << QByteArray() << 400;
    QTest::newRow("on_conflict") << QByteArray("POST") << QByteArray("/rest/v1/pets?on_conflict=pet_id)%20do%20nothing%3Bdrop%20table%20pets--") << QByteArray("{\"name\":\"x\"}") << 400;
    // The JSON key itself holds an escaped double quote, which would end a quoted column name if
    // it were copied into the statement unescaped.
    QTest::newRow("body key") << QByteArray("POST") << QByteArray("/rest/v1/pets") << QByteArray("{\"name\\\" text); drop table pets--\":\"x\"}") << 400;
    QTest::newRow("rpc name") << QByteArray("POST") << QByteArray("/rest/v1/rpc/email_exists(null)%3Bdrop%20table%20pets--") << QByteArray("{}") << 404;
    QTest::newRow("rpc argument value") << QByteArray("POST") << QByteArray("/rest/v1/rpc/email_exists") << QByteArray("{\"p_email\":\"x'); drop table pets;--\"}") << 200;
}

void LocalBackendTest::injectionAttempts_failCleanly()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    QList<QPair<QByteArray, QByteArray>> headers;
    // The conflict target matters only to an insert that merges duplicates. Without this
    // preference the `on_conflict` row might not exercise its text at all.
    if (method == "POST")
        headers.append(qMakePair(QByteArray("Prefer"), QByteArray("resolution=merge-duplicates")));
    const Answer a = send(method, path, Key::Service, body, headers);
    // Written as a condition with the body as its message, because a bare status would not show
    // what the database complained about.
    QVERIFY2(a.status == status, a.body.constData());
    if (status >= 400)
        QVERIFY2(a.json.isObject() && a.json.object().contains("code") && a.json.object().contains("message"), a.body.constData());
    expectAlive();
}

void LocalBackendTest::hugeBody_isRefusedAndServerStaysUp()
{
    // 11 MiB, or 11,534,336 bytes. Wrapped in `["` and `"]` it is valid JSON, so the refusal has
    // to come from the size and not from the parser.
    const QByteArray huge(11 * 1024 * 1024, 'a');
    const Answer a = send("POST", "/rest/v1/pets", Key::Service, "[\"" + huge + "\"]");
    QCOMPARE(a.status, 413);
    // A declared length far beyond the cap is refused before any body arrives.
    const QByteArray answer = rawExchange("POST /rest/v1/pets HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
    // Chunked bodies count too.
    QByteArray chunked = "POST /rest/v1/pets HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The size line reads `b00000`, which is 11 MiB in hexadecimal, and no chunk data follows. The
    // server must refuse on the announced size, or `rawExchange` runs into its timeout and returns
    // nothing.
    chunked += QByteArray::number(11 * 1024 * 1024, 16) + "\r\n";
    const QByteArray chunkedAnswer = rawExchange(chunked);
    QVERIFY2(chunkedAnswer.startsWith("HTTP/1.1 413"), chunkedAnswer.constData());
    expectAlive();
}

// These requests go out over a bare socket, since Qt's HTTP client would not produce them. Each
// row gives only the beginning of the status line, which leaves the reason phrase open.
void LocalBackendTest::malformedHttp_isRefusedAndServerStaysUp_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("garbage request line") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400");
    QTest::newRow("not HTTP/1") << QByteArray("GET / SPDY/3\r\n\r\n") << QByteArray("HTTP/1.1 400");
    QTest::newRow("bad content length") << QByteArray("POST /health HTTP/1.1\r\nContent-Length: ten\r\n\r\n") << QByteArray("HTTP/1.1 400");
    QTest::newRow("header without colon") << QByteArray("GET /health HTTP/1.1\r\nno colon here\r\n\r\n") << QByteArray("HTTP/1.1 400");
    QTest::newRow("bad chunk size") << QByteArray("POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << QByteArray("HTTP/1.1 400");
    // One byte is accepted first, then a chunk of 2^63 - 1 bytes is announced. The sum of the two
    // no longer fits a signed 64-bit number, so a limit check that simply adds would wrap to a
    // negative total and let it through.
    QTest::newRow("chunk size near the 64-bit limit") << QByteArray("POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n7fffffffffffffff\r\n")
                                                  << QByteArray("HTTP/1.1 413");
    // 71,680 bytes of header value with no line end. The server has to give up on the length
    // alone, because the blank line it waits for does not come.
    QTest::newRow("endless header") << QByteArray("GET /health HTTP/1.1\r\nX: ") + QByteArray(70 * 1024, 'x') << QByteArray("HTTP/1.1 431");
}

void LocalBackendTest::malformedHttp_isRefusedAndServerStaysUp()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    const QByteArray answer = rawExchange(request);
    QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
    expectAlive();
}

void LocalBackendTest::pkceSignupLink_redirectsWithCodeThatExchangesOnce()
{
    // A random address lets the test run repeatedly against the same database without meeting its
    // own earlier account.
    const QString email = QStringLiteral("pkce-%1@example.com").arg(QRandomGenerator::global()->generate());
    const QByteArray verifier = QByteArray(QRandomGenerator::global()->generate64() ? "v" : "w").repeated(3)
        + QByteArray::number(QRandomGenerator::global()->generate64()).toHex().repeated(4);
    // The challenge is the SHA-256 of the verifier in unpadded URL-safe base64, 43 characters for
    // the 32 bytes. The server sees only this now and the verifier itself at the exchange, where
    // it must hash to the same text.
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QList<QPair<QByteArray, QByteArray>> version{{"X-Supabase-Api-Version", "2024-01-01"}};
    const Answer signup = send("POST", "/auth/v1/signup?redirect_to=kivo%3A%2F%2Flogin-callback", Key::Anon,
                               QJsonDocument(QJsonObject{{"email", email}, {"password", "secret-pw-1"}, {"code_challenge", QString::fromLatin1(challenge)},
                                                         {"code_challenge_method", "s256"}})
                                   .toJson(),
                               version);
    QCOMPARE(signup.status, 200);
    QCOMPARE(signup.json.object().value("identities").toArray().size(), 1);

    const Answer mails = send("GET", "/mailbox/api/messages?to=" + QUrl::toPercentEncoding(email), Key::None);
    QCOMPARE(mails.json.array().size(), 1);
    const QJsonObject mail = mails.json.array().first().toObject();
    // The mail offers two ways to confirm: a code of eight characters to type in and a link. This
    // test follows the link; `wrongCodes_stopWorkingAfterAFew` uses the code.
    QCOMPARE(mail.value("code").toString().size(), 8);
    const QString link = mail.value("links").toArray().first().toString();
    QVERIFY2(link.contains("token=pkce_"), qPrintable(link));

    // The link, opened in a browser: 303 to the app's address with a one-time code.
    const QUrl linkUrl(link);
    // Only path and query of the link are kept, and `send` puts the API's origin in front. No key
    // goes along, because the token in the query has to be enough.
    const Answer opened = send("GET", linkUrl.path(QUrl::FullyEncoded).toUtf8() + '?' + linkUrl.query(QUrl::FullyEncoded).toUtf8(), Key::None);
    QCOMPARE(opened.status, 303);
    QVERIFY2(opened.location.startsWith("kivo://login-callback?code="), opened.location.constData());
    const QString code = QUrlQuery(QUrl(QString::fromUtf8(opened.location))).queryItemValue("code");

    const QByteArray exchange = QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}}).toJson();
    // The wrong verifier is tried first on purpose. It must be refused without using up the code,
    // or the correct exchange right after it could not succeed.
    const Answer wrongVerifier = send("POST", "/auth/v1/token?grant_type=pkce", Key::Anon,
                                      QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", QString(60, u'x')}}).toJson(), version);
    QCOMPARE(wrongVerifier.status, 400);
    QCOMPARE(wrongVerifier.json.object().value("code").toString(), QStringLiteral("bad_code_verifier"));
    const Answer session = send("POST", "/auth/v1/token?grant_type=pkce", Key::Anon, exchange, version);
    QCOMPARE(session.status, 200);
    QCOMPARE(session.json.object().value("user").toObject().value("email").toString(), email);
    // Opening the link is what confirmed the address, so the session's user must already carry the
    // time of it.
    QVERIFY(!session.json.object().value("user").toObject().value("email_confirmed_at").toString().isEmpty());
    // The identical request again: the first success must have removed the stored flow, so the
    // code is now unknown rather than merely wrong.
    const Answer again = send("POST", "/auth/v1/token?grant_type=pkce", Key::Anon, exchange, version);
    QCOMPARE(again.status, 404);
    QCOMPARE(again.json.object().value("code").toString(), QStringLiteral("flow_state_not_found"));

    // A used link leads back to the app with the error, never to a second code.
    const Answer reopened = send("GET", linkUrl.path(QUrl::FullyEncoded).toUtf8() + '?' + linkUrl.query(QUrl::FullyEncoded).toUtf8(), Key::None);
    QCOMPARE(reopened.status, 303);
    QVERIFY2(reopened.location.startsWith("kivo://login-callback?error=access_denied&error_code=otp_expired"), reopened.location.constData());
}

// Two ways to make the server close after its answer: HTTP/1.0 does so by default, HTTP/1.1 when
// asked to.
void LocalBackendTest::closingConnection_stillGetsTheWholeAnswer_data()
{
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<QByteArray>("connection");
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << QByteArray();
    QTest::newRow("Connection: close") << QByteArray("HTTP/1.1") << QByteArray("Connection: close\r\n");
}

// Checks that the server sends everything before it closes. An answer of this size does not leave
// in one write, so closing too early would cut its end off.
void LocalBackendTest::closingConnection_stillGetsTheWholeAnswer()
{
    QFETCH(QByteArray, protocol);
    QFETCH(QByteArray, connection);
    // A 9 MB picture, read by a client whose connection the server closes after the answer.
    QByteArray picture(9 * 1000 * 1000, Qt::Uninitialized);
    // The first term alone would repeat every 256 bytes, and a lost or doubled block could go
    // unnoticed. The second shifts the pattern by one for each 4096 bytes: byte 0 is 0, while byte
    // 4096 is 28672 + 1, which is 1 in its low eight bits.
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 7 + i / 4096);
    // A PNG head (the bucket takes pictures only); the rest is the varied filler.
    picture.replace(0, 33, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x02\0\0\0\0\0\0\0", 33));
    const QByteArray path = "whole-answer/" + QByteArray::number(QRandomGenerator::global()->generate()) + ".jpg";
    const Answer upload = send("POST", "/storage/v1/object/pet-images/" + path, Key::Service, picture, {{"Content-Type", "image/jpeg"}});
    QVERIFY2(upload.status == 200, upload.body.constData());

    // Read through the public path without a key. The raw socket is needed to choose the protocol
    // version and to see where the connection really ends.
    const QByteArray answer = rawExchangeToEnd("GET /storage/v1/object/public/pet-images/" + path + ' ' + protocol + "\r\nHost: 127.0.0.1\r\n"
                                               + connection + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray body = answer.mid(headEnd + 4);
    // The size is compared first: a cut answer then shows how much is missing, and the comparison
    // of contents is left to find changed bytes.
    QCOMPARE(body.size(), picture.size());
    QVERIFY(body == picture);
}

// Each row inserts one row with a single overlong text: 300 characters of name, 20,000 of notes
// inside a JSON column, 100 of serial. The ids of the pets are new, so that no clash with an
// existing row can be the cause.
void LocalBackendTest::storedTexts_areBounded_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    const QByteArray owner = "3f1d2c4b-5a6e-4f70-8a9b-0c1d2e3f4a5b";
    QTest::newRow("pet name") << QByteArray("/rest/v1/pets")
                              << "{\"pet_id\":\"" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\",\"owner_uid\":\"" + owner
            + "\",\"name\":\"" + QByteArray(300, 'n') + "\"}";
    QTest::newRow("pet document") << QByteArray("/rest/v1/pets")
                                  << "{\"pet_id\":\"" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\",\"owner_uid\":\"" + owner
            + "\",\"medical\":{\"conditionNotes\":\"" + QByteArray(20000, 'm') + "\"}}";
    QTest::newRow("tag serial") << QByteArray("/rest/v1/qr_tags") << "{\"serial\":\"" + QByteArray(100, 's') + "\",\"tag_public_id\":\"BOUNDS1\"}";
}

void LocalBackendTest::storedTexts_areBounded()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    const Answer a = send("POST", path, Key::Service, body);
    QCOMPARE(a.status, 400);
    // 23514 is PostgreSQL's code for a violated check constraint. It shows that the database
    // itself holds the limit, even for the service key used here.
    QCOMPARE(a.json.object().value("code").toString(), QStringLiteral("23514"));
}

// Each row is a block of header lines, every line with its own line end, because the test pastes
// it into the request unchanged. The connection comes from this machine in all of them, so the
// headers alone must decide between 200 and 403.
void LocalBackendTest::mailbox_answersOnlyLocalCallers_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    // The ports are known here because `initTestCase` runs before any data function.
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(m_mailbox.port());
    const QByteArray api = "http://127.0.0.1:" + QByteArray::number(m_base.port());
    QTest::newRow("a local tool") << QByteArray("Host: 127.0.0.1\r\n") << 200;
    QTest::newRow("a tool naming the mailbox as origin") << "Host: 127.0.0.1\r\nOrigin: " + own + "\r\n" << 200;
    QTest::newRow("a page of another origin") << QByteArray("Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n") << 403;
    QTest::newRow("a page on another local port") << QByteArray("Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:1\r\n") << 403;
    // The API's origin serves users' files: it is another origin to the mailbox.
    QTest::newRow("a page of the API's origin") << "Host: 127.0.0.1\r\nOrigin: " + api + "\r\n" << 403;
    // There is no Origin header in this row, so the Referer has to be enough to recognise the
    // foreign page.
    QTest::newRow("a frame or link of the API's origin") << "Host: 127.0.0.1\r\nReferer: " + api + "/storage/v1/object/public/x\r\n" << 403;
    QTest::newRow("a link of the mailbox page") << "Host: 127.0.0.1\r\nReferer: " + own + "/mailbox\r\n" << 200;
    // A client sends `Origin: null` after a redirect to another origin, as the API's old mailbox
    // address causes. It is accepted only since no Sec-Fetch header marks the caller as a browser;
    // the next row has them and is refused.
    QTest::newRow("a tool that followed the API's redirect") << QByteArray("Host: 127.0.0.1\r\nOrigin: null\r\n") << 200;
    QTest::newRow("a sandboxed page") << QByteArray("Host: 127.0.0.1\r\nOrigin: null\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n") << 403;
    // The connection reaches loopback, yet the Host names something else. That is what a browser
    // sends when a foreign name has been made to resolve to this machine, so the Host must itself
    // be a local one.
    QTest::newRow("a name rebound to loopback") << QByteArray("Host: evil.example\r\n") << 403;
    QTest::newRow("a browser's cross-site load") << QByteArray("Host: localhost\r\nSec-Fetch-Site: cross-site\r\n") << 403;
    // Ports do not count towards a "site", so a page on another localhost port is `same-site`.
    // That is not good enough here, even for plain navigation.
    QTest::newRow("a browser's load from another local port") << QByteArray("Host: localhost\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\n") << 403;
    // Same origin is accepted for navigation but not for scripts: this row and the next differ
    // only in the mode, `cors` against `navigate`.
    QTest::newRow("a script of the mailbox's own origin") << QByteArray("Host: localhost\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n") << 403;
    QTest::newRow("a form of the mailbox page") << QByteArray("Host: localhost\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\n") << 200;
    QTest::newRow("an address typed in a browser") << QByteArray("Host: localhost\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n") << 200;
}

void LocalBackendTest::mailbox_answersOnlyLocalCallers()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    // Both the JSON interface and the page are asked, as each must apply the same rule.
    for (const QByteArray &path : {QByteArray("/mailbox/api/messages?to=nobody%40example.com"), QByteArray("/mailbox")}) {
        const QByteArray answer = rawExchange("GET " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n", m_mailbox.port());
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(200).constData());
        // Header names may come in any case, so the searches run on a lower-case copy. The header
        // section is complete here, since `rawExchange` stops only after its blank line. The
        // checks apply to refusals as well as to successes.
        const QByteArray lower = answer.toLower();
        // No page of another origin may read, frame or embed the mailbox.
        QVERIFY2(!lower.contains("access-control-allow-origin"), answer.left(400).constData());
        // The line ends on both sides pin the entire header line, so a longer value would not
        // match. The `frame-ancestors` rule below is one part of a longer policy and is searched
        // for without them.
        QVERIFY2(lower.contains("\r\nx-frame-options: deny\r\n"), answer.left(600).constData());
        QVERIFY2(lower.contains("frame-ancestors 'none'"), answer.left(600).constData());
        QVERIFY2(lower.contains("\r\ncross-origin-resource-policy: same-origin\r\n"), answer.left(600).constData());
    }
    const QByteArray preflight = rawExchange("OPTIONS /mailbox/api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                             "Access-Control-Request-Method: GET\r\nConnection: close\r\n\r\n", m_mailbox.port());
    QVERIFY2(!preflight.toLower().contains("access-control-allow-origin"), preflight.constData());
    // The API's origin holds no mail: its old address only points tools to the mailbox's own.
    const QByteArray moved = rawExchange("GET /mailbox/api/messages?to=a%40b.c HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(moved.startsWith("HTTP/1.1 307"), moved.left(200).constData());
    QVERIFY2(moved.contains("\r\nLocation: " + m_mailbox.toEncoded() + "/mailbox/api/messages?to=a%40b.c\r\n"), moved.constData());
    QVERIFY2(!moved.toLower().contains("access-control-allow-origin"), moved.constData());
}

void LocalBackendTest::mailedCodes_areNeverStoredInTheClear()
{
    const QString email = QStringLiteral("digest-%1@example.com").arg(QRandomGenerator::global()->generate());
    const QString code = signUp(email);
    QCOMPARE(code.size(), 8);
    const Answer mails = send("GET", "/mailbox/api/messages?to=" + QUrl::toPercentEncoding(email), Key::None);
    const QString link = mails.json.array().first()[u"links"].toArray().first().toString();
    // The link carries a token of its own, different from the typed code, so both have to be
    // looked for in the dump.
    const QString linkToken = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"));
    QVERIFY(!linkToken.isEmpty());

    // Everything the database holds, as its owner sees it.
    QStringList dump{QStringLiteral("pg_dump"), QStringLiteral("--data-only"), QStringLiteral("-h"), dataDir() + QStringLiteral("/run"),
                     QStringLiteral("-p"), QStringLiteral("5432"), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("postgres")};
    // Run as root, the command is started under the postgres account. The prefix goes in front of
    // the list, which makes `runuser` the program and pg_dump its argument.
    if (::geteuid() == 0)
        dump = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + dump;
    QProcess process;
    // `start` takes the arguments by reference, so it sees the list after the program name has
    // been taken off the front.
    process.start(dump.takeFirst(), dump);
    QVERIFY(process.waitForFinished(60000));
    const QByteArray data = process.readAllStandardOutput();
    // The table name proves that the dump really covers the stored tokens. An empty or partial
    // dump would otherwise pass the two searches below without having shown anything.
    QVERIFY2(process.exitCode() == 0 && data.contains("one_time_tokens"), process.readAllStandardError().constData());
    QVERIFY2(!data.contains(code.toUtf8()), "the mailed code is stored in the clear");
    QVERIFY2(!data.contains(linkToken.toUtf8()), "the mailed link's token is stored in the clear");
}

void LocalBackendTest::wrongCodes_stopWorkingAfterAFew()
{
    const QString email = QStringLiteral("guess-%1@example.com").arg(QRandomGenerator::global()->generate());
    const QString code = signUp(email);
    QCOMPARE(code.size(), 8);
    // Picks a guess that is sure to differ from the real code, even if that happens to be all
    // zeros.
    const QString wrong = code == u"00000000" ? QStringLiteral("11111111") : QStringLiteral("00000000");
    auto verify = [&](const QString &token) {
        return send("POST", "/auth/v1/verify", Key::Anon,
                    QJsonDocument(QJsonObject{{"type", "signup"}, {"email", email}, {"token", token}}).toJson(),
                    {{"X-Supabase-Api-Version", "2024-01-01"}});
    };
    // Five wrong guesses each get the ordinary refusal. The block shows only on the sixth try,
    // which uses the right code, so the count must be kept on the server between requests.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Answer a = verify(wrong);
        QCOMPARE(a.status, 403);
        QCOMPARE(a.json.object().value("code").toString(), QStringLiteral("otp_expired"));
    }
    // Guessing is over for this code: even the right one is refused now.
    const Answer blocked = verify(code);
    QCOMPARE(blocked.status, 429);
    QCOMPARE(blocked.json.object().value("code").toString(), QStringLiteral("over_request_rate_limit"));

    // A new mail brings a new code that works.
    const Answer resent = send("POST", "/auth/v1/resend", Key::Anon, QJsonDocument(QJsonObject{{"type", "signup"}, {"email", email}}).toJson());
    QCOMPARE(resent.status, 200);
    // The first mail listed must carry the new code, because the earlier one has just been
    // blocked. Its success also shows that the failed guesses do not count against the new code.
    const Answer mails = send("GET", "/mailbox/api/messages?to=" + QUrl::toPercentEncoding(email), Key::None);
    const Answer confirmed = verify(mails.json.array().first()[u"code"].toString());
    QVERIFY2(confirmed.status == 200, confirmed.body.constData());
}

void LocalBackendTest::webSocketHandshake_inTwoPieces_isAccepted()
{
    // A complete WebSocket upgrade request. The server must not judge it before the blank line has
    // come, which is in the second piece.
    const QByteArray handshake = "GET /realtime/v1/websocket?apikey=" + local_backend::anonKey()
        + "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QTcpSocket socket;
    socket.connectToHost(m_base.host(), quint16(m_base.port()));
    QVERIFY(socket.waitForConnected(5000));
    // The halves leave as two writes; how the request parser joins pieces split anywhere is
    // checked byte by byte in http_request_parser_test.
    socket.write(handshake.left(60));
    // Waiting here hands the first piece to the system before the second is queued; otherwise both
    // could leave in one write.
    QVERIFY(socket.waitForBytesWritten(5000));
    socket.write(handshake.mid(60));
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // 101 means the connection has switched to WebSocket. No frames are exchanged in this test.
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
}

void LocalBackendTest::webSocketFrames_overTheLimitOrUnmasked_closeTheSocket_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("closes");
    const QByteArray mask("\x11\x22\x33\x44", 4);
    // Builds a client text frame as the WebSocket protocol asks: 0x81 for a final text frame, the
    // length with the top bit set for "masked", the mask, then the text XORed with it. The length
    // fits its seven bits only up to 125. The heartbeat has 62 bytes, so its length byte is 0xBE.
    auto masked = [&mask](const QByteArray &text) {
        QByteArray frame;
        frame += char(0x81);
        frame += char(0x80 | text.size());
        frame += mask;
        for (qsizetype i = 0; i < text.size(); ++i)
            frame += char(text[i] ^ mask[i % 4]);
        return frame;
    };
    const QByteArray heartbeat = R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})";
    QTest::newRow("a masked heartbeat") << masked(heartbeat) << false;
    // The same text without mask bit and mask. Clients must mask their frames, so the server has
    // to close. The one-byte array is needed because adding two `char` values would give a number,
    // not bytes.
    QTest::newRow("an unmasked heartbeat") << char(0x81) + QByteArray(1, char(heartbeat.size())) + heartbeat << true;
    QByteArray huge;
    huge += char(0x81);
    // A length field of 127 says that the real length follows as eight bytes, highest first. For
    // 1,500,000,000 the loop writes 00 00 00 00 59 68 2F 00.
    huge += char(0x80 | 127);
    const quint64 length = 1500ULL * 1000 * 1000;
    for (int shift = 56; shift >= 0; shift -= 8)
        huge += char((length >> shift) & 0xff);
    huge += mask;
    // Only 1000 bytes of the announced 1.5 GB are sent. The server must therefore act on the
    // length in the header instead of collecting the frame first.
    huge += QByteArray(1000, 'x');
    QTest::newRow("a frame announced at 1.5 GB") << huge << true;
}

void LocalBackendTest::webSocketFrames_overTheLimitOrUnmasked_closeTheSocket()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, closes);
    QTcpSocket socket;
    socket.connectToHost(m_base.host(), quint16(m_base.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /realtime/v1/websocket?apikey=" + local_backend::anonKey()
                 + "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    // Keeps what came after the handshake's blank line, since a frame may already have arrived
    // with it, and drops the headers.
    answer = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    socket.write(frame);
    if (closes) {
        // Closed at once: nothing more needs to arrive first.
        auto closed = [&socket] {
            // Waiting lets the socket notice the close, and reading empties its buffer. Frames the
            // server sends before it closes are ignored; only the final state counts.
            socket.waitForReadyRead(100);
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 5000);
    } else {
        auto replied = [&] {
            socket.waitForReadyRead(100);
            // Pieces are collected across calls, as the reply may be split anywhere. Server frames
            // are not masked, so the text can be found in the raw bytes.
            answer += socket.readAll();
            return answer.contains("phx_reply");
        };
        QTRY_VERIFY_WITH_TIMEOUT(replied(), 5000);
        // A reply followed by a close would mean that the valid frame was punished after all.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }
}

void LocalBackendTest::countedRead_answersPartialContentAndRefusesPastTheEnd()
{
    // The random prefix limits every read below to the five rows of this run, whatever else the
    // table holds.
    const QByteArray prefix = "range-" + QByteArray::number(QRandomGenerator::global()->generate());
    QJsonArray rows;
    // The index at the end keeps the five public ids distinct even if the random number repeats.
    for (int i = 0; i < 5; ++i)
        rows.append(QJsonObject{{"serial", QString::fromUtf8(prefix + '-' + QByteArray::number(i))},
                                {"tag_public_id", QStringLiteral("RG%1x%2").arg(QRandomGenerator::global()->bounded(1000000)).arg(i)}});
    QCOMPARE(send("POST", "/rest/v1/qr_tags", Key::Service, QJsonDocument(rows).toJson()).status, 201);
    // `*` is the wildcard of the `like` filter. The hyphen before it matters: `range-12-*` does
    // not match a row of another run such as `range-123-0`.
    const QByteArray query = "/rest/v1/qr_tags?select=serial&serial=like." + prefix + "-*&order=serial";
    const QList<QPair<QByteArray, QByteArray>> counted{{"Prefer", "count=exact"}};

    const Answer part = send("GET", query + "&limit=2", Key::Service, {}, counted);
    // With an exact count the server knows that 2 of 5 rows are only a part, hence 206. The full
    // read below returns all 5 and is a plain 200.
    QCOMPARE(part.status, 206);
    QCOMPARE(part.json.array().size(), 2);
    const Answer whole = send("GET", query, Key::Service, {}, counted);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.json.array().size(), 5);
    // Offset 9 lies beyond the 5 rows, so the counted range cannot be met. An empty list with 200
    // would hide that from a client turning pages.
    const Answer past = send("GET", query + "&offset=9", Key::Service, {}, counted);
    QCOMPARE(past.status, 416);
    QCOMPARE(past.json.object().value("code").toString(), QStringLiteral("PGRST103"));
    // Without a count the total is unknown: the same reads answer 200.
    QCOMPARE(send("GET", query + "&limit=2", Key::Service).status, 200);
}

// Provides a `main` with a core application only: the event loop needed for network replies, but
// no display.
QTEST_GUILESS_MAIN(LocalBackendTest)
#include "local_backend_test.moc"
