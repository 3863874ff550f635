// Keyboard and screen-reader use of every screen: back by keys and the mouse's back button, the
// first field focused, Tab in reading order, and a name for every field and button, read back
// through Qt's accessibility interface in each language.
#include "app_context.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "models/schema.h"
#include "scr/home_screen.h"
#include "scr/pet_details_screen.h"
#include "supabase/client.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"
#include "widgets/password_field.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QString accessibleName(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

// The controls a user can reach on `page`: fields, buttons (those inside fields included) and
// cards, as long as they are shown.
QList<QWidget *> controlsOf(QWidget *page)
{
    QList<QWidget *> controls;
    const auto widgets = page->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(page))
            continue;
        const bool card = widget->property("role").toString() == u"card"_s && widget->objectName() == u"petCard"_s;
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractButton *>(widget) || card)
            controls.append(widget);
    }
    return controls;
}

} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    void init() { m_app = std::make_unique<ScreenFixture>(); }
    void cleanup() { m_app.reset(); }

    void everyControl_hasANameInTheUiLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << u"en"_s;
        QTest::newRow("Persian") << u"fa"_s;
        QTest::newRow("Turkish") << u"tr"_s;
    }
    void everyControl_hasANameInTheUiLanguage()
    {
        QFETCH(QString, language);
        const auto user = m_app->signInNewUser(u"names"_s);
        QVERIFY(!user.id.isEmpty());
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(QJsonObject{
            {db::column::petId, petId}, {db::column::ownerUid, user.id}, {db::column::name, u"Luna"_s}}).execute());
        // What a route needs to show its controls rather than leave at once.
        const QHash<QString, QVariant> arguments{
            {u"/petDetails"_s, QVariantMap{{u"pet_id"_s, petId}}},
            {u"/pwa-verify-email"_s, u"owner@example.com"_s},
        };
        m_app->switchLanguage(language);
        QStringList routes = KiVo::routes(test_backend::appContext()).keys();
        routes.removeAll(u"/splashScreen"_s);   // it moves on by itself and has no controls
        routes.sort();
        m_app->navigator().pushNamed(u"/home"_s);
        for (const QString &route : std::as_const(routes)) {
            const QPointer<QWidget> page = m_app->open(route, arguments.value(route));
            QVERIFY(page);
            if (auto *home = qobject_cast<HomeScreen *>(page))
                QTRY_VERIFY(!home->isLoading());
            if (auto *details = qobject_cast<PetDetailsScreen *>(page))
                QTRY_VERIFY(details->isFilled());
            m_app->settle();   // names given after a language change are queued
            QVERIFY2(page && m_app->navigator().currentPage() == page, qPrintable(route + u" left by itself"_s));
            const QList<QWidget *> controls = controlsOf(page);
            QVERIFY2(!controls.isEmpty(), qPrintable(route));
            for (QWidget *control : controls) {
                QVERIFY2(!accessibleName(control).isEmpty(),
                         qPrintable(route + u": "_s + QString::fromLatin1(control->metaObject()->className())
                                    + u" "_s + control->objectName()));
            }
            // A scroll area that Tab stops at holds the focus with nothing shown (text boxes aside).
            for (QAbstractScrollArea *area : page->findChildren<QAbstractScrollArea *>()) {
                if (qobject_cast<QPlainTextEdit *>(area) || !area->isVisibleTo(page))
                    continue;
                QVERIFY2(!(area->focusPolicy() & Qt::TabFocus), qPrintable(route + u": "_s + area->objectName()));
            }
            // Each page has a way back: here, to the home screen below it.
            QVERIFY2(m_app->navigator().canGoBack(), qPrintable(route));
            QVERIFY(m_app->navigator().back());
            QTRY_VERIFY2(m_app->route() == u"/home"_s, qPrintable(route));
        }
    }

    void login_namesFocusAndTabOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << u"en"_s;
        QTest::newRow("Persian") << u"fa"_s;
    }
    void login_namesFocusAndTabOrder()
    {
        QFETCH(QString, language);
        m_app->switchLanguage(language);
        const AppStrings strings(language);
        m_app->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_app->window()));
        QWidget *login = m_app->open(u"/Login"_s);
        QVERIFY(login);
        auto *email = child<QLineEdit>(*login, "emailField");
        auto *password = child<PasswordField>(*login, "passwordField");
        // The first field has the focus as the form opens.
        QTRY_COMPARE(QApplication::focusWidget(), email);

        QCOMPARE(accessibleName(email), strings.email());
        QCOMPARE(accessibleName(password), strings.password());
        // Visible labels name the fields; no placeholder stands in for them.
        QCOMPARE(child<QLabel>(*login, "emailLabel")->text(), strings.email());
        QCOMPARE(child<QLabel>(*login, "passwordLabel")->text(), strings.password());
        QVERIFY(email->placeholderText().isEmpty());
        // The icons inside the fields are drawn, not buttons of their own; the eye is a toggle.
        QVERIFY(email->findChildren<QAbstractButton *>().isEmpty());
        const QList<QAbstractButton *> inPassword = password->findChildren<QAbstractButton *>();
        QCOMPARE(inPassword.size(), 1);
        QAbstractButton *eye = inPassword.first();
        QCOMPARE(accessibleName(eye), strings.showPassword());
        QAccessibleInterface *eyeFace = QAccessible::queryAccessibleInterface(eye);
        QVERIFY(eyeFace->state().checkable);
        QVERIFY(!eyeFace->state().checked);

        // Tab follows the reading order (in Persian the layout mirrors, the order stays).
        const QStringList expected{u"passwordField"_s, u"togglePasswordVisibility"_s, u"rememberMeBox"_s,
                                   u"loginButton"_s, u"forgetPasswordButton"_s, u"signUpButton"_s};
        for (const QString &name : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
        }
        // Space on the eye shows the characters and says so.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), eye);
        QTest::keyClick(eye, Qt::Key_Space);
        QVERIFY(!password->isObscured());
        QVERIFY(eyeFace->state().checked);
        QTest::keyClick(eye, Qt::Key_Space);
        QVERIFY(password->isObscured());
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // From the last control straight back to the first: no stop where nothing shows the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), email);
        if (language == u"fa"_s) {
            QVERIFY(child<QWidget>(*login, "forgetPasswordButton")->isRightToLeft());
            QVERIFY(email->mapTo(login, QPoint()).y() < password->mapTo(login, QPoint()).y());
        }
    }

    void back_byEscAltLeftAndMouse()
    {
        // Esc from the sign-up screen returns to the login screen below it.
        m_app->navigator().pushNamed(u"/Login"_s);
        QWidget *signUp = m_app->open(u"/signup"_s);
        QTest::keyClick(child<QLineEdit>(*signUp, "emailField"), Qt::Key_Escape);
        QVERIFY(m_app->waitForRoute(u"/Login"_s));

        // Alt+Left from the code screen of the onboarding.
        m_app->navigator().pushNamed(u"/pwa-signup"_s);
        QWidget *verify = m_app->open(u"/pwa-verify-email"_s, u"owner@example.com"_s);
        QTest::keyClick(verify, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(m_app->waitForRoute(u"/pwa-signup"_s));

        // The mouse's back button from the tag order screen, the pointer over one of its cards.
        m_app->navigator().pushNamedAndRemoveUntil(u"/Login"_s, toolkit::removeAll());
        QWidget *tagOrder = m_app->open(u"/tagOrderScreen"_s);
        QVERIFY(child<QToolButton>(*tagOrder, "backButton")->isVisible());
        QFrame *card = tagOrder->findChildren<QFrame *>(QRegularExpression(u"^tagModelCard_"_s)).value(0);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::BackButton);
        QVERIFY(m_app->waitForRoute(u"/Login"_s));
        QCOMPARE(m_app->navigator().depth(), 1);
        // Nothing to go back to from the login screen itself: Esc changes nothing.
        QVERIFY(!m_app->navigator().canGoBack());
        QTest::keyClick(m_app->navigator().currentPage(), Qt::Key_Escape);
        QCOMPARE(m_app->route(), u"/Login"_s);
    }

    // Keys that act from the focused control, wherever it is: Alt+Left goes back from a tab bar,
    // a button or a text field (none of them takes it as an arrow), and Enter presses a focused
    // button outside dialogs, as Space does.
    void desktopKeys_actFromTheFocusedControl_data()
    {
        QTest::addColumn<QString>("route");     // opened over home ("/home": home itself)
        QTest::addColumn<QString>("control");   // focused there
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("lands");     // the route shown afterwards
        const int alt = Qt::AltModifier;
        const int none = Qt::NoModifier;
        QTest::newRow("Alt+Left in the tab bar") << u"/petDetails"_s << u"tabButton1"_s << int(Qt::Key_Left) << alt << u"/home"_s;
        QTest::newRow("Alt+Left on a button") << u"/petDetails"_s << u"editToggleButton"_s << int(Qt::Key_Left) << alt << u"/home"_s;
        QTest::newRow("Alt+Left in a text field") << u"/signup"_s << u"emailField"_s << int(Qt::Key_Left) << alt << u"/home"_s;
        QTest::newRow("Enter on a button") << u"/home"_s << u"addPetButton"_s << int(Qt::Key_Return) << none << u"/addPet"_s;
        QTest::newRow("keypad Enter on a button") << u"/tagOrderScreen"_s << u"backButton"_s << int(Qt::Key_Enter)
                                                  << int(Qt::KeypadModifier) << u"/home"_s;
    }
    void desktopKeys_actFromTheFocusedControl()
    {
        QFETCH(QString, route);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, lands);
        const auto user = m_app->signInNewUser(u"keys"_s);
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(QJsonObject{
            {db::column::petId, petId}, {db::column::ownerUid, user.id}, {db::column::name, u"Luna"_s}}).execute());
        m_app->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_app->window()));
        QWidget *home = m_app->open(u"/home"_s);
        QWidget *page = route == u"/home"_s ? home : m_app->open(route, QVariantMap{{u"pet_id"_s, petId}});
        QVERIFY(page);
        if (auto *details = qobject_cast<PetDetailsScreen *>(page))
            QTRY_VERIFY(details->isFilled());
        auto *target = child<QWidget>(*page, qPrintable(control));
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(m_app->waitForRoute(lands), qPrintable(m_app->route()));
    }

private:
    std::unique_ptr<ScreenFixture> m_app;
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
