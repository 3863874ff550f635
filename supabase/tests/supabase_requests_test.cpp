// What goes on the wire for each call (method, path, query, essential headers, body), checked
// against what the official clients send, and how the client reads the answers; against a
// recording loopback server.

#include "support/await.h"
#include "support/recording_server.h"

#include "supabase/auth/auth_protocol.h"
#include "supabase/client.h"
#include "supabase/jwt.h"
#include "supabase/session_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <QCoro/QCoroSignal>

#include <functional>

using namespace supabase;
using namespace Qt::StringLiterals;

using Action = std::function<QCoro::Task<>(Client &)>;
// Lets a QVariant hold the callable, which addColumn and QFETCH need to pass it from a data row to
// the test. The macro specialises a template in Qt's own namespace, so it has to sit at global
// scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(Action)

namespace {
const QString kAnonKey = u"anon-key"_s;

// Signs a JWT whose exp lies lifetimeSeconds from now. A negative lifetime gives a token that is
// already expired: -10 means it ran out ten seconds ago.
QString token(qint64 lifetimeSeconds, const QString &sub = u"user-1"_s)
{
    // Raises the n claim with each call, so two tokens minted in the same second with the same
    // lifetime still differ. Without it, a check that a request carries the new token could also
    // pass with the old one.
    static int serial = 0;
    return jwt::encodeHs256({{u"sub"_s, sub},
                             {u"role"_s, u"authenticated"_s},
                             {u"exp"_s, QDateTime::currentSecsSinceEpoch() + lifetimeSeconds},
                             {u"n"_s, ++serial}},
                            "test-secret");
}

// Builds the body of a token answer. The token's exp claim and expires_in come from the same
// lifetime, so they agree whichever of them the client reads. The user id matches the default sub
// of token().
QJsonObject sessionJson(qint64 lifetimeSeconds = 3600, const QString &refreshToken = u"refresh-1"_s)
{
    return {{u"access_token"_s, token(lifetimeSeconds)},
            {u"token_type"_s, u"bearer"_s},
            {u"expires_in"_s, lifetimeSeconds},
            {u"refresh_token"_s, refreshToken},
            {u"user"_s, QJsonObject{{u"id"_s, u"user-1"_s}, {u"email"_s, u"owner@example.com"_s}}}};
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Answers every route with a plausible success.
CannedResponse defaultAnswer(const RecordedRequest &request)
{
    // The path leaves out the query, so the password, PKCE and refresh grants all receive the same
    // answer here. Tests that need to tell grants apart compare request.target instead.
    const QByteArray path = request.path();
    if (path == "/auth/v1/token")
        return {200, json(sessionJson())};
    if (path == "/auth/v1/user")
        return {200, json(sessionJson()[u"user"_s].toObject())};
    if (path == "/auth/v1/logout")
        return {204, {}};
    // This has to stand before the general object branch: an upload expects an object with a key,
    // while the DELETE that removes files expects an array.
    if (path.startsWith("/storage/v1/object/") && request.method == "POST")
        return {200, R"({"Id":"1","Key":"pet-images/u/p.jpg"})"};
    if (path.startsWith("/storage/v1/object/"))
        return {200, "[]"};
    if (path.startsWith("/functions/v1/"))
        return {200, R"({"status":"available"})"};
    if (path.startsWith("/rest/v1/")) {
        // The Accept header decides the shape, as in PostgREST: single() asks for the object type
        // and gets a bare object, whereas maybeSingle() and execute() get an array of rows.
        if (request.header("accept") == "application/vnd.pgrst.object+json")
            return {200, R"({"id":1})"};
        return {200, R"([{"id":1}])"};
    }
    // The remaining auth routes, such as signup, otp, recover, verify and resend, end up here. An
    // empty object is enough for them, because the rows in request_data() only look at what was
    // sent.
    return {200, "{}"};
}
// A store whose removals wait until the test opens the gate: a slow credential store.
class GatedStore : public QObject, public MemorySessionStore
{
    Q_OBJECT
public:
    // The gate is read once, on entry. A gated removal counts itself in waiting, suspends until
    // opened() is emitted, and only then deletes the entry through the base class; an ungated one
    // goes straight through.
    QCoro::Task<> remove(QString key) override
    {
        if (gated) {
            ++waiting;
            // Waits for one future emission of opened(). A signal emitted before this point would
            // be missed and the task would hang, so a test first checks waiting and then emits.
            co_await qCoro(this, &GatedStore::opened);
        }
        co_await MemorySessionStore::remove(key);
    }
    bool gated = false;
    // Counts the removals that have reached the gate. It never goes down again, so after the gate
    // opens it still shows how many had to wait.
    int waiting = 0;
Q_SIGNALS:
    void opened();
};
} // namespace

// Qt Test finds the tests through the private slots, so a new test has to be declared here to run.
// A slot with the suffix _data supplies the rows for the slot of the same name, and init() and
// cleanup() run around each row as well as around each plain test.
class RequestsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void request_data();
    void request();
    void dataCalls_carryUserToken();
    void emptyInList_sendsNothing();

    void postgrest_errorsAndSingleRows();
    void rpc_returnsScalarsAndNull();
    void storage_errorCarriesLogicalStatus();
    void functions_nonSuccessCarriesStatusAndBody();
    void auth_refusalKeepsNoSession();
    void auth_transportFailureAndTimeout();

    void link_codeIsExchangedWithStoredVerifier_data();
    void link_codeIsExchangedWithStoredVerifier();
    void link_tokensRefusedInPkceFlow();
    void link_errorReportedToListeners();
    void link_withoutVerifierReportsError();
    void link_tokensAcceptedInImplicitFlow();
    void link_clientClosedDuringExchange_touchesNothing();

    void refresh_beforeExpiryWithoutCallerNoticing();
    void refresh_concurrentCallersShareOneRequest();
    void refresh_refusedEndsSession();
    void refresh_alreadyUsedKeepsValidSession();
    void refresh_networkFailureKeepsSessionAndRetries();

    void restore_sessionSurvivesNewClient();
    void restore_corruptSessionIsDiscarded();
    void signOut_serverErrorsKeepOrDropSession();

private:
    // The declaration order matters: members are destroyed in reverse, so the client goes before
    // the store and server it was built on. cleanup() keeps to the same order by hand.
    std::unique_ptr<RecordingServer> m_server;
    std::unique_ptr<MemorySessionStore> m_store;
    std::unique_ptr<Client> m_client;
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
};

