// Channel and row-stream protocol logic over a real websocket to a small Phoenix-speaking
// server inside the test: joins, binding ids, heartbeats, reconnects, rejoins, token updates,
// and the order in which a row stream joins, reads and applies changes.
#include "supabase/error.h"
#include "supabase/realtime/realtime_client.h"
#include "supabase/stream/row_stream.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using supabase::PhoenixMessage;
using supabase::PhoenixVersion;
using supabase::RealtimeChannel;
using supabase::RealtimeClient;
using supabase::RowStream;
using Status = supabase::RealtimeChannel::Status;

// Needed for the version column of the data-driven subscribe test.
Q_DECLARE_METATYPE(supabase::PhoenixVersion)

namespace {

// Text that does not parse gives an empty object and no failure, so a typing mistake in a test
// literal shows up only in a later comparison.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Speaks just enough Phoenix: answers joins by echoing the bindings with ids 100, 101, ...,
// answers heartbeats, records everything the client sends.
class PhoenixServer : public QObject
{
    Q_OBJECT
public:
    // Ok echoes the bindings as received. Mismatch also answers ok, but with a changed filter.
    // Error refuses the join with a reason. Silent records the join and sends nothing, either to
    // let it time out or to let the test push its own reply.
    enum class JoinAnswer { Ok, Error, Mismatch, Silent };

    PhoenixServer() : m_server(u"phoenix"_s, QWebSocketServer::NonSecureMode)
    {
        // No port is given, so the system picks a free one and url() reports it.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // A pending socket belongs to m_server at first. Making it a child of this object
                // lets the destructor find and disconnect it.
                socket->setParent(this);
                m_urls.append(socket->requestUrl());
                m_sockets.append(socket);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, socket](const QString &text) { onMessage(socket, text); });
                connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                    // The socket leaves the list before it is scheduled for deletion, so push does
                    // not write to a socket that is gone.
                    m_sockets.removeAll(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    ~PhoenixServer() override
    {
        // Our sockets are children; their last signals must not reach the members gone by then.
        for (QObject *child : children())
            child->disconnect(this);
    }

    QUrl url() const { return QUrl(u"ws://127.0.0.1:%1/realtime/v1/websocket"_s.arg(m_server.serverPort())); }

    // Read at the moment a join arrives, so a test can change it between one attempt and the next.
    JoinAnswer joinAnswer = JoinAnswer::Ok;
    bool answerHeartbeats = true;

    // Returns the frames in order of arrival and over all connections, so first() and last() mean
    // the earliest and the latest one received. The list is a copy: call again to see newer
    // frames.
    QList<PhoenixMessage> received(const QString &event) const
    {
        QList<PhoenixMessage> out;
        for (const PhoenixMessage &m : m_received) {
            if (m.event == event)
                out.append(m);
        }
        return out;
    }
    QList<QUrl> connectionUrls() const { return m_urls; }
    int openSockets() const { return int(m_sockets.size()); }

    // Sends to each open socket in the wire form that socket asked for. A test can therefore push
    // one message without knowing the version in use; with no open socket nothing is sent.
    void push(const PhoenixMessage &message)
    {
        for (QWebSocket *socket : std::as_const(m_sockets))
            socket->sendTextMessage(QString::fromUtf8(supabase::encodePhoenix(message, versionOf(socket))));
    }
    // ids names the bindings the change is meant for, as the real server does. Nothing here checks
    // them against the ids handed out at the join, so a test can also send an unknown id.
    void pushChange(const QString &topic, QList<qint64> ids, const QJsonObject &data)
    {
        QJsonArray idArray;
        for (qint64 id : ids)
            idArray.append(id);
        push({QString(), QString(), topic, u"postgres_changes"_s, {{u"ids"_s, idArray}, {u"data"_s, data}}});
    }
    void dropConnections()
    {
        // Iterates over a copy, because the disconnected handler removes the socket from m_sockets
        // and may run while abort is still in progress.
        const auto sockets = m_sockets;
        for (QWebSocket *socket : sockets)
            socket->abort();
    }

private:
    static PhoenixVersion versionOf(QWebSocket *socket)
    {
        // The version is taken from the vsn parameter of the connection URL; any value other than
        // 2.0.0, a missing one included, counts as V1.
        return QUrlQuery(socket->requestUrl()).queryItemValue(u"vsn"_s) == "2.0.0"_L1 ? PhoenixVersion::V2
                                                                                     : PhoenixVersion::V1;
    }

    void onMessage(QWebSocket *socket, const QString &text)
    {
        const auto message = supabase::decodePhoenix(text.toUtf8());
        // A frame that cannot be decoded fails the running test, but QVERIFY only returns from
        // this function; the test body goes on until its own next check.
        QVERIFY(message);
        m_received.append(*message);
        const PhoenixVersion version = versionOf(socket);
        // The client must speak the form it asked for.
        QCOMPARE(text.startsWith(u'['), version == PhoenixVersion::V2);
        const auto reply = [&](const QJsonObject &payload) {
            // The request's ref is returned so that the client can pair the answer with what it
            // sent. The join ref goes back only in V2; in V1 it is left null.
            socket->sendTextMessage(QString::fromUtf8(supabase::encodePhoenix(
                {version == PhoenixVersion::V2 ? message->joinRef : QString(), message->ref, message->topic,
                 u"phx_reply"_s, payload},
                version)));
        };
        if (message->event == "heartbeat"_L1) {
            if (answerHeartbeats)
                reply({{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject()}});
        } else if (message->event == "phx_join"_L1) {
            QJsonArray echo;
            // Ids follow the position of the binding and start at 100 for every join, so three
            // bindings get 100, 101 and 102. Two channels can thus hold the same id, and a rejoin
            // gets its old ids again.
            qint64 id = 100;
            for (const QJsonValue &b : message->payload["config"_L1]["postgres_changes"_L1].toArray()) {
                QJsonObject binding = b.toObject();
                // Overwrites the filter, or adds one where none was asked for. A join without
                // bindings is not affected, since there is no entry to alter.
                if (joinAnswer == JoinAnswer::Mismatch)
                    binding.insert(u"filter"_s, u"other=eq.1"_s);
                binding.insert(u"id"_s, id++);
                echo.append(binding);
            }
            // Mismatch shares the ok reply on purpose: the client has to find the difference in
            // the bindings itself.
            if (joinAnswer == JoinAnswer::Ok || joinAnswer == JoinAnswer::Mismatch)
                reply({{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject{{u"postgres_changes"_s, echo}}}});
            else if (joinAnswer == JoinAnswer::Error)
                reply({{u"status"_s, u"error"_s},
                       {u"response"_s, QJsonObject{{u"reason"_s, u"InvalidJWTToken: Token has expired 12 seconds ago"_s}}}});
        } else if (message->event == "phx_leave"_L1) {
            reply({{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject()}});
        }
    }

    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
    QList<QUrl> m_urls;
    QList<PhoenixMessage> m_received;
};

// Records what a channel reports. The two lists grow together, so errors[i] is the message that
// came with statuses[i]. The callback writes into this object through a pointer, so the log has to
// be there whenever the channel reports.
struct StatusLog
{
    QList<Status> statuses;
    QStringList errors;
    RealtimeChannel::StatusCallback callback()
    {
        return [this](Status s, const QString &e) {
            statuses.append(s);
            errors.append(e);
        };
    }
};

// Hands out rows when the test says so, counting the reads.
class Table : public QObject
{
    Q_OBJECT
public:
    QJsonArray rows;
    // Counts reads as they start, not as they finish, so a test can wait for a read to begin and
    // then act while it is still open.
    int reads = 0;
    bool fail = false;

