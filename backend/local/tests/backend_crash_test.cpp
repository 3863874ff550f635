// The local backend when its database dies: the private cluster's postmaster is killed (kill -9)
// in the middle of inserts and again while the backend is idle. Every insert answered 2xx must be
// there afterwards, and once the database is back, requests and Realtime work again at once.

#include "backend/local/tests/backend_instance.h"

#include <QJsonArray>
#include <QSet>
#include <QTimer>
#include <QWebSocket>

#include <csignal>

using local_backend::BackendInstance;
using local_backend::Reply;

class BackendCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void healthSaysReady_onlyOnceTheDemoAccountSignsIn();
    void acknowledgedInserts_surviveAKilledDatabase();
    void afterARestart_requestsAndRealtimeRecoverAtOnce();
    void cleanupTestCase();

private:
    void killDatabase();
    QSet<QString> storedSerials(const QString &prefix);

    BackendInstance m_backend;
    QByteArray m_service;
};

void BackendCrashTest::initTestCase()
{
    if (BackendInstance::executable().isEmpty())
        QSKIP("Run through CTest: KIVO_BACKEND_EXE names the kivo-backend to start");
    m_service = local_backend::serviceRoleKey();
    // Changes reach Realtime only by their notifications here: no periodic look hides a deaf
    // listener.
    m_backend.launch({QStringLiteral("--realtime-poll"), QStringLiteral("600000")});
}

void BackendCrashTest::cleanupTestCase()
{
    m_backend.stop();
}

void BackendCrashTest::healthSaysReady_onlyOnceTheDemoAccountSignsIn()
{
    QVERIFY2(m_backend.waitReady(), m_backend.log().constData());
    // The first 200 from /health promises a backend that has finished starting.
    const QByteArray body = R"({"email":"demo@kivo.app","password":"kivo-demo-2024"})";
    const Reply signIn = m_backend.send("POST", "/auth/v1/token?grant_type=password", local_backend::anonKey(), body);
    QVERIFY2(signIn.status == 200, signIn.body.constData());
}

void BackendCrashTest::killDatabase()
{
    const qint64 pid = m_backend.postmasterPid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
}

QSet<QString> BackendCrashTest::storedSerials(const QString &prefix)
{
    QSet<QString> serials;
    for (int page = 0;; ++page) {
        const QByteArray query = "/rest/v1/qr_tags?select=serial&serial=like." + prefix.toUtf8() + "*&order=serial&limit=1000&offset="
            + QByteArray::number(page * 1000);
        const Reply r = m_backend.get(query, m_service);
        if (r.status != 200)
            return {};
        const QJsonArray rows = r.json.array();
        for (const QJsonValue &row : rows)
            serials.insert(row[u"serial"].toString());
        if (rows.size() < 1000)
            return serials;
    }
}

void BackendCrashTest::acknowledgedInserts_surviveAKilledDatabase()
{
    // Eight clients insert one row after another; the database dies once 1,500 rows were
    // acknowledged and the clients go on until 300 more were acknowledged after the crash.
    constexpr int clients = 8;
    // Shared with the answers' handlers, which may outlive this function when a check fails.
    struct Run
    {
        QSet<QString> acknowledged;
        int next = 0;
        int afterCrash = -1; // acknowledgements since the kill, -1 before it
        int inFlight = 0;
        bool done = false;
        std::function<void()> insertOne;
    };
    auto run = std::make_shared<Run>();
    Run *r = run.get();
    r->insertOne = [this, r, run] {
        if (r->done)
            return;
        const QString serial = QStringLiteral("crash-%1").arg(r->next, 6, 10, QLatin1Char('0'));
        const QString tag = QStringLiteral("CR%1").arg(r->next, 6, 10, QLatin1Char('0'));
        ++r->next;
        const QByteArray body = QJsonDocument(QJsonObject{{"serial", serial}, {"tag_public_id", tag}}).toJson(QJsonDocument::Compact);
        QNetworkReply *reply = m_backend.start("POST", "/rest/v1/qr_tags", m_service, body);
        ++r->inFlight;
        connect(reply, &QNetworkReply::finished, this, [this, r, run, reply, serial] {
            --r->inFlight;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            if (status == 201) {
                r->acknowledged.insert(serial);
                if (r->afterCrash >= 0)
                    ++r->afterCrash;
            }
            if (r->afterCrash < 0 && r->acknowledged.size() >= 1500) {
                r->afterCrash = 0;
                killDatabase();
            }
            if (r->afterCrash >= 300)
                r->done = true;
            // A refused insert (the database is away) is tried again with the next serial after
            // a short pause.
            QTimer::singleShot(status == 201 ? 0 : 50, this, r->insertOne);
        });
    };
    for (int i = 0; i < clients; ++i)
        r->insertOne();
    QTRY_VERIFY2_WITH_TIMEOUT(r->done, qPrintable(QStringLiteral("%1 acknowledged, %2 after the crash\n%3")
                                                      .arg(r->acknowledged.size()).arg(r->afterCrash).arg(QString::fromUtf8(m_backend.log()))),
                              45000);
    QTRY_VERIFY_WITH_TIMEOUT(r->inFlight == 0, 60000);
    QVERIFY(m_backend.process().state() == QProcess::Running);
    const QSet<QString> acknowledged = r->acknowledged;
    r->insertOne = {};

    const QSet<QString> stored = storedSerials(QStringLiteral("crash-"));
    QSet<QString> lost = acknowledged;
    lost.subtract(stored);
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 acknowledged inserts are gone, e.g. %3")
                                            .arg(lost.size()).arg(acknowledged.size()).arg(lost.isEmpty() ? QString() : *lost.begin())));
}