// Gives each test and each data row a new server, store and client, so request lists start empty
// and no session or verifier carries over from the previous row.
void RequestsTest::init()
{
    m_server = std::make_unique<RecordingServer>();
    m_server->setResponder(defaultAnswer);
    m_store = std::make_unique<MemorySessionStore>();
    ClientOptions options;
    // A plain pointer is handed over and the fixture keeps ownership, so the store can be
    // inspected from outside and can outlive a client, as restore_sessionSurvivesNewClient()
    // needs.
    options.sessionStore = m_store.get();
    m_client = std::make_unique<Client>(m_server->url(), kAnonKey, options);
}

void RequestsTest::cleanup()
{
    // The client goes first, since it was given a raw pointer to the store and talks to the
    // server. Some tests have already reset it, and a second reset of an empty pointer does
    // nothing.
    m_client.reset();
    m_store.reset();
    m_server.reset();
}

// Returns copies in the order of arrival. The path must match exactly and the query is ignored, so
// one call collects all grant types of /auth/v1/token.
QList<RecordedRequest> RequestsTest::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> result;
    for (const auto &request : m_server->requests) {
        if (request.path() == path)
            result.append(request);
    }
    return result;
}

// Each row holds an action and the request it should lead to. Where an action makes several calls,
// for example signing in before signing out, the expectations apply to the last request alone.
void RequestsTest::request_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QStringList>("headers");   // "name: value" that must be present
    QTest::addColumn<QByteArray>("body");       // JSON compared as JSON; "" = empty; PKCE placeholders

    // Turns a function that builds a query into an action that also executes it. The inner lambda
    // is a coroutine that reads its capture through the closure object, so the Action has to live
    // until the task is done; request() keeps it in a local variable for that long.
    const auto rest = [](std::function<QueryBuilder(Client &)> build) -> Action {
        return [build](Client &client) -> QCoro::Task<> { co_await build(client).execute(); };
    };
    // Nobody is signed in for these rows, so the anon key appears twice: as the apikey and as the
    // bearer token.
    const QStringList readHeaders{u"accept-profile: public"_s, u"apikey: anon-key"_s,
                                  u"authorization: Bearer anon-key"_s, u"x-client-info: supabase-cpp/0.1.0"_s};
    // Writes name the schema in content-profile, while reads name it in accept-profile.
    const QStringList writeHeaders{u"content-profile: public"_s, u"content-type: application/json"_s,
                                   u"apikey: anon-key"_s, u"authorization: Bearer anon-key"_s};
    // The auth calls spell the content type with a charset, unlike the data calls. The comparison
    // is by exact string, so the two forms cannot be swapped.
    const QStringList authHeaders{u"apikey: anon-key"_s, u"authorization: Bearer anon-key"_s,
                                  u"x-supabase-api-version: 2024-01-01"_s,
                                  u"content-type: application/json;charset=UTF-8"_s};

    QTest::newRow("select with eq")
        << rest([](Client &c) { return c.from(u"pets"_s).select().eq(u"pet_id"_s, u"p-1"_s); })
        << QByteArray("GET") << QByteArray("/rest/v1/pets?select=*&pet_id=eq.p-1") << readHeaders << QByteArray();
    // Shows two normalisations: the spaces in "*, pets ( name )" are dropped to give *,pets(name),
    // and order() without further arguments means descending with nulls last.
    QTest::newRow("embedding, order desc nulls last, limit")
        << rest([](Client &c) {
               return c.from(u"reminders"_s).select(u"*, pets ( name )"_s).eq(u"status"_s, u"active"_s)
                   .order(u"due_at"_s).limit(5);
           })
        << QByteArray("GET")
        << QByteArray("/rest/v1/reminders?select=*,pets(name)&status=eq.active&order=due_at.desc.nullslast&limit=5")
        << readHeaders << QByteArray();
    // The two flags of order() are ascending and nulls first. The second call extends the same
    // order parameter after a comma instead of adding another one, so a sorts before b.
    QTest::newRow("ascending nulls first, two orders")
        << rest([](Client &c) { return c.from(u"t"_s).select().order(u"a"_s, true, true).order(u"b"_s); })
        << QByteArray("GET") << QByteArray("/rest/v1/t?select=*&order=a.asc.nullsfirst,b.desc.nullslast")
        << readHeaders << QByteArray();
    // A bare plus in a query can be read as a space, which would spoil the offset, so +00:00 has
    // to travel as %2B00:00 while the colons stay as they are. Two filters on due_at must both
    // survive as separate parameters, not replace each other.
    QTest::newRow("timestamps with plus")
        << rest([](Client &c) {
               return c.from(u"reminders"_s).select(u"rem_id"_s).gte(u"due_at"_s, u"2025-01-01T10:00:00+00:00"_s)
                   .lt(u"due_at"_s, u"2025-01-02T00:00:00.000Z"_s).lte(u"n"_s, 3);
           })
        << QByteArray("GET")
        << QByteArray("/rest/v1/reminders?select=rem_id&due_at=gte.2025-01-01T10:00:00%2B00:00&due_at=lt.2025-01-02T00:00:00.000Z&n=lte.3")
        << readHeaders << QByteArray();
    // List values are wrapped in double quotes so that the comma in b,c does not split it into two
    // items. A quote inside a value gets a backslash first and is then percent-encoded: q"x
    // becomes "q\"x" and is sent as %22q%5C%22x%22.
    QTest::newRow("in with quoting, is null, booleans")
        << rest([](Client &c) {
               return c.from(u"pets"_s).select().in(u"pet_id"_s, {u"a"_s, u"b,c"_s, u"q\"x"_s})
                   .is(u"public_id"_s, u"null"_s).eq(u"lost"_s, true).neq(u"n"_s, 1.5).gt(u"m"_s, 2);
           })
        << QByteArray("GET")
        << QByteArray("/rest/v1/pets?select=*&pet_id=in.(%22a%22,%22b,c%22,%22q%5C%22x%22)&public_id=is.null&lost=eq.true&n=neq.1.5&m=gt.2")
        << readHeaders << QByteArray();
    // Characters that would end or split the parameter are encoded: + as %2B, & as %26, = as %3D,
    // # as %23, the space as %20 and % as %25. The @ needs no encoding and stays.
    QTest::newRow("reserved characters in a value")
        << rest([](Client &c) { return c.from(u"owners"_s).select().eq(u"email"_s, u"a+b&c=d#e f%@x.com"_s); })
        << QByteArray("GET") << QByteArray("/rest/v1/owners?select=*&email=eq.a%2Bb%26c%3Dd%23e%20f%25%40x.com")
        << readHeaders << QByteArray();
    // The target is the same as for maybeSingle() in the next row; only the Accept header asks the
    // server to insist on exactly one row.
    QTest::newRow("single asks for one object")
        << Action([](Client &c) -> QCoro::Task<> { co_await c.from(u"pets"_s).select().eq(u"pet_id"_s, u"p"_s).single(); })
        << QByteArray("GET") << QByteArray("/rest/v1/pets?select=*&pet_id=eq.p")
        << QStringList{u"accept: application/vnd.pgrst.object+json"_s} << QByteArray();
    // Asking for a plain array means that no row is an ordinary empty answer and not an error
    // status; the client counts the rows itself.
    QTest::newRow("maybeSingle reads an array")
        << Action([](Client &c) -> QCoro::Task<> { co_await c.from(u"pets"_s).select().eq(u"pet_id"_s, u"p"_s).maybeSingle(); })
        << QByteArray("GET") << QByteArray("/rest/v1/pets?select=*&pet_id=eq.p")
        << QStringList{u"accept: application/json"_s} << QByteArray();
    QTest::newRow("insert one row")
        << rest([](Client &c) { return c.from(u"reminders"_s).insert({{u"title"_s, u"Rabies"_s}, {u"n"_s, 1}}); })
        << QByteArray("POST") << QByteArray("/rest/v1/reminders") << writeHeaders
        << QByteArray(R"({"title":"Rabies","n":1})");
    // select() after a write does two things: it adds the column list to the query and asks for
    // the written rows through the Prefer header. The plain insert above has neither in its
    // expectations.
    QTest::newRow("insert returning rows")
        << rest([](Client &c) { return c.from(u"reminders"_s).insert({{u"title"_s, u"x"_s}}).select(); })
        << QByteArray("POST") << QByteArray("/rest/v1/reminders?select=*")
        << (writeHeaders + QStringList{u"prefer: return=representation"_s}) << QByteArray(R"({"title":"x"})");
    // The last argument of upsert() names the column that decides whether a row already exists,
    // and it travels in the query as on_conflict.
    QTest::newRow("upsert merging duplicates")
        << rest([](Client &c) { return c.from(u"pets"_s).upsert({{u"pet_id"_s, u"p"_s}, {u"name"_s, u"Rex"_s}}, u"pet_id"_s); })
        << QByteArray("POST") << QByteArray("/rest/v1/pets?on_conflict=pet_id")
        << (writeHeaders + QStringList{u"prefer: resolution=merge-duplicates"_s})
        << QByteArray(R"({"pet_id":"p","name":"Rex"})");
    // The order of parameters is fixed by the client, not by the calls: select comes first in the
    // target although eq() was called before select().
    QTest::newRow("update returning rows")
        << rest([](Client &c) {
               return c.from(u"pets"_s).update({{u"name"_s, u"Max"_s}}).eq(u"pet_id"_s, u"p"_s).select();
           })
        << QByteArray("PATCH") << QByteArray("/rest/v1/pets?select=*&pet_id=eq.p")
        << (writeHeaders + QStringList{u"prefer: return=representation"_s}) << QByteArray(R"({"name":"Max"})");
    // No body is expected here, and since the method is not POST, request() checks that none was
    // sent.
    QTest::newRow("delete with filter")
        << rest([](Client &c) { return c.from(u"pets"_s).remove().eq(u"pet_id"_s, u"p"_s); })
        << QByteArray("DELETE") << QByteArray("/rest/v1/pets?pet_id=eq.p")
        << QStringList{u"content-profile: public"_s, u"apikey: anon-key"_s} << QByteArray();
    QTest::newRow("rpc with named arguments")
        << Action([](Client &c) -> QCoro::Task<> {
               const QJsonObject args{{u"p_serial"_s, u"ABC"_s}, {u"p_pet_id"_s, u"p"_s}};
               co_await c.rpc(u"claim_qr_tag"_s, args);
           })
        << QByteArray("POST") << QByteArray("/rest/v1/rpc/claim_qr_tag") << writeHeaders
        << QByteArray(R"({"p_serial":"ABC","p_pet_id":"p"})");

    QTest::newRow("password sign-in")
        << Action([](Client &c) -> QCoro::Task<> { co_await c.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s); })
        << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=password") << authHeaders
        << QByteArray(R"({"email":"a@b.c","password":"pw","gotrue_meta_security":{"captcha_token":null}})");
    QTest::newRow("sign-up with redirect and PKCE")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().signUp(u"a@b.c"_s, u"pw"_s, u"kivo://reset-password"_s);
           })
        << QByteArray("POST") << QByteArray("/auth/v1/signup?redirect_to=kivo:%2F%2Freset-password") << authHeaders
        << QByteArray(R"({"email":"a@b.c","password":"pw","data":{},"gotrue_meta_security":{"captcha_token":null},
                          "code_challenge":"$CHALLENGE","code_challenge_method":"s256"})");
    QTest::newRow("sign-in link that may create the user")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().signInWithOtp(u"a@b.c"_s, u"kivo://reset-password"_s, true);
           })
        << QByteArray("POST") << QByteArray("/auth/v1/otp?redirect_to=kivo:%2F%2Freset-password") << authHeaders
        << QByteArray(R"({"email":"a@b.c","data":{},"create_user":true,"gotrue_meta_security":{"captcha_token":null},
                          "code_challenge":"$CHALLENGE","code_challenge_method":"s256"})");
    // The wire format has nothing special to mark a recovery. The difference lies in the stored
    // verifier, which gets a suffix that request() checks for this path.
    QTest::newRow("password recovery")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().resetPasswordForEmail(u"a@b.c"_s, u"kivo://reset-password"_s);
           })
        << QByteArray("POST") << QByteArray("/auth/v1/recover?redirect_to=kivo:%2F%2Freset-password") << authHeaders
        << QByteArray(R"({"email":"a@b.c","gotrue_meta_security":{"captcha_token":null},
                          "code_challenge":"$CHALLENGE","code_challenge_method":"s256"})");
    QTest::newRow("verify a sign-up code")
        << Action([](Client &c) -> QCoro::Task<> { co_await c.auth().verifyOtp(u"a@b.c"_s, u"123456"_s, u"signup"_s); })
        << QByteArray("POST") << QByteArray("/auth/v1/verify") << authHeaders
        << QByteArray(R"({"type":"signup","email":"a@b.c","token":"123456","gotrue_meta_security":{"captcha_token":null}})");
    QTest::newRow("resend a sign-up code")
        << Action([](Client &c) -> QCoro::Task<> { co_await c.auth().resend(u"signup"_s, u"a@b.c"_s); })
        << QByteArray("POST") << QByteArray("/auth/v1/resend") << authHeaders
        << QByteArray(R"({"type":"signup","email":"a@b.c","gotrue_meta_security":{"captcha_token":null},
                          "code_challenge":"$CHALLENGE","code_challenge_method":"s256"})");
    // Changing the user needs a session, so the action signs in first. Attributes that were not
    // set must be left out of the body, which here holds the password and nothing else.
    QTest::newRow("set the password")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s);
               UserAttributes attributes;
               attributes.password = u"new-pw"_s;
               co_await c.auth().updateUser(attributes);
           })
        << QByteArray("PUT") << QByteArray("/auth/v1/user")
        << QStringList{u"authorization: Bearer $ACCESS"_s, u"apikey: anon-key"_s, u"x-supabase-api-version: 2024-01-01"_s}
        << QByteArray(R"({"password":"new-pw"})");
    QTest::newRow("sign out")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s);
               co_await c.auth().signOut();
           })
        << QByteArray("POST") << QByteArray("/auth/v1/logout?scope=local")
        << QStringList{u"authorization: Bearer $ACCESS"_s, u"apikey: anon-key"_s} << QByteArray("{}");
    // The refresh token sent is the one from sessionJson(). The request itself is authorised with
    // the anon key and not with the user's access token, as the bearer in authHeaders demands.
    QTest::newRow("refresh")
        << Action([](Client &c) -> QCoro::Task<> {
               co_await c.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s);
               co_await c.auth().refreshSession();
           })
        << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=refresh_token") << authHeaders
        << QByteArray(R"({"refresh_token":"refresh-1"})");

    // The space in the folder name is encoded but the slash stays a separator, so "u 1/p.jpg"
    // becomes u%201/p.jpg. The cache lifetime is not set here; the header comes from the defaults
    // of FileOptions.
    QTest::newRow("storage upload")
        << Action([](Client &c) -> QCoro::Task<> {
               FileOptions options;
               options.contentType = u"image/png"_s;
               options.upsert = true;
               co_await c.storage().from(u"pet-images"_s).upload(u"u 1/p.jpg"_s, QByteArray("\x89PNG"), options);
           })
        << QByteArray("POST") << QByteArray("/storage/v1/object/pet-images/u%201/p.jpg")
        << QStringList{u"content-type: image/png"_s, u"cache-control: max-age=3600"_s, u"x-upsert: true"_s,
                       u"authorization: Bearer anon-key"_s}
        << QByteArray();
    // The file names travel in a JSON body on the DELETE, so "u/q r.jpg" keeps its space there,
    // unlike a name in the URL.
    QTest::newRow("storage remove")
        << Action([](Client &c) -> QCoro::Task<> {
               const QStringList paths{u"u/p.jpg"_s, u"u/q r.jpg"_s};
               co_await c.storage().from(u"pet-images"_s).remove(paths);
           })
        << QByteArray("DELETE") << QByteArray("/storage/v1/object/pet-images")
        << QStringList{u"content-type: application/json"_s} << QByteArray(R"({"prefixes":["u/p.jpg","u/q r.jpg"]})");
    QTest::newRow("edge function")
        << Action([](Client &c) -> QCoro::Task<> {
               const QJsonObject body{{u"email"_s, u"a@b.c"_s}};
               co_await c.functions().invoke(u"check-email-exists"_s, body);
           })
        << QByteArray("POST") << QByteArray("/functions/v1/check-email-exists")
        << QStringList{u"content-type: application/json"_s, u"authorization: Bearer anon-key"_s, u"apikey: anon-key"_s}
        << QByteArray(R"({"email":"a@b.c"})");
}