    // The number of reads suspended until release(); cleanup() uses it to tell when none is left.
    int waiting = 0;

    // The function refers to this table by pointer, so the table has to outlive any read started
    // through it.
    RowStream::Fetch fetcher()
    {
        return [this]() -> QCoro::Task<QJsonArray> { return read(); };
    }
    // Wakes all the reads waiting at this moment. A read that starts later waits for the next
    // release, so releasing too early has no effect on it.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<QJsonArray> read()
    {
        ++reads;
        ++waiting;
        // fail and rows are looked at only after this point. A test can therefore change them
        // while the read is open, and the answer shows the table as it is at the release.
        co_await qCoro(this, &Table::released);
        --waiting;
        // Thrown inside the coroutine, so it surfaces where the stream awaits the read, and its
        // message becomes the text of the stream's error signal.
        if (fail)
            throw supabase::PostgrestException(u"permission denied for table reminders"_s, u"42501"_s);
        co_return QJsonArray(rows); // QCoro 0.8 moves from a co_returned non-const lvalue
    }
};

QJsonObject changeData(const char *type, const char *record, const char *oldRecord = "{}")
{
    QJsonObject data{{u"schema"_s, u"public"_s}, {u"table"_s, u"reminders"_s}, {u"type"_s, QString::fromLatin1(type)},
                     {u"commit_timestamp"_s, u"2025-05-01T09:30:12.345Z"_s}, {u"errors"_s, QJsonValue::Null}};
    // A record argument that does not fit the type is ignored: a DELETE is sent without record and
    // an INSERT without old_record. The QByteArray wrapper makes the comparison look at the
    // characters and not at the pointers.
    if (QByteArray(type) != "DELETE")
        data.insert(u"record"_s, object(record));
    if (QByteArray(type) != "INSERT")
        data.insert(u"old_record"_s, object(oldRecord));
    return data;
}

// Reduces rows to their rem_id in list order, which makes a failed comparison easy to read.
// toString() gives an empty string for a number, so the row-stream tests use text ids.
QStringList ids(const QList<QJsonObject> &rows)
{
    QStringList out;
    for (const QJsonObject &row : rows)
        out.append(row.value("rem_id"_L1).toString());
    return out;
}

} // namespace

// Each test gets a new server, client and table from init(). Since the traffic runs over a real
// socket, results arrive through the event loop: the QTRY macros keep it running until a condition
// holds. To show that something does not happen, a test uses roundTrip() or afterRejoinDelays()
// first.
class RealtimeSocketTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void subscribe_joinsLazilyWithBindingsAndToken_data();
    void subscribe_joinsLazilyWithBindingsAndToken();
    void changes_reachOnlyTheBindingsTheServerNamed();
    void bindingMismatch_leavesAndReportsError();
    void joinRefused_reportsErrorAndRejoins();
    void joinUnanswered_timesOut();
    void handshakeUnanswered_timesOut();
    void setAuth_updatesJoinedChannelsAndLaterJoins();
    void missedHeartbeat_reconnectsAndRejoins();
    void droppedSocket_errorsThenRejoinsWithNewJoinRef();
    void serverClose_endsChannelWithoutRejoin();
    void staleJoinRef_isIgnored();
    void leaving_sendsPhxLeave();

    void stream_readsOnlyAfterJoin_andBuffersChangesDuringRead();
    void stream_readsAgainAfterRejoinAndFeedReady();
    void stream_watchesDeletesUnfilteredWhenFilterIsNotTheKey();
    void stream_failedRead_reportsOnceIgnoresChangesAndRetries();
    void stream_incompleteRecord_readsTable();