void BackendCrashTest::afterARestart_requestsAndRealtimeRecoverAtOnce()
{
    // A Realtime channel on every change of pets, as the service role.
    QWebSocket socket;
    QList<QJsonObject> messages;
    connect(&socket, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
    QUrl ws = m_backend.url();
    ws.setScheme(QStringLiteral("ws"));
    ws.setPath(QStringLiteral("/realtime/v1/websocket"));
    ws.setQuery(QStringLiteral("apikey=%1&vsn=1.0.0").arg(QString::fromLatin1(m_service)));
    socket.open(ws);
    QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
    const QJsonObject join{{"topic", "realtime:crash"}, {"event", "phx_join"}, {"ref", "1"}, {"join_ref", "1"},
                           {"payload", QJsonObject{{"access_token", QString::fromLatin1(m_service)},
                                                   {"config", QJsonObject{{"postgres_changes", QJsonArray{QJsonObject{
                                                                                {"event", "*"}, {"schema", "public"}, {"table", "pets"}}}}}}}}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
    auto countChanges = [&] {
        return std::count_if(messages.cbegin(), messages.cend(), [](const QJsonObject &m) { return m[u"event"].toString() == u"postgres_changes"; });
    };
    QTRY_VERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const QJsonObject &m) { return m[u"event"].toString() == u"system"; }));

    const Reply pets = m_backend.get("/rest/v1/pets?select=pet_id&limit=1", m_service);
    QCOMPARE(pets.status, 200);
    QVERIFY2(!pets.json.array().isEmpty(), "the demo pets are missing");
    const QByteArray petFilter = "/rest/v1/pets?pet_id=eq." + pets.json.array().first()[u"pet_id"].toString().toUtf8();
    QCOMPARE(m_backend.send("PATCH", petFilter, m_service, R"({"color":"before"})").status, 204);
    QTRY_COMPARE(countChanges(), 1);

    // The database dies while the backend is idle and is started again by the backend.
    const qint64 before = m_backend.postmasterPid();
    killDatabase();
    QTRY_VERIFY_WITH_TIMEOUT(m_backend.postmasterPid() != before && m_backend.postmasterPid() > 0 && m_backend.databaseReady(), 30000);

    // Every pooled connection died with it: none of a burst of requests may fail for that.
    QList<QNetworkReply *> burst;
    for (int i = 0; i < 12; ++i)
        burst << m_backend.start("GET", "/rest/v1/qr_tags?select=serial&limit=1", m_service);
    for (int i = 0; i < 6; ++i)
        burst << m_backend.start("POST", "/auth/v1/token?grant_type=refresh_token", local_backend::anonKey(), R"({"refresh_token":"unknown"})");
    for (QNetworkReply *reply : std::as_const(burst)) {
        const bool auth = reply->url().path().startsWith(u"/auth");
        const Reply r = BackendInstance::finish(reply);
        QVERIFY2(r.status == (auth ? 400 : 200), qPrintable(QStringLiteral("%1: %2").arg(r.status).arg(QString::fromUtf8(r.body))));
    }

    // Realtime hears changes again without waiting for a periodic look.
    QCOMPARE(m_backend.send("PATCH", petFilter, m_service, R"({"color":"after"})").status, 204);
    QTRY_COMPARE_WITH_TIMEOUT(countChanges(), 2, 10000);
}

QTEST_GUILESS_MAIN(BackendCrashTest)
#include "backend_crash_test.moc"
