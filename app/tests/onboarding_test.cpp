// The one-time-code onboarding screens, driven like a user through the app's navigator against
// the local backend (its codes are 8 digits; its mails land in its mailbox).
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "app_context.h"
#include "scr/onboarding_texts.h"
#include "scr/pwa_set_password_screen.h"
#include "scr/pwa_sign_up_screen.h"
#include "scr/pwa_verify_email_screen.h"
#include "supabase/auth/auth_client.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/busy_button.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"
#include "widgets/password_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fixed to English whatever language the app is showing, so it gives the expected texts for the
// tests and, in the Persian test, the wording that must have changed.
const OnboardingTexts english{QStringLiteral("en")};

// An unconfirmed user with one sign-up mail waiting, made on a client of its own.
QString unconfirmedUser(const QString &tag)
{
    // A new address for each call keeps the mailbox lookups of one test apart from those of
    // another.
    const QString email = test_backend::uniqueEmail(tag);
    // The client lives only as long as this function; the account and its mail stay on the
    // backend. Waiting for the answer lets callers fetch the mail straight after the call.
    auto client = test_backend::newClient();
    toolkit::waitFor(client->auth().signUp(email, u"temporary-pass-1"_s));
    return email;
}

} // namespace

// Every test opens a screen by its route, finds the widgets by object name, types and clicks, and
// then reads the route, the snack message, the labels or the signals. Route strings and object
// names are therefore part of what the tests rely on, and renaming one in a screen means changing
// it here too. Most outcomes arrive through the event loop, so they are waited for; those that
// must be there at once are checked directly after the click.
class OnboardingTest : public QObject
{
    Q_OBJECT

private:
    // Replaced before every test and every data row, so no open page or message carries over into
    // the next one.
    std::unique_ptr<ScreenFixture> m_app;