private:
    // A round trip over the socket, for checks that something does not happen: a probe channel
    // joins, is answered and leaves. Whatever the client sent before has then reached the server,
    // and whatever the server pushed before has reached the client.
    void roundTrip();
    // Lets every rejoin the client may have scheduled come due (a timer as long as its longest
    // back-off, started after theirs, fires after them), then makes a round trip.
    void afterRejoinDelays();
    // The joins the server received for `topic`.
    int joinsOf(const QString &topic) const;

    std::unique_ptr<PhoenixServer> m_server;
    std::unique_ptr<RealtimeClient> m_client;
    std::unique_ptr<Table> m_table;
    // Not reset between tests; it only has to keep the probe topics distinct.
    int m_probes = 0;
};

void RealtimeSocketTest::roundTrip()
{
    // The probe has to be answered even if the test has set the server to Silent or Error. The
    // test's own setting is put back once the probe has joined.
    const auto answer = std::exchange(m_server->joinAnswer, PhoenixServer::JoinAnswer::Ok);
    RealtimeChannel *probe = m_client->channel(u"probe-%1"_s.arg(++m_probes));
    StatusLog log;
    probe->subscribe(log.callback());
    // The messages on one socket keep their order, so the probe's answer proves that everything
    // sent before it has been handled on both sides.
    QTRY_COMPARE(log.statuses, QList{Status::Subscribed});
    m_server->joinAnswer = answer;
    // Removed while log still exists, because the removal reports one more status to it. The probe
    // leaves its own join and leave among the server's records, so a test that counts frames after
    // a round trip should do so by topic.
    m_client->removeChannel(probe);
}

void RealtimeSocketTest::afterRejoinDelays()
{
    bool due = false;
    // Has to stay longer than the longest delay set in init(): with 200 against 100 ms, a rejoin
    // scheduled before this call has run by the time the timer fires.
    QTimer::singleShot(200, [&due] { due = true; });   // init() sets back-offs of 50 and 100 ms
    QTRY_VERIFY(due);
    roundTrip();
}

int RealtimeSocketTest::joinsOf(const QString &topic) const
{
    // Counting by topic leaves out the joins of probe channels and of other channels in the same
    // test.
    const auto joins = m_server->received(u"phx_join"_s);
    return int(std::count_if(joins.cbegin(), joins.cend(), [&](const PhoenixMessage &m) { return m.topic == topic; }));
}

void RealtimeSocketTest::init()
{
    m_server = std::make_unique<PhoenixServer>();
    m_client = std::make_unique<RealtimeClient>(m_server->url(), u"anon-key"_s);
    // Short delays and a short timeout keep several failed attempts well within the five seconds a
    // QTRY macro waits by default. Tests that answer a join by hand raise the timeout themselves.
    m_client->setReconnectDelays({50, 100});
    m_client->setPushTimeout(400);
    m_table = std::make_unique<Table>();
}

void RealtimeSocketTest::cleanup()
{
    // Let every read still waiting finish, so that no coroutine outlives the test.
    QTRY_VERIFY((m_table->release(), m_table->waiting == 0));
    m_table.reset();
    // The client goes before the server. In the other order it would see its connection drop and
    // start to reconnect.
    m_client.reset();
    m_server.reset();
}

void RealtimeSocketTest::subscribe_joinsLazilyWithBindingsAndToken_data()
{
    QTest::addColumn<PhoenixVersion>("version");
    QTest::newRow("vsn 1.0.0") << PhoenixVersion::V1;
    QTest::newRow("vsn 2.0.0") << PhoenixVersion::V2;
}

