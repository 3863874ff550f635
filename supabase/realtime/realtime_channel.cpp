/*
 * Runs one channel's join state machine over a socket shared with other channels. A subscription
 * sends phx_join at once or waits for the client to report an open socket; the reply gives each
 * binding its server id, and later change pushes are routed to callbacks by that id. The wanted
 * flag records the caller's intention and outlives socket losses and failed joins, while the state
 * records where the current join stands. A fresh join ref per attempt separates current messages
 * from stale ones. Bindings travel in the join payload, so they must be registered before the join
 * is sent.
 */
#include "supabase/realtime/realtime_channel.h"

#include "supabase/realtime/realtime_client.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace supabase {

RealtimeChannel::RealtimeChannel(RealtimeClient *client, const QString &topic, QObject *parent)
    : QObject(parent), m_client(client), m_topic(topic), m_joinTimer(new QTimer(this)),
      m_rejoinTimer(new QTimer(this))
{
    m_joinTimer->setSingleShot(true);
    connect(m_joinTimer, &QTimer::timeout, this, [this] {
        // The join may have reached the server with only its reply late, so leave it before a new
        // ref is used; with no open socket the send is dropped.
        if (m_client && m_state == State::Joining)
            m_client->send({m_joinRef, m_client->makeRef(), m_topic, u"phx_leave"_s, {}});
        fail(Status::TimedOut, u"Timed out waiting for the channel to join"_s);
    });
    m_rejoinTimer->setSingleShot(true);
    connect(m_rejoinTimer, &QTimer::timeout, this, [this] {
        // With the socket down nothing is sent or rescheduled here, because the client calls
        // socketOpened() after reconnecting and that joins.
        if (m_wanted && m_client && m_client->isConnected())
            sendJoin();
    });
}

RealtimeChannel::~RealtimeChannel()
{
    // A client being destroyed clears its QPointers before deleting its children, so a channel
    // parented to it ends here without touching it.
    if (!m_client)
        return;
    if (m_wanted && (m_state == State::Joined || m_state == State::Joining))
        m_client->send({m_joinRef, m_client->makeRef(), m_topic, u"phx_leave"_s, {}});
    m_wanted = false;
    m_client->forget(this);
}

RealtimeChannel &RealtimeChannel::onPostgresChanges(const QString &event, const QString &schema,
                                                     const QString &table, const QString &filter,
                                                     ChangeCallback callback)
{
    m_bindings.append({{event.toUpper(), schema, table, filter}, std::move(callback), -1});
    return *this;
}

QList<PostgresBinding> RealtimeChannel::bindings() const
{
    QList<PostgresBinding> out;
    for (const Binding &b : m_bindings)
        out.append(b.binding);
    return out;
}

QString RealtimeChannel::statusName(Status status)
{
    switch (status) {
    case Status::Subscribed: return u"SUBSCRIBED"_s;
    case Status::ChannelError: return u"CHANNEL_ERROR"_s;
    case Status::TimedOut: return u"TIMED_OUT"_s;
    case Status::Closed: return u"CLOSED"_s;
    }
    return {};
}

void RealtimeChannel::subscribe(StatusCallback callback)
{
    // Replaced even when already subscribed, so a second subscribe() only swaps the callback and
    // sends no second join.
    m_statusCallback = std::move(callback);
    if (m_wanted || !m_client)
        return;
    m_wanted = true;
    m_rejoinAttempt = 0;
    if (m_client->isConnected()) {
        sendJoin();
    } else {
        m_state = State::Joining;
        // Joining with an empty ref means that no phx_join has been sent yet; socketOpened()
        // relies on this to tell a waiting channel from one whose join is in flight.
        m_joinRef.clear();
        m_client->ensureConnected();
        // The clock runs from the subscription: a socket whose handshake never ends still times out.
        m_joinTimer->start(m_client->pushTimeout());
    }
}

