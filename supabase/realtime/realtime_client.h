#pragma once

#include "supabase/realtime/realtime_channel.h"
#include "supabase/realtime/realtime_protocol.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QTimer;
class QWebSocket;

namespace supabase {

// The one Realtime websocket of a backend client. Connects when the first channel subscribes,
// keeps the socket alive with heartbeats, reconnects with back-off and rejoins every channel.
// Owned by supabase::Client; channels may be parented by the screens that use them.
class RealtimeClient : public QObject
{
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Connected };
    Q_ENUM(State)

    // websocketUrl: e.g. ws://127.0.0.1:54321/realtime/v1/websocket; apikey and vsn are added.
    RealtimeClient(QUrl websocketUrl, QString apiKey, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // A channel on topic "realtime:" + name. Its parent is this client unless one is given.
    RealtimeChannel *channel(const QString &name, QObject *parent = nullptr);
    // Leaves the channel and deletes it later.
    void removeChannel(RealtimeChannel *channel);
    void removeAllChannels();
    QList<RealtimeChannel *> channels() const;

    // The user's access token for joins and for every joined channel; empty after sign-out, when
    // the project key stands in as the official clients do.
    void setAuth(const QString &accessToken);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    QUrl endpointUrl() const;

    // Tuning, mainly for tests; defaults are the official clients' values.
    void setProtocolVersion(PhoenixVersion version) { m_version = version; }
    PhoenixVersion protocolVersion() const { return m_version; }
    void setHeartbeatInterval(int ms);
    void setReconnectDelays(QList<int> ms) { m_reconnectDelays = std::move(ms); }
    QList<int> reconnectDelays() const { return m_reconnectDelays; }
    void setPushTimeout(int ms) { m_pushTimeout = ms; }
    int pushTimeout() const { return m_pushTimeout; }
    void setIdleDisconnectDelay(int ms) { m_idleDelay = ms; }

    // Closes the socket now and forgets the back-off; channels that still want to be joined
    // rejoin when a later subscribe or reconnect opens it again.
    void disconnectSocket();

Q_SIGNALS:
    void stateChanged(supabase::RealtimeClient::State state);
    // The socket dropped or could not be opened; a reconnect follows while channels remain.
    void connectionError(const QString &message);

private:
    friend class RealtimeChannel;

    QString makeRef();
    QString effectiveToken() const;
    void send(const PhoenixMessage &message);
    void ensureConnected();
    void forget(RealtimeChannel *channel);

    void openSocket();
    void onConnected();
    void onDisconnected();
    void onTextMessage(const QString &text);
    void onBinaryMessage(const QByteArray &frame);
    void dispatch(const PhoenixMessage &message);
    void heartbeat();
    void scheduleReconnect();
    void setState(State state);
    void checkIdle();

    QUrl m_url;
    QString m_apiKey;
    QString m_accessToken;
    PhoenixVersion m_version = PhoenixVersion::V1;
    QWebSocket *m_socket = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_idleTimer = nullptr;
    QList<QPointer<RealtimeChannel>> m_channels;
    QString m_pendingHeartbeat;
    quint64 m_ref = 0;
    int m_reconnectAttempt = 0;
    QList<int> m_reconnectDelays{1000, 2000, 5000, 10000};
    int m_pushTimeout = 10000;
    int m_idleDelay = 50000;
    State m_state = State::Disconnected;
};

} // namespace supabase
