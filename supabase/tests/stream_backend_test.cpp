// Live row streams and Realtime channels of the real client against the real local backend:
// another client's inserts, updates and deletes; a cut connection with changes made meanwhile;
// a backend that stops and starts again.
#include "support/await.h"

#include "supabase/client.h"
#include "supabase/jwt.h"
#include "supabase/realtime/realtime_channel.h"
#include "supabase/realtime/realtime_client.h"
#include "supabase/session_store.h"
#include "supabase/stream/row_stream.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

using namespace supabase;
using namespace Qt::StringLiterals;

namespace {

// Shared by each account the tests create; the accounts differ only in their e-mail address.
const QString kPassword = u"Correct-Horse-7"_s;

// Signs the client's API key here instead of reading a ready-made one. HS256 is symmetric, so the
// secret must be the same one the backend verifies with.
QString anonKey()
{
    QByteArray secret = qgetenv("KIVO_JWT_SECRET");
    // qgetenv returns an empty array both for an unset and for an empty variable, so either case
    // takes the fallback.
    if (secret.isEmpty())
        secret = "super-secret-jwt-token-with-at-least-32-characters-long";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // `exp` lies 10 * 365 * 86400 = 315,360,000 seconds after `iat`, so the key cannot run out
    // during a test run.
    return jwt::encodeHs256({{u"iss"_s, u"supabase"_s}, {u"role"_s, u"anon"_s}, {u"iat"_s, now},
                             {u"exp"_s, now + 10LL * 365 * 86400}},
                            secret);
}

// Reads only the first line and trims it, so "54321\n" gives 54321. A missing file, an empty line,
// text that is no number, zero and negative values all give nullopt, which lets a caller poll
// until the backend has written its port.
std::optional<int> portFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int port = QString::fromUtf8(file.readLine()).trimmed().toInt(&ok);
    return ok && port > 0 ? std::optional(port) : std::nullopt;
}

// `url` is taken by value because the coroutine suspends: the copy lives in its frame, while a
// reference could outlast the caller's temporary. Request errors are not reported; the caller gets
// whatever body there is, possibly empty.
QCoro::Task<QByteArray> httpGet(QNetworkAccessManager *network, QUrl url)
{
    QNetworkReply *reply = network->get(QNetworkRequest(url));
    co_await reply;
    // Deletion waits for the event loop, so the reply can still be read on the next line.
    reply->deleteLater();
    co_return reply->readAll();
}

// Forwards loopback TCP connections to the backend, and can cut them all and refuse new ones:
// a network that goes away while the backend keeps running.
class CuttableLink : public QObject
{
public:
    explicit CuttableLink(int targetPort) : m_targetPort(targetPort)
    {
        // No port is given, so the system picks a free one; url() reports it afterwards.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes everything that is pending; nextPendingConnection() returns null when none is
            // left, which ends the loop.
            while (QTcpSocket *inside = m_server.nextPendingConnection()) {
                // The listener stays open during a cut, so a client's connection is accepted and
                // then dropped at once. Counting these lets a test wait for a number of reconnect
                // attempts instead of sleeping.
                if (m_refusing) {
                    ++m_refused;
                    inside->abort();
                    inside->deleteLater();
                    continue;
                }
                // The backend side is a child of the client side, so deleting `inside` frees both
                // and also closes the connection to the backend.
                auto *outside = new QTcpSocket(inside);
                connect(inside, &QTcpSocket::readyRead, outside, [inside, outside] { outside->write(inside->readAll()); });
                connect(outside, &QTcpSocket::readyRead, inside, [inside, outside] { inside->write(outside->readAll()); });
                // readyRead announces newly arrived bytes only. Whatever the client sent early and
                // is still unread when the backend side opens is passed on here, or it would wait
                // for more data to come.
                connect(outside, &QTcpSocket::connected, inside, [inside, outside] { outside->write(inside->readAll()); });
                // When the backend closes, disconnectFromHost() still sends the bytes already
                // written to the client before closing. That in turn triggers the deletion
                // connected on the next line.
                connect(outside, &QTcpSocket::disconnected, inside, &QTcpSocket::disconnectFromHost);
                connect(inside, &QTcpSocket::disconnected, inside, &QObject::deleteLater);
                outside->connectToHost(QHostAddress::LocalHost, quint16(m_targetPort));
                m_links.append(inside);
            }
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }
    // Refusing starts before the aborts, so a reconnect prompted by them already finds the link
    // closed. The sockets delete themselves when they disconnect, so the list may hold cleared
    // pointers, and the null check skips those.
    void cut()
    {
        m_refusing = true;
        for (const auto &inside : std::as_const(m_links)) {
            if (inside)
                inside->abort();
        }
        m_links.clear();
    }
    // Lets new connections through again. The ones that were cut stay dead, so the client has to
    // reconnect by itself; the refusal count is kept.
    void restore() { m_refusing = false; }
    // Connections refused since the link was made.
    int refused() const { return m_refused; }

private:
    int m_targetPort;
    QTcpServer m_server;
    // QPointer, because a socket that disconnects is deleted while its entry stays in the list
    // until the next cut().
    QList<QPointer<QTcpSocket>> m_links;
    bool m_refusing = false;
    int m_refused = 0;
};