    QString resendLabel(QWidget *screen) { return child<toolkit::BusyButton>(*screen, "resendButton")->label(); }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of this class, so a machine without the
        // backend reports skips and not failures.
        if (!test_backend::isRunning())
            QSKIP("the local backend fixture is not running");
        test_backend::installAppClient();
        // With 40 ms a tick the count from 60 takes about 2.4 seconds. The setting is static and
        // holds for all later screens, so a test that changes it has to put it back.
        PwaSetPasswordScreen::setTickIntervalForTests(40);
    }

    void init() { m_app = std::make_unique<ScreenFixture>(); }

    // Qt Test calls this even after a failed check has left the test early, so the screens are
    // always taken down.
    void cleanup() { m_app.reset(); }

    // Walks the whole way on one account: address, mailed code, new password, login page.
    void fullPath_codeThenPasswordThenLogin()
    {
        const QString email = test_backend::uniqueEmail(u"pwaflow"_s);
        auto *signUp = m_app->open<PwaSignUpScreen>(u"/pwa-signup"_s);
        QVERIFY(signUp);
        // Blanks and capitals are added on purpose. The next screen must show the plain address,
        // which proves that it was trimmed and put in lower case on the way.
        type(child<QLineEdit>(*signUp, "emailField"), u"  "_s + email.toUpper() + u"  "_s);
        click(child<QPushButton>(*signUp, "continueButton"));
        // The flag has to be up as soon as the click returns, before the event loop can deliver an
        // answer.
        QVERIFY(signUp->isLoading());

        QVERIFY(m_app->waitForRoute(u"/pwa-set-password"_s));
        QCOMPARE(m_app->navigator().depth(), 2);   // the sign-up screen stays below
        auto *screen = m_app->navigator().currentScreen<PwaSetPasswordScreen>();
        QVERIFY(screen);
        QCOMPARE(child<QLabel>(*screen, "emailLabel")->text(), email);
        QVERIFY(!screen->isCodeVerified());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), english.verifyTitle());

        const QString code = test_backend::latestMail(email, u"signup"_s)[u"code"_s].toString();
        QCOMPARE(code.size(), 8);
        type(child<QLineEdit>(*screen, "codeField"), code);
        click(child<QPushButton>(*screen, "verifyButton"));
        QVERIFY(m_app->waitForSnack(english.emailVerified()));
        QVERIFY(screen->isCodeVerified());
        // Both steps belong to the same screen: the accepted code swaps the visible step and the
        // title, and no new page is opened.
        QVERIFY(child<QWidget>(*screen, "passwordStep")->isVisible());
        QVERIFY(!child<QWidget>(*screen, "codeStep")->isVisible());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), english.createPasswordTitle());

        const QString password = u"my own pass 1"_s;
        type(child<PasswordField>(*screen, "passwordField"), password);
        type(child<PasswordField>(*screen, "confirmField"), password);
        click(child<QPushButton>(*screen, "saveButton"));
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
        // The login page has replaced the stack, so going back cannot lead into the finished
        // sign-up.
        QCOMPARE(m_app->navigator().depth(), 1);
        QVERIFY(m_app->waitForSnack(english.passwordStored()));
        // Saving the password also ends the session, so the user has to log in with the new
        // password.
        QVERIFY(!kivo::hasSession());

        // The chosen password, as typed (spaces included), is the account's password now.
        auto other = test_backend::newClient();
        // Signing in on a separate client proves the password against the backend itself and
        // leaves the app's own client without a session.
        const auto signedIn = toolkit::waitFor(other->auth().signInWithPassword(email, password));
        QVERIFY(signedIn.session);
    }

    void signUp_invalidAddress_showsMessageAndStays_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // These messages come from the app's general texts, not from the onboarding ones used
        // elsewhere here.
        const AppStrings strings(u"en"_s);
        QTest::newRow("empty") << "" << strings.emailRequired();
        // Blanks are cut before the check, so this counts as empty and not as a malformed address.
        QTest::newRow("spaces only") << "   " << strings.emailRequired();
        QTest::newRow("no dot after the at sign") << "owner@example" << strings.validEmail();
        QTest::newRow("space inside") << "own er@example.com" << strings.validEmail();
        // The part after the last at sign would be fine on its own; it is the second at sign that
        // must be refused.
        QTest::newRow("two at signs") << "a@b@example.com" << strings.validEmail();
    }

    void signUp_invalidAddress_showsMessageAndStays()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto *screen = m_app->open<PwaSignUpScreen>(u"/pwa-signup"_s);
        QVERIFY(screen);
        // The busy flag goes up before the request, so a count of zero below shows that the
        // address was refused on the screen without asking the backend.
        QSignalSpy loading(screen, &PwaSignUpScreen::loadingChanged);
        type(child<QLineEdit>(*screen, "emailField"), typed);
        click(child<QPushButton>(*screen, "continueButton"));
        auto *error = child<QLabel>(*screen, "emailError");
        QCOMPARE(error->text(), message);
        QVERIFY(error->isVisible());
        QCOMPARE(loading.count(), 0);
        QCOMPARE(m_app->route(), u"/pwa-signup"_s);
    }

    void signUp_registeredAddress_showsInUseAndStays()
    {
        auto owner = test_backend::newClient();
        const test_backend::TestUser user = test_backend::createConfirmedUser(*owner, u"pwataken"_s);
        QVERIFY(!user.email.isEmpty());
        // Taken after the account was made, so the id can only differ at the end if the screen's
        // own attempt caused another mail.
        const QJsonObject mailBefore = test_backend::latestMail(user.email, u"signup"_s);

        auto *screen = m_app->open<PwaSignUpScreen>(u"/pwa-signup"_s);
        QVERIFY(screen);
        QSignalSpy loading(screen, &PwaSignUpScreen::loadingChanged);
        type(child<QLineEdit>(*screen, "emailField"), user.email);
        click(child<QPushButton>(*screen, "continueButton"));
        QVERIFY(m_app->waitForSnack(AppStrings(u"en"_s).emailAlreadyInUse()));
        // One signal for busy and one for idle again. The message may appear before the flag
        // drops, hence the waiting comparison.
        QTRY_COMPARE(loading.count(), 2);
        QCOMPARE(m_app->route(), u"/pwa-signup"_s);
        QCOMPARE(m_app->navigator().depth(), 1);
        QVERIFY(child<QPushButton>(*screen, "continueButton")->isEnabled());
        // Nothing was mailed for the refused sign-up.
        QCOMPARE(test_backend::latestMail(user.email, u"signup"_s)[u"id"_s], mailBefore[u"id"_s]);
    }

    // Closes the screen while its request is still under way.
    void closedWhileSigningUp_changesNothing()
    {
        const QString email = test_backend::uniqueEmail(u"pwaclosed"_s);
        // A page to return to: it must still be the current one at the end, with nothing stacked
        // on it.
        m_app->navigator().pushNamed(u"/pwa-verify-email"_s, email);
        auto *screen = m_app->open<PwaSignUpScreen>(u"/pwa-signup"_s);
        QVERIFY(screen);
        // Turns null when the screen is destroyed, which may happen only on a later turn of the
        // event loop, so it is waited for below.
        QPointer<PwaSignUpScreen> alive(screen);
        type(child<QLineEdit>(*screen, "emailField"), email);
        click(child<QPushButton>(*screen, "continueButton"));
        QVERIFY(m_app->navigator().pop());
        QTRY_VERIFY(!alive);
        // The sign-up went through; its answer opened nothing once the screen was gone.
        QVERIFY(!test_backend::latestMail(email, u"signup"_s).isEmpty());
        // The answer has to be in before the route is looked at. Otherwise the checks below could
        // pass merely because nothing had arrived yet.
        QVERIFY(m_app->waitForAnswer(u"/auth/v1/signup"_s));
        QCOMPARE(m_app->route(), u"/pwa-verify-email"_s);
        QCOMPARE(m_app->navigator().depth(), 1);
    }

    // The set-password screen takes 8 digits and the verify-email screen 6; the row names start
    // with that number.
    void codeField_refusesLettersAndExtraDigits_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // Refused characters are dropped one by one and typing goes on, so the digits after the
        // letters still arrive.
        QTest::newRow("8: letters") << "/pwa-set-password" << "12ab34cd" << "1234";
        QTest::newRow("8: ninth digit") << "/pwa-set-password" << "123456789" << "12345678";
        QTest::newRow("8: signs and spaces") << "/pwa-set-password" << "1 2-3+4" << "1234";
        QTest::newRow("6: letters") << "/pwa-verify-email" << "x1y2z3" << "123";
        QTest::newRow("6: seventh digit") << "/pwa-verify-email" << "1234567" << "123456";
    }

    void codeField_refusesLettersAndExtraDigits()
    {
        QFETCH(QString, route);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        m_app->navigator().pushNamed(route, test_backend::uniqueEmail(u"codefield"_s));
        // The table covers two screen classes, so the page is handled as a plain widget and its
        // field is found by name.
        QWidget *screen = m_app->navigator().currentPage();
        QVERIFY(screen);
        auto *field = child<QLineEdit>(*screen, "codeField");
        type(field, typed);
        QCOMPARE(field->text(), kept);
    }

    void shortCode_showsLengthMessageWithoutCall_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // One digit short in each case, the closest a code can come to passing the length check.
        QTest::newRow("7 of 8") << "/pwa-set-password" << "1234567" << english.invalidCode(8);
        QTest::newRow("empty, 8") << "/pwa-set-password" << "" << english.invalidCode(8);
        QTest::newRow("5 of 6") << "/pwa-verify-email" << "12345" << english.invalidCode(6);
    }

    void shortCode_showsLengthMessageWithoutCall()
    {
        QFETCH(QString, route);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // Pins the wording itself, since the table takes its messages from the same function the
        // screens may use.
        QCOMPARE(english.invalidCode(8), u"Please enter the 8-digit code."_s);
        m_app->navigator().pushNamed(route, test_backend::uniqueEmail(u"shortcode"_s));
        QWidget *screen = m_app->navigator().currentPage();
        QVERIFY(screen);
        // Every code check sets the busy flag before it calls the backend.
        QSignalSpy verifying(screen, SIGNAL(verifyingChanged(bool)));
        type(child<QLineEdit>(*screen, "codeField"), typed);
        click(child<QPushButton>(*screen, "verifyButton"));
        // Read without waiting: the length message must be there as soon as the click returns.
        QCOMPARE(m_app->snackText(), message);
        // The spy above names its signal as text because the page is only known as a widget. That
        // text is looked up at run time, so it has to follow any change to the signal's name or
        // parameter.
        QCOMPARE(verifying.count(), 0);
        QCOMPARE(m_app->route(), route);
    }

    // Opened without an address the screen still appears, but there is nobody to send a code to,
    // so the resend button stays locked at its starting label.
    void setPassword_withoutAddress_reportsMissingAndNeverCounts()
    {
        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s);
        QVERIFY(screen);
        QCOMPARE(resendLabel(screen), u"Resend code (60 sec)"_s);
        QVERIFY(!child<QPushButton>(*screen, "resendButton")->isEnabled());
        // A complete code, so the length message cannot be the one that appears.
        type(child<QLineEdit>(*screen, "codeField"), u"12345678"_s);
        click(child<QPushButton>(*screen, "verifyButton"));
        QCOMPARE(m_app->snackText(), u"Email address is missing. Please sign up again."_s);
        QVERIFY(!child<QTimer>(*screen, "resendTimer")->isActive());   // nothing counts
        QCOMPARE(screen->resendSeconds(), 60);
    }

    void countdown_countsUnlocksAndRestartsOnResend()
    {
        // The account is not confirmed yet, so asking again from the screen can bring another
        // sign-up mail.
        const QString email = unconfirmedUser(u"countdown"_s);
        const QJsonObject firstMail = test_backend::latestMail(email, u"signup"_s);
        QVERIFY(!firstMail.isEmpty());

        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s, email);
        QVERIFY(screen);
        auto *resend = child<toolkit::BusyButton>(*screen, "resendButton");
        QCOMPARE(resend->label(), u"Resend code (60 sec)"_s);
        QVERIFY(!resend->isEnabled());

        // Every label shown until the unlock, in order.
        QStringList seen{resend->label()};
        // QVERIFY leaves the enclosing function with a plain return, which does not fit a lambda
        // that gives back a bool. The lambda notes a violation in this flag, and it is checked
        // afterwards.
        bool disabledWhileCounting = true;
        // The condition is polled between turns of the event loop, so a label that is replaced
        // quickly can be missed. The 20 seconds are only an upper limit, far above the 2.4 that
        // the count needs.
        QVERIFY(QTest::qWaitFor([&] {
            if (resend->label() != seen.constLast())
                seen << resend->label();
            if (resend->label() != u"Resend code" && resend->isEnabled())
                disabledWhileCounting = false;
            return resend->label() == u"Resend code";
        }, 20000));
        QVERIFY(disabledWhileCounting);
        QVERIFY(resend->isEnabled());
        QVERIFY2(seen.size() > 30, qPrintable(seen.join(u", ")));   // one label a tick, give or take a busy moment
        // One above the start, so that the first label, 60, passes the test for a falling count.
        int previous = 61;
        static const QRegularExpression counting(u"^Resend code \\((\\d+) sec\\)$"_s);
        // Stops before the last entry, which is the unlocked label and has no number to match.
        for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
            const auto match = counting.match(seen.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(seen.at(i)));
            const int seconds = match.captured(1).toInt();
            // Gaps are allowed but repeats and rises are not: 60, 59, 57 passes, while 59 followed
            // by 60 fails. A label with 0 seconds is refused too.
            QVERIFY2(seconds < previous && seconds >= 1, qPrintable(seen.join(u", ")));
            previous = seconds;
        }
        // The last second must have been shown, so the count ran down to 1 and was not cut short.
        QVERIFY(seen.contains(u"Resend code (1 sec)"_s));

        // Resending empties the field, starts again at 60 and mails a new code. A long tick now
        // keeps the restarted count at 60 while we look.
        PwaSetPasswordScreen::setTickIntervalForTests(60000);
        auto *field = child<QLineEdit>(*screen, "codeField");
        type(field, u"1234"_s);
        QSignalSpy resending(screen, &PwaSetPasswordScreen::resendingChanged);
        click(resend);
        // Busy from the click on, so a second click cannot ask for another mail meanwhile.
        QVERIFY(resend->isBusy());
        QVERIFY(m_app->waitForSnack(english.newCodeSent()));
        // The interval is shared by all later tests, so it goes back before the next checks, any
        // of which would leave the function on failure.
        PwaSetPasswordScreen::setTickIntervalForTests(40);
        // Once for the start and once for the end of the request.
        QCOMPARE(resending.count(), 2);
        QCOMPARE(field->text(), QString());
        QCOMPARE(resend->label(), u"Resend code (60 sec)"_s);
        QVERIFY(!resend->isEnabled());
        const QJsonObject secondMail = test_backend::latestMail(email, u"signup"_s);
        // A new id proves that another mail was sent and that the first one was not simply found
        // again.
        QVERIFY(secondMail[u"id"_s] != firstMail[u"id"_s]);
        QCOMPARE(secondMail[u"code"_s].toString().size(), 8);
    }

    void wrongCode_showsServiceMessageAndStays()
    {
        const QString email = unconfirmedUser(u"wrongcode"_s);
        const QString code = test_backend::latestMail(email, u"signup"_s)[u"code"_s].toString();
        QCOMPARE(code.size(), 8);
        // Changes only the last digit, with 9 wrapping to 0: 12345679 becomes 12345670. The result
        // is always different yet still 8 digits long, so it passes the length check and the
        // service has to refuse it.
        const QString wrong = code.left(7) + QString::number((code.right(1).toInt() + 1) % 10);
        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s, email);
        QVERIFY(screen);
        type(child<QLineEdit>(*screen, "codeField"), wrong);
        click(child<QPushButton>(*screen, "verifyButton"));
        QVERIFY(m_app->waitForSnack(english.codeRejected()));
        // The button may be released slightly after the message appears.
        QTRY_VERIFY(child<QPushButton>(*screen, "verifyButton")->isEnabled());
        QVERIFY(!screen->isCodeVerified());
        // The rejected code stays in the field so that it can be corrected, whereas a resend
        // empties it.
        QCOMPARE(child<QLineEdit>(*screen, "codeField")->text(), wrong);
    }

    // An empty message in a row means that the error label in question must not be visible.
    void passwordForm_validatesOnSave_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("passwordMessage");
        QTest::addColumn<QString>("confirmMessage");
        // Five characters are too few, while the six of the next rows pass. The repeat gets no
        // message of its own, because it equals the password.
        QTest::newRow("5 characters") << "12345" << "12345" << english.passwordTooShort() << "";
        // An empty repeat is reported as missing, not as a mismatch.
        QTest::newRow("empty repeat") << "123456" << "" << "" << english.passwordRequired();
        QTest::newRow("6 vs 7") << "123456" << "1234567" << "" << english.passwordMismatch();
        QTest::newRow("both empty") << "" << "" << english.passwordRequired() << english.passwordRequired();
        // Passwords are compared as typed: the trailing blank counts, in contrast to the address,
        // which is trimmed.
        QTest::newRow("trailing space in one") << "abcdef " << "abcdef" << "" << english.passwordMismatch();
    }

    // Also: a session for the argument address opens the password step directly (the state right
    // after the verify-email screen's check).
    void passwordForm_validatesOnSave()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, passwordMessage);
        QFETCH(QString, confirmMessage);
        const auto user = m_app->signInNewUser(u"pwform"_s);
        QVERIFY(!user.email.isEmpty());
        // The address differs from the session's in a leading blank and in capitals, and it must
        // still be recognised as the same user.
        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s, u" "_s + user.email.toUpper());
        QVERIFY(screen);
        QVERIFY(screen->isCodeVerified());
        QVERIFY(child<QWidget>(*screen, "passwordStep")->isVisible());
        QSignalSpy saving(screen, &PwaSetPasswordScreen::savingChanged);
        type(child<PasswordField>(*screen, "passwordField"), password);
        type(child<PasswordField>(*screen, "confirmField"), confirm);
        click(child<QPushButton>(*screen, "saveButton"));
        auto *passwordError = child<QLabel>(*screen, "passwordError");
        auto *confirmError = child<QLabel>(*screen, "confirmError");
        // A hidden label counts as no message, whatever text it may still hold.
        QCOMPARE(passwordError->isVisible() ? passwordError->text() : QString(), passwordMessage);
        QCOMPARE(confirmError->isVisible() ? confirmError->text() : QString(), confirmMessage);
        // No save was started, and the session is still there for another try; only a successful
        // save ends it.
        QCOMPARE(saving.count(), 0);
        QVERIFY(kivo::hasSession());
        // Taken in this row alone, because it is the one that shows both errors at once.
        if (QTest::currentDataTag() == QByteArray("both empty")) {
            m_app->saveScreenshot(u"pwa-password-step-en"_s);
            m_app->switchLanguage(u"fa"_s);
            m_app->saveScreenshot(u"pwa-password-step-fa"_s);
        }
    }

    // Being signed in is not enough to skip the code: the session has to belong to the address
    // that was passed in.
    void setPassword_sessionOfAnotherAddress_startsAtCodeStep()
    {
        const auto user = m_app->signInNewUser(u"pwother"_s);
        QVERIFY(!user.email.isEmpty());
        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s, test_backend::uniqueEmail(u"pwnew"_s));
        QVERIFY(screen);
        QVERIFY(!screen->isCodeVerified());
        QVERIFY(child<QWidget>(*screen, "codeStep")->isVisible());
        QCOMPARE(resendLabel(screen), u"Resend code (60 sec)"_s);
    }

    void verifyEmail_wrongCodeAndResend()
    {
        const QString email = unconfirmedUser(u"verify6"_s);
        const QJsonObject firstMail = test_backend::latestMail(email, u"signup"_s);
        auto *screen = m_app->open<PwaVerifyEmailScreen>(u"/pwa-verify-email"_s, email);
        QVERIFY(screen);
        QCOMPARE(child<QLabel>(*screen, "emailLabel")->text(), email);
        QCOMPARE(child<QLabel>(*screen, "descriptionLabel")->text(), u"Enter the 6-digit code sent to your email."_s);

        // This backend mails 8-digit codes: any 6-digit one is refused by the service.
        QSignalSpy verifying(screen, &PwaVerifyEmailScreen::verifyingChanged);
        // Six digits pass this screen's own length check, so the request really goes out.
        type(child<QLineEdit>(*screen, "codeField"), u"123456"_s);
        click(child<QPushButton>(*screen, "verifyButton"));
        QVERIFY(m_app->waitForSnack(english.codeRejected()));
        // Busy and idle again, which also shows that the request was made, in contrast to the
        // short codes above.
        QTRY_COMPARE(verifying.count(), 2);
        QCOMPARE(m_app->route(), u"/pwa-verify-email"_s);

        // This screen has no countdown to wait for: the resend button works straight after the
        // failed check.
        click(child<QPushButton>(*screen, "resendButton"));
        QVERIFY(m_app->waitForSnack(english.newCodeSent()));
        QTRY_VERIFY(child<QPushButton>(*screen, "resendButton")->isEnabled());
        QVERIFY(test_backend::latestMail(email, u"signup"_s)[u"id"_s] != firstMail[u"id"_s]);
    }

    // Switches the language while two screens are open and checks the upper one first, then the
    // one below it.
    void persian_mirrorsAndRetranslates()
    {
        auto *screen = m_app->open<PwaSetPasswordScreen>(u"/pwa-set-password"_s, test_backend::uniqueEmail(u"fa"_s));
        QVERIFY(screen);
        // Kept from the lower screen before the second one covers it, and compared after the pop
        // to see that a covered page is translated as well.
        auto *title = child<QLabel>(*screen, "topBarTitle");
        m_app->navigator().pushNamed(u"/pwa-verify-email"_s, u"owner@example.com"_s);
        auto *verify = m_app->navigator().currentScreen<PwaVerifyEmailScreen>();
        QVERIFY(verify);
        // True only when the variable is set and not empty; the extra page changes made just for
        // pictures are skipped otherwise.
        const bool shooting = !qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR");
        auto shoot = [&](const QString &name) { m_app->saveScreenshot(name); };
        if (shooting) {
            shoot(u"pwa-verify-email-en"_s);
            m_app->navigator().pop();
            shoot(u"pwa-set-password-en"_s);
            // The earlier page went away with the pop, so a new one is opened and the pointer
            // fetched again before it is used below.
            m_app->navigator().pushNamed(u"/pwa-verify-email"_s, u"owner@example.com"_s);
            verify = m_app->navigator().currentScreen<PwaVerifyEmailScreen>();
        }

        m_app->switchLanguage(u"fa"_s);
        QVERIFY(verify->isRightToLeft());
        QCOMPARE(child<QLabel>(*verify, "topBarTitle")->text(), OnboardingTexts(verify).verifyTitle());
        // Without this the comparison above would also pass if both sides had stayed English.
        QVERIFY(child<QLabel>(*verify, "topBarTitle")->text() != english.verifyTitle());
        // The back button sits at the start of the bar: on the right in Persian.
        auto *back = child<QToolButton>(*verify, "backButton");
        QVERIFY(back->isVisible());
        // The mirrored positions come with a later layout pass, so the comparison is repeated
        // until it holds.
        QTRY_VERIFY(back->geometry().left() > child<QLabel>(*verify, "topBarTitle")->geometry().left());
        // The code stays a left-to-right field.
        QVERIFY(!child<QLineEdit>(*verify, "codeField")->isRightToLeft());
        shoot(u"pwa-verify-email-fa"_s);
        m_app->navigator().pop();
        QCOMPARE(title->text(), OnboardingTexts(screen).verifyTitle());
        // Only the start of the label is compared, because the seconds keep running.
        QVERIFY(resendLabel(screen).startsWith(OnboardingTexts(screen).resendCode() + u" ("_s));
        shoot(u"pwa-set-password-fa"_s);
        if (shooting) {
            m_app->navigator().pushNamed(u"/pwa-signup"_s);
            shoot(u"pwa-signup-fa"_s);
            m_app->switchLanguage(u"en"_s);
            shoot(u"pwa-signup-en"_s);
            auto *signUp = m_app->navigator().currentScreen<PwaSignUpScreen>();
            // The field is empty, so the click brings up the address error for the last picture.
            click(child<QPushButton>(*signUp, "continueButton"));
            shoot(u"pwa-signup-error-en"_s);
        }
    }
};

// Real widgets are shown and clicked, so a full QApplication is needed here.
QTEST_MAIN(OnboardingTest)
#include "onboarding_test.moc"
