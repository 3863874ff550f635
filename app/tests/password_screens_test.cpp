// The password reset and set-password screens driven like a user against the local backend:
// their checks before any call, the missing session, a successful change and where it leads.
#include "l10n/app_strings.h"
#include "app_context.h"
#include "scr/reset_password_screen.h"
#include "scr/set_password_screen.h"
#include "scr/splash_screen.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "supabase/client.h"
#include "toolkit/busy_button.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/wait.h"
#include "widgets/password_field.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected texts are read from the English catalogue, so rewording a message does not break these
// tests. They match as long as the app itself runs in English.
const AppStrings en(u"en"_s);
using Style = toolkit::SnackBar::Style;

// What differs between the two screens, for the tests that run on both.
struct Screen
{
    // The route doubles as the value the tests compare with the window's current route.
    QString route;
    // Object name of the button that submits the form; the two screens name it differently.
    const char *button;
};

// There is no check of the route: anything other than /reset-password is answered with the
// set-password button, so a mistyped route shows up later as a button that is not found.
Screen screenFor(const QString &route)
{
    return route == u"/reset-password"_s ? Screen{route, "confirmButton"} : Screen{route, "setPasswordButton"};
}

// Tries the credentials on a client of its own, which leaves the app client's session untouched.
// Any std::exception counts as a refusal, an unreachable backend included, so a "does not sign in"
// check means little without a successful one beside it.
bool signsIn(const QString &email, const QString &password)
{
    auto client = test_backend::newClient();
    try {
        toolkit::waitFor(client->auth().signInWithPassword(email, password));
    } catch (const std::exception &) {
        return false;
    }
    // A call that returns normally is still not enough; the client must also hold a session.
    return client->auth().currentSession().has_value();
}

} // namespace

class PasswordScreensTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A skip here skips the whole class, so without a backend the run ends as skipped and not as
    // failed.
    void initTestCase()
    {
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    void init()
    {
        // Runs before each data row as well, so no row inherits a session from the one before.
        // Tests that need a user create one on the app client afterwards.
        toolkit::waitFor(kivo::supabase().auth().signOut());
    }

    void cleanup()
    {
        // QtTest calls cleanup even when a failed check has left the test early, so the window
        // never outlives its test.
        m_window.reset();
    }

    // Checked before any call, so no session is needed for these.
    void invalidInput_reportedBeforeAnyCall_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("style");

        // Both screens show the same messages but not in the same style: the reset screen uses the
        // error style, the set screen the normal one. The style travels as an int and is cast back
        // for the comparison.
        const int red = int(Style::Error);
        const int plain = int(Style::Normal);
        // This input breaks two rules at once, too short and not repeated. Expecting the length
        // message fixes the order of the checks: length first, then equality.
        QTest::newRow("reset: 5 characters, second empty") << u"/reset-password"_s << u"abcde"_s << QString()
                                                           << en.passwordMinLength() << red;
        // The text has 9 characters as typed and 5 once trimmed, so it is refused only if the
        // reset screen counts after trimming.
        QTest::newRow("reset: 5 characters once trimmed") << u"/reset-password"_s << u"  abcde  "_s
                                                          << u"  abcde  "_s << en.passwordMinLength() << red;
        // Six characters pass the length check, which makes the mismatch the next thing reported.
        QTest::newRow("reset: 6 characters, second empty") << u"/reset-password"_s << u"abcdef"_s << QString()
                                                           << en.passwordsDoNotMatch() << red;
        QTest::newRow("reset: different") << u"/reset-password"_s << u"abcdef"_s << u"abcdeg"_s
                                          << en.passwordsDoNotMatch() << red;
        QTest::newRow("set: 5 characters, second empty") << u"/set-password"_s << u"abcde"_s << QString()
                                                         << en.passwordMinLength() << plain;
        QTest::newRow("set: 6 characters, second empty") << u"/set-password"_s << u"abcdef"_s << QString()
                                                         << en.passwordsDoNotMatch() << plain;
        // The set screen compares the texts as typed: 7 characters against 6. Trimmed, as the
        // reset screen does it, the two would be equal.
        QTest::newRow("set: trailing space in one field") << u"/set-password"_s << u"abcdef "_s << u"abcdef"_s
                                                          << en.passwordsDoNotMatch() << plain;
    }
    void invalidInput_reportedBeforeAnyCall()
    {
        QFETCH(QString, route);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QFETCH(int, style);
        QWidget *screen = open(route);
        QVERIFY(screen);
        type(*screen, first, second);
        QTest::mouseClick(child<QPushButton>(*screen, screenFor(route).button), Qt::LeftButton);
        // Shown before the event loop ran again: nothing was awaited on the way.
        QCOMPARE(m_window->snackText(), expected);
        // The text alone cannot tell the two screens apart, so the style is compared too.
        QCOMPARE(int(toolkit::SnackBar::currentStyle(screen)), style);
        // A refused input must leave the button usable for the next try.
        QVERIFY(child<QPushButton>(*screen, screenFor(route).button)->isEnabled());
    }

    void missingSession_reportedThroughError_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("message");
        QTest::newRow("reset") << u"/reset-password"_s << en.passwordLinkExpired();
        QTest::newRow("set") << u"/set-password"_s << en.passwordLinkExpired();
    }
    // The typed password passes the local checks on both screens, with 7 characters as typed and 6
    // once trimmed. The absent session is therefore what stops the change.
    void missingSession_reportedThroughError()
    {
        QFETCH(QString, route);
        QFETCH(QString, message);
        QWidget *screen = open(route);
        QVERIFY(screen);
        // The screen is held as a plain QWidget, so the signal is named by text and the same line
        // serves both classes. The spy is attached before the click to catch both changes, into
        // loading and out of it.
        QSignalSpy loading(screen, SIGNAL(loadingChanged(bool)));
        type(*screen, u"abcdef "_s, u"abcdef "_s);
        QTest::mouseClick(child<QPushButton>(*screen, screenFor(route).button), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(message));   // in words, not the service's
        QCOMPARE(int(toolkit::SnackBar::currentStyle(screen)), int(Style::Error));
        QCOMPARE(m_window->route(), route);
        // Ready for another try, with the typed passwords kept.
        QCOMPARE(loading.count(), 2);
        QVERIFY(child<QPushButton>(*screen, screenFor(route).button)->isEnabled());
        // The trailing space shows that the field itself was not rewritten by trimming.
        QCOMPARE(child<PasswordField>(*screen, "passwordField")->text(), u"abcdef "_s);
    }

    void reset_savesTrimmedPasswordAndClearsHistory()
    {
        const auto user = test_backend::createConfirmedUser(kivo::supabase(), u"reset-trim"_s);
        QVERIFY(!user.id.isEmpty());
        // A page lies underneath, so the depth of 1 checked later proves that the history was
        // cleared and not just that nothing was there.
        QWidget *screen = openAbove(u"/reset-password"_s);
        QVERIFY(screen);
        // The padding differs between the fields, yet both trim to the 6 characters of fresh1.
        // They are accepted as equal and long enough.
        type(*screen, u"  fresh1  "_s, u" fresh1 "_s);
        auto *button = child<toolkit::BusyButton>(*screen, "confirmButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked straight after the click, before the event loop runs again; a wait placed here
        // could let the call finish and the busy state end.
        QVERIFY(button->isBusy());
        QVERIFY(!button->isEnabled());

        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
        QVERIFY(m_window->waitForSnack(en.passwordChangedSuccessfully()));
        // The login screen never stands over the link's session: sign in with the new password.
        QVERIFY(!kivo::supabase().auth().currentSession());
        QVERIFY(signsIn(user.email, u"fresh1"_s));
        // The old password must stop working as well. The successful sign-in just above shows that
        // the backend answers, so this refusal is a real one.
        QVERIFY(!signsIn(user.email, user.password));
    }

    void set_savesPasswordAsTypedSignsOutAndClearsHistory()
    {
        const auto user = test_backend::createConfirmedUser(kivo::supabase(), u"set-exact"_s);
        QVERIFY(!user.id.isEmpty());
        QWidget *screen = openAbove(u"/set-password"_s);
        QVERIFY(screen);
        // Five letters and a space reach the minimum of 6 only because this screen counts the
        // space.
        type(*screen, u"abcde "_s, u"abcde "_s);
        auto *button = child<toolkit::BusyButton>(*screen, "setPasswordButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isBusy());

        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
        QVERIFY(!kivo::supabase().auth().currentSession());
        QCOMPARE(m_window->snackText(), QString());   // no success message on this screen
        QVERIFY(signsIn(user.email, u"abcde "_s));
        // Without the space the password is refused, which proves that it was stored exactly as
        // typed.
        QVERIFY(!signsIn(user.email, u"abcde"_s));
    }

    void resetBackArrow_data()
    {
        QTest::addColumn<bool>("alone");
        QTest::newRow("a screen below") << false;
        QTest::newRow("only screen") << true;
    }
    void resetBackArrow()
    {
        QFETCH(bool, alone);
        // With a page below, the arrow can return to it. Alone, there is nothing to return to, and
        // the screen has to bring up the login screen itself. Both must end with a single page.
        QWidget *screen = alone ? open(u"/reset-password"_s) : openAbove(u"/reset-password"_s, u"/Login"_s);
        QVERIFY(screen);
        QTest::mouseClick(child<QToolButton>(*screen, "backButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
    }

    // Leaving a password screen for the login screen ends the link's session on this device, so
    // the next start asks for the password instead of opening the account.
    void back_signsOutAndNextStartAsksToLogIn_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("alone");
        QTest::addColumn<QString>("how");
        // Each row pairs a way of leaving with a stack: the arrow with nothing below, Esc and
        // Alt+Left with the login screen below.
        QTest::newRow("reset alone, back arrow") << u"/reset-password"_s << true << u"arrow"_s;
        QTest::newRow("reset over login, Esc") << u"/reset-password"_s << false << u"esc"_s;
        QTest::newRow("set over login, Alt+Left") << u"/set-password"_s << false << u"alt-left"_s;
    }
    void back_signsOutAndNextStartAsksToLogIn()
    {
        QFETCH(QString, route);
        QFETCH(bool, alone);
        QFETCH(QString, how);
        // Creating the user on the app client stands in for the session that a link would open.
        const auto user = test_backend::createConfirmedUser(kivo::supabase(), u"leave-pw"_s);
        QVERIFY(!user.id.isEmpty());
        QWidget *screen = alone ? open(route) : openAbove(route, u"/Login"_s);
        QVERIFY(screen);
        if (how == u"arrow"_s)
            QTest::mouseClick(child<QToolButton>(*screen, "backButton"), Qt::LeftButton);
        else if (how == u"esc"_s)
            QTest::keyClick(screen, Qt::Key_Escape);
        else
            QTest::keyClick(screen, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
        QVERIFY(!kivo::hasSession());

        // The next start: a new client over the same credential store, then the splash screen.
        m_window.reset();
        // The old window is destroyed first, so none of its screens is left while the app client
        // is replaced.
        test_backend::restartAppClient();
        // The new client must not find a stored session either, or the sign-out would have lasted
        // only until the restart.
        QVERIFY(!kivo::hasSession());
        // Shortens the splash screen's timing for the test; the setting is static and is not put
        // back here.
        SplashScreen::setTimeScale(0.3);
        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(u"/splashScreen"_s);
        QVERIFY(m_window->waitForRoute(u"/Login"_s, 20000));
    }

    void persian_retranslatesAndMirrors_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("reset") << u"/reset-password"_s;
        QTest::newRow("set") << u"/set-password"_s;
    }
    void persian_retranslatesAndMirrors()
    {
        QFETCH(QString, route);
        QWidget *screen = open(route);
        QVERIFY(screen);
        // Drops the leading slash, so /reset-password gives a usable file name.
        const QString name = route.mid(1);
        m_window->saveScreenshot(name + u"-en"_s);
        // The language changes while the screen is open. The checks below use the same screen
        // pointer, so they test retranslation and not a newly built page.
        m_window->switchLanguage(u"fa"_s);
        const AppStrings fa(u"fa"_s);
        QVERIFY(screen->isRightToLeft());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), fa.setPassword());
        QCOMPARE(child<QLabel>(*screen, "passwordLabel")->text(), fa.newPassword());
        // Three characters trigger the length message, which shows that messages raised after the
        // switch are in the new language too.
        type(*screen, u"abc"_s, QString());
        QTest::mouseClick(child<QPushButton>(*screen, screenFor(route).button), Qt::LeftButton);
        QCOMPARE(m_window->snackText(), fa.passwordMinLength());
        m_window->saveScreenshot(name + u"-fa"_s);
    }

private:
    // Replaces any earlier window, which makes pointers into that one invalid. The returned page
    // lives no longer than m_window.
    QWidget *open(const QString &route)
    {
        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(route);
        return m_window->navigator().currentPage();
    }

    // Puts `below` on the stack first, so the tested screen has a history under it.
    QWidget *openAbove(const QString &route, const QString &below = u"/signup"_s)
    {
        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().pushNamed(below);
        m_window->navigator().pushNamed(route);
        return m_window->navigator().currentPage();
    }

    // Sends key events that add to what a field already holds, so the fields are expected to be
    // empty. An empty text leaves its field untouched.
    void type(QWidget &screen, const QString &first, const QString &second)
    {
        QTest::keyClicks(child<PasswordField>(screen, "passwordField"), first);
        QTest::keyClicks(child<PasswordField>(screen, "confirmField"), second);
    }

    // Built by open and openAbove and not in init, so a test can prepare its user before the
    // screen appears.
    std::unique_ptr<ScreenFixture> m_window;
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included below it.
QTEST_MAIN(PasswordScreensTest)
#include "password_screens_test.moc"
