#pragma once

#include <QCoro/QCoroTask>

class QString;
class QUrl;
class QWidget;

namespace engine {
class Messenger;
}
namespace supabase {
class Client;
}
namespace toolkit {
class Navigator;
class NavigatorKey;
struct RouteSettings;
}

// The app's entry and its process-wide values. They live in namespace kivo because the backend
// client's library owns the name `supabase` as a namespace.
namespace kivo {

// The root navigator's key; it has no navigator until the root app object is shown.
toolkit::NavigatorKey &navigatorKey();
// The navigator that shows `screen`, or the root navigator for a screen not shown by one.
toolkit::Navigator *navigatorFor(const QWidget *screen);

// The one backend client, created by step 3 of main(). Throws std::logic_error before that.
supabase::Client &supabase();
bool hasSupabase();
// Step 3: creates the client from the build settings and restores the stored session; a second
// call in the same process does nothing.
QCoro::Task<> initSupabase();
// Makes `client` the process-wide client in place of step 3's (tests and tools pointing the app
// at another backend). Takes ownership; the client lives until the process ends.
void installSupabase(supabase::Client *client);
// Whether the client currently holds a session (false before step 3).
bool hasSession();

// Start-up, strictly in order: UI binding, saved language, backend client, notifications, link
// receiver, root app object. Any failing step ends main with its error.
QCoro::Task<> main();

// Starts the link receiver and handles the launch link.
QCoro::Task<> initDeepLinks(engine::Messenger &messenger);

// Routes one received link by its host; links of other schemes or hosts are ignored.
void handleUri(const QUrl &uri);
// A link's query or fragment with the values of codes and tokens replaced, for the log.
QString redactedForLog(const QString &queryOrFragment);

} // namespace kivo
