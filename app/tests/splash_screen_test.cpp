// The splash screen as the session gate: tagline typed in full, then "/Login" or "/home"
// depending on the stored session and the remember-me flag, against the local backend.
#include "l10n/app_strings.h"
#include "app_context.h"
#include "scr/splash_screen.h"
#include "services/preferences.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "supabase/auth/auth_protocol.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUuid>
#include <QLabel>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QString isoAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

struct Reminders
{
    QString overdueOnce;
    QString overdueRepeating;
    QString futureOnce;
};

// One pet of the signed-in user with three reminders, written by the user's own client.
Reminders addPetWithReminders(supabase::Client &client, const QString &ownerId)
{
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    toolkit::waitFor(client.from(u"pets"_s)
                         .insert(QJsonObject{{u"pet_id"_s, petId}, {u"owner_uid"_s, ownerId}, {u"name"_s, u"Rex"_s}})
                         .execute());
    auto add = [&](const QString &title, const QString &dueAt, bool repeating) {
        QJsonObject row{{u"pet_id"_s, petId}, {u"title"_s, title}, {u"due_at"_s, dueAt},
                        {u"repeat_enabled"_s, repeating}, {u"status"_s, u"active"_s}};
        if (repeating)
            row.insert(u"repeat_every_days"_s, 7);
        const QJsonArray rows = toolkit::waitFor(client.from(u"reminders"_s).insert(row).select().execute());
        return rows.at(0)[u"rem_id"_s].toString();
    };
    Reminders reminders;
    reminders.overdueOnce = add(u"Vaccine"_s, isoAgo(60), false);
    reminders.overdueRepeating = add(u"Pills"_s, isoAgo(60), true);
    reminders.futureOnce = add(u"Checkup"_s, isoAgo(-86400), false);
    return reminders;
}

QString statusOf(const QString &reminderId)
{
    const QJsonArray rows = toolkit::waitFor(
        test_backend::admin().from(u"reminders"_s).select(u"status"_s).eq(u"rem_id"_s, reminderId).execute());
    return rows.isEmpty() ? QString() : rows.at(0)[u"status"_s].toString();
}

// A client holding `session` whose backend address answers nothing (a closed loopback port).
std::unique_ptr<supabase::Client> unreachableClientWith(const supabase::Session &session)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QUrl url(u"http://127.0.0.1:%1"_s.arg(probe.serverPort()));
    probe.close();
    static supabase::MemorySessionStore store;
    toolkit::waitFor(store.write(supabase::auth::sessionStorageKey(url),
                                 QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact))));
    supabase::ClientOptions options;
    options.sessionStore = &store;
    options.autoRefreshToken = false;
    options.timeout = std::chrono::milliseconds(3000);
    auto client = std::make_unique<supabase::Client>(url, u"anon"_s, options);
    toolkit::waitFor(client->initialize());
    return client;
}

} // namespace

class SplashScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
        // A third of the real pace keeps each case well under a second; the order of the steps
        // (typing, then the gate) is what these tests check.
        SplashScreen::setTimeScale(0.3);
    }

    void init()
    {
        SplashScreen::setTimeScale(0.3);
        preferences().remove(Preferences::rememberMeKey);
        toolkit::waitFor(kivo::supabase().auth().signOut());
    }

    void cleanup()
    {
        m_window.reset();
        preferences().remove(Preferences::rememberMeKey);
    }

    // Without a session the tagline is typed unit by unit in the screen's language, and only
    // then does the screen give way to the login screen.
    void noSession_typesTaglineThenLogin_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("length");
        QTest::newRow("en") << u"en"_s << 28;
        QTest::newRow("fa") << u"fa"_s << 20;
        QTest::newRow("tr") << u"tr"_s << 35;
    }
    void noSession_typesTaglineThenLogin()
    {
        QFETCH(QString, lang);
        QFETCH(int, length);
        // The product's own pace: the full tagline then stands 700 ms before the gate moves on,
        // enough for every tick to land even on a busy machine (a faster pace leaves too little).
        SplashScreen::setTimeScale(1.0);
        m_window = std::make_unique<ScreenFixture>();
        m_window->window().setProperty(AppStrings::scopeProperty, lang);
        m_window->window().setLayoutDirection(AppStrings(lang).direction());
        m_window->navigator().pushNamed(u"/splashScreen"_s);
        auto *splash = m_window->navigator().currentScreen<SplashScreen>();
        QVERIFY(splash);
        QSignalSpy typed(splash, &SplashScreen::shownTextChanged);
        if (!qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR")) {
            QTRY_VERIFY(typed.count() >= length / 2);
            m_window->saveScreenshot(u"splash-"_s + lang);
        }

        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        const QString tagline = AppStrings(lang).petDigitalCompanion();
        QCOMPARE(tagline.size(), length);
        QCOMPARE(typed.count(), length);
        for (int i = 0; i < typed.count(); ++i)
            QCOMPARE(typed.at(i).at(0).toString(), tagline.left(i + 1));
        QCOMPARE(m_window->navigator().depth(), 1);
    }

    // A host shows its view before giving it its final size: a logo made at the first, wider
    // width must not keep the window from narrowing to the phone-like 390 pixels.
    void logo_followsWidthWithoutWideningTheWindow()
    {
        SplashScreen splash(test_backend::appContext());
        splash.resize(640, 844);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        splash.resize(390, 844);
        QTRY_COMPARE(splash.width(), 390);
        auto *logo = child<QLabel>(splash, "splashLogo");
        QTRY_COMPARE(logo->pixmap().deviceIndependentSize().width(), 312.0);
    }

    void storedSession_expiresOverdueThenHome_data()
    {
        QTest::addColumn<int>("rememberMe");   // -1: absent
        QTest::newRow("remember_me absent") << -1;
        QTest::newRow("remember_me true") << 1;
    }
    void storedSession_expiresOverdueThenHome()
    {
        QFETCH(int, rememberMe);
        supabase::Client &client = kivo::supabase();
        const auto user = test_backend::createConfirmedUser(client, u"splash"_s);
        QVERIFY(!user.id.isEmpty());
        const Reminders reminders = addPetWithReminders(client, user.id);
        if (rememberMe >= 0)
            preferences().setRememberMe(rememberMe == 1);

        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(u"/splashScreen"_s);
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
        QCOMPARE(statusOf(reminders.overdueOnce), u"expired"_s);
        QCOMPARE(statusOf(reminders.overdueRepeating), u"active"_s);
        QCOMPARE(statusOf(reminders.futureOnce), u"active"_s);
        QVERIFY(client.auth().currentSession());
    }

    void rememberMeFalse_signsOutThenLogin()
    {
        supabase::Client &client = kivo::supabase();
        const auto user = test_backend::createConfirmedUser(client, u"splash-forget"_s);
        QVERIFY(!user.id.isEmpty());
        preferences().setRememberMe(false);

        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(u"/splashScreen"_s);
        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QVERIFY(!client.auth().currentSession());
    }

    // The backend cannot be reached: the gate says so and never leaves the user on the splash.
    void unreachableBackend_showsErrorAndMovesOn_data()
    {
        QTest::addColumn<int>("rememberMe");
        QTest::addColumn<QString>("route");
        QTest::newRow("reminder upkeep fails -> home") << 1 << u"/home"_s;
        QTest::newRow("sign-out fails -> login") << 0 << u"/Login"_s;
    }
    void unreachableBackend_showsErrorAndMovesOn()
    {
        QFETCH(int, rememberMe);
        QFETCH(QString, route);
        supabase::Client &appClient = kivo::supabase();
        const auto user = test_backend::createConfirmedUser(appClient, u"splash-offline"_s);
        QVERIFY(!user.id.isEmpty());
        auto unreachable = unreachableClientWith(*appClient.auth().currentSession());
        QVERIFY(unreachable->auth().currentSession());
        kivo::installSupabase(unreachable.get());
        const auto restore = qScopeGuard([&] { kivo::installSupabase(&appClient); });
        preferences().setRememberMe(rememberMe == 1);

        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(u"/splashScreen"_s);
        QVERIFY(m_window->waitForRoute(route));
        // In words: the network's own message stays in the log.
        QCOMPARE(m_window->snackText(), AppStrings(u"en"_s).noConnection());
    }

private:
    std::unique_ptr<ScreenFixture> m_window;
};

QTEST_MAIN(SplashScreenTest)
#include "splash_screen_test.moc"