// Runs one row to the end and compares the last recorded request with the columns: method and
// target exactly, the listed headers one by one, and the body as JSON. Headers that are not listed
// are not looked at.
void RequestsTest::request()
{
    QFETCH(Action, action);
    awaitTask(action(*m_client));
    QVERIFY(!m_server->requests.isEmpty());
    // Actions that sign in first have recorded an earlier token request; the one under test comes
    // last.
    const RecordedRequest &sent = m_server->requests.constLast();
    QTEST(sent.method, "method");
    QTEST(sent.target, "target");

    const QString access = m_client->auth().currentSession() ? m_client->auth().currentSession()->accessToken
                                                             : m_server->requests.size() > 1
                                                                 ? QJsonDocument::fromJson(defaultAnswer(m_server->requests[0]).body)
                                                                       .object()[u"access_token"_s].toString()
                                                                 : QString();
    QFETCH(QStringList, headers);
    for (QString expected : headers) {
        if (expected.contains(u"$ACCESS"_s)) {
            // The token of the session the action signed in with (first request's answer).
            const QByteArray header = sent.header("authorization");
            // The first part of a JWT is base64url of JSON that opens with {", which encodes to
            // "ey". That tells a user token from the anon key without knowing its value;
            // dataCalls_carryUserToken() compares the exact token for the data calls.
            QVERIFY2(header.startsWith("Bearer ey"), header.constData());
            QVERIFY2(header != "Bearer anon-key", "user endpoint must carry the user's token");
            continue;
        }
        // Splits at the first colon only, so values may contain colons themselves. In "apikey:
        // anon-key" the colon is at index 6, the name is the first 6 characters, and the value
        // starts at 8, past the colon and the space.
        const qsizetype colon = expected.indexOf(u':');
        const QByteArray name = expected.left(colon).toUtf8();
        const QByteArray value = expected.mid(colon + 2).toUtf8();
        QVERIFY2(sent.header(name) == value,
                 qPrintable(u"%1: expected '%2', got '%3'"_s.arg(QString::fromUtf8(name), QString::fromUtf8(value),
                                                                 QString::fromUtf8(sent.header(name)))));
    }
    Q_UNUSED(access);

    QFETCH(QByteArray, body);
    // An empty column demands an empty body for methods other than POST. For a POST the body is
    // not compared, as in the upload row, whose body is raw bytes and not JSON.
    if (body.isEmpty()) {
        if (sent.method != "POST")
            QVERIFY2(sent.body.isEmpty(), sent.body.constData());
        return;
    }
    if (body.contains("$CHALLENGE")) {
        const auto verifier = m_store->entries().value(QString::fromLatin1(auth::kCodeVerifierKey));
        QVERIFY2(!verifier.isEmpty(), "a PKCE flow stores its verifier");
        // The store holds the verifier, optionally followed by a slash and a suffix. Taking the
        // part before the first slash is unambiguous because the PKCE alphabet has no slash. The
        // challenge is derived again from it, so the row proves that what was sent matches what
        // was stored.
        body.replace("$CHALLENGE", auth::codeChallenge(verifier.section(u'/', 0, 0)).toLatin1());
        // Holds in both directions: recovery must add the suffix and the other flows must not,
        // since it later decides which event the link leads to.
        QCOMPARE(verifier.endsWith(u"/passwordRecovery"_s), sent.path() == "/auth/v1/recover");
    }
    // Comparing parsed documents ignores key order and white space, so the expected bodies may be
    // wrapped over two lines.
    QCOMPARE(QJsonDocument::fromJson(sent.body), QJsonDocument::fromJson(body));
}

