/*
 * Owns the single WebSocket that all channels share, and keeps it open only while some channel
 * wants it. Outgoing messages pass through send(), and incoming frames are decoded and dispatched
 * by topic. Losing the socket marks the channels as lost and starts a back-off timer; a new
 * connection tells each of them to join again. Heartbeats expose a dead connection that raises no
 * socket error. Channel callbacks can add or remove channels, so loops that call into channels
 * walk a copy of the list, whose QPointer entries turn null on deletion.
 */
#include "supabase/realtime/realtime_client.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRealtime, "kivo.supabase.realtime", QtInfoMsg)

namespace supabase {

namespace {

const QString phoenixTopic = u"phoenix"_s;

} // namespace

// ---------------------------------------------------------------------------------------------
// RealtimeClient

RealtimeClient::RealtimeClient(QUrl websocketUrl, QString apiKey, QObject *parent)
    : QObject(parent), m_url(std::move(websocketUrl)), m_apiKey(std::move(apiKey)),
      m_heartbeatTimer(new QTimer(this)), m_reconnectTimer(new QTimer(this)), m_idleTimer(new QTimer(this))
{
    m_heartbeatTimer->setInterval(25000);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::heartbeat);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &RealtimeClient::openSocket);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        // Checked again on expiry, because a channel that subscribes over an open socket joins
        // directly without stopping this timer.
        for (const auto &channel : std::as_const(m_channels)) {
            if (channel && channel->m_wanted)
                return;
        }
        disconnectSocket();
    });
}

RealtimeClient::~RealtimeClient()
{
    if (m_socket) {
        // Disconnected first, so that aborting cannot call onDisconnected() on an object being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QUrl RealtimeClient::endpointUrl() const
{
    QUrl url = m_url;
    QUrlQuery query(url);
    // Values already present in the configured URL are removed so that neither parameter appears
    // twice.
    query.removeAllQueryItems(u"apikey"_s);
    query.removeAllQueryItems(u"vsn"_s);
    // The key is base64url and dots; nothing in it needs more than the default encoding.
    query.addQueryItem(u"apikey"_s, QString::fromLatin1(QUrl::toPercentEncoding(m_apiKey)));
    query.addQueryItem(u"vsn"_s, phoenixVersionText(m_version));
    url.setQuery(query);
    return url;
}

void RealtimeClient::setHeartbeatInterval(int ms)
{
    m_heartbeatTimer->setInterval(ms);
}

RealtimeChannel *RealtimeClient::channel(const QString &name, QObject *parent)
{
    // Names are not checked for duplicates: two channels called "pets" both get topic
    // "realtime:pets", and their join refs tell their messages apart.
    auto *channel = new RealtimeChannel(this, u"realtime:"_s + name, parent ? parent : this);
    m_channels.append(channel);
    return channel;
}

void RealtimeClient::removeChannel(RealtimeChannel *channel)
{
    if (!channel)
        return;
    channel->unsubscribe();
    forget(channel);
    // Deferred, so the channel object outlives the current call when removal starts from one of
    // its own callbacks.
    channel->deleteLater();
}

void RealtimeClient::removeAllChannels()
{
    const auto channels = m_channels;
    for (const auto &channel : channels)
        removeChannel(channel);
}

QList<RealtimeChannel *> RealtimeClient::channels() const
{
    QList<RealtimeChannel *> out;
    for (const auto &channel : m_channels) {
        if (channel)
            out.append(channel);
    }
    return out;
}

// Only joined channels push the new token at once; others read the effective token when they join.
// An empty token makes the API key the effective one.
void RealtimeClient::setAuth(const QString &accessToken)
{
    if (accessToken == m_accessToken)
        return;
    m_accessToken = accessToken;
    const QString token = effectiveToken();
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        if (channel)
            channel->sendAccessToken(token);
    }
}

QString RealtimeClient::makeRef()
{
    // One counter serves joins, pushes and heartbeats of all channels, so a ref identifies one
    // message on the shared socket.
    return QString::number(++m_ref);
}

QString RealtimeClient::effectiveToken() const
{
    return m_accessToken.isEmpty() ? m_apiKey : m_accessToken;
}

void RealtimeClient::send(const PhoenixMessage &message)
{
    // Messages are dropped, not queued, while there is no connection; channels make up for this by
    // joining again when the socket opens.
    if (m_state != State::Connected || !m_socket)
        return;
    m_socket->sendTextMessage(QString::fromUtf8(encodePhoenix(message, m_version)));
}

void RealtimeClient::ensureConnected()
{
    m_idleTimer->stop();
    // A pending reconnect keeps its back-off delay; opening here as well would bypass it.
    if (m_state == State::Disconnected && !m_reconnectTimer->isActive())
        openSocket();
}

void RealtimeClient::forget(RealtimeChannel *channel)
{
    // Entries whose channel has already been deleted are swept out at the same time.
    m_channels.removeIf([channel](const QPointer<RealtimeChannel> &c) { return !c || c == channel; });
    checkIdle();
}

// Called whenever a channel may have stopped wanting the socket. The close is delayed, so leaving
// one screen and subscribing from the next can reuse the connection; a pending reconnect is
// cancelled immediately.
void RealtimeClient::checkIdle()
{
    for (const auto &channel : std::as_const(m_channels)) {
        if (channel && channel->m_wanted)
            return;
    }
    m_reconnectTimer->stop();
    if (m_state != State::Disconnected)
        m_idleTimer->start(m_idleDelay);
}

void RealtimeClient::openSocket()
{
    if (m_socket) {
        // Signals from the replaced socket must not reach onDisconnected(), which would tear down
        // the new one.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &RealtimeClient::onDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &RealtimeClient::onBinaryMessage);
    // Set before open(), because onDisconnected() ignores failures while the state is still
    // Disconnected.
    setState(State::Connecting);
    m_socket->open(endpointUrl());
}

void RealtimeClient::onConnected()
{
    m_reconnectAttempt = 0;
    // A heartbeat ref left from an earlier socket would count as unanswered at the first tick.
    m_pendingHeartbeat.clear();
    m_heartbeatTimer->start();
    setState(State::Connected);
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        if (channel)
            channel->socketOpened();
    }
    checkIdle();
}

void RealtimeClient::onDisconnected()
{
    // Both `error` and `disconnected` may arrive for one loss; the first one handles it.
    if (m_state == State::Disconnected)
        return;
    // Read before the socket is released below.
    const QString reason = m_socket ? m_socket->errorString() : QString();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_heartbeatTimer->stop();
    m_pendingHeartbeat.clear();
    // Changed before listeners run, so a channel subscribing from a callback sees the loss and can
    // open a new socket.
    setState(State::Disconnected);
    const QString message = reason.isEmpty() ? u"Realtime connection lost"_s
                                             : u"Realtime connection lost: "_s + reason;
    qCInfo(lcRealtime) << message;
    Q_EMIT connectionError(message);
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        if (channel)
            channel->socketLost(message);
    }
    scheduleReconnect();
}