// Ends the subscription even while a join or rejoin is pending. The leave message must go out
// before the join ref is cleared, and the report comes last because a listener may delete the
// channel. Calling it again once closed reports nothing.
void RealtimeChannel::unsubscribe()
{
    if (!m_wanted && m_state == State::Closed)
        return;
    m_wanted = false;
    m_joinTimer->stop();
    m_rejoinTimer->stop();
    if (m_client && !m_joinRef.isEmpty() && (m_state == State::Joined || m_state == State::Joining))
        m_client->send({m_joinRef, m_client->makeRef(), m_topic, u"phx_leave"_s, {}});
    // Anything still addressed to the old join is stale from here on.
    m_joinRef.clear();
    m_state = State::Closed;
    if (m_client)
        m_client->checkIdle();
    report(Status::Closed, {});
}

QJsonObject RealtimeChannel::joinPayload() const
{
    QJsonArray changes;
    for (const Binding &b : m_bindings)
        changes.append(b.binding.toJson());
    const QJsonObject config{
        {u"broadcast"_s, QJsonObject{{u"ack"_s, false}, {u"self"_s, false}}},
        {u"presence"_s, QJsonObject{{u"key"_s, u""_s}, {u"enabled"_s, false}}},
        {u"postgres_changes"_s, changes},
        {u"private"_s, false},
    };
    return {{u"config"_s, config}, {u"access_token"_s, m_client ? m_client->effectiveToken() : QString()}};
}

void RealtimeChannel::sendJoin()
{
    if (!m_client)
        return;
    m_rejoinTimer->stop();
    m_joinRef = m_client->makeRef();
    m_state = State::Joining;
    // Remembered so that handleJoinReply() can notice a token that changed while the join was in
    // flight.
    m_joinToken = m_client->effectiveToken();
    // The join uses its own ref as join ref. With "5" in both places, the reply is recognised by
    // ref "5", and later pushes carry "5" as join ref beside a new ref such as "6".
    m_client->send({m_joinRef, m_joinRef, m_topic, u"phx_join"_s, joinPayload()});
    m_joinTimer->start(m_client->pushTimeout());
}

void RealtimeChannel::sendAccessToken(const QString &token)
{
    if (m_client && m_state == State::Joined)
        m_client->send({m_joinRef, m_client->makeRef(), m_topic, u"access_token"_s,
                        {{u"access_token"_s, token}}});
}

void RealtimeChannel::socketOpened()
{
    // A channel subscribed from a stateChanged slot may have sent its join just before this call;
    // a second join would make the first reply stale.
    if (!m_wanted || (m_state == State::Joining && !m_joinRef.isEmpty()))
        return;
    m_rejoinAttempt = 0;
    sendJoin();
}

void RealtimeChannel::socketLost(const QString &reason)
{
    // An errored channel has already reported its failure, so the loss is not reported twice.
    if (!m_wanted || m_state == State::Errored)
        return;
    m_state = State::Errored;
    m_joinRef.clear();
    m_joinTimer->stop();
    // No rejoin is scheduled here: joining again waits for the client's next open socket.
    m_rejoinTimer->stop();
    report(Status::ChannelError, reason);
}

// Rejoining is scheduled before the report, so a listener that unsubscribes can still cancel the
// timer. Listeners may also delete the channel, so callers must not use members after this
// returns.
void RealtimeChannel::fail(Status status, const QString &error)
{
    m_state = State::Errored;
    m_joinTimer->stop();
    scheduleRejoin();
    report(status, error);
}

void RealtimeChannel::scheduleRejoin()
{
    if (!m_wanted || !m_client)
        return;
    // The attempt number is passed before it is incremented, so successive failures ask for delays
    // 0, 1, 2 and so on until a join succeeds or the socket reopens.
    m_rejoinTimer->start(backoffDelay(m_client->reconnectDelays(), m_rejoinAttempt++));
}

void RealtimeChannel::report(Status status, const QString &error)
{
    // A slot connected to the signal may delete the channel, so the guard is checked before the
    // callback member is read.
    QPointer self(this);
    Q_EMIT statusChanged(status, error);
    if (self && m_statusCallback) {
        const StatusCallback callback = m_statusCallback; // it may replace itself or delete us
        callback(status, error);
    }
}