// Signs in once and then checks that tables, storage, functions and rpc all switch from the anon
// key to the user's access token, while apikey stays the anon key.
void RequestsTest::dataCalls_carryUserToken()
{
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    const QString access = m_client->auth().currentSession()->accessToken;
    awaitTask(m_client->from(u"pets"_s).select().execute());
    awaitTask(m_client->storage().from(u"b"_s).upload(u"x.jpg"_s, "1"));
    awaitTask(m_client->functions().invoke(u"f"_s));
    awaitTask(m_client->rpc(u"fn"_s));
    // Skips the sign-in itself, which was sent before there was a user token.
    for (const auto &sent : m_server->requests.mid(1)) {
        QCOMPARE(sent.header("authorization"), "Bearer " + access.toUtf8());
        QCOMPARE(sent.header("apikey"), kAnonKey.toUtf8());
    }
}

// No row can match an empty list, so the client answers on its own: no rows, no single row,
// nothing deleted. The delete matters most, because dropping the empty filter instead would
// address the whole table.
void RequestsTest::emptyInList_sendsNothing()
{
    const QJsonArray rows = awaitTask(m_client->from(u"pets"_s).select().in(u"pet_id"_s, {}).execute());
    QVERIFY(rows.isEmpty());
    QVERIFY(!awaitTask(m_client->from(u"pets"_s).select().in(u"pet_id"_s, {}).maybeSingle()));
    awaitTask(m_client->from(u"pets"_s).remove().in(u"pet_id"_s, {}).execute());
    QVERIFY(m_server->requests.isEmpty());
}

