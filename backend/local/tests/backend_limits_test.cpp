// What one caller may cost the local backend: statement timeouts, the size of a select list, a
// fair share of the connection pool with a bounded wait, and statements that stop when their
// client goes away. Runs a backend of its own with a pool of two connections and a test
// migration that adds a function which sleeps.

#include "backend/local/tests/backend_instance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

using local_backend::BackendInstance;
using local_backend::Reply;

namespace {

const char *const sleepMigration = R"SQL(
create function public.kivo_test_sleep(seconds double precision) returns int
    language plpgsql
as $$
begin
    perform pg_sleep(seconds);
    return 1;
end;
$$;

-- Statements of kivo_test_sleep still running, whoever runs them.
create function public.kivo_test_sleepers() returns int
    language sql
    security definer
    set search_path = ''
as $$
    select count(*)::int from pg_catalog.pg_stat_activity
     where state = 'active' and query like '%"kivo_test_sleep"(%' and pid <> pg_catalog.pg_backend_pid();
$$;
)SQL";

} // namespace

class BackendLimitsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void failedMigration_endsTheStartWithAnError();
    void statementTimeout_endsALongStatement();
    void selectList_isBounded_data();
    void selectList_isBounded();
    void busyCaller_cannotHoldEveryConnection_andWaitsAreBounded();
    void hugeAnswer_endsWithAClearErrorInsteadOfFillingMemory();
    void cleanupTestCase();

private:
    int sleepers();
    QByteArray userToken() const;

    BackendInstance m_backend;
    QByteArray m_service;
    QByteArray m_anon;
};

void BackendLimitsTest::initTestCase()
{
    if (BackendInstance::executable().isEmpty())
        QSKIP("Run through CTest: KIVO_BACKEND_EXE names the kivo-backend to start");
    m_service = local_backend::serviceRoleKey();
    m_anon = local_backend::anonKey();

    // The project's migrations plus the sleeping function.
    const QString migrations = m_backend.path(QStringLiteral("migrations"));
    QVERIFY(QDir().mkpath(migrations));
    const QDir project(QStringLiteral(KIVO_MIGRATIONS_DIR));
    for (const QString &file : project.entryList({QStringLiteral("*.sql")}, QDir::Files))
        QVERIFY(QFile::copy(project.filePath(file), migrations + u'/' + file));
    QFile test(migrations + QStringLiteral("/99990101000000_kivo_test_sleep.sql"));
    QVERIFY(test.open(QIODevice::WriteOnly));
    test.write(sleepMigration);
    test.close();

    m_backend.launch({QStringLiteral("--no-demo"), QStringLiteral("--migrations"), migrations, QStringLiteral("--pool-size"),
                      QStringLiteral("2"), QStringLiteral("--pool-timeout"), QStringLiteral("1"), QStringLiteral("--statement-timeout"),
                      QStringLiteral("120"), QStringLiteral("--anon-statement-timeout"), QStringLiteral("1")});
    QVERIFY2(m_backend.waitReady(), m_backend.log().constData());
}

void BackendLimitsTest::cleanupTestCase()
{
    m_backend.stop();
}

int BackendLimitsTest::sleepers()
{
    const Reply r = m_backend.send("POST", "/rest/v1/rpc/kivo_test_sleepers", m_anon, "{}");
    bool ok = false;
    const int count = r.body.trimmed().toInt(&ok);
    return r.status == 200 && ok ? count : -1;
}