// Gives the rows of the latest emission. An empty result means either no emission yet or a list
// without rows, so the tests wait for a first emission before they rely on it being empty.
QList<QJsonObject> rowsOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QList<QJsonObject>{} : spy.constLast().first().value<QList<QJsonObject>>();
}

// Keeps one entry per row in row order. A missing or non-text value becomes an empty string rather
// than being left out, so a comparison still notices it.
QStringList column(const QList<QJsonObject> &rows, const QString &name)
{
    QStringList out;
    for (const QJsonObject &row : rows)
        out.append(row.value(name).toString());
    return out;
}

} // namespace

// Qt Test runs initTestCase() first, and a skip there skips the whole class, including the restart
// test that starts its own backend. Tests share only the backend address, the network manager and
// the stores in `m_stores`; each one signs up its own user, so they do not see each other's rows
// except for deletions.
class StreamBackendTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void remindersOfOnePet_followAnotherClient();
    void homeChannel_seesEveryChangeOfTheUsersReminders();
    void cutConnection_changesMadeMeanwhileArriveByReading();
    void backendRestart_streamRejoinsAndStaysLive();

private:
    // Members are destroyed in reverse order, so the client goes before the store it holds by raw
    // pointer. A null `client` means that the sign-up failed, which each test checks first.
    struct Owner
    {
        std::unique_ptr<MemorySessionStore> store;
        std::unique_ptr<Client> client;
        QString userId;
    };
    // A confirmed user signed in on a client of `url`.
    Owner signUp(const QUrl &url, const QString &tag);
    // A second client of the same user (another device), reaching the backend at `url`.
    std::unique_ptr<Client> secondDevice(const Owner &owner, const QUrl &url);
    QString addPet(Client &client, const QString &ownerId);
    QString addReminder(Client &client, const QString &petId, const QString &title);

    QUrl m_url;
    int m_port = 0;
    QNetworkAccessManager m_network;
    std::vector<std::unique_ptr<MemorySessionStore>> m_stores; // outlive every client
};

void StreamBackendTest::initTestCase()
{
    const QString portFile = qEnvironmentVariable("KIVO_BACKEND_PORT_FILE");
    if (portFile.isEmpty() || !QFile::exists(portFile))
        QSKIP("No local backend: the local_backend fixture writes KIVO_BACKEND_PORT_FILE");
    // A port file that exists but holds no usable port is a failure, not a skip. The check returns
    // from the function, so the dereference below has a value.
    const auto port = portFromFile(portFile);
    QVERIFY2(port, qPrintable(u"no port in "_s + portFile));
    m_port = *port;
    m_url = QUrl(u"http://127.0.0.1:%1"_s.arg(m_port));
}

