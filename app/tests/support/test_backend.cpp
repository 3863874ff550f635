/*
 * Test programs reach the suite's local backend through these functions. The client-making
 * functions go through clientWithKey(), which waits for initialize() before handing a client over.
 * The app's client also has its session store remembered in g_appStore, so a simulated restart can
 * build a second client over the same session. User creation runs through sign-up, the mailbox and
 * code verification in that order, and failures there are reported with QTest::qFail instead of
 * leaving as exceptions.
 */
#include "test_backend.h"

#include "backend/local/tests/local_backend_fixture.h"
#include "app_context.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "toolkit/wait.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace test_backend {

QUrl url()
{
    return local_backend::baseUrl().value_or(QUrl());
}

bool isRunning()
{
    return local_backend::baseUrl().has_value();
}

bool prepareAppTests()
{
    // Switched on before the backend check, so a program that goes on to skip has its standard
    // paths in the test locations too.
    QStandardPaths::setTestModeEnabled(true);
    if (!isRunning())
        return false;
    installAppClient();
    return true;
}

namespace {

// Set when installAppClient() makes the first client; restartAppClient() reads it to carry the
// session over.
supabase::MemorySessionStore *g_appStore = nullptr;   // the app client's "credential store"

std::unique_ptr<supabase::Client> clientWithKey(const QByteArray &key, supabase::SessionStore *store = nullptr)
{
    supabase::ClientOptions options;
    options.flow = supabase::AuthFlow::Pkce;
    options.sessionStore = store ? store : new supabase::MemorySessionStore;
    auto client = std::make_unique<supabase::Client>(url(), QString::fromLatin1(key), options);
    toolkit::waitFor(client->initialize());
    return client;
}

} // namespace

supabase::Client &installAppClient()
{
    if (!kivo::hasSupabase()) {
        g_appStore = new supabase::MemorySessionStore;
        // release() gives up ownership, as the process-wide client has to outlive this function.
        kivo::installSupabase(clientWithKey(local_backend::anonKey(), g_appStore).release());
    }
    return kivo::supabase();
}

AppContext appContext()
{
    return AppContext(installAppClient());
}

// On a first call installAppClient() creates the store and a client, and a second client is then
// built over that same store.
supabase::Client &restartAppClient()
{
    installAppClient();
    // The previous client stays alive, as the process-wide one always does.
    kivo::installSupabase(clientWithKey(local_backend::anonKey(), g_appStore).release());
    return kivo::supabase();
}

std::unique_ptr<supabase::Client> newClient()
{
    return clientWithKey(local_backend::anonKey());
}

supabase::Client &admin()
{
    // Built at the first call and reused; the released pointer means no client destructor runs at
    // program exit.
    static supabase::Client *client = clientWithKey(local_backend::serviceRoleKey()).release();
    return *client;
}

QString uniqueEmail(const QString &tag)
{
    return u"%1-%2@app.test"_s.arg(tag.toLower(), QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

QJsonObject latestMail(const QString &email, const QString &type)
{
    QNetworkAccessManager network;
    QUrl address = url().resolved(QUrl(u"/mailbox/api/messages"_s));
    address.setQuery(QUrlQuery{{u"to"_s, email}});
    // Fifty tries with a 100 ms pause after each make up the 5 s; the time of the requests comes
    // on top.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QNetworkReply *reply = network.get(QNetworkRequest(address));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // A failed or unreadable answer parses to an empty array, so it counts as one more try
        // without mail.
        const QJsonArray mails = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        // The mailbox answers newest first.
        for (const QJsonValue &mail : mails) {
            if (mail[u"type"_s].toString() == type)
                return mail.toObject();
        }
        QTest::qWait(100);
    }
    return {};
}

TestUser createConfirmedUser(supabase::Client &client, const QString &tag, const QString &password)
{
    TestUser user{uniqueEmail(tag), password, {}};
    try {
        toolkit::waitFor(client.auth().signUp(user.email, password));
        // The address is new for this user, so the newest signup mail to it belongs to the sign-up
        // just made.
        const QString code = latestMail(user.email, u"signup"_s)[u"code"_s].toString();
        if (code.isEmpty()) {
            QTest::qFail("no confirmation code was mailed", __FILE__, __LINE__);
            return {};
        }
        toolkit::waitFor(client.auth().verifyOtp(user.email, code, u"signup"_s));
        toolkit::waitFor(client.auth().signInWithPassword(user.email, password));
    } catch (const std::exception &error) {
        QTest::qFail(qPrintable(u"creating a test user failed: "_s + QString::fromUtf8(error.what())),
                     __FILE__, __LINE__);
        return {};
    }
    const auto signedIn = client.auth().currentUser();
    user.id = signedIn ? signedIn->id : QString();
    return user;
}

TestUser sharedUser(supabase::Client &client, const QString &tag)
{
    static TestUser shared;
    // A failed creation leaves the id empty, so the next call tries again with a new address.
    // After a success, later calls ignore `tag`.
    if (shared.id.isEmpty()) {
        shared = createConfirmedUser(client, tag);
        return shared;
    }
    try {
        toolkit::waitFor(client.auth().signInWithPassword(shared.email, shared.password));
    } catch (const std::exception &error) {
        QTest::qFail(qPrintable(u"signing the shared test user in failed: "_s + QString::fromUtf8(error.what())),
                     __FILE__, __LINE__);
        return {};
    }
    return shared;
}

void clearPets(const QString &ownerId)
{
    try {
        toolkit::waitFor(admin().from(u"pets"_s).remove().eq(u"owner_uid"_s, ownerId).execute());
    } catch (const std::exception &error) {
        QTest::qFail(qPrintable(u"clearing the test user's pets failed: "_s + QString::fromUtf8(error.what())),
                     __FILE__, __LINE__);
    }
}

} // namespace test_backend
