#pragma once

#include "supabase/realtime/realtime_protocol.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace supabase {
class Client;
class RealtimeChannel;
struct Session;
enum class AuthChangeEvent;
}

// The signed-in owner's pet rows as they change, live, for the whole app: one Realtime channel per
// owner and client ("home-pets-<user id>") that home (a pet switched to lost, here or on another
// device) and anyone else observe. It follows sign-in and sign-out by itself, like ReminderFeed.
// Made on first use by of() as a child of its client, so it lives exactly as long as the client.
class PetFeed : public QObject
{
    Q_OBJECT
public:
    static PetFeed &of(supabase::Client &client);
    ~PetFeed() override;

    supabase::RealtimeChannel *channel() const;

Q_SIGNALS:
    // A pet of the owner was inserted, updated or deleted.
    void changed(const supabase::PostgresChangePayload &change);
    // The channel joined (again): changes made while it was away never arrive, so read again.
    void joined();

private:
    explicit PetFeed(supabase::Client &client);
    void onAuthStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session);
    void follow(const QString &userId);

    supabase::Client &m_client;
    QString m_userId;
    QPointer<supabase::RealtimeChannel> m_channel;   // the client may end it first (sign-out)
};