StreamBackendTest::Owner StreamBackendTest::signUp(const QUrl &url, const QString &tag)
{
    Owner owner;
    owner.store = std::make_unique<MemorySessionStore>();
    ClientOptions options;
    options.sessionStore = owner.store.get();
    owner.client = std::make_unique<Client>(url, anonKey(), options);
    const QString email = u"%1-%2@stream.test"_s.arg(tag, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    const AuthResponse signedUp = awaitTask(owner.client->auth().signUp(email, kPassword));
    if (!signedUp.session) {
        // The absolute path replaces only the path of `url`, so the mailbox is reached through the
        // same host and port, and through the CuttableLink when `url` points there.
        QUrl mailbox = url.resolved(QUrl(u"/mailbox/api/messages"_s));
        mailbox.setQuery(QUrlQuery{{u"to"_s, email}});
        QString code;
        // Up to 50 attempts with 100 ms between them give the mail about five seconds, plus the
        // time of the requests. An empty or invalid reply parses to an empty array and simply
        // counts as another try. qWait keeps the event loop running, which a CuttableLink in this
        // thread needs to forward anything.
        for (int attempt = 0; attempt < 50 && code.isEmpty(); ++attempt) {
            for (const QJsonValue &mail : QJsonDocument::fromJson(awaitTask(httpGet(&m_network, mailbox))).array()) {
                if (mail[u"type"_s].toString() == "signup"_L1)
                    code = mail[u"code"_s].toString();
            }
            if (code.isEmpty())
                QTest::qWait(100);
        }
        if (code.isEmpty())
            return {};
        awaitTask(owner.client->auth().verifyOtp(email, code, u"signup"_s));
    }
    owner.userId = owner.client->auth().currentUser()->id;
    return owner;
}

// Signs in without a password: the owner's current session is written as JSON into a new store,
// under the owner's storage key, before the new client is initialized from that store. The owner
// must therefore be signed in already.
std::unique_ptr<Client> StreamBackendTest::secondDevice(const Owner &owner, const QUrl &url)
{
    // The raw pointer stays valid when the vector grows, since only the unique_ptrs move and not
    // the stores they own.
    MemorySessionStore *store = m_stores.emplace_back(std::make_unique<MemorySessionStore>()).get();
    awaitTask(store->write(owner.client->sessionStorageKey(),
                           QString::fromUtf8(QJsonDocument(owner.client->auth().currentSession()->toJson()).toJson())));
    ClientOptions options;
    options.sessionStore = store;
    auto client = std::make_unique<Client>(url, anonKey(), options);
    awaitTask(client->initialize());
    return client;
}

// The id is made here, so it is known without reading the inserted row back.
QString StreamBackendTest::addPet(Client &client, const QString &ownerId)
{
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    awaitTask(client.from(u"pets"_s).insert({{u"pet_id"_s, petId}, {u"owner_uid"_s, ownerId}, {u"name"_s, u"Rex"_s}}).execute());
    return petId;
}

// The backend assigns the reminder's id, so select() asks for the inserted row and the id is taken
// from it. An empty answer gives an empty id.
QString StreamBackendTest::addReminder(Client &client, const QString &petId, const QString &title)
{
    const QJsonArray rows = awaitTask(client.from(u"reminders"_s)
                                          .insert({{u"pet_id"_s, petId}, {u"title"_s, title},
                                                   {u"due_at"_s, u"2025-03-02T07:15:00.000Z"_s}})
                                          .select()
                                          .execute());
    return rows.first()[u"rem_id"_s].toString();
}

void StreamBackendTest::remindersOfOnePet_followAnotherClient()
{
    Owner owner = signUp(m_url, u"follow"_s);
    QVERIFY(owner.client);
    auto other = secondDevice(owner, m_url);
    const QString pet = addPet(*owner.client, owner.userId);
    const QString otherPet = addPet(*owner.client, owner.userId);
    // Made before the stream exists, so only the stream's initial read can deliver it.
    const QString existing = addReminder(*owner.client, pet, u"Existing"_s);

    // Declared after `owner`, so it is destroyed before the client.
    QObject screen;
    RowStream *stream = owner.client->from(u"reminders"_s).stream({u"rem_id"_s}).eq(u"pet_id"_s, pet, &screen);
    QVERIFY(stream);
    QSignalSpy lists(stream, &RowStream::data);
    QSignalSpy errors(stream, &RowStream::error);
    // wait() counts only emissions from now on, so this relies on the first list arriving through
    // the event loop, after the spies are attached.
    QVERIFY(lists.wait(15000));
    QCOMPARE(column(rowsOf(lists), u"rem_id"_s), QStringList{existing});

    const QString added = addReminder(*other, pet, u"Vaccination"_s);
    // Only the latest list is compared and the check is repeated until it matches, so intermediate
    // lists do no harm. The order matters: the new row must follow the existing one.
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"rem_id"_s), (QStringList{existing, added}), 10000);

    // Another pet's reminder never enters; the next change of ours shows it was not just late.
    addReminder(*other, otherPet, u"Not this pet"_s);
    awaitTask(other->from(u"reminders"_s).update({{u"status"_s, u"completed"_s}}).eq(u"rem_id"_s, added).execute());
    // addReminder() sets no status, so "active" is the table's own default; only the second row
    // was updated.
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"status"_s), (QStringList{u"active"_s, u"completed"_s}), 10000);
    QCOMPARE(rowsOf(lists).size(), 2);

    // Deleting a row, filtered on a column that is not the key.
    awaitTask(other->from(u"reminders"_s).remove().eq(u"rem_id"_s, existing).execute());
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"rem_id"_s), QStringList{added}, 10000);
    QCOMPARE(errors.count(), 0);

    // Every delivered list is a whole list of this pet's rows, never a duplicate.
    for (const QVariantList &emission : std::as_const(lists)) {
        const QStringList ids = column(emission.first().value<QList<QJsonObject>>(), u"rem_id"_s);
        // A repeated id would make the set smaller than the list: ids a, b, a give 2 against 3.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        for (const QJsonObject &row : emission.first().value<QList<QJsonObject>>())
            QCOMPARE(row.value("pet_id"_L1).toString(), pet);
    }
}