void RealtimeSocketTest::subscribe_joinsLazilyWithBindingsAndToken()
{
    QFETCH(PhoenixVersion, version);
    m_client->setProtocolVersion(version);
    auto *channel = m_client->channel(u"home-reminders-u1"_s);
    channel->onPostgresChanges(u"*"_s, u"public"_s, u"reminders"_s, [](const auto &) {});
    // Nothing before the first subscribe: the client has not begun to connect, even once what
    // it may have queued has run.
    bool settled = false;
    QMetaObject::invokeMethod(m_client.get(), [&settled] { settled = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(settled);
    // Creating a channel and registering a callback must not open a connection; the state and the
    // server's empty URL list show this from both sides.
    QCOMPARE(m_client->state(), RealtimeClient::State::Disconnected);
    QCOMPARE(m_server->connectionUrls().size(), 0);

    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses, QList{Status::Subscribed});
    QCOMPARE(channel->state(), RealtimeChannel::State::Joined);

    const QUrlQuery query(m_server->connectionUrls().value(0));
    QCOMPARE(query.queryItemValue(u"apikey"_s), u"anon-key"_s);
    // The version set on the client has to appear in the connection URL, since the server derives
    // from it which wire form to speak.
    QCOMPARE(query.queryItemValue(u"vsn"_s), supabase::phoenixVersionText(version));
    const PhoenixMessage join = m_server->received(u"phx_join"_s).value(0);
    QCOMPARE(join.topic, u"realtime:home-reminders-u1"_s);
    // A join's own ref doubles as the join ref for whatever belongs to that join later on.
    QCOMPARE(join.ref, join.joinRef);
    QCOMPARE(join.payload["access_token"_L1].toString(), u"anon-key"_s); // nobody signed in
    // The whole array is compared, so a stray member would fail too: a binding registered without
    // a filter must not send an empty or null one.
    QCOMPARE(join.payload["config"_L1]["postgres_changes"_L1].toArray(),
             QJsonArray{object(R"({"event":"*","schema":"public","table":"reminders"})")});
    QCOMPARE(join.payload["config"_L1]["private"_L1], QJsonValue(false));

    // A second channel shares the socket.
    auto *second = m_client->channel(u"other"_s);
    StatusLog secondLog;
    second->subscribe(secondLog.callback());
    QTRY_COMPARE(secondLog.statuses, QList{Status::Subscribed});
    // Still one connection after two joins. The channels are told apart by topic and by join ref,
    // so their refs have to differ.
    QCOMPARE(m_server->connectionUrls().size(), 1);
    QVERIFY(second->joinRef() != channel->joinRef());
}

void RealtimeSocketTest::changes_reachOnlyTheBindingsTheServerNamed()
{
    auto *channel = m_client->channel(u"c"_s);
    // The three bindings are registered in this order and so get the ids 100, 101 and 102. The
    // last is registered as "insert" in lower case, which has to match the server's "INSERT".
    QList<QString> seenByPet7, seenByAll, seenInserts;
    channel->onPostgresChanges(u"*"_s, u"public"_s, u"reminders"_s, u"pet_id=eq.7"_s,
                               [&](const auto &c) { seenByPet7.append(c.newRecord["rem_id"_L1].toString()); });
    channel->onPostgresChanges(u"*"_s, u"public"_s, u"reminders"_s,
                               [&](const auto &c) { seenByAll.append(c.newRecord["rem_id"_L1].toString()); });
    channel->onPostgresChanges(u"insert"_s, u"public"_s, u"reminders"_s,
                               [&](const auto &c) { seenInserts.append(c.newRecord["rem_id"_L1].toString()); });
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);

    // Same table for every binding: only the ids decide. The server assigned 100, 101, 102.
    m_server->pushChange(channel->topic(), {101, 102}, changeData("UPDATE", R"({"rem_id":"a","pet_id":"8"})"));
    // This change names all three ids, so each callback sees "b". The UPDATE before it leaves out
    // 100, which is why seenByPet7 has no "a".
    m_server->pushChange(channel->topic(), {100, 101, 102}, changeData("INSERT", R"({"rem_id":"b","pet_id":"7"})"));
    // Id 999 was given to no binding. The change after it uses a valid id, but on a topic no
    // channel has, so neither "c" nor "d" belongs in a list.
    m_server->pushChange(channel->topic(), {999}, changeData("INSERT", R"({"rem_id":"c"})"));
    m_server->pushChange(u"realtime:elsewhere"_s, {100}, changeData("INSERT", R"({"rem_id":"d"})"));
    QTRY_COMPARE(seenByAll, (QList<QString>{u"a"_s, u"b"_s}));
    QCOMPARE(seenByPet7, QList<QString>{u"b"_s});
    QCOMPARE(seenInserts, QList<QString>{u"b"_s}); // listed for the UPDATE, but it listens to inserts only
}

void RealtimeSocketTest::bindingMismatch_leavesAndReportsError()
{
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Mismatch;
    auto *channel = m_client->channel(u"c"_s);
    channel->onPostgresChanges(u"*"_s, u"public"_s, u"reminders"_s, u"pet_id=eq.7"_s, [](const auto &) {});
    StatusLog log;
    channel->subscribe(log.callback());
    // The server answered ok, so the error comes from the client's own comparison of the bindings.
    // Subscribed must not be reported first, which is why the whole list is compared.
    QTRY_COMPARE(log.statuses, QList{Status::ChannelError});
    QCOMPARE(log.errors.first(), u"mismatch between server and client bindings for postgres changes"_s);
    QTRY_COMPARE(m_server->received(u"phx_leave"_s).size(), 1);
    // A mismatch ends the channel for good: it tells the server that it leaves and stays closed,
    // unlike a refused join, which is tried again.
    QCOMPARE(channel->state(), RealtimeChannel::State::Closed);
    afterRejoinDelays();
    QCOMPARE(joinsOf(channel->topic()), 1); // no rejoin into the same mismatch
}

void RealtimeSocketTest::joinRefused_reportsErrorAndRejoins()
{
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Error;
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    // Looks at the first entry only. The channel retries after 50 ms and is refused again, so more
    // errors may have been added by the time this is checked.
    QTRY_COMPARE(log.statuses.value(0), Status::ChannelError);
    QVERIFY(log.errors.first().contains(u"Token has expired"_s));
    // From here the next attempt succeeds without a new call to subscribe; the channel retries by
    // itself and reports through the same callback.
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Ok;
    QTRY_COMPARE(log.statuses.last(), Status::Subscribed);
    const auto joins = m_server->received(u"phx_join"_s);
    QVERIFY(joins.size() >= 2);
    // A new attempt uses a new join ref, so a late answer to an old attempt cannot be taken for an
    // answer to the current one.
    QVERIFY(joins.first().joinRef != joins.last().joinRef);
}

void RealtimeSocketTest::joinUnanswered_timesOut()
{
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Silent;
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    // The socket is connected and the join was sent, so this is the push timeout of 400 ms from
    // init() running out.
    QTRY_COMPARE(log.statuses.value(0), Status::TimedOut);
    QTRY_VERIFY(m_server->received(u"phx_join"_s).size() >= 2); // it keeps trying
}

