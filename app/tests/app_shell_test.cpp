// Start-up, routes and links of the app shell, driven through the real navigator.
#include "engine/engine.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "app_context.h"
#include "main.h"
#include "services/local_notifications.h"
#include "services/notifications_service.h"
#include "services/platform_facilities.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Test handlers, emitted events and initDeepLinks all go through this messenger. Fetching it via
// ensureInitialized means a test need not care whether the binding has been set up yet.
engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

// Plug-in stand-ins on the test binding's channels: a launch link and a device zone.
void answerPlatform(std::optional<QString> launchLink, QString zone)
{
    // Nothing takes these handlers off again after a test, so a test that depends on the link or
    // the zone sets its own answers first.
    messenger().setMethodCallHandler(QString(platform::channels::deepLinks),
                                     [launchLink](QString, QVariant) -> QCoro::Task<QVariant> {
                                         // An invalid QVariant stands for a start without a launch
                                         // link; otherwise the link goes back as a plain string.
                                         co_return launchLink ? QVariant(*launchLink) : QVariant();
                                     });
    messenger().setMethodCallHandler(QString(platform::channels::timeZone),
                                     [zone](QString, QVariant) -> QCoro::Task<QVariant> { co_return zone; });
}

// The class of a page.
QString screenName(const QWidget *page)
{
    // A null page gives an empty name, which is what the routeFallback rows compare with when no
    // page is built.
    if (!page)
        return {};
    // The meta-object knows a class by its own name only if that class has Q_OBJECT; without it,
    // the name of the nearest base that has one would come back.
    return QString::fromLatin1(page->metaObject()->className());
}

QString shownScreen(toolkit::Navigator &navigator)
{
    return screenName(navigator.currentPage());
}

// Blocks until the task is done and hands back its result. An exception thrown inside the task
// comes out of this call, which the unknown route and unknown zone tests rely on to catch it.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    return toolkit::waitFor(std::move(task));
}

} // namespace