void StreamBackendTest::homeChannel_seesEveryChangeOfTheUsersReminders()
{
    Owner owner = signUp(m_url, u"home"_s);
    QVERIFY(owner.client);
    auto other = secondDevice(owner, m_url);
    const QString pet = addPet(*owner.client, owner.userId);

    QObject screen;
    QList<PostgresChangePayload> all;
    QString reminder;
    // Deletions reach every reader of the table (a deleted row cannot be checked for its owner,
    // as on the hosted service), so other tests' deletions arrive too: keep this pet's changes.
    const auto seenOfPet = [&] {
        QList<PostgresChangePayload> mine;
        for (const PostgresChangePayload &c : std::as_const(all)) {
            // Inserts and updates are matched by the pet in the new row. A deletion has no new
            // row, so it is matched by the reminder's id in the old one. While `reminder` is still
            // empty that test must be off, because a payload without an old `rem_id` also reads as
            // an empty string and would match.
            if (c.newRecord.value("pet_id"_L1).toString() == pet
                || (!reminder.isEmpty() && c.oldRecord.value("rem_id"_L1).toString() == reminder))
                mine.append(c);
        }
        return mine;
    };
    RealtimeChannel *channel = owner.client->channel(u"home-reminders-"_s + owner.userId, &screen);
    channel->onPostgresChanges(u"*"_s, u"public"_s, u"reminders"_s, [&all](const PostgresChangePayload &c) { all.append(c); });
    QList<RealtimeChannel::Status> statuses;
    channel->subscribe([&statuses](RealtimeChannel::Status s, const QString &) { statuses.append(s); });
    // The whole list is compared, so any other status reported along the way makes this fail.
    QTRY_COMPARE_WITH_TIMEOUT(statuses, QList{RealtimeChannel::Status::Subscribed}, 15000);
    // The change feed may start a moment after the join.
    QSignalSpy system(channel, &RealtimeChannel::systemMessage);
    // The spy is attached after the join, so the message may already have passed. The result of
    // the wait is therefore ignored, and three seconds without one is no failure.
    if (system.isEmpty())
        system.wait(3000);

    reminder = addReminder(*other, pet, u"Walk"_s);
    // Each change is awaited before the next is made, which fixes the positions 0, 1 and 2 used
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(seenOfPet().size(), 1, 10000);
    QList<PostgresChangePayload> seen = seenOfPet();
    QCOMPARE(seen[0].eventType, u"INSERT"_s);
    QCOMPARE(seen[0].table, u"reminders"_s);
    QCOMPARE(seen[0].newRecord.value("pet_id"_L1).toString(), pet);
    QCOMPARE(seen[0].newRecord.value("status"_L1).toString(), u"active"_s);
    QVERIFY(seen[0].commitTimestamp.endsWith(u'Z'));

    awaitTask(other->from(u"reminders"_s).update({{u"status"_s, u"completed"_s}}).eq(u"rem_id"_s, reminder).execute());
    QTRY_COMPARE_WITH_TIMEOUT(seenOfPet().size(), 2, 10000);
    seen = seenOfPet();
    QCOMPARE(seen[1].eventType, u"UPDATE"_s);
    QCOMPARE(seen[1].newRecord.value("status"_L1).toString(), u"completed"_s);

    awaitTask(other->from(u"reminders"_s).remove().eq(u"rem_id"_s, reminder).execute());
    QTRY_COMPARE_WITH_TIMEOUT(seenOfPet().size(), 3, 10000);
    seen = seenOfPet();
    QCOMPARE(seen[2].eventType, u"DELETE"_s);
    QVERIFY(seen[2].newRecord.isEmpty());
    QCOMPARE(seen[2].oldRecord.value("rem_id"_L1).toString(), reminder);
    // Rows that still exist are checked for the caller: no other user's insert or update came.
    for (const PostgresChangePayload &c : std::as_const(all)) {
        if (c.eventType != u"DELETE"_s)
            QCOMPARE(c.newRecord.value("pet_id"_L1).toString(), pet);
    }

    // Removing the channel ends the deliveries. A second channel on the same socket stays: once
    // it has the next change, the removed one would have had it too.
    QList<PostgresChangePayload> sentinel;
    RealtimeChannel *staying = owner.client->channel(u"staying"_s, &screen);
    staying->onPostgresChanges(u"INSERT"_s, u"public"_s, u"reminders"_s,
                               [&sentinel](const PostgresChangePayload &c) { sentinel.append(c); });
    QList<RealtimeChannel::Status> stayingStatuses;
    // Attached before subscribing, unlike the first channel's spy, so a message that comes
    // together with the join is recorded too.
    QSignalSpy stayingSystem(staying, &RealtimeChannel::systemMessage);
    staying->subscribe([&stayingStatuses](RealtimeChannel::Status s, const QString &) { stayingStatuses.append(s); });
    QTRY_COMPARE_WITH_TIMEOUT(stayingStatuses, QList{RealtimeChannel::Status::Subscribed}, 15000);
    if (stayingSystem.isEmpty())
        stayingSystem.wait(3000);   // the change feed may start a moment after the join
    // Removed only after the second channel is ready, so that one cannot miss the insert that
    // proves the silence. `before` is taken after the removal and must not grow.
    owner.client->removeChannel(channel);
    const qsizetype before = all.size();
    const QString after = addReminder(*other, pet, u"After"_s);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(sentinel.cbegin(), sentinel.cend(), [&after](const PostgresChangePayload &c) {
                                 return c.newRecord.value("rem_id"_L1).toString() == after;
                             }), 10000);
    QCOMPARE(all.size(), before);
}