void RealtimeSocketTest::handshakeUnanswered_timesOut()
{
    // A server that takes the connection and never answers the upgrade.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Has its own client because the shared one points at the Phoenix server. The timeout has to
    // cover the opening of the connection too: without a finished upgrade no join is ever sent,
    // and the subscriber would otherwise wait without a word.
    RealtimeClient client(QUrl(u"ws://127.0.0.1:%1/realtime/v1/websocket"_s.arg(silent.serverPort())), u"anon-key"_s);
    client.setPushTimeout(400);
    auto *channel = client.channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.value(0), Status::TimedOut);
}

void RealtimeSocketTest::setAuth_updatesJoinedChannelsAndLaterJoins()
{
    auto *joined = m_client->channel(u"joined"_s);
    StatusLog log;
    joined->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);

    m_client->setAuth(u"user-jwt"_s);
    // The one joined channel gets the new token as a message of its own, under its topic and
    // current join ref, and does not have to join again.
    QTRY_COMPARE(m_server->received(u"access_token"_s).size(), 1);
    const PhoenixMessage update = m_server->received(u"access_token"_s).first();
    QCOMPARE(update.topic, joined->topic());
    QCOMPARE(update.joinRef, joined->joinRef());
    QCOMPARE(update.payload, object(R"({"access_token":"user-jwt"})"));

    m_client->setAuth(u"user-jwt"_s); // unchanged: nothing sent

    auto *later = m_client->channel(u"later"_s);
    StatusLog laterLog;
    later->subscribe(laterLog.callback());
    QTRY_COMPARE(laterLog.statuses.size(), 1);
    // A channel that joins after setAuth carries the token in the join itself and needs no
    // separate update.
    QCOMPARE(m_server->received(u"phx_join"_s).last().payload["access_token"_L1].toString(), u"user-jwt"_s);

    m_client->setAuth(QString()); // signed out: the project key stands in
    // One update from the first setAuth, then one each for "joined" and "later" makes three. The
    // repeated call with the same token adds none; had it sent something, the count would be
    // higher.
    QTRY_COMPARE(m_server->received(u"access_token"_s).size(), 3);
    QCOMPARE(m_server->received(u"access_token"_s).last().payload["access_token"_L1].toString(), u"anon-key"_s);

    // A refresh while a join is on its way reaches the channel once it is joined.
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Silent;
    auto *joining = m_client->channel(u"joining"_s);
    StatusLog joiningLog;
    joining->subscribe(joiningLog.callback());
    // The third join, after "joined" and "later". It was sent with the old token, and the server
    // stays silent, so the token can change before the answer.
    QTRY_COMPARE(m_server->received(u"phx_join"_s).size(), 3);
    const PhoenixMessage join = m_server->received(u"phx_join"_s).last();
    QCOMPARE(join.payload["access_token"_L1].toString(), u"anon-key"_s);
    m_client->setAuth(u"refreshed-jwt"_s);
    // The reply the silent server held back, paired with the join through its ref. The bindings
    // list is empty because this channel asked for none.
    m_server->push({QString(), join.ref, join.topic, u"phx_reply"_s,
                    {{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject{{u"postgres_changes"_s, QJsonArray()}}}}});
    QTRY_COMPARE(joiningLog.statuses, QList{Status::Subscribed});
    QTRY_VERIFY(m_server->received(u"access_token"_s).size() >= 5); // "joined", "later", then "joining"
    const auto updates = m_server->received(u"access_token"_s);
    QVERIFY(std::any_of(updates.begin(), updates.end(), [&](const PhoenixMessage &m) {
        return m.topic == joining->topic() && m.payload["access_token"_L1].toString() == "refreshed-jwt"_L1;
    }));
}

void RealtimeSocketTest::missedHeartbeat_reconnectsAndRejoins()
{
    // Beats every 100 ms instead of at the normal pace, so that a missed answer is noticed
    // quickly.
    m_client->setHeartbeatInterval(100);
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);
    // Waiting for a second beat shows that the client went on after the first, and the single
    // connection URL below shows that it did so on the same socket.
    QTRY_VERIFY(m_server->received(u"heartbeat"_s).size() >= 2);
    const PhoenixMessage beat = m_server->received(u"heartbeat"_s).first();
    QCOMPARE(beat.topic, u"phoenix"_s);
    QVERIFY(beat.joinRef.isNull());
    QCOMPARE(m_server->connectionUrls().size(), 1); // answered beats keep the socket

    // The socket stays open and only the answers stop. The client has to decide by itself that the
    // connection is dead and open a second one.
    m_server->answerHeartbeats = false;
    QTRY_VERIFY(m_server->connectionUrls().size() >= 2);
    // Answers resume as soon as the new connection is seen, so that it can last. Only the first
    // three statuses are compared, as a further reconnect may have happened in between.
    m_server->answerHeartbeats = true;
    QTRY_COMPARE(log.statuses.mid(0, 3), (QList{Status::Subscribed, Status::ChannelError, Status::Subscribed}));
}

void RealtimeSocketTest::droppedSocket_errorsThenRejoinsWithNewJoinRef()
{
    // The client is connected again by the time the test looks, so the Disconnected state in
    // between can only be found in the recorded signals.
    QSignalSpy states(m_client.get(), &RealtimeClient::stateChanged);
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);
    const QString firstJoinRef = channel->joinRef();

    // abort() ends the connection without a closing handshake, as a lost network would. The
    // channel reports one error and then joins again without help from the test.
    m_server->dropConnections();
    QTRY_COMPARE(log.statuses, (QList{Status::Subscribed, Status::ChannelError, Status::Subscribed}));
    QVERIFY(channel->joinRef() != firstJoinRef);
    // Exactly one new connection: a single drop must not lead to several attempts side by side.
    QCOMPARE(m_server->connectionUrls().size(), 2);
    QVERIFY(states.contains(QVariantList{QVariant::fromValue(RealtimeClient::State::Disconnected)}));
    QCOMPARE(m_client->state(), RealtimeClient::State::Connected);
}

