/*
 * Keeps one live channel on the signed-in owner's pet rows and passes its changes on as signals.
 * The constructor starts with the user already signed in, if there is one; auth events then move
 * the feed to another owner or stop it, both through follow(). The client owns the feed and the
 * channel, which is only borrowed here.
 */
#include "services/pet_feed.h"

#include "models/schema.h"

#include "supabase/client.h"
#include "supabase/realtime/realtime_channel.h"

#include <QLoggingCategory>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcPetFeed, "kivo.pets.feed")

PetFeed &PetFeed::of(supabase::Client &client)
{
    if (auto *feed = client.findChild<PetFeed *>(QString(), Qt::FindDirectChildrenOnly))
        return *feed;
    return *new PetFeed(client);
}

PetFeed::PetFeed(supabase::Client &client) : QObject(&client), m_client(client)
{
    connect(&m_client.auth(), &supabase::AuthClient::authStateChanged, this, &PetFeed::onAuthStateChanged);
    if (const auto user = m_client.auth().currentUser(); user && !user->id.isEmpty())
        follow(user->id);
}

// Only ever destroyed as a child of its client, which has already stopped and dropped its
// channels by then: nothing is left to remove.
PetFeed::~PetFeed() = default;

supabase::RealtimeChannel *PetFeed::channel() const
{
    return m_channel;
}

void PetFeed::onAuthStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session)
{
    // Without a signed-in user the id is empty, which follow() takes as a stop. An event for the
    // same user, such as a token refresh, leaves the running channel alone.
    const bool signedIn = event != supabase::AuthChangeEvent::SignedOut && session && !session->user.id.isEmpty();
    const QString userId = signedIn ? session->user.id : QString();
    if (userId != m_userId)
        follow(userId);
}

void PetFeed::follow(const QString &userId)
{
    // The old channel is given back before another is opened; m_channel is already null if the
    // client ended it first.
    if (m_channel)
        m_client.removeChannel(m_channel);
    m_channel = nullptr;
    m_userId = userId;
    if (userId.isEmpty())
        return;
    qCInfo(lcPetFeed) << "Following the pets of" << userId;
    m_channel = m_client.channel(u"home-pets-"_s + userId);
    m_channel->onPostgresChanges(u"*"_s, u"public"_s, db::table::pets,
                                 [this](const supabase::PostgresChangePayload &change) { Q_EMIT changed(change); });
    m_channel->subscribe([this](supabase::RealtimeChannel::Status status, const QString &error) {
        if (status == supabase::RealtimeChannel::Status::Subscribed)
            Q_EMIT joined();
        else
            qCInfo(lcPetFeed) << "Pet channel ->" << supabase::RealtimeChannel::statusName(status) << error;
    });
}