void StreamBackendTest::cutConnection_changesMadeMeanwhileArriveByReading()
{
    // Declared before `owner`, so the link outlives the client that connects through it.
    CuttableLink link(m_port);
    Owner owner = signUp(link.url(), u"cut"_s);
    QVERIFY(owner.client);
    // Keeps the attempts frequent enough for two refusals to be counted within the wait below.
    owner.client->realtime().setReconnectDelays({200});
    auto other = secondDevice(owner, m_url); // not through the link
    const QString pet = addPet(*other, owner.userId);

    QObject screen;
    RowStream *stream = owner.client->from(u"reminders"_s).stream({u"rem_id"_s}).eq(u"pet_id"_s, pet, &screen);
    QSignalSpy lists(stream, &RowStream::data);
    QSignalSpy errors(stream, &RowStream::error);
    QVERIFY(lists.wait(15000));
    QVERIFY(rowsOf(lists).isEmpty());
    // Records status changes from here on only; the rejoin is looked for in it at the end.
    QSignalSpy subscribed(stream->channel(), &RealtimeChannel::statusChanged);

    link.cut();
    // Waiting for the error makes sure the stream has noticed the cut before the changes are made.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
    QCOMPARE(owner.client->realtime().state() == RealtimeClient::State::Connected, false);
    // Made while the stream is deaf: only a fresh read after the rejoin can bring these.
    const QString first = addReminder(*other, pet, u"While away"_s);
    const QString second = addReminder(*other, pet, u"Also while away"_s);
    // This row was both added and deleted during the cut, so the final list must hold `first`
    // alone. Catching up on the inserts without the deletion would show two rows.
    awaitTask(other->from(u"reminders"_s).remove().eq(u"rem_id"_s, second).execute());
    QTRY_VERIFY_WITH_TIMEOUT(link.refused() >= 2, 10000); // a few refused reconnects
    // Still the empty list from before the cut: nothing slipped through while the link refused.
    QVERIFY(rowsOf(lists).isEmpty());

    link.restore();
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"rem_id"_s), QStringList{first}, 15000);
    QVERIFY(subscribed.contains(QVariantList{QVariant::fromValue(RealtimeChannel::Status::Subscribed), QString()}));

    // And it is live again.
    const QString third = addReminder(*other, pet, u"Back"_s);
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"rem_id"_s), (QStringList{first, third}), 10000);
}