void RealtimeSocketTest::serverClose_endsChannelWithoutRejoin()
{
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);
    // vsn 1.0.0 servers put the join ref into `ref`.
    m_server->push({QString(), channel->joinRef(), channel->topic(), u"phx_close"_s, {}});
    // Closed and not ChannelError: the server ended the channel on purpose, so it must not rejoin.
    // The wait that follows gives a mistaken rejoin time to show up.
    QTRY_COMPARE(log.statuses, (QList{Status::Subscribed, Status::Closed}));
    afterRejoinDelays();
    QCOMPARE(joinsOf(channel->topic()), 1);
}

void RealtimeSocketTest::staleJoinRef_isIgnored()
{
    // Set explicitly, because the V2 frames carry a join ref of their own for the channel to
    // compare.
    m_client->setProtocolVersion(PhoenixVersion::V2);
    auto *channel = m_client->channel(u"c"_s);
    StatusLog log;
    channel->subscribe(log.callback());
    QTRY_COMPARE(log.statuses.size(), 1);
    // Both frames have the right topic, so only the join ref 9999 tells the channel that they
    // belong to a join other than its own. Acting on the first would close the channel, on the
    // second would report an error.
    m_server->push({u"9999"_s, u"9999"_s, channel->topic(), u"phx_close"_s, {}});
    m_server->push({u"9999"_s, u"9999"_s, channel->topic(), u"phx_error"_s, {}});
    // Ensures that both frames have reached the client; without it the checks below could pass
    // before there was anything to ignore.
    roundTrip();
    QCOMPARE(log.statuses.size(), 1);
    QCOMPARE(channel->state(), RealtimeChannel::State::Joined);
}

void RealtimeSocketTest::leaving_sendsPhxLeave()
{
    auto *kept = m_client->channel(u"kept"_s);
    auto *removed = m_client->channel(u"removed"_s);
    // Stands for a window that owns a channel. It is a raw pointer because the test deletes it at
    // a chosen moment.
    auto *screen = new QObject;
    auto *owned = m_client->channel(u"owned"_s, screen);
    StatusLog keptLog, removedLog, ownedLog;
    kept->subscribe(keptLog.callback());
    removed->subscribe(removedLog.callback());
    owned->subscribe(ownedLog.callback());
    QTRY_COMPARE(m_server->received(u"phx_join"_s).size(), 3);
    QTRY_COMPARE(ownedLog.statuses.size(), 1);

    QPointer<RealtimeChannel> removedGuard(removed);
    m_client->removeChannel(removed);
    // Closed is reported during the call itself, while the object may go later: the guard is
    // therefore polled and the status is not.
    QCOMPARE(removedLog.statuses.last(), Status::Closed);
    QTRY_VERIFY(!removedGuard);
    QTRY_COMPARE(m_server->received(u"phx_leave"_s).size(), 1);
    QCOMPARE(m_server->received(u"phx_leave"_s).first().topic, u"realtime:removed"_s);

    const QString ownedTopic = owned->topic();
    // Nobody calls removeChannel here. Destroying the parent destroys the channel, which still has
    // to tell the server and drop out of the client's list. The topic is copied first because the
    // channel is gone afterwards.
    delete screen; // a closing screen takes its channel along
    QTRY_COMPARE(m_server->received(u"phx_leave"_s).size(), 2);
    QCOMPARE(m_server->received(u"phx_leave"_s).last().topic, ownedTopic);
    // Both ways of leaving have to take the channel off the client's list and keep the one that is
    // still in use.
    QCOMPARE(m_client->channels(), QList<RealtimeChannel *>{kept});
}

// ----- row streams ---------------------------------------------------------------------------

