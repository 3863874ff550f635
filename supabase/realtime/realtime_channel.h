#pragma once

#include "supabase/realtime/realtime_protocol.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;

namespace supabase {

class RealtimeClient;

// One Phoenix channel of a RealtimeClient with its postgres_changes bindings. Created by
// RealtimeClient::channel(); deleting it (e.g. with the screen that parents it) leaves it.
class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    enum class Status { Subscribed, ChannelError, TimedOut, Closed };
    Q_ENUM(Status)
    enum class State { Closed, Joining, Joined, Leaving, Errored };
    Q_ENUM(State)

    using ChangeCallback = std::function<void(const PostgresChangePayload &)>;
    using StatusCallback = std::function<void(Status, const QString &error)>;

    ~RealtimeChannel() override;

    // Registers a binding; call before subscribe(). event: "*", "INSERT", "UPDATE" or "DELETE";
    // filter like "pet_id=eq.42" (see postgresFilter()) or empty.
    RealtimeChannel &onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                       const QString &filter, ChangeCallback callback);
    RealtimeChannel &onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                       ChangeCallback callback)
    {
        return onPostgresChanges(event, schema, table, QString(), std::move(callback));
    }

    // Starts joining (connecting the socket if needed) and returns at once; the callback hears
    // every later status: SUBSCRIBED after each successful (re)join, errors, CLOSED.
    void subscribe(StatusCallback callback = {});
    // Leaves the channel (phx_leave); reports CLOSED.
    void unsubscribe();

    QString topic() const { return m_topic; }
    State state() const { return m_state; }
    QString joinRef() const { return m_joinRef; }
    QList<PostgresBinding> bindings() const;

    static QString statusName(Status status); // "SUBSCRIBED", "CHANNEL_ERROR", ...

Q_SIGNALS:
    void statusChanged(supabase::RealtimeChannel::Status status, const QString &error);
    // A "system" push, e.g. {"extension":"postgres_changes","status":"ok",...} once the change
    // feed is really active (it can lag behind the join reply).
    void systemMessage(const QJsonObject &payload);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *client, const QString &topic, QObject *parent);

    struct Binding
    {
        PostgresBinding binding;
        ChangeCallback callback;
        qint64 id = -1;
    };

    void sendJoin();
    void sendAccessToken(const QString &token);
    void handleMessage(const PhoenixMessage &message);
    void handleJoinReply(const QJsonObject &payload);
    void handleChange(const QJsonObject &payload);
    void socketOpened();
    void socketLost(const QString &reason);
    void fail(Status status, const QString &error); // errored state, rejoin with back-off
    void report(Status status, const QString &error);
    void scheduleRejoin();
    QJsonObject joinPayload() const;

    QPointer<RealtimeClient> m_client;
    QString m_topic;
    QList<Binding> m_bindings;
    StatusCallback m_statusCallback;
    State m_state = State::Closed;
    bool m_wanted = false;   // subscribed and not yet unsubscribed
    QString m_joinRef;
    QString m_joinToken;     // the token the current join carried
    QTimer *m_joinTimer = nullptr;
    QTimer *m_rejoinTimer = nullptr;
    int m_rejoinAttempt = 0;
};

} // namespace supabase
