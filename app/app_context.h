#pragma once

// The values every screen may reach, one per process: the backend client and the root navigator
// (the language is localeController() in l10n/locale_controller.h). Screens include this header;
// the start-up sequence that creates these values lives in main.h.

class QWidget;

namespace supabase {
class Client;
}
namespace toolkit {
class Navigator;
class NavigatorKey;
}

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
