/*
 * Gives screens the services built over one backend client, and keeps that client and the root
 * navigator's key for the whole process. The pointer must be set before supabase() is called.
 * hasSupabase() and hasSession() may be asked earlier and then answer false.
 */
#include "app_context.h"

#include "services/pet_repository.h"
#include "services/reminder_feed.h"
#include "supabase/client.h"
#include "toolkit/navigator.h"

#include <stdexcept>

supabase::AuthClient &AppContext::auth() const
{
    return m_client->auth();
}

PetRepository AppContext::repository() const
{
    return PetRepository(*m_client);
}

ReminderFeed &AppContext::reminderFeed() const
{
    return ReminderFeed::of(*m_client);
}

namespace kivo {

namespace {
supabase::Client *g_supabase = nullptr;   // made at start-up or by installSupabase(), never freed
} // namespace

supabase::Client &supabase()
{
    if (!g_supabase)
        throw std::logic_error("the backend client is not initialised");
    return *g_supabase;
}

bool hasSupabase()
{
    return g_supabase != nullptr;
}

bool hasSession()
{
    return g_supabase && g_supabase->auth().currentSession().has_value();
}

void installSupabase(supabase::Client *client)
{
    // Only the pointer changes: references handed out before still point at the earlier client,
    // which is not deleted.
    g_supabase = client;
}

toolkit::NavigatorKey &navigatorKey()
{
    static auto *key = new toolkit::NavigatorKey;
    return *key;
}

toolkit::Navigator *navigatorFor(const QWidget *screen)
{
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(screen))
        return navigator;
    return navigatorKey().navigator();
}

} // namespace kivo
