// The login screen driven like a user against the local backend: refusals, empty input, a
// successful sign-in with its reminder upkeep and remember-me flag, and the reset mail.
#include "l10n/app_strings.h"
#include "app_context.h"
#include "scr/login_screen.h"
#include "services/preferences.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/busy_button.h"
#include "toolkit/snack_bar.h"
#include "supabase/client.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"
#include "widgets/password_field.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QUuid>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected messages come from the application's own strings, so a change of wording needs no
// change here. It holds as long as the screen opens in English.
const AppStrings en(u"en"_s);

// The time in UTC with milliseconds, so the result does not depend on the machine's time zone;
// isoAgo(120) lies two minutes in the past.
QString isoAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

// A pet of the client's user with an overdue one-off and an overdue repeating reminder; answers
// their ids, in that order.
std::pair<QString, QString> addOverdueReminders(supabase::Client &client, const QString &ownerId)
{
    // The id is made here rather than by the database, so the reminder rows can name the pet
    // without reading it back.
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    toolkit::waitFor(client.from(u"pets"_s)
                         .insert(QJsonObject{{u"pet_id"_s, petId}, {u"owner_uid"_s, ownerId}, {u"name"_s, u"Mia"_s}})
                         .execute());
    // Inserts one active reminder that fell due two minutes ago; select() after insert() asks for
    // the stored row, from which the id is taken.
    const auto add = [&](bool repeating) {
        QJsonObject row{{u"pet_id"_s, petId}, {u"title"_s, u"Vaccine"_s}, {u"due_at"_s, isoAgo(120)},
                        {u"repeat_enabled"_s, repeating}, {u"status"_s, u"active"_s}};
        // The interval is given only for the repeating reminder; the one-off row leaves the column
        // out.
        if (repeating)
            row.insert(u"repeat_every_days"_s, 30);
        const QJsonArray rows = toolkit::waitFor(client.from(u"reminders"_s).insert(row).select().execute());
        return rows.at(0)[u"rem_id"_s].toString();
    };
    const QString once = add(false);
    return {once, add(true)};
}

QString statusOf(const QString &reminderId)
{
    // Read through the admin client, so the answer does not depend on who is signed in to the app.
    const QJsonArray rows = toolkit::waitFor(
        test_backend::admin().from(u"reminders"_s).select(u"status"_s).eq(u"rem_id"_s, reminderId).execute());
    // A missing row gives an empty string, which matches neither "expired" nor "active" and so
    // fails the comparison.
    return rows.isEmpty() ? QString() : rows.at(0)[u"status"_s].toString();
}

} // namespace