void RequestsTest::postgrest_errorsAndSingleRows()
{
    // The filter value or the inserted id picks the answer, so each case below selects its server
    // behaviour by the word it sends. Anything else, such as "one", gets the single object with id
    // 7.
    m_server->setResponder([](const RecordedRequest &request) -> CannedResponse {
        if (request.target.contains("missing"))
            return {406, R"({"code":"PGRST116","message":"Cannot coerce the result to a single JSON object","details":"The result contains 0 rows","hint":null})"};
        if (request.target.contains("two"))
            return {200, R"([{"id":1},{"id":2}])"};
        if (request.target.contains("none"))
            return {200, "[]"};
        if (request.body.contains("dup"))
            return {409, R"({"code":"23505","message":"duplicate key value violates unique constraint","details":"Key exists","hint":null})"};
        return {200, R"({"id":7})"};
    });
    // One base query is reused for several cases, which works because eq() returns a new builder
    // and leaves this one alone. If filters piled up here, the later targets would still contain
    // "missing" and get the 406.
    const auto pets = m_client->from(u"pets"_s).select();
    try {
        awaitTask(pets.eq(u"id"_s, u"missing"_s).single());
        QFAIL("single() with no row must throw");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.code(), u"PGRST116"_s);
        QCOMPARE(e.status(), 406);
        QCOMPARE(e.details(), u"The result contains 0 rows"_s);
    }
    try {
        // The server answers 200 with two rows, so this error is made by the client. It uses the
        // code the server itself gives for a failed single(), so callers can handle both alike.
        awaitTask(pets.eq(u"id"_s, u"two"_s).maybeSingle());
        QFAIL("maybeSingle() with two rows must throw");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.code(), u"PGRST116"_s);
        QCOMPARE(e.details(), u"Results contain 2 rows, application/vnd.pgrst.object+json requires 1 row"_s);
    }
    // No row is an empty optional here, in contrast to single(), which throws for the same
    // situation above.
    QVERIFY(!awaitTask(pets.eq(u"id"_s, u"none"_s).maybeSingle()).has_value());
    QCOMPARE(awaitTask(pets.eq(u"id"_s, u"one"_s).single()).value(u"id"_s).toInt(), 7);
    try {
        awaitTask(m_client->from(u"pets"_s).insert({{u"id"_s, u"dup"_s}}).execute());
        QFAIL("a conflict must throw");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.status(), 409);
        QCOMPARE(e.code(), u"23505"_s);
        QCOMPARE(e.details(), u"Key exists"_s);
    }
}

// A function may return nothing, a bare scalar or an object: 204 without a body becomes a null
// value, 42 becomes a number, and an error raised in the database becomes a PostgrestException.
void RequestsTest::rpc_returnsScalarsAndNull()
{
    m_server->setResponder([](const RecordedRequest &request) -> CannedResponse {
        if (request.path().endsWith("/void"))
            return {204, {}};
        if (request.path().endsWith("/number"))
            return {200, "42"};
        if (request.path().endsWith("/raise"))
            return {400, R"({"code":"P0001","message":"QR Tag not found","details":null,"hint":null})"};
        return {200, R"({"ok":true})"};
    });
    QVERIFY(awaitTask(m_client->rpc(u"void"_s)).isNull());
    QCOMPARE(awaitTask(m_client->rpc(u"number"_s)).toInt(), 42);
    QCOMPARE(awaitTask(m_client->rpc(u"object"_s)).toObject().value(u"ok"_s).toBool(), true);
    QVERIFY_THROWS_EXCEPTION(PostgrestException, awaitTask(m_client->rpc(u"raise"_s)));
}

// The storage service can put the real status in the body as a string while HTTP says something
// else. status() must give the 409 from the body and httpStatus() the 400 from the wire, so
// callers can recognise a duplicate.
void RequestsTest::storage_errorCarriesLogicalStatus()
{
    m_server->setResponder([](const RecordedRequest &) -> CannedResponse {
        return {400, R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})"};
    });
    try {
        awaitTask(m_client->storage().from(u"b"_s).upload(u"u/p.jpg"_s, "x"));
        QFAIL("expected a StorageException");
    } catch (const StorageException &e) {
        QCOMPARE(e.status(), 409);
        QCOMPARE(e.httpStatus(), 400);
        QCOMPARE(e.error(), u"Duplicate"_s);
        QCOMPARE(e.message(), u"The resource already exists"_s);
    }
}