void RealtimeChannel::handleMessage(const PhoenixMessage &message)
{
    const bool channelEvent = message.event == "phx_close"_L1 || message.event == "phx_error"_L1;
    // vsn 1.0.0 servers put the join ref of phx_close/phx_error into `ref`.
    const QString joinRef = !message.joinRef.isNull() ? message.joinRef : (channelEvent ? message.ref : QString());
    // Messages from an earlier join are dropped: with current ref "9", a phx_error whose ref is
    // "7" and whose join ref is null is ignored. Other events without a join ref pass.
    if (!joinRef.isNull() && joinRef != m_joinRef)
        return;

    if (message.event == "phx_reply"_L1) {
        // Replies to other pushes, such as a token update, carry a different ref and are ignored.
        if (m_state == State::Joining && !m_joinRef.isEmpty() && message.ref == m_joinRef)
            handleJoinReply(message.payload);
    } else if (message.event == "phx_close"_L1) {
        // After a timed-out join the ref is still the old one, so the close answering its
        // phx_leave gets this far; acting on it would cancel the pending rejoin.
        if (m_state != State::Joined && m_state != State::Joining)
            return;
        // A close from the server ends the subscription, whereas phx_error keeps it wanted and
        // leads to a rejoin.
        m_wanted = false;
        m_state = State::Closed;
        m_joinRef.clear();
        m_joinTimer->stop();
        m_rejoinTimer->stop();
        if (m_client)
            m_client->checkIdle();
        report(Status::Closed, {});
    } else if (message.event == "phx_error"_L1) {
        if (m_state == State::Joined || m_state == State::Joining)
            fail(Status::ChannelError, u"The Realtime channel failed on the server"_s);
    } else if (message.event == "system"_L1) {
        QPointer self(this);
        Q_EMIT systemMessage(message.payload);
        if (self && message.payload.value("status"_L1).toString() == "error"_L1)
            report(Status::ChannelError, message.payload.value("message"_L1).toString());
    } else if (message.event == "postgres_changes"_L1) {
        handleChange(message.payload);
    }
}

void RealtimeChannel::handleJoinReply(const QJsonObject &payload)
{
    m_joinTimer->stop();
    const QString status = payload.value("status"_L1).toString();
    const QJsonObject response = payload.value("response"_L1).toObject();
    if (status != "ok"_L1) {
        QString reason = response.value("reason"_L1).toString();
        if (reason.isEmpty())
            reason = u"The Realtime server refused to join the channel"_s;
        fail(Status::ChannelError, reason);
        return;
    }
    const auto ids = matchBindingIds(bindings(), response.value("postgres_changes"_L1));
    if (!ids) {
        // Listening for the wrong changes would look like silence; say so instead.
        if (m_client)
            m_client->send({m_joinRef, m_client->makeRef(), m_topic, u"phx_leave"_s, {}});
        // Retrying would send the same bindings again, so the subscription ends here instead of
        // going through fail().
        m_wanted = false;
        m_joinRef.clear();
        m_state = State::Closed;
        if (m_client)
            m_client->checkIdle();
        report(Status::ChannelError, u"mismatch between server and client bindings for postgres changes"_s);
        return;
    }
    // Ids are paired with bindings by position, in the order in which joinPayload() listed them.
    for (qsizetype i = 0; i < m_bindings.size(); ++i)
        m_bindings[i].id = ids->at(i);
    // Must precede the token check, because sendAccessToken() sends only for a joined channel.
    m_state = State::Joined;
    m_rejoinAttempt = 0;
    // The token changed while the join was on its way: the server holds the old one.
    if (m_client && m_client->effectiveToken() != m_joinToken)
        sendAccessToken(m_client->effectiveToken());
    report(Status::Subscribed, {});
}

void RealtimeChannel::handleChange(const QJsonObject &payload)
{
    if (m_state != State::Joined)
        return;
    const std::optional<PostgresChangePayload> change = parsePostgresChange(payload);
    if (!change)
        return;
    // Callbacks are copied out first, since one may add bindings or delete the channel while the
    // loop runs.
    QList<ChangeCallback> targets;
    for (const Binding &b : std::as_const(m_bindings)) {
        if (b.callback && change->ids.contains(b.id) && b.binding.acceptsEvent(change->eventType))
            targets.append(b.callback);
    }
    QPointer self(this);
    for (const ChangeCallback &callback : std::as_const(targets)) {
        // A callback that unsubscribes or deletes the channel stops delivery to the remaining
        // ones.
        if (!self || m_state != State::Joined)
            return;
        callback(*change);
    }
}

} // namespace supabase