// Each test opens a fresh window through openLogin(), types and clicks in it, and reads the snack
// bar, the route and the backend. Accounts are made with a separate client, while the screen signs
// in through the process-wide kivo::supabase(). That client's session and the stored remember-me
// flag outlive a window, so init() clears both before each test and each data row.
class LoginScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class, so a machine without the
        // backend reports no failures.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    void init()
    {
        preferences().remove(Preferences::rememberMeKey);
        // A session left by an earlier sign-in would break the check that a refused sign-in leaves
        // none.
        toolkit::waitFor(kivo::supabase().auth().signOut());
    }

    void cleanup()
    {
        // Qt Test calls cleanup() after a failed test too, so the window goes even when a check
        // returned early.
        m_window.reset();
        preferences().remove(Preferences::rememberMeKey);
    }

    void refusedSignIn_showsItsMessageAndStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << u"wrong"_s << en.invalidEmailOrPassword();
        QTest::newRow("password missing its trailing space") << u"untrimmed"_s << en.invalidEmailOrPassword();
        QTest::newRow("address not confirmed") << u"unconfirmed"_s << en.verifyEmail();
    }
    void refusedSignIn_showsItsMessageAndStays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // Signing up or creating a user may sign that client in; a client of its own keeps the
        // app's client signed out until the screen acts.
        auto other = test_backend::newClient();
        QString email;
        QString typed;
        if (kind == u"unconfirmed"_s) {
            email = test_backend::uniqueEmail(u"login-unconfirmed"_s);
            // The password typed later is the right one, so the unconfirmed address is the only
            // reason left for the refusal.
            toolkit::waitFor(other->auth().signUp(email, u"kivo-test-pass"_s));
            typed = u"kivo-test-pass"_s;
        } else if (kind == u"untrimmed"_s) {
            const auto user = test_backend::createConfirmedUser(*other, u"login-space"_s, u"secret-pass "_s);
            email = user.email;
            typed = u"secret-pass"_s;
        } else {
            const auto user = test_backend::createConfirmedUser(*other, u"login-wrong"_s);
            email = user.email;
            typed = u"not-the-password"_s;
        }
        // An empty address means that the setup failed. Going on would bring up the message for
        // empty input and hide the real cause.
        QVERIFY(!email.isEmpty());

        LoginScreen *screen = openLogin();
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), email);
        QTest::keyClicks(child<PasswordField>(*screen, "passwordField"), typed);
        QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);
        QVERIFY2(m_window->waitForSnack(expected), qPrintable(m_window->snackText()));
        QCOMPARE(int(toolkit::SnackBar::currentStyle(screen)), int(toolkit::SnackBar::Style::Error));
        QCOMPARE(m_window->route(), u"/Login"_s);
        QVERIFY(!kivo::supabase().auth().currentSession());
        // The button has to be usable again after a refusal, or the user could not retry without
        // reopening the screen.
        QVERIFY(child<QPushButton>(*screen, "loginButton")->isEnabled());
    }

    // Clicks and Enter while a sign-in runs send nothing more; the button shows it is busy.
    void repeatedClicks_signInOnce()
    {
        auto other = test_backend::newClient();
        const auto user = test_backend::createConfirmedUser(*other, u"login-once"_s);
        QVERIFY(!user.id.isEmpty());
        LoginScreen *screen = openLogin();
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), user.email);
        QTest::keyClicks(child<PasswordField>(*screen, "passwordField"), user.password);
        auto *button = child<toolkit::BusyButton>(*screen, "loginButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked straight after the click, before any waiting: the busy state has to be set at
        // once to stop the input that follows.
        QVERIFY(button->isBusy());
        QTest::mouseDClick(button, Qt::LeftButton);
        // Enter in the password field is a second way to submit, so blocking the button alone
        // would not be enough.
        QTest::keyClick(child<PasswordField>(*screen, "passwordField"), Qt::Key_Return);
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        // The home screen's first query is sent after the sign-in's answer: once it is answered,
        // a second sign-in sent with the clicks would have been answered too.
        QVERIFY(m_window->waitForAnswer(u"/rest/v1/pets"_s));
        // Each sign-in request gets one answer from this endpoint, so a count of 1 means that the
        // double click and Enter sent nothing.
        QCOMPARE(m_window->answers(u"/auth/v1/token"_s), 1);
    }

    // Reported at once, before anything is sent.
    void emptyInput_asksForBoth_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("no address") << QString() << u"kivo-test-pass"_s;
        // Spaces alone count as no address, so the address is trimmed before it is checked.
        QTest::newRow("address of spaces") << u"   "_s << u"kivo-test-pass"_s;
        QTest::newRow("no password") << u"someone@app.test"_s << QString();
        QTest::newRow("nothing") << QString() << QString();
    }
    void emptyInput_asksForBoth()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        LoginScreen *screen = openLogin();
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), email);
        QTest::keyClicks(child<PasswordField>(*screen, "passwordField"), password);
        QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);
        // Shown before the event loop ran again: no request was awaited on the way.
        QCOMPARE(m_window->snackText(), en.enterEmailPassword());
        QCOMPARE(m_window->route(), u"/Login"_s);
    }

    void signIn_storesRememberMeExpiresRemindersAndOpensHome_data()
    {
        QTest::addColumn<bool>("clearRememberMe");
        QTest::newRow("remember me ticked") << false;
        QTest::newRow("remember me cleared, sent with Enter") << true;
    }
    void signIn_storesRememberMeExpiresRemindersAndOpensHome()
    {
        QFETCH(bool, clearRememberMe);
        auto other = test_backend::newClient();
        const auto user = test_backend::createConfirmedUser(*other, u"login-ok"_s);
        QVERIFY(!user.id.isEmpty());
        // Stored before the screen signs in, so both reminders are already overdue when it does.
        const auto [reminderId, repeatingId] = addOverdueReminders(*other, user.id);
        preferences().setRememberMe(clearRememberMe);   // the opposite of what the sign-in stores

        LoginScreen *screen = openLogin();
        auto *rememberBox = child<QCheckBox>(*screen, "rememberMeBox");
        // Ticked in both rows, although the first has just stored false: the box does not follow
        // the stored flag when the screen opens.
        QVERIFY(rememberBox->isChecked());
        // The click lands 8 pixels from the left edge, on the box itself; the middle of a wide
        // check box may lie beyond its text, where clicks have no effect.
        if (clearRememberMe)
            QTest::mouseClick(rememberBox, Qt::LeftButton, {}, QPoint(8, rememberBox->height() / 2));
        QCOMPARE(rememberBox->isChecked(), !clearRememberMe);
        // The spaces around the address have to be trimmed before it is sent, or the account would
        // not be found.
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), u"  "_s + user.email + u"  "_s);
        QTest::keyClicks(child<PasswordField>(*screen, "passwordField"), user.password);
        if (clearRememberMe)
            QTest::keyClick(child<PasswordField>(*screen, "passwordField"), Qt::Key_Return);
        else
            QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);

        QVERIFY2(m_window->waitForRoute(u"/home"_s), qPrintable(m_window->snackText()));
        // Home replaces the login screen instead of lying above it, so going back cannot lead to
        // the login again.
        QCOMPARE(m_window->navigator().depth(), 1);
        const auto session = kivo::supabase().auth().currentSession();
        QVERIFY(session);
        QCOMPARE(session->user.id, user.id);
        QCOMPARE(preferences().rememberMe(), std::optional<bool>(!clearRememberMe));
        // Read without polling once /home is shown, so the upkeep has to be finished before the
        // route changes. The one-off reminder expires, while the repeating one stays active.
        QCOMPARE(statusOf(reminderId), u"expired"_s);
        QCOMPARE(statusOf(repeatingId), u"active"_s);
    }

    // No backend answers: the transport failure counts as a refused sign-in.
    void unreachableBackend_showsLoginFailed()
    {
        // Listening on port 0 lets the system pick a free port; closing the server again leaves an
        // address where nothing answers.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QUrl url(u"http://127.0.0.1:%1"_s.arg(probe.serverPort()));
        probe.close();
        supabase::ClientOptions options;
        // Limits the wait in case the connection is not refused outright.
        options.timeout = std::chrono::milliseconds(3000);
        supabase::Client unreachable(url, u"anon"_s, options);
        supabase::Client &appClient = kivo::supabase();
        kivo::installSupabase(&unreachable);
        // A failing check returns from the test early; the guard still puts the app's client back
        // before unreachable, declared earlier, is destroyed.
        const auto restore = qScopeGuard([&] { kivo::installSupabase(&appClient); });

        LoginScreen *screen = openLogin();
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), u"owner@app.test"_s);
        QTest::keyClicks(child<PasswordField>(*screen, "passwordField"), u"kivo-test-pass"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);
        QVERIFY2(m_window->waitForSnack(en.loginFailed()), qPrintable(m_window->snackText()));
        QCOMPARE(m_window->route(), u"/Login"_s);
        // The window has to go while the unreachable client still exists. Left to cleanup(), it
        // would outlive the client that its screen was opened with.
        m_window.reset();
    }

    void forgetPassword_withoutAddress_asksForIt()
    {
        LoginScreen *screen = openLogin();
        // Spaces alone count as no address here as well.
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), u"  "_s);
        QTest::mouseClick(child<QPushButton>(*screen, "forgetPasswordButton"), Qt::LeftButton);
        // Read without waiting, so the message has to appear during the click itself.
        QCOMPARE(m_window->snackText(), en.pleaseEnterEmailFirst());
    }

    void forgetPassword_withAddress_sendsRecoveryMail()
    {
        auto other = test_backend::newClient();
        const auto user = test_backend::createConfirmedUser(*other, u"login-reset"_s);
        QVERIFY(!user.id.isEmpty());
        LoginScreen *screen = openLogin();
        QTest::keyClicks(child<QLineEdit>(*screen, "emailField"), u" "_s + user.email + u" "_s);
        QTest::mouseClick(child<QPushButton>(*screen, "forgetPasswordButton"), Qt::LeftButton);
        QVERIFY2(m_window->waitForSnack(en.passwordResetSent()), qPrintable(m_window->snackText()));
        // Looked up by address and kind, so another mail to the same user cannot pass for the
        // reset mail.
        const QJsonObject mail = test_backend::latestMail(user.email, u"recovery"_s);
        QVERIFY(!mail.isEmpty());
        QCOMPARE(m_window->route(), u"/Login"_s);
    }

    void signUp_opensSignUpAboveLogin()
    {
        LoginScreen *screen = openLogin();
        QTest::mouseClick(child<QPushButton>(*screen, "signUpButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/signup"_s));
        // Sign-up is pushed above the login, unlike home after a sign-in, so one pop leads back to
        // the login.
        QCOMPARE(m_window->navigator().depth(), 2);
        QVERIFY(m_window->navigator().pop());
        QCOMPARE(m_window->route(), u"/Login"_s);
    }

    // A language switch as the root makes it: texts follow at once, the layout mirrors.
    void switchToPersian_retranslatesAndMirrors()
    {
        LoginScreen *screen = openLogin();
        m_window->saveScreenshot(u"login-en"_s);
        m_window->switchLanguage(u"fa"_s);
        const AppStrings fa(u"fa"_s);
        // Read right after the switch on the same screen object, so the texts have to change in
        // place without the screen being built again.
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), fa.welcomeToKivo());
        QCOMPARE(child<QPushButton>(*screen, "loginButton")->text(), fa.login());
        QCOMPARE(child<QCheckBox>(*screen, "rememberMeBox")->text(), fa.rememberMe());
        QVERIFY(screen->isRightToLeft());
        // The address itself still reads left to right; its icon moves to the reading start, as
        // the password field's does.
        auto *email = child<QLineEdit>(*screen, "emailField");
        QVERIFY(!email->isRightToLeft());
        // The icon is drawn (no button of its own): its ink is in the field's right end, none in
        // its left end (the field is empty).
        const auto iconOnRight = [email] {
            // Drawn anew on each call, so a repeated check sees the field's latest state.
            const QImage picture = email->grab().toImage();
            const auto inkIn = [&picture](int from, int to) {
                // Counts pixels darker than mid grey. The outer 6 pixels are left out on all sides
                // so that the field's border is not taken for ink.
                int ink = 0;
                for (int y = 6; y < picture.height() - 6; ++y) {
                    for (int x = from; x < to; ++x)
                        ink += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
                }
                return ink;
            };
            // 44 logical pixels turned into image pixels. At ratio 1 a picture 300 wide is
            // searched from 256 to 293 on the right and from 6 to 43 on the left; at ratio 2 each
            // strip ends 88 pixels in.
            const int end = 44 * int(picture.devicePixelRatio());
            // The right end needs more than 20 dark pixels, so a few stray ones do not pass for an
            // icon, while a single one in the left end fails the check.
            return email->findChildren<QToolButton *>().isEmpty() && inkIn(picture.width() - end, picture.width() - 6) > 20
                && inkIn(6, end) == 0;
        };
        // Polled, since the icon may move only after the event loop has handled the new layout.
        QTRY_VERIFY(iconOnRight());
        // Both fields are empty, so the click brings up the message for missing input, which now
        // has to be in Persian.
        QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);
        QCOMPARE(m_window->snackText(), fa.enterEmailPassword());
        m_window->saveScreenshot(u"login-fa"_s);
    }

private:
    // Opens the login route in a new window and hands back its screen, which the window's
    // navigator keeps; the pointer is valid only until m_window is reset or replaced.
    LoginScreen *openLogin()
    {
        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(u"/Login"_s);
        auto *screen = m_window->navigator().currentScreen<LoginScreen>();
        // currentScreen() gives null when the route shows another kind of screen. The failure is
        // recorded here by hand because QVERIFY cannot return from a function that has a result.
        if (!screen)
            QTest::qFail("the login route shows no LoginScreen", __FILE__, __LINE__);
        return screen;
    }

    // Held by the test object, so the window stays open after openLogin() returns and cleanup()
    // can destroy it.
    std::unique_ptr<ScreenFixture> m_window;
};

QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