// The content type decides how an answer is decoded: plain text comes back as a string and JSON as
// a value. Both types carry a charset parameter here, so matching has to cope with more than the
// bare type. A failure keeps its decoded body for the caller.
void RequestsTest::functions_nonSuccessCarriesStatusAndBody()
{
    m_server->setResponder([](const RecordedRequest &request) -> CannedResponse {
        if (request.path().endsWith("/text"))
            return {200, "plain words", {{"Content-Type", "text/plain; charset=utf-8"}}};
        return {422, R"({"error":"email required"})", {{"Content-Type", "application/json; charset=utf-8"}}};
    });
    QCOMPARE(awaitTask(m_client->functions().invoke(u"text"_s)).toString(), u"plain words"_s);
    try {
        awaitTask(m_client->functions().invoke(u"check-email-exists"_s));
        QFAIL("expected a FunctionException");
    } catch (const FunctionException &e) {
        QCOMPARE(e.status(), 422);
        QCOMPARE(e.body().toObject().value(u"error"_s).toString(), u"email required"_s);
    }
}

void RequestsTest::auth_refusalKeepsNoSession()
{
    m_server->setResponder([](const RecordedRequest &) -> CannedResponse {
        return {400, R"({"code":"invalid_credentials","message":"Invalid login credentials"})",
                {{"Content-Type", "application/json"}, {"X-Supabase-Api-Version", "2024-01-01"}}};
    });
    // Connected before the attempt, so that a change announced even briefly during the refused
    // sign-in would be counted.
    QSignalSpy changes(&m_client->auth(), &AuthClient::authStateChanged);
    try {
        awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"wrong"_s));
        QFAIL("expected an AuthException");
    } catch (const AuthException &e) {
        QCOMPARE(e.status(), 400);
        QCOMPARE(e.code(), u"invalid_credentials"_s);
        QCOMPARE(e.message(), u"Invalid login credentials"_s);
    }
    QVERIFY(!m_client->auth().currentSession());
    QCOMPARE(changes.count(), 0);
    QVERIFY(m_store->entries().isEmpty());
}

void RequestsTest::auth_transportFailureAndTimeout()
{
    // A port nobody listens on.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the probe again leaves a number on which
    // connections are refused at once, so this part does not have to wait for a timeout.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    Client refused(QUrl(u"http://127.0.0.1:%1"_s.arg(closedPort)), kAnonKey);
    try {
        awaitTask(refused.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
        QFAIL("expected an AuthException");
    } catch (const AuthException &e) {
        // Status 0 means that no HTTP answer arrived at all, and such a failure counts as
        // retryable.
        QCOMPARE(e.status(), 0);
        QVERIFY2(e.message().contains(u"refused"_s, Qt::CaseInsensitive), qPrintable(e.message()));
        QVERIFY(e.isRetryable());
    }

    // The server accepts the request but never answers, so only the client's own limit of 300 ms
    // can end the call. The same timeout shows up as an AuthException from auth calls and as a
    // PostgrestException from queries.
    m_server->setResponder([](const RecordedRequest &) { return CannedResponse{.hang = true}; });
    ClientOptions options;
    options.timeout = std::chrono::milliseconds(300);
    Client slow(m_server->url(), kAnonKey, options);
    QVERIFY_THROWS_EXCEPTION(AuthException, awaitTask(slow.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s)));
    try {
        awaitTask(slow.from(u"pets"_s).select().execute());
        QFAIL("a timed-out query must throw");
    } catch (const PostgrestException &e) {
        QCOMPARE(e.status(), 0);
        QVERIFY2(e.message().contains(u"timed out"_s), qPrintable(e.message()));
    }
}

void RequestsTest::link_codeIsExchangedWithStoredVerifier_data()
{
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<AuthChangeEvent>("event");
    QTest::newRow("sign-in link") << false << AuthChangeEvent::SignedIn;
    QTest::newRow("password recovery") << true << AuthChangeEvent::PasswordRecovery;
}

// Both rows open the same link, which carries nothing but a code. Whether it ends in SignedIn or
// PasswordRecovery therefore depends on the suffix stored with the verifier when the mail was
// requested.
void RequestsTest::link_codeIsExchangedWithStoredVerifier()
{
    QFETCH(bool, recovery);
    if (recovery)
        awaitTask(m_client->auth().resetPasswordForEmail(u"a@b.c"_s, u"kivo://reset-password"_s));
    else
        awaitTask(m_client->auth().signInWithOtp(u"a@b.c"_s, u"kivo://reset-password"_s));
    // Read before the link is handled, because a successful exchange removes the entry.
    const QString stored = m_store->entries().value(QString::fromLatin1(auth::kCodeVerifierKey));
    QCOMPARE(stored.endsWith(u"/passwordRecovery"_s), recovery);

    // Connected after the mail request, so the counts below cover the exchange alone.
    QSignalSpy changes(&m_client->auth(), &AuthClient::authStateChanged);
    QSignalSpy errors(&m_client->auth(), &AuthClient::authError);
    QVERIFY(awaitTask(m_client->auth().handleIncomingLink(QUrl(u"kivo://reset-password?code=c0de-1"_s))));
    const auto exchanges = requestsTo("/auth/v1/token");
    QCOMPARE(exchanges.size(), 1);
    QCOMPARE(exchanges[0].target, "/auth/v1/token?grant_type=pkce");
    const QJsonObject body = QJsonDocument::fromJson(exchanges[0].body).object();
    QCOMPARE(body[u"auth_code"_s].toString(), u"c0de-1"_s);
    QCOMPARE(body[u"code_verifier"_s].toString(), stored.section(u'/', 0, 0));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(changes.count(), 1);
    QTEST(changes[0][0].value<AuthChangeEvent>(), "event");
    QVERIFY(m_client->auth().currentSession());
    QVERIFY(!m_store->entries().contains(QString::fromLatin1(auth::kCodeVerifierKey)));   // single use
    QVERIFY(m_store->entries().contains(m_client->sessionStorageKey()));
}

// A link with tokens is recognised, so the call returns true, but the PKCE flow reports an error
// instead of adopting a session it did not ask for. Nothing is sent to the server.
void RequestsTest::link_tokensRefusedInPkceFlow()
{
    QSignalSpy errors(&m_client->auth(), &AuthClient::authError);
    const QUrl link(u"kivo://login#access_token=%1&refresh_token=r&expires_in=3600&token_type=bearer"_s.arg(token(3600)));
    QVERIFY(awaitTask(m_client->auth().handleIncomingLink(link)));
    QCOMPARE(errors.count(), 1);
    QVERIFY(!m_client->auth().currentSession());
    QVERIFY(m_server->requests.isEmpty());
    // False tells the caller that the link has nothing to do with auth and may be handled
    // elsewhere.
    QVERIFY(!awaitTask(m_client->auth().handleIncomingLink(QUrl(u"kivo://login"_s))));
}

