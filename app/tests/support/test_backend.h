// The app's tests against the suite's local backend (the CTest fixture local_backend): clients
// pointed at it, confirmed users and the mails it "sent".
#pragma once

#include "app_context.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace supabase {
class Client;
}

namespace test_backend {

// The fixture's address; empty when no backend runs (call skipUnlessRunning() first).
QUrl url();
// True when the fixture runs; otherwise the caller should QSKIP.
bool isRunning();
// What an app test's initTestCase() does first: Qt's test mode for the app's files and settings,
// and, when the fixture runs, the app client pointed at it. False when it does not run (QSKIP).
bool prepareAppTests();

// Makes the app's process-wide client (kivo::supabase()) one pointed at the fixture with an
// in-memory session store; the same client on every call.
supabase::Client &installAppClient();
// The context screens get in the app, over the app's client (installAppClient()).
AppContext appContext();
// What the next start of the app finds: a fresh client over the app client's session store (its
// "credential store"), which becomes the process-wide client.
supabase::Client &restartAppClient();
// A separate client with its own in-memory session (another user, another device).
std::unique_ptr<supabase::Client> newClient();
// A client with the service role: sees and changes every row, for set-up and checks.
supabase::Client &admin();

struct TestUser
{
    QString email;
    QString password;
    QString id;
};

// A fresh address under the test domain; `tag` names the test in it.
QString uniqueEmail(const QString &tag);
// Signs a new user up on `client`, confirms it with the mailed code and leaves `client` signed in
// as that user. Fails the running test (and answers an empty user) when any step fails.
TestUser createConfirmedUser(supabase::Client &client, const QString &tag,
                             const QString &password = QStringLiteral("kivo-test-pass"));

// One confirmed user per test program, made at the first call (as createConfirmedUser does) and
// signed in on `client` at every later one: for test cases that make their own pets or clear
// them first (clearPets), so that a program signs up once instead of once per case.
TestUser sharedUser(supabase::Client &client, const QString &tag);
// Deletes every pet of the owner (and with it what belongs to each pet) with the service role.
void clearPets(const QString &ownerId);

// The newest mail of `type` ("signup", "recovery", "magiclink", ...) to the address, waiting up
// to about 5 s for it; an empty object when none came. Fields: to, subject, text, links, code, type.
QJsonObject latestMail(const QString &email, const QString &type);

} // namespace test_backend
