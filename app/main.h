#pragma once

#include <QCoro/QCoroTask>

class QString;
class QUrl;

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

// Starts the link receiver and handles the launch link.
QCoro::Task<> initDeepLinks(engine::Messenger &messenger);

// Routes one received link by its host; links of other schemes or hosts are ignored.
void handleUri(const QUrl &uri);
// A link's query or fragment with the values of codes and tokens replaced, for the log.
QString redactedForLog(const QString &queryOrFragment);

} // namespace kivo