void StreamBackendTest::backendRestart_streamRejoinsAndStaysLive()
{
    const QString executable = qEnvironmentVariable("KIVO_BACKEND_EXECUTABLE");
    if (executable.isEmpty() || !QFile::exists(executable))
        QSKIP("KIVO_BACKEND_EXECUTABLE names no local backend");
    // Holds the port file and the data directory. The second start uses the same data, so the user
    // and the pet survive the restart. Being declared before `backend`, the folder is removed only
    // after the process object is gone.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Run as root, the backend hands its cluster to the postgres user, who must enter the folder.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther | QFileDevice::ExeGroup);
    QProcess backend;
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto startBackend = [&](int port) {
        // Without this the port file of the first run would satisfy the wait after the restart at
        // once, before the new process is ready.
        QFile::remove(folder.filePath(u"port"_s));
        backend.start(executable, {u"--port"_s, QString::number(port), u"--mailbox-port"_s, u"0"_s, u"--port-file"_s, folder.filePath(u"port"_s),
                                   u"--data"_s, folder.filePath(u"data"_s), u"--no-demo"_s});
        // Tells only that the process was launched. Readiness is judged by the port file, which
        // the callers poll.
        return backend.waitForStarted();
    };
    const auto stopBackend = [&backend] {
        // Asks for a normal exit first and kills after 15 seconds. The final wait matters after a
        // kill, since a QProcess that is still running refuses another start().
        backend.terminate();
        if (!backend.waitForFinished(15000))
            backend.kill();
        backend.waitForFinished(5000);
    };
    // Also stops the backend when a failing check returns early. `owner` is declared later, so its
    // client is destroyed before the backend is stopped.
    auto stop = qScopeGuard(stopBackend);
    // Port 0 leaves the choice to the backend, and the file tells which port it took.
    QVERIFY(startBackend(0));
    std::optional<int> port;
    // The assignment inside the condition keeps the value of the successful attempt for use below.
    QTRY_VERIFY_WITH_TIMEOUT((port = portFromFile(folder.filePath(u"port"_s))).has_value(), 90000);
    const QUrl url(u"http://127.0.0.1:%1"_s.arg(*port));

    Owner owner = signUp(url, u"restart"_s);
    QVERIFY(owner.client);
    owner.client->realtime().setReconnectDelays({300});
    const QString pet = addPet(*owner.client, owner.userId);
    QObject screen;
    RowStream *stream = owner.client->from(u"reminders"_s).stream({u"rem_id"_s}).eq(u"pet_id"_s, pet, &screen);
    QSignalSpy lists(stream, &RowStream::data);
    QSignalSpy errors(stream, &RowStream::error);
    QVERIFY(lists.wait(15000));
    QSignalSpy statuses(stream->channel(), &RealtimeChannel::statusChanged);

    // The waits inside block the thread without running its event loop, so the client learns of
    // the lost connection only during the polling that follows.
    stopBackend();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
    // The same port as before, because the client keeps the URL it was built with.
    QVERIFY(startBackend(*port));
    QTRY_VERIFY_WITH_TIMEOUT(portFromFile(folder.filePath(u"port"_s)).has_value(), 90000);

    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QVariantList{QVariant::fromValue(RealtimeChannel::Status::Subscribed), QString()}),
                             20000);
    // Added only once the channel has reported Subscribed again, and through the owner's own
    // client, so the session from before the restart must still be accepted as well.
    const QString added = addReminder(*owner.client, pet, u"After restart"_s);
    QTRY_COMPARE_WITH_TIMEOUT(column(rowsOf(lists), u"rem_id"_s), QStringList{added}, 10000);
}

// Runs with a QCoreApplication, which supplies the event loop for sockets and timers without
// needing a display.
QTEST_GUILESS_MAIN(StreamBackendTest)
#include "stream_backend_test.moc"