void RealtimeClient::scheduleReconnect()
{
    bool wanted = false;
    for (const auto &channel : std::as_const(m_channels))
        wanted = wanted || (channel && channel->m_wanted);
    // A listener may already have opened a new socket during the loss handling; the state is then
    // Connecting and no timer is needed.
    if (!wanted || m_state != State::Disconnected)
        return;
    m_reconnectTimer->start(backoffDelay(m_reconnectDelays, m_reconnectAttempt++));
}

// Closes on purpose: unlike onDisconnected(), it schedules no reconnect and resets the back-off.
// Channels that are still wanted are told that the connection closed.
void RealtimeClient::disconnectSocket()
{
    m_reconnectTimer->stop();
    m_idleTimer->stop();
    m_heartbeatTimer->stop();
    m_pendingHeartbeat.clear();
    m_reconnectAttempt = 0;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_state == State::Disconnected)
        return;
    setState(State::Disconnected);
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        if (channel)
            channel->socketLost(u"Realtime connection closed"_s);
    }
}

void RealtimeClient::heartbeat()
{
    if (m_state != State::Connected)
        return;
    // The previous heartbeat is still unanswered one interval later. At the default 25000 ms, one
    // sent 25 s after connecting and never answered is noticed at 50 s.
    if (!m_pendingHeartbeat.isEmpty()) {
        qCInfo(lcRealtime) << "heartbeat timeout, reconnecting";
        if (m_socket)
            m_socket->disconnect(this);
        // Called directly because a dead peer may never cause a disconnected signal; it also
        // schedules the reconnect.
        onDisconnected();
        return;
    }
    m_pendingHeartbeat = makeRef();
    send({QString(), m_pendingHeartbeat, phoenixTopic, u"heartbeat"_s, {}});
}

void RealtimeClient::onTextMessage(const QString &text)
{
    // Text and binary frames share one decoder, which takes UTF-8 bytes.
    onBinaryMessage(text.toUtf8());
}

void RealtimeClient::onBinaryMessage(const QByteArray &frame)
{
    const std::optional<PhoenixMessage> message = decodePhoenix(frame);
    if (!message) {
        qCWarning(lcRealtime) << "ignoring a frame that is not a Phoenix message";
        return;
    }
    dispatch(*message);
}

void RealtimeClient::dispatch(const PhoenixMessage &message)
{
    // Heartbeat replies belong to the connection and stop here. Only the reply matching the
    // pending ref clears it.
    if (message.topic == phoenixTopic) {
        if (message.event == "phx_reply"_L1 && message.ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        // Every channel with this topic gets the message and filters it by its own join ref.
        if (channel && channel->m_topic == message.topic)
            channel->handleMessage(message);
    }
}

void RealtimeClient::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so slots that query the client see the new state.
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace supabase
