#pragma once

// What screens reach data through (AppContext, handed to each screen by the route table) and the
// values made once per process: the backend client and the root navigator (the language is
// localeController() in l10n/locale_controller.h). The start-up sequence that creates these
// values lives in main.h.

class PetRepository;
class QWidget;
class ReminderFeed;

namespace supabase {
class AuthClient;
class Client;
}
namespace toolkit {
class Navigator;
class NavigatorKey;
}

// What a screen or widget reaches the backend through: the client (auth, storage, functions),
// the repository over it for every table, and the signed-in owner's live reminder feed. The root
// (KiVo) makes one over the app's client and its route table hands it to each screen it builds;
// a screen passes it on to the widgets it makes. A small handle: copies share the client.
class AppContext
{
public:
    explicit AppContext(supabase::Client &client) : m_client(&client) {}

    supabase::Client &client() const { return *m_client; }
    supabase::AuthClient &auth() const;
    PetRepository repository() const;
    ReminderFeed &reminderFeed() const;

private:
    supabase::Client *m_client;
};

// Namespace kivo because the backend client's library owns the name `supabase` as a namespace.
namespace kivo {

// The one backend client, created at start-up. Throws std::logic_error before that.
supabase::Client &supabase();
bool hasSupabase();
// Whether the client currently holds a session (false before start-up has made the client).
bool hasSession();
// Makes `client` the process-wide client in place of start-up's (tests and tools pointing the
// app at another backend). Takes ownership; the client lives until the process ends.
void installSupabase(supabase::Client *client);

// The root navigator's key; it has no navigator until the root app object is shown.
toolkit::NavigatorKey &navigatorKey();
// The navigator that shows `screen`, or the root navigator for a screen not shown by one.
toolkit::Navigator *navigatorFor(const QWidget *screen);

} // namespace kivo