void RequestsTest::link_errorReportedToListeners()
{
    QSignalSpy errors(&m_client->auth(), &AuthClient::authError);
    QVERIFY(awaitTask(m_client->auth().handleIncomingLink(QUrl(
        u"kivo://reset-password?error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired"_s))));
    QCOMPARE(errors.count(), 1);
    const auto error = errors[0][0].value<AuthException>();
    // The plus signs of the description are decoded as spaces. The code is taken from the more
    // specific error_code, not from error, which only says access_denied.
    QCOMPARE(error.message(), u"Email link is invalid or has expired"_s);
    QCOMPARE(error.code(), u"otp_expired"_s);
    QVERIFY(m_server->requests.isEmpty());
}

// The store is empty because no mail was requested from this client. The missing verifier is
// noticed before anything is sent, so the code is not spent on an exchange that cannot succeed.
void RequestsTest::link_withoutVerifierReportsError()
{
    QSignalSpy errors(&m_client->auth(), &AuthClient::authError);
    QVERIFY(awaitTask(m_client->auth().handleIncomingLink(QUrl(u"kivo://reset-password?code=abc"_s))));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].value<AuthException>().code(), u"pkce_code_verifier_not_found"_s);
    QVERIFY(m_server->requests.isEmpty());
}

// Uses a second client because the flow is fixed by the options at construction. The tokens come
// from the fragment of the link, and type=recovery selects the event, since this flow has no
// stored verifier to tell it.
void RequestsTest::link_tokensAcceptedInImplicitFlow()
{
    ClientOptions options;
    options.flow = AuthFlow::Implicit;
    options.sessionStore = m_store.get();
    Client client(m_server->url(), kAnonKey, options);
    QSignalSpy changes(&client.auth(), &AuthClient::authStateChanged);
    const QString access = token(3600);
    const QUrl link(u"kivo://reset-password#access_token=%1&refresh_token=r9&expires_in=3600&token_type=bearer&type=recovery"_s.arg(access));
    QVERIFY(awaitTask(client.auth().handleIncomingLink(link)));
    // The tokens are checked with the service before they count.
    const auto users = requestsTo("/auth/v1/user");
    QCOMPARE(users.size(), 1);
    QCOMPARE(users[0].header("authorization"), "Bearer " + access.toUtf8());
    QCOMPARE(client.auth().currentSession()->refreshToken, u"r9"_s);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::PasswordRecovery);
}

// Destroys the client while its exchange is suspended inside the store. The store is declared
// first and so outlives the client, which lets the held removal finish afterwards; the resumed
// task must then neither touch the client nor save a session.
void RequestsTest::link_clientClosedDuringExchange_touchesNothing()
{
    GatedStore store;
    ClientOptions options;
    options.sessionStore = &store;
    auto client = std::make_unique<Client>(m_server->url(), kAnonKey, options);
    const QString sessionKey = client->sessionStorageKey();
    awaitTask([](Client &c) -> QCoro::Task<bool> {
        co_await c.auth().signInWithOtp(u"a@b.c"_s, u"kivo://login"_s);
        co_return true;
    }(*client));
    // Closed only now, so that storing the verifier during signInWithOtp() cannot be held up.
    store.gated = true;
    // A QCoro task starts running when it is called, so the exchange is under way before anyone
    // awaits it. The event loop inside the following wait carries it to the gate.
    auto exchange = client->auth().exchangeCodeForSession(u"c0de-2"_s);
    QTRY_COMPARE(store.waiting, 1);   // the answer is in, the verifier is being removed
    client.reset();
    // Resumes the removal, and with it the exchange, at a time when the client no longer exists.
    Q_EMIT store.opened();
    const Session session = awaitTask(std::move(exchange));
    // The caller still receives the session that the server issued; only its storage is given up.
    QVERIFY(!session.accessToken.isEmpty());
    QVERIFY(!store.entries().contains(sessionKey));   // nothing saved on behalf of a closed client
}

// The first session lasts 2 seconds, so the client has to renew it by itself; no call in the test
// asks for it. The new token must then be found in memory, in the store and on the next query.
void RequestsTest::refresh_beforeExpiryWithoutCallerNoticing()
{
    int refreshes = 0;
    m_server->setResponder([&refreshes](const RecordedRequest &request) -> CannedResponse {
        if (request.target == "/auth/v1/token?grant_type=password")
            return {200, json(sessionJson(2, u"r0"_s))};
        if (request.target == "/auth/v1/token?grant_type=refresh_token") {
            ++refreshes;
            return {200, json(sessionJson(3600, u"r%1"_s.arg(refreshes)))};
        }
        return defaultAnswer(request);
    });
    QSignalSpy changes(&m_client->auth(), &AuthClient::authStateChanged);
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    QTRY_COMPARE_WITH_TIMEOUT(refreshes, 1, 5000);
    // Waits separately, because the counter rises when the server sees the request, which is
    // before the client has handled the answer. The two changes are the sign-in and the refresh.
    QTRY_COMPARE(changes.count(), 2);
    QCOMPARE(changes[1][0].value<AuthChangeEvent>(), AuthChangeEvent::TokenRefreshed);
    const QString fresh = m_client->auth().currentSession()->accessToken;
    QCOMPARE(m_client->auth().currentSession()->refreshToken, u"r1"_s);
    const QJsonObject stored = QJsonDocument::fromJson(m_store->entries().value(m_client->sessionStorageKey()).toUtf8()).object();
    QCOMPARE(stored[u"refresh_token"_s].toString(), u"r1"_s);
    awaitTask(m_client->from(u"pets"_s).select().execute());
    QCOMPARE(m_server->requests.constLast().header("authorization"), "Bearer " + fresh.toUtf8());
}

