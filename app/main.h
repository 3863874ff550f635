#pragma once

#include <QCoro/QCoroTask>

class InboxNotifier;
class QString;
class QUrl;
class ReminderNotifier;

namespace engine {
class Messenger;
}

// The app's start-up. The process-wide values it creates are reached through app_context.h.
namespace kivo {

// Step 3: creates the client from the build settings and restores the stored session; a second
// call in the same process does nothing.
QCoro::Task<> initSupabase();
// Start-up, strictly in order: UI binding, saved language, backend client, notifications, link
// receiver, root app object. Any failing step ends main with its error.
QCoro::Task<> main();

// A click on one of the notifier's notifications brings the window forward and shows the pet's
// reminders (or inbox) in the root navigator: the notifiers only say what was asked for.
void showPetOnClick(ReminderNotifier &notifier);
void showPetOnClick(InboxNotifier &notifier);

// Starts the link receiver and handles the launch link.
QCoro::Task<> initDeepLinks(engine::Messenger &messenger);

// Routes one received link by its host; links of other schemes or hosts are ignored.
void handleUri(const QUrl &uri);
// A link received while the app runs: an account e-mail's link while signed in first asks
// whether to sign out; otherwise the backend client reads it and handleUri() routes it.
void receiveLink(const QUrl &uri);
// The error the link receiver reports for a kivo link that is no valid address; the app shows
// a message box for it.
inline constexpr char malformedLinkError[] = "malformed-link";
// A link's query or fragment with the values of codes and tokens replaced, for the log.
QString redactedForLog(const QString &queryOrFragment);

} // namespace kivo