// Qt Test runs the slots in the order they are declared, all in one process. Preferences, the
// chosen language, the messenger handlers and the backend session therefore carry over from one
// test to the next, and moving a test can change what it starts from.
class AppShellTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Switches QStandardPaths to separate test directories, so it comes before anything else
        // in the run.
        QStandardPaths::setTestModeEnabled(true);
        // Screens reach the backend from their first frame; point the app at the test backend.
        if (test_backend::isRunning())
            test_backend::installAppClient();
        // The last test leaves "fa" saved. Without this removal the next run would start in
        // Persian and the test that expects a left-to-right first page would fail.
        preferences().remove(Preferences::appLocaleKey);
        preferences().sync();
    }

    void handleUri_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("route");    // route name shown afterwards
        QTest::addColumn<QString>("screen");   // screen shown afterwards

        QTest::newRow("login") << "kivo://login" << "/Login" << "LoginScreen";
        QTest::newRow("confirm-email") << "kivo://confirm-email?x=1" << "/Login" << "LoginScreen";
        // The reset screen is shown without a route name, so the expected name is empty although a
        // page is in view.
        QTest::newRow("set-password") << "kivo://set-password" << "" << "ResetPasswordScreen";
        QTest::newRow("reset-password with code") << "kivo://reset-password?code=abc" << ""
                                                  << "ResetPasswordScreen";
        // In this row and the two below the link is ignored, so the /home set up by the test is
        // still there afterwards.
        QTest::newRow("other scheme") << "https://login" << "/home" << "HomeScreen";
        QTest::newRow("unknown host") << "kivo://home" << "/home" << "HomeScreen";
        // Without "//" QUrl reads "login" as the path and leaves the host empty, so the word does
        // not count as a link target.
        QTest::newRow("no host") << "kivo:login" << "/home" << "HomeScreen";
    }

    void handleUri()
    {
        QFETCH(QString, link);
        QFETCH(QString, route);
        QFETCH(QString, screen);

        KiVo root;
        root.show();
        toolkit::Navigator &navigator = *root.navigator();
        // Replacing the start route keeps the depth at 1 and gives each row the same known page,
        // so an ignored link can be told from a followed one.
        navigator.pushReplacementNamed(QStringLiteral("/home"));
        QTRY_COMPARE(navigator.currentRouteName(), QStringLiteral("/home"));

        kivo::handleUri(QUrl(link));
        // Waits for the screen first; the name and depth are then checked once, as they belong to
        // the same replacement.
        QTRY_COMPARE(shownScreen(navigator), screen);
        QCOMPARE(navigator.currentRouteName(), route);
        QCOMPARE(navigator.depth(), 1);   // replaced, not pushed
    }

    void linkLog_hidesCodesAndTokens_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("lower case")
            << u"code=9f1c&type=recovery&access_token=eyJ.a.b&refresh_token=r1&error_description=Link+expired"_s
            << QStringList{u"9f1c"_s, u"eyJ"_s, u"r1"_s}
            << QStringList{u"type=recovery"_s, u"error_description=Link+expired"_s};
        // Keys are matched without regard to case, but what is kept stays as written:
        // "Type=recovery" keeps its capital.
        QTest::newRow("keys in capitals") << u"CODE=9f1c&Access_Token=eyJ.a.b&REFRESH_TOKEN=r1&Type=recovery"_s
                                          << QStringList{u"9f1c"_s, u"eyJ"_s, u"r1"_s}
                                          << QStringList{u"Type=recovery"_s};
        // Keys are compared after percent-decoding: %63 is "c", %43%4F is "CO" and %5F is "_", so
        // the three keys read code, CODE and token_hash.
        QTest::newRow("key written with escapes") << u"%63ode=9f1c&%43%4FDE=77aa&token%5Fhash=th1"_s
                                                  << QStringList{u"9f1c"_s, u"77aa"_s, u"th1"_s} << QStringList{};
        // The whole key has to match. "barcode" ends in "code" and "tokens" starts with "token",
        // yet both values stay readable.
        QTest::newRow("a key that only contains one") << u"barcode=123&tokens=5"_s << QStringList{}
                                                      << QStringList{u"barcode=123"_s, u"tokens=5"_s};
    }

    void linkLog_hidesCodesAndTokens()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, kept);
        const QString shown = kivo::redactedForLog(query);
        // Looks for fragments rather than an exact output, so the text put in place of a secret
        // may change without breaking the rows.
        for (const QString &secret : hidden)
            QVERIFY2(!shown.contains(secret), qPrintable(shown));
        for (const QString &plain : kept)
            QVERIFY2(shown.contains(plain), qPrintable(shown));
    }

    void launchLinkLog_hidesCode()
    {
        // A Qt message handler is a plain function pointer, so the lambda below cannot capture
        // anything; a static list is the one local it can reach. Being static, it has to be
        // cleared before use.
        static QStringList logged;
        logged.clear();
        // Turns the info messages of this category on, so that the line about the launch link
        // reaches the handler.
        QLoggingCategory::setFilterRules(u"kivo.main.info=true"_s);
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        answerPlatform(u"kivo://reset-password?code=9f1c-once&type=recovery"_s, u"UTC"_s);
        runTask(kivo::initDeepLinks(messenger()));
        // The earlier handler goes back before the checks, so a failure is reported normally
        // instead of landing in the list.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        const QString all = logged.join(u'\n');
        // Proves that the link was logged at all; with nothing captured, the next check would pass
        // without testing anything.
        QVERIFY2(all.contains(u"Initial link"_s), qPrintable(all));
        QVERIFY2(!all.contains(u"9f1c"_s), qPrintable(all));
    }

    void linkWithoutNavigator_changesNothing()
    {
        // Holds because each earlier test's KiVo is a local object, gone together with its
        // navigator when that test returned.
        QVERIFY(!kivo::navigatorKey().navigator());
        kivo::handleUri(QUrl(QStringLiteral("kivo://login")));   // must not crash or queue anything

        // Handed over as the launch link, the same link navigates nowhere; a link arriving on
        // the stream once the root navigator exists does navigate.
        answerPlatform(QStringLiteral("kivo://login"), QStringLiteral("UTC"));
        runTask(kivo::initDeepLinks(messenger()));
        KiVo root;
        root.show();
        toolkit::Navigator &navigator = *root.navigator();
        QTRY_VERIFY(!navigator.currentRouteName().isEmpty());
        QCOMPARE(navigator.currentRouteName(), KiVo::initialRoute);

        // The stream was subscribed by initDeepLinks above, before the root existed. The event
        // finds the navigator that is there when it arrives.
        messenger().eventStream(QString(platform::channels::deepLinkEvents))
            ->emitEvent(QStringLiteral("kivo://confirm-email"));
        QTRY_COMPARE(navigator.currentRouteName(), QStringLiteral("/Login"));
    }

    // An account e-mail's link opened while signed in asks before signing out: Cancel keeps the
    // owner signed in where they were; Logout follows the link with nothing signed-in behind it.
    void authLinkWhileSignedIn_asksBeforeSigningOut_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<QString>("screen");   // shown afterwards
        QTest::newRow("cancelled") << u"kivo://login"_s << false << u"HomeScreen"_s;
        QTest::newRow("login, signed out") << u"kivo://login"_s << true << u"LoginScreen"_s;
        QTest::newRow("reset password, signed out") << u"kivo://reset-password"_s << true << u"ResetPasswordScreen"_s;
    }
    void authLinkWhileSignedIn_asksBeforeSigningOut()
    {
        QFETCH(QString, link);
        QFETCH(bool, signOut);
        QFETCH(QString, screen);
        // The sign-in needs a real account, so these rows are skipped without the local backend.
        if (!test_backend::isRunning())
            QSKIP("the local backend is not running");
        const auto user = test_backend::createConfirmedUser(kivo::supabase(), u"link-signed-in"_s);
        // Runs even when a check fails and returns early, so later tests do not inherit the
        // session. It is declared before the root, so it signs out after the root and its screens
        // are destroyed.
        const auto signedOut = qScopeGuard([] { toolkit::waitFor(kivo::supabase().auth().signOut()); });
        KiVo root;
        root.show();
        toolkit::Navigator &navigator = *root.navigator();
        navigator.pushReplacementNamed(u"/home"_s);
        QTRY_COMPARE(navigator.currentRouteName(), u"/home"_s);

        // Goes in through receiveLink, where the question is asked, rather than through handleUri
        // as the rows above do.
        kivo::receiveLink(QUrl(link));
        QDialog *question = nullptr;
        // QTRY_VERIFY evaluates its expression again on each try, so the assignment looks for the
        // dialog anew until it exists and is visible.
        QTRY_VERIFY((question = root.findChild<QDialog *>(u"confirmDialog"_s)) && question->isVisible());
        QVERIFY(question->findChild<QLabel *>() != nullptr);
        QCOMPARE(navigator.currentRouteName(), u"/home"_s);   // nothing happens before the answer
        QTest::mouseClick(question->findChild<QAbstractButton *>(signOut ? u"dialogConfirmButton"_s
                                                                         : u"dialogCancelButton"_s),
                          Qt::LeftButton);
        QTRY_COMPARE(shownScreen(navigator), screen);
        // Checked once, without waiting: by the time the link's screen is in view, the session
        // must already have ended.
        QCOMPARE(kivo::supabase().auth().currentUser().has_value(), !signOut);
        if (signOut)
            QCOMPARE(navigator.depth(), 1);   // no signed-in screen left behind
        else
            QCOMPARE(kivo::supabase().auth().currentUser()->id, user.id);
    }

    // A kivo link that is no valid address is told in a message box, not only on standard error.
    void malformedLink_showsAMessageBox()
    {
        // No launch link is given, so the box can only come from the error sent on the stream
        // below.
        answerPlatform(std::nullopt, u"UTC"_s);
        runTask(kivo::initDeepLinks(messenger()));
        KiVo root;
        root.show();
        // Sent after the root is shown, because the box is looked up among the root's children.
        messenger().eventStream(QString(platform::channels::deepLinkEvents))
            ->emitError(QString::fromLatin1(kivo::malformedLinkError), u"the launch link is no valid address"_s);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = root.findChild<QMessageBox *>(u"linkProblemBox"_s)) && box->isVisible());
        QVERIFY2(box->text().contains(u"link"_s), qPrintable(box->text()));
        // Closes the box before the root goes out of scope.
        box->accept();
    }

    void routeTable_hasEveryRouteAndExactNames()
    {
        const auto routes = KiVo::routes(test_backend::appContext());
        const QStringList expected = {
            "/splashScreen", "/home", "/addPet", "/petDetails", "/Login", "/signup", "/reset-password",
            "/set-password", "/qrTagScanner", "/tagOrderScreen", "/varo430", "/varo_gold_430",
            "/pwa-signup", "/pwa-verify-email", "/pwa-set-password"};
        // Equal sizes rule out extra routes and the loop rules out missing ones; together they pin
        // the table to exactly these names.
        QCOMPARE(routes.size(), expected.size());
        for (const QString &name : expected) {
            QVERIFY2(routes.contains(name), qPrintable(name));
            // Each builder must cope with empty arguments and without being shown in a navigator.
            // The unique_ptr takes ownership and deletes the page at the end of the pass.
            std::unique_ptr<QWidget> page(routes.value(name)({name, {}}));
            QVERIFY2(page, qPrintable(name));
        }
        QVERIFY(!routes.contains(QStringLiteral("/")));
    }

    void routeFallback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("screen");   // empty: no page
        // Names are case-sensitive: the table has "/Login", and the fallback does not make up for
        // the difference.
        QTest::newRow("lower-case login") << "/login" << "";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("code query") << "/?code=123" << "ResetPasswordScreen";
        // The fallback looks for the text "code=" anywhere in the name, not for a real query key:
        // "/xcode=9" contains it, while "/code" lacks the equals sign.
        QTest::newRow("code inside a word") << "/xcode=9" << "ResetPasswordScreen";
        QTest::newRow("code without equals") << "/code" << "";
    }

    void routeFallback()
    {
        QFETCH(QString, name);
        QFETCH(QString, screen);
        std::unique_ptr<QWidget> page(KiVo::routeFallback(test_backend::appContext())({name, {}}));
        QCOMPARE(screenName(page.get()), screen);
    }

    void unknownRoute_leavesStackUnchanged()
    {
        KiVo root;
        root.show();
        toolkit::Navigator &navigator = *root.navigator();
        QTRY_COMPARE(navigator.currentRouteName(), KiVo::initialRoute);
        bool threw = false;
        try {
            // "/login" is neither in the table nor accepted by the fallback, so the push fails
            // with an exception, and the start page must still be the only one on the stack.
            runTask(navigator.pushNamed(QStringLiteral("/login")));
        } catch (const toolkit::UnknownRouteException &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(navigator.currentRouteName(), KiVo::initialRoute);
        QCOMPARE(navigator.depth(), 1);
    }

    void persianTurnsScreenInViewRightToLeft()
    {
        KiVo root;
        root.show();
        toolkit::Navigator &navigator = *root.navigator();
        QTRY_VERIFY(navigator.currentPage());
        // Relies on initTestCase having removed a saved language.
        QVERIFY(!navigator.currentPage()->isRightToLeft());

        // The checks after this do not retry: once the task is done, the page already in view must
        // have turned, without being rebuilt by a navigation.
        runTask(localeController().setLocale(QStringLiteral("fa")));
        QVERIFY(navigator.currentPage()->isRightToLeft());
        QCOMPARE(AppStrings::of(navigator.currentPage()).langCode(), QStringLiteral("fa"));
        // The toolkit's own texts follow too (Qt's translation of its standard buttons).
        QCOMPARE_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(preferences().appLocale().value_or(QString()), QStringLiteral("fa"));

        // Switching back shows that Qt's Persian texts are taken out again, and it leaves later
        // tests with English.
        runTask(localeController().setLocale(QStringLiteral("en")));
        QVERIFY(!navigator.currentPage()->isRightToLeft());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void timeZoneDatabase_knowsZonesAndAliases()
    {
        const TimeZoneDatabase db = TimeZoneDatabase::load();
        QVERIFY(db.contains(QStringLiteral("Europe/Istanbul")));
        QVERIFY(db.contains(QStringLiteral("Asia/Tehran")));
        QVERIFY(db.contains(QStringLiteral("UTC")));
        QVERIFY(db.contains(QStringLiteral("Asia/Calcutta")));   // an alias the system keeps
        QVERIFY(!db.contains(QStringLiteral("Mars/Olympus")));
        // A loose lower bound, since the exact number of zones depends on the system's zone data.
        QVERIFY(db.size() > 400);
    }

    // Runs last: main() shows the root in the test binding.
    void unknownDeviceZone_stopsStartUpBeforeFirstScreen()
    {
        answerPlatform(std::nullopt, QStringLiteral("Mars/Olympus"));
        bool threw = false;
        try {
            runTask(kivo::main());
        } catch (const std::runtime_error &e) {
            // Only an error that names the zone counts; a runtime_error about something else
            // leaves the flag false and fails the test.
            threw = QString::fromUtf8(e.what()).contains(QLatin1String("Mars/Olympus"));
        }
        QVERIFY(threw);
        // True only as long as no earlier test has run main(), which is why this one has to stay
        // at the end.
        QVERIFY(!engine::Binding::ensureInitialized().rootWidget());
        QVERIFY(!NotificationService::notifications().isInitialized());

        // The same start with a known zone and a saved language reaches the first screen in it.
        preferences().setAppLocale(QStringLiteral("fa"));
        preferences().sync();
        answerPlatform(std::nullopt, QStringLiteral("Asia/Tehran"));
        // A second start in the same process, so the failed one must not have left anything that
        // blocks it.
        runTask(kivo::main());
        QWidget *root = engine::Binding::ensureInitialized().rootWidget();
        QVERIFY(root);
        QVERIFY(NotificationService::notifications().isInitialized());
        auto *kivoRoot = qobject_cast<KiVo *>(root);
        QVERIFY(kivoRoot);
        QTRY_COMPARE(kivoRoot->navigator()->currentRouteName(), KiVo::initialRoute);
        QVERIFY(kivoRoot->navigator()->currentPage()->isRightToLeft());
    }
};

// Supplies main() with an application object and runs the slots. The .moc include below is needed
// because a class with Q_OBJECT is declared in this source file rather than in a header.
QTEST_MAIN(AppShellTest)
#include "app_shell_test.moc"