QByteArray BackendLimitsTest::userToken() const
{
    return local_backend::signedToken({{"role", "authenticated"}, {"sub", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

void BackendLimitsTest::failedMigration_endsTheStartWithAnError()
{
    BackendInstance broken;
    const QString migrations = broken.path(QStringLiteral("migrations"));
    QVERIFY(QDir().mkpath(migrations));
    QFile bad(migrations + QStringLiteral("/20260101000000_broken.sql"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("create table public.broken (id int;\n");
    bad.close();
    broken.launch({QStringLiteral("--no-demo"), QStringLiteral("--migrations"), migrations});
    QVERIFY2(broken.process().waitForFinished(120000), "the backend kept running after a failed migration");
    QCOMPARE(broken.process().exitCode(), 1);
    QVERIFY2(broken.log().contains("20260101000000_broken.sql"), broken.log().constData());
}

void BackendLimitsTest::statementTimeout_endsALongStatement()
{
    // The anonymous role may run a statement for one second here.
    const Reply r = m_backend.send("POST", "/rest/v1/rpc/kivo_test_sleep", m_anon, R"({"seconds":30})");
    QCOMPARE(r.status, 500);
    QCOMPARE(r.json[u"code"].toString(), QStringLiteral("57014"));
    QTRY_COMPARE(sleepers(), 0);
}

void BackendLimitsTest::hugeAnswer_endsWithAClearErrorInsteadOfFillingMemory()
{
    // An owner with 1,000 pets of 60 KB each, read back with the 60 KB column under 200 names:
    // 12 GB of JSON if nothing stopped it. The answer ends at the cap (32 MiB), long before.
    const QString email = QStringLiteral("big-%1@limits.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    QCOMPARE(m_backend.send("POST", "/auth/v1/signup", m_anon, QJsonDocument(QJsonObject{{"email", email}, {"password", "Big-Answer-1"}}).toJson()).status, 200);
    const Reply mails = m_backend.get("/mailbox/api/messages?to=" + QUrl::toPercentEncoding(email));
    QCOMPARE(mails.status, 200);
    const QString code = mails.json.array().first()[u"code"].toString();
    const Reply session = m_backend.send("POST", "/auth/v1/verify", m_anon,
                                         QJsonDocument(QJsonObject{{"type", "signup"}, {"email", email}, {"token", code}}).toJson());
    QCOMPARE(session.status, 200);
    const QByteArray token = session.json[u"access_token"].toString().toLatin1();
    const QString owner = session.json[u"user"][u"id"].toString();

    const QJsonArray sixtyKb{QString(60 * 1024 - 8, u'x')};
    for (int batch = 0; batch < 10; ++batch) {
        QJsonArray pets;
        for (int i = 0; i < 100; ++i)
            pets.append(QJsonObject{{"pet_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"owner_uid", owner}, {"vaccinations", sixtyKb}});
        const Reply inserted = m_backend.send("POST", "/rest/v1/pets", m_anon, QJsonDocument(pets).toJson(QJsonDocument::Compact), token);
        QVERIFY2(inserted.status == 201, inserted.body.left(300).constData());
    }
    QByteArray aliases = "vaccinations";
    for (int i = 1; i < 200; ++i)
        aliases += ",v" + QByteArray::number(i) + ":vaccinations";
    const Reply huge = m_backend.send("GET", "/rest/v1/pets?select=" + aliases, m_anon, {}, token);
    QCOMPARE(huge.status, 500);
    QCOMPARE(huge.json[u"code"].toString(), QStringLiteral("54000"));
    QVERIFY2(huge.json[u"message"].toString().contains(u"larger than 33554432 bytes"), huge.body.constData());
    // A large answer under the cap (400 rows, 24 MB) still comes whole; the backend carries on.
    const Reply fits = m_backend.send("GET", "/rest/v1/pets?select=pet_id,vaccinations&limit=400", m_anon, {}, token);
    QCOMPARE(fits.status, 200);
    QCOMPARE(fits.json.array().size(), 400);
}

void BackendLimitsTest::selectList_isBounded_data()
{
    QTest::addColumn<QByteArray>("select");
    QTest::addColumn<int>("status");
    QByteArray repeated = "serial";
    for (int i = 1; i < 250; ++i)
        repeated += ",s" + QByteArray::number(i) + ":serial";
    QByteArray beyondPostgres = "serial";
    for (int i = 1; i < 1700; ++i)
        beyondPostgres += ",serial";
    QTest::newRow("a column repeated 250 times") << repeated << 400;
    QTest::newRow("more columns than PostgreSQL allows") << beyondPostgres << 400;
    QTest::newRow("every column") << QByteArray("*") << 200;
}

void BackendLimitsTest::selectList_isBounded()
{
    QFETCH(QByteArray, select);
    QFETCH(int, status);
    const Reply r = m_backend.get("/rest/v1/qr_tags?select=" + select, m_service);
    QVERIFY2(r.status == status, r.body.left(300).constData());
    if (status == 400)
        QCOMPARE(r.json[u"code"].toString(), QStringLiteral("PGRST100"));
}

void BackendLimitsTest::busyCaller_cannotHoldEveryConnection_andWaitsAreBounded()
{
    // One caller's long statement holds one of the two connections: its second statement waits
    // for a connection of its own share and gives up after the wait limit, while another
    // caller's read goes through.
    QNetworkReply *first = m_backend.start("POST", "/rest/v1/rpc/kivo_test_sleep", m_service, R"({"seconds":60})");
    QTRY_COMPARE_WITH_TIMEOUT(sleepers(), 1, 10000);
    QNetworkReply *second = m_backend.start("POST", "/rest/v1/rpc/kivo_test_sleep", m_service, R"({"seconds":60})");
    const QByteArray other = userToken();
    const Reply read = m_backend.send("GET", "/rest/v1/qr_tags?select=serial&limit=1", m_anon, {}, other);
    QVERIFY2(read.status == 200, read.body.constData());
    const Reply waited = BackendInstance::finish(second);
    QCOMPARE(waited.status, 504);
    QCOMPARE(waited.json[u"code"].toString(), QStringLiteral("PGRST003"));

    // The first client goes away: its statement stops instead of running for a minute.
    QVERIFY(!first->isFinished());
    first->abort();
    first->deleteLater();
    QTRY_COMPARE_WITH_TIMEOUT(sleepers(), 0, 10000);
}

QTEST_GUILESS_MAIN(BackendLimitsTest)
#include "backend_limits_test.moc"
