// The e-mail-link sign-up screen, driven like a user through the app's navigator against the
// local backend: the address check, the mailed link and its way back into the app.
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "app_context.h"
#include "main.h"
#include "scr/sign_up_screen.h"
#include "supabase/auth/auth_client.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const AppStrings english(QStringLiteral("en"));

// Opens a mailed link as a browser would, without following its redirect: the Location the
// auth service sends back.
QUrl redirectOf(const QString &link)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(link)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
    reply->deleteLater();
    return status == 303 ? location : QUrl();
}

// Whether `page` is the screen the reset-password links open.
bool isResetPasswordScreen(QWidget *page)
{
    if (!page)
        return false;
    const std::unique_ptr<QWidget> expected(KiVo::makeResetPasswordScreen());
    return qstrcmp(page->metaObject()->className(), expected->metaObject()->className()) == 0;
}

} // namespace

class SignUpScreenTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScreenFixture> m_app;

    // The sign-up screen over the login screen, as the login screen opens it.
    SignUpScreen *open()
    {
        m_app->navigator().pushNamed(u"/Login"_s);
        m_app->navigator().pushNamed(u"/signup"_s);
        return m_app->navigator().currentScreen<SignUpScreen>();
    }

    void submit(SignUpScreen *screen, const QString &typed)
    {
        auto *field = child<QLineEdit>(*screen, "emailField");
        field->setFocus();
        QTest::keyClicks(field, typed);
        QTest::mouseClick(child<QPushButton>(*screen, "sendButton"), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!test_backend::isRunning())
            QSKIP("the local backend fixture is not running");
        test_backend::installAppClient();
    }

    void init() { m_app = std::make_unique<ScreenFixture>(); }

    void cleanup() { m_app.reset(); }

    void invalidAddress_showsMessageAndSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("missing");
        QTest::newRow("empty") << "" << "en" << true;
        QTest::newRow("spaces only") << "    " << "en" << true;
        QTest::newRow("no at sign") << "owner.example.com" << "en" << false;
        // The address's form is checked before any call: these never reach the service.
        QTest::newRow("nothing after the at sign") << "walker@" << "en" << false;
        QTest::newRow("nothing after the at sign, Persian") << "walker@" << "fa" << false;
        QTest::newRow("nothing after the at sign, Turkish") << "walker@" << "tr" << false;
        QTest::newRow("domain without a dot") << "walker@example" << "en" << false;
        QTest::newRow("nothing before the at sign") << "@example.com" << "fa" << false;
        QTest::newRow("space inside") << "wal ker@example.com" << "tr" << false;
        QTest::newRow("two at signs") << "walker@@example.com" << "en" << false;
    }

    void invalidAddress_showsMessageAndSendsNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, language);
        QFETCH(bool, missing);
        SignUpScreen *screen = open();
        QVERIFY(screen);
        if (language != u"en"_s)
            m_app->switchLanguage(language);
        const AppStrings strings(language);
        const QString message = missing ? strings.emailRequired() : strings.validEmail();
        QSignalSpy loading(screen, &SignUpScreen::loadingChanged);
        submit(screen, typed);
        auto *error = child<QLabel>(*screen, "emailError");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), message);
        QCOMPARE(loading.count(), 0);
        QCOMPARE(m_app->route(), u"/signup"_s);
        QCOMPARE(m_app->snackText(), QString());

        QCOMPARE(m_app->answers(u"/functions/v1/"_s), 0);
        if (QTest::currentDataTag() != QByteArray("no at sign"))
            return;

        // A valid address clears the message on the next submit.
        auto *field = child<QLineEdit>(*screen, "emailField");
        field->clear();
        submit(screen, test_backend::uniqueEmail(u"clears"_s));
        QVERIFY(!error->isVisible());
        QCOMPARE(loading.count(), 1);
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
    }

    void takenAddress_showsInUseAndLeavesWithoutMail()
    {
        auto owner = test_backend::newClient();
        const test_backend::TestUser user = test_backend::createConfirmedUser(*owner, u"taken"_s);
        QVERIFY(!user.email.isEmpty());
        const QJsonObject confirmation = test_backend::latestMail(user.email, u"signup"_s);

        SignUpScreen *screen = open();
        QVERIFY(screen);
        submit(screen, u"  "_s + user.email.toUpper() + u" "_s);
        // Busy at once, before any answer: a second click does nothing.
        QVERIFY(screen->isLoading());
        QVERIFY(!child<QPushButton>(*screen, "sendButton")->isEnabled());
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
        QCOMPARE(m_app->snackText(), english.emailAlreadyInUse());
        // The auth service was not asked for a link.
        QVERIFY(test_backend::latestMail(user.email, u"magiclink"_s).isEmpty());
        QCOMPARE(test_backend::latestMail(user.email, u"signup"_s)[u"id"_s], confirmation[u"id"_s]);
    }

    void freeAddress_mailsLinkThatLeadsToPasswordScreen()
    {
        const QString email = test_backend::uniqueEmail(u"freeaddr"_s);
        SignUpScreen *screen = open();
        QVERIFY(screen);
        QSignalSpy loading(screen, &SignUpScreen::loadingChanged);
        submit(screen, u"  "_s + email.toUpper() + u"  "_s);
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
        QCOMPARE(m_app->snackText(), english.confirmationEmailMessage());
        QCOMPARE(m_app->navigator().depth(), 2);   // "/Login" took the sign-up screen's place

        // A new address gets the service's sign-up mail, to the trimmed lower-case address.
        const QJsonObject mail = test_backend::latestMail(email, u"signup"_s);
        QVERIFY2(!mail.isEmpty(), "no mail arrived");
        const QString link = mail[u"links"_s].toArray().first().toString();
        const QUrl back = redirectOf(link);
        QCOMPARE(back.scheme(), u"kivo"_s);
        QCOMPARE(back.host(), u"reset-password"_s);
        QVERIFY(back.query().startsWith(u"code="_s));

        // Delivered to the running app, the link opens the password screen, and the client
        // exchanges its code for the new user's session (with the verifier of this request).
        kivo::handleUri(back);
        QVERIFY(isResetPasswordScreen(m_app->navigator().currentPage()));
        QCOMPARE(m_app->route(), QString());
        QVERIFY(toolkit::waitFor(kivo::supabase().auth().handleIncomingLink(back)));
        const auto user = kivo::supabase().auth().currentUser();
        QVERIFY(user);
        QCOMPARE(user->email, email);
    }

    void loginButton_returnsToLogin()
    {
        SignUpScreen *screen = open();
        QVERIFY(screen);
        QTest::mouseClick(child<QPushButton>(*screen, "loginButton"), Qt::LeftButton);
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
        QCOMPARE(m_app->navigator().depth(), 1);
    }

    void persian_mirrorsAndRetranslates()
    {
        SignUpScreen *screen = open();
        QVERIFY(screen);
        m_app->saveScreenshot(u"signup-en"_s);
        m_app->switchLanguage(u"fa"_s);
        const AppStrings persian(u"fa"_s);
        QVERIFY(screen->isRightToLeft());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), persian.createYourAccount());
        QCOMPARE(child<QPushButton>(*screen, "loginButton")->text(), persian.login());
        // "Already have an account?" comes first in reading order: on the right in Persian.
        QTRY_VERIFY(child<QLabel>(*screen, "alreadyHaveAccountLabel")->geometry().left()
                > child<QPushButton>(*screen, "loginButton")->geometry().left());
        QVERIFY(!child<QLineEdit>(*screen, "emailField")->isRightToLeft());
        if (!qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR")) {
            QTest::mouseClick(child<QPushButton>(*screen, "sendButton"), Qt::LeftButton);
            m_app->saveScreenshot(u"signup-fa"_s);
        }
    }
};

QTEST_MAIN(SignUpScreenTest)
#include "sign_up_screen_test.moc"