void RequestsTest::refresh_concurrentCallersShareOneRequest()
{
    ClientOptions options;
    options.sessionStore = m_store.get();
    // Switches off the background refresh, which could otherwise send a request of its own and
    // blur the count below.
    options.autoRefreshToken = false;
    Client client(m_server->url(), kAnonKey, options);
    int refreshes = 0;
    m_server->setResponder([&refreshes](const RecordedRequest &request) -> CannedResponse {
        if (request.target == "/auth/v1/token?grant_type=password")
            return {200, json(sessionJson(-10, u"r0"_s))};   // already expired: due at once
        if (request.target == "/auth/v1/token?grant_type=refresh_token")
            ++refreshes;
        return defaultAnswer(request);
    });
    awaitTask(client.auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    // Both queries are started before either is awaited, so the second one finds the refresh of
    // the first still running and has to join it. Awaiting the first one beforehand would let the
    // second find a valid token and prove nothing.
    auto first = client.from(u"a"_s).select().execute();
    auto second = client.from(u"b"_s).select().execute();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QCOMPARE(refreshes, 1);
    // The token after the refresh; neither query may have gone out with the expired one.
    const QString access = client.auth().currentSession()->accessToken;
    const QByteArray bearer = "Bearer " + access.toUtf8();
    QCOMPARE(requestsTo("/rest/v1/a").value(0).header("authorization"), bearer);
    QCOMPARE(requestsTo("/rest/v1/b").value(0).header("authorization"), bearer);
}

// An unknown refresh token cannot be renewed again, so the session ends in memory and in the store
// and listeners hear SignedOut. The caller who asked for the refresh still gets the exception.
void RequestsTest::refresh_refusedEndsSession()
{
    m_server->setResponder([](const RecordedRequest &request) -> CannedResponse {
        if (request.target == "/auth/v1/token?grant_type=refresh_token")
            return {400, R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})",
                    {{"Content-Type", "application/json"}, {"X-Supabase-Api-Version", "2024-01-01"}}};
        return defaultAnswer(request);
    });
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    QSignalSpy changes(&m_client->auth(), &AuthClient::authStateChanged);
    QVERIFY_THROWS_EXCEPTION(AuthException, awaitTask(m_client->auth().refreshSession()));
    QVERIFY(!m_client->auth().currentSession());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::SignedOut);
    QVERIFY(!m_store->entries().contains(m_client->sessionStorageKey()));
}

void RequestsTest::refresh_alreadyUsedKeepsValidSession()
{
    // Another process of the same user may have rotated the token; the access token still works.
    m_server->setResponder([](const RecordedRequest &request) -> CannedResponse {
        // The status is the same 400 as in refresh_refusedEndsSession(); the error code alone
        // makes the difference between keeping and dropping the session. The access token issued
        // here still has an hour to run.
        if (request.target == "/auth/v1/token?grant_type=refresh_token")
            return {400, R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})",
                    {{"Content-Type", "application/json"}, {"X-Supabase-Api-Version", "2024-01-01"}}};
        return defaultAnswer(request);
    });
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    QVERIFY_THROWS_EXCEPTION(AuthException, awaitTask(m_client->auth().refreshSession()));
    QVERIFY(m_client->auth().currentSession());
    QVERIFY(m_store->entries().contains(m_client->sessionStorageKey()));
}

// The first refresh meets a 503 and the second succeeds. A temporary failure must be reported once
// through authError, keep the session, and be retried without any call from the test.
void RequestsTest::refresh_networkFailureKeepsSessionAndRetries()
{
    int refreshes = 0;
    m_server->setResponder([&refreshes](const RecordedRequest &request) -> CannedResponse {
        if (request.target == "/auth/v1/token?grant_type=password")
            return {200, json(sessionJson(2, u"r0"_s))};
        if (request.target == "/auth/v1/token?grant_type=refresh_token") {
            if (++refreshes == 1)
                return {503, "busy", {{"Content-Type", "text/plain"}}};
            return {200, json(sessionJson(3600, u"r1"_s))};
        }
        return defaultAnswer(request);
    });
    QSignalSpy errors(&m_client->auth(), &AuthClient::authError);
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    QTRY_COMPARE_WITH_TIMEOUT(refreshes, 2, 8000);
    // currentSession() is an optional that is polled repeatedly here. Falling back to an empty
    // Session makes a missing one fail the comparison instead of dereferencing nothing.
    QTRY_COMPARE(m_client->auth().currentSession().value_or(Session{}).refreshToken, u"r1"_s);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].value<AuthException>().status(), 503);
}

void RequestsTest::restore_sessionSurvivesNewClient()
{
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    // Copied by value, since the client that holds it is destroyed on the next line. Only the
    // store carries the session over to the new client.
    const Session original = *m_client->auth().currentSession();
    m_client.reset();

    ClientOptions options;
    options.sessionStore = m_store.get();
    Client restarted(m_server->url(), kAnonKey, options);
    // Connected before initialize(), which is what announces the restored session.
    QSignalSpy changes(&restarted.auth(), &AuthClient::authStateChanged);
    awaitTask(restarted.initialize());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::InitialSession);
    const auto restored = restarted.auth().currentSession();
    QVERIFY(restored);
    QCOMPARE(restored->accessToken, original.accessToken);
    QCOMPARE(restored->user.id, u"user-1"_s);
    awaitTask(restarted.initialize());   // a second initialisation is skipped
    QCOMPARE(changes.count(), 1);
}

// Tries three kinds of damage: text that is not JSON, an object whose access_token is a number,
// and JSON that is not an object. Each must count as no session and be removed, so that the next
// start does not stumble over it again.
void RequestsTest::restore_corruptSessionIsDiscarded()
{
    // The key of the fixture's client also fits the clients in the loop, because they are built
    // with the same URL and anon key.
    const QString key = m_client->sessionStorageKey();
    for (const QString &junk : {u"not json"_s, u"{\"access_token\":5}"_s, u"[1,2]"_s}) {
        awaitTask(m_store->write(key, junk));
        ClientOptions options;
        options.sessionStore = m_store.get();
        Client client(m_server->url(), kAnonKey, options);
        QSignalSpy changes(&client.auth(), &AuthClient::authStateChanged);
        awaitTask(client.initialize());
        QVERIFY(!client.auth().currentSession());
        // Listeners still get one event, with an empty session, so an application waiting for the
        // start-up result is not left hanging.
        QCOMPARE(changes.count(), 1);
        QVERIFY(!changes[0][1].value<std::optional<Session>>().has_value());
        QVERIFY(!m_store->entries().contains(key));
    }
}

void RequestsTest::signOut_serverErrorsKeepOrDropSession()
{
    // Captured by reference, so assigning a new value later changes the server's answer without
    // installing another responder.
    int status = 500;
    m_server->setResponder([&status](const RecordedRequest &request) -> CannedResponse {
        if (request.path() == "/auth/v1/logout")
            return {status, R"({"message":"x"})"};
        return defaultAnswer(request);
    });
    awaitTask(m_client->auth().signInWithPassword(u"a@b.c"_s, u"pw"_s));
    QVERIFY_THROWS_EXCEPTION(AuthException, awaitTask(m_client->auth().signOut()));
    QVERIFY(m_client->auth().currentSession());   // a failed sign-out is reported, not faked

    status = 401;   // the server no longer knows the session: signed out all the same
    QSignalSpy changes(&m_client->auth(), &AuthClient::authStateChanged);
    awaitTask(m_client->auth().signOut());
    QVERIFY(!m_client->auth().currentSession());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::SignedOut);
    QVERIFY(m_store->entries().isEmpty());
}

// The tests need an event loop for sockets and timers but no display, so an application object
// without GUI is enough. The generated moc file is included below because the Q_OBJECT classes are
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RequestsTest)
#include "supabase_requests_test.moc"