void RealtimeSocketTest::stream_readsOnlyAfterJoin_andBuffersChangesDuringRead()
{
    // With the 400 ms from init() the join could time out and be sent again before the test
    // answers it, and the reply would then carry an outdated ref.
    m_client->setPushTimeout(10000); // the test answers the join by hand
    m_server->joinAnswer = PhoenixServer::JoinAnswer::Silent;
    Table &table = *m_table;
    table.rows = QJsonDocument::fromJson(R"([{"rem_id":"a","pet_id":"p"},{"rem_id":"b","pet_id":"p"}])").array();
    RowStream stream(*m_client, u"public"_s, u"reminders"_s, {u"rem_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    QSignalSpy data(&stream, &RowStream::data);
    QTRY_COMPARE(m_server->received(u"phx_join"_s).size(), 1);
    // The probe joins although the server is silent, since roundTrip() switches the answer for it.
    // After that the stream has had its chance to read too early.
    roundTrip();
    QCOMPARE(table.reads, 0); // no read before the join is confirmed

    const PhoenixMessage join = m_server->received(u"phx_join"_s).first();
    const QJsonArray bindings = join.payload["config"_L1]["postgres_changes"_L1].toArray();
    // The reply has to repeat both bindings in the order they were sent, or the client would
    // report a mismatch. It gives them the ids 1 and 2, which the pushed changes below refer to.
    m_server->push({QString(), join.ref, join.topic, u"phx_reply"_s,
                    {{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject{{u"postgres_changes"_s, QJsonArray{
                        QJsonObject{{u"event"_s, u"*"_s}, {u"schema"_s, u"public"_s}, {u"table"_s, u"reminders"_s},
                                    {u"filter"_s, u"pet_id=eq.p"_s}, {u"id"_s, 1}},
                        QJsonObject{{u"event"_s, u"DELETE"_s}, {u"schema"_s, u"public"_s}, {u"table"_s, u"reminders"_s},
                                    {u"id"_s, 2}}}}}}}});
    QCOMPARE(bindings.size(), 2);
    QTRY_COMPARE(table.reads, 1);

    // While the read runs: "b" is inserted (the answer already holds it), "c" too (it does
    // not), "a" is deleted (the answer still holds it).
    m_server->pushChange(join.topic, {1}, changeData("INSERT", R"({"rem_id":"b","pet_id":"p"})"));
    m_server->pushChange(join.topic, {1}, changeData("INSERT", R"({"rem_id":"c","pet_id":"p"})"));
    m_server->pushChange(join.topic, {2}, changeData("DELETE", "{}", R"({"rem_id":"a"})"));
    roundTrip();
    // The three changes have arrived but are only kept in m_pending, because no read has finished
    // yet.
    QCOMPARE(data.size(), 0);
    // The read answers a and b. Replaying the changes on top finds b already there, appends c and
    // removes a, which leaves b and c in one single emission.
    table.release();
    QTRY_COMPARE(data.size(), 1);
    QCOMPARE(ids(data.first().first().value<QList<QJsonObject>>()), (QStringList{u"b"_s, u"c"_s}));

    // Live from here: a duplicate insert is not doubled, an update replaces.
    m_server->pushChange(join.topic, {1}, changeData("INSERT", R"({"rem_id":"d","pet_id":"p"})"));
    m_server->pushChange(join.topic, {1}, changeData("INSERT", R"({"rem_id":"d","pet_id":"p"})"));
    m_server->pushChange(join.topic, {1}, changeData("UPDATE", R"({"rem_id":"b","pet_id":"p","status":"completed"})",
                                                     R"({"rem_id":"b"})"));
    // One emission from the read, one for the first "d" and one for the update of "b". The second
    // "d" equals the row already held, so apply reports no change and nothing is sent.
    QTRY_COMPARE(data.size(), 3);
    const auto latest = data.last().first().value<QList<QJsonObject>>();
    QCOMPARE(ids(latest), (QStringList{u"b"_s, u"c"_s, u"d"_s}));
    QCOMPARE(latest.first().value("status"_L1).toString(), u"completed"_s);
    // The list kept for late listeners is the same one the last signal carried.
    QCOMPARE(stream.rows(), latest);
}

void RealtimeSocketTest::stream_readsAgainAfterRejoinAndFeedReady()
{
    Table &table = *m_table;
    table.rows = QJsonDocument::fromJson(R"([{"rem_id":"a","pet_id":"p"}])").array();
    RowStream stream(*m_client, u"public"_s, u"reminders"_s, {u"rem_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    QSignalSpy data(&stream, &RowStream::data);
    QSignalSpy errors(&stream, &RowStream::error);
    // The first read follows the join; at this point the stream still waits for the notice that
    // the change feed is active.
    QTRY_COMPARE(table.reads, 1);
    table.release();
    QTRY_COMPARE(data.size(), 1);

    // The change feed reports ready after the join: read once more, emit only if different.
    const QString topic = stream.channel()->topic();
    const QJsonObject ready = object(R"({"extension":"postgres_changes","status":"ok","message":"Subscribed to PostgreSQL"})");
    m_server->push({QString(), QString(), topic, u"system"_s, ready});
    // The second read covers changes made between the join and the notice. It returns the same
    // row, so emitRows finds nothing new and stays quiet.
    QTRY_COMPARE(table.reads, 2);
    table.release();
    m_server->push({QString(), QString(), topic, u"system"_s, ready}); // e.g. after a token update
    roundTrip();
    // The first notice cleared m_awaitFeedReady, so another one does not start a read until the
    // channel has joined again.
    QCOMPARE(table.reads, 2);
    QCOMPARE(data.size(), 1);

    // The socket drops; what changed meanwhile comes with the read after the rejoin.
    table.rows.append(QJsonObject{{u"rem_id"_s, u"b"_s}, {u"pet_id"_s, u"p"_s}});
    m_server->dropConnections();
    // The drop gives one error. It does not start a read by itself, because the stream already
    // holds rows; the third read belongs to the rejoin.
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(errors.first().first().toString().startsWith(u"CHANNEL_ERROR"_s));
    QTRY_COMPARE(table.reads, 3);
    table.release();
    QTRY_COMPARE(data.size(), 2);
    // No change event was ever sent for "b": it reaches the list only through the read after the
    // rejoin.
    QCOMPARE(ids(data.last().first().value<QList<QJsonObject>>()), (QStringList{u"a"_s, u"b"_s}));
}

void RealtimeSocketTest::stream_watchesDeletesUnfilteredWhenFilterIsNotTheKey()
{
    Table &table = *m_table;
    // The two streams differ in whether the filter column is part of the key. byPet filters on
    // another column, so it asks for deletes a second time without a filter. byKey filters on its
    // key, and one binding is enough.
    RowStream byPet(*m_client, u"public"_s, u"reminders"_s, {u"rem_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    RowStream byKey(*m_client, u"public"_s, u"pets"_s, {u"pet_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    QTRY_COMPARE(m_server->received(u"phx_join"_s).size(), 2);
    // Keyed by topic, so the checks do not depend on which of the two streams joined first.
    QHash<QString, QJsonArray> bindingsByTopic;
    for (const PhoenixMessage &join : m_server->received(u"phx_join"_s))
        bindingsByTopic.insert(join.topic, join.payload["config"_L1]["postgres_changes"_L1].toArray());
    QCOMPARE(bindingsByTopic.value(byPet.channel()->topic()),
             (QJsonArray{object(R"({"event":"*","schema":"public","table":"reminders","filter":"pet_id=eq.p"})"),
                         object(R"({"event":"DELETE","schema":"public","table":"reminders"})")}));
    QCOMPARE(bindingsByTopic.value(byKey.channel()->topic()),
             QJsonArray{object(R"({"event":"*","schema":"public","table":"pets","filter":"pet_id=eq.p"})")});
    QVERIFY(byPet.channel()->topic().startsWith(u"realtime:public:reminders:"_s));
    table.release();

    // Deleting the stream leaves its channel.
    const QString topic = byPet.channel()->topic();
    {
        auto *doomed = new RowStream(*m_client, u"public"_s, u"t"_s, {u"id"_s}, {}, {}, table.fetcher());
        QTRY_COMPARE(m_server->received(u"phx_join"_s).size(), 3);
        // The channel has to be joined before the stream is deleted, so that there is a join on
        // the server to take back. Its first read may still be open then; the stream's coroutine
        // notices through a QPointer that the stream is gone and drops the answer.
        QTRY_VERIFY(doomed->channel()->state() == RealtimeChannel::State::Joined);
        delete doomed;
    }
    QTRY_COMPARE(m_server->received(u"phx_leave"_s).size(), 1);
    // The leave has to come from the deleted stream and not from byPet or byKey, which are still
    // alive.
    QVERIFY(m_server->received(u"phx_leave"_s).first().topic.startsWith(u"realtime:public:t:"_s));
    Q_UNUSED(topic);
}

void RealtimeSocketTest::stream_failedRead_reportsOnceIgnoresChangesAndRetries()
{
    Table &table = *m_table;
    // Takes effect when a read is released, so the first read starts normally and fails only after
    // the release.
    table.fail = true;
    table.rows = QJsonDocument::fromJson(R"([{"rem_id":"a","pet_id":"p"}])").array();
    RowStream stream(*m_client, u"public"_s, u"reminders"_s, {u"rem_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    QSignalSpy data(&stream, &RowStream::data);
    QSignalSpy errors(&stream, &RowStream::error);
    QTRY_COMPARE(table.reads, 1);
    table.release();
    // The message of the exception reaches the listener unchanged. The failure also starts the
    // retry timer, because the channel is still joined.
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), u"permission denied for table reminders"_s);

    // A list built from changes alone would pass for the whole table: nothing is emitted.
    m_server->pushChange(stream.channel()->topic(), {100}, changeData("INSERT", R"({"rem_id":"x","pet_id":"p"})"));
    roundTrip();
    QCOMPARE(data.size(), 0);
    // Late listeners have to be able to see that no list exists yet, as opposed to a list that is
    // empty.
    QVERIFY(!stream.hasRows());

    // The read is tried again while the channel stays joined; the same failure is not repeated.
    QTRY_COMPARE(table.reads, 2);
    table.release();
    QTRY_COMPARE(table.reads, 3);
    // The second failure has been handled by now, since the third read could only be scheduled by
    // it, and it added no further error.
    QCOMPARE(errors.size(), 1);
    // Changed while the third read is open, so this read is the one that succeeds.
    table.fail = false;
    table.release();
    QTRY_COMPARE(data.size(), 1);
    // Only "a" is listed. The insert of "x" was either ignored, having come between two reads, or
    // discarded together with the failed read it was kept for.
    QCOMPARE(ids(stream.rows()), QStringList{u"a"_s});
}

void RealtimeSocketTest::stream_incompleteRecord_readsTable()
{
    Table &table = *m_table;
    RowStream stream(*m_client, u"public"_s, u"reminders"_s, {u"rem_id"_s}, u"pet_id"_s, u"p"_s, table.fetcher());
    QSignalSpy data(&stream, &RowStream::data);
    QTRY_COMPARE(table.reads, 1);
    table.release();
    QTRY_COMPARE(data.size(), 1);
    // An empty table is a result too: the first list is emitted even without rows, so that a
    // screen can stop waiting.
    QCOMPARE(data.first().first().value<QList<QJsonObject>>(), QList<QJsonObject>{}); // empty first list too

    QJsonObject partial = changeData("INSERT", R"({"rem_id":"x","pet_id":"p"})");
    // Replaces the null that changeData puts there. A list with any entry marks the record as
    // incomplete, so the stream must not add the row as it was sent.
    partial.insert(u"errors"_s, QJsonArray{u"Error 413: Payload Too Large"_s});
    table.rows = QJsonDocument::fromJson(R"([{"rem_id":"x","pet_id":"p","notes":"long"}])").array();
    m_server->pushChange(stream.channel()->topic(), {100}, partial);
    // The change itself causes the second read; no rejoin and no system notice is involved.
    QTRY_COMPARE(table.reads, 2);
    table.release();
    QTRY_COMPARE(data.size(), 2);
    // The notes column was not part of the pushed record, so finding it shows that the row came
    // from the table.
    QCOMPARE(data.last().first().value<QList<QJsonObject>>().first().value("notes"_L1).toString(), u"long"_s);
}

QTEST_GUILESS_MAIN(RealtimeSocketTest)
#include "realtime_socket_test.moc"
