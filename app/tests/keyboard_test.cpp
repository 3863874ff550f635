// Keyboard and screen-reader use of every screen: back by keys and the mouse's back button, the
// first field focused, Tab in reading order, and a name for every field and button, read back
// through Qt's accessibility interface in each language.
#include "app_context.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "models/pet.h"
#include "models/schema.h"
#include "scr/home_screen.h"
#include "scr/pet_details_screen.h"
#include "services/pet_repository.h"
#include "supabase/client.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "toolkit/navigator.h"
#include "toolkit/switch.h"
#include "toolkit/wait.h"
#include "widgets/field_text.h"
#include "widgets/password_field.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QSet>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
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

// The controls Tab visits from `start` (a title, say, which Tab itself skips) until it comes
// round to the first of them again (at most `limit` presses); a press that leaves the focus where
// it was is a trap and ends the walk with a failure.
QList<QWidget *> tabStops(QWidget *start, int limit = 80)
{
    QList<QWidget *> stops;
    QWidget *focus = start;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(focus, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        if (!next || next == focus) {
            qWarning() << "Tab stays at" << (focus ? focus->objectName() : u"nothing"_s);
            return {};
        }
        if (!stops.isEmpty() && next == stops.first())
            return stops;
        stops.append(next);
        focus = next;
    }
    qWarning() << "Tab never came round to" << (stops.isEmpty() ? QString() : stops.first()->objectName());
    return {};
}

// Whether `b` comes after `a` in reading order inside `root`: further down, or on the same line
// further along the reading direction (or inside `a`, like a field's own button).
bool readsAfter(QWidget *a, QWidget *b, QWidget *root)
{
    const QRect ra(a->mapTo(root, QPoint()), a->size());
    const QRect rb(b->mapTo(root, QPoint()), b->size());
    const bool sameLine = rb.top() < ra.bottom() && ra.top() < rb.bottom();
    if (!sameLine)
        return rb.top() > ra.top();
    if (ra.contains(rb))
        return true;
    return root->isRightToLeft() ? rb.right() <= ra.left() + 1 : rb.left() >= ra.right() - 1;
}

QString describe(const QList<QWidget *> &widgets)
{
    QStringList names;
    for (QWidget *widget : widgets)
        names << widget->objectName() + u"/"_s + accessibleName(widget);
    return names.join(u", "_s);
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

    // Fields of the account forms are named by a visible label above them, not by a placeholder
    // that goes once something is typed; two fields of one form never share a name.
    void accountForms_fieldsLabelledAbove_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("sign-up") << u"/signup"_s << QStringList{u"emailField"_s};
        QTest::newRow("onboarding sign-up") << u"/pwa-signup"_s << QStringList{u"emailField"_s};
        QTest::newRow("reset password") << u"/reset-password"_s << QStringList{u"passwordField"_s, u"confirmField"_s};
        QTest::newRow("set password") << u"/set-password"_s << QStringList{u"passwordField"_s, u"confirmField"_s};
        QTest::newRow("onboarding password") << u"/pwa-set-password"_s << QStringList{u"passwordField"_s, u"confirmField"_s};
    }
    void accountForms_fieldsLabelledAbove()
    {
        QFETCH(QString, route);
        QFETCH(QStringList, fields);
        m_app->navigator().pushNamed(u"/Login"_s);
        for (const QString &language : {u"en"_s, u"fa"_s}) {
            m_app->switchLanguage(language);
            QWidget *page = m_app->open(route, u"owner@example.com"_s);
            QVERIFY(page);
            m_app->settle();
            QStringList names;
            for (const QString &name : std::as_const(fields)) {
                auto *field = child<QLineEdit>(*page, qPrintable(name));
                QLabel *label = nullptr;
                for (QLabel *candidate : page->findChildren<QLabel *>()) {
                    if (candidate->buddy() == field)
                        label = candidate;
                }
                QVERIFY2(label, qPrintable(route + u": no label for "_s + name));
                QVERIFY(field->placeholderText().isEmpty());
                QCOMPARE(accessibleName(field), label->text());
                // Above its field (the onboarding's password step is laid out once it shows).
                if (field->isVisibleTo(page))
                    QVERIFY(label->mapTo(page, QPoint()).y() < field->mapTo(page, QPoint()).y());
                names << label->text();
            }
            QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
            QVERIFY(m_app->navigator().back());
        }
    }

    // The pet's four tabs read as a tab list: the open tab is its one Tab stop and the arrows
    // move along (mirrored in Persian). On every tab, Tab from the screen's title goes to Back,
    // Edit, the open tab, then the page in reading order, and comes round again: no trap (the
    // hidden tab bar of the tab widget once held the focus for good), nothing read only by
    // Shift+Tab. In view mode, the data is read-only yet reached: the switches as well.
    void petDetails_tabListAndReadingOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << u"en"_s;
        QTest::newRow("Persian") << u"fa"_s;
    }
    void petDetails_tabListAndReadingOrder()
    {
        QFETCH(QString, language);
        const auto user = m_app->signInNewUser(u"tabs"_s);
        Pet luna;
        luna.petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        luna.ownerUid = user.id;
        luna.name = u"Luna"_s;
        luna.species = u"Dog"_s;
        toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(QJsonObject{
            {db::column::petId, luna.petId}, {db::column::ownerUid, user.id}, {db::column::name, luna.name},
            {db::column::species, luna.species}}).execute());
        // A public profile: the QR tab offers its code's files and the poster.
        PetRepository repository(kivo::supabase());
        QVERIFY(!toolkit::waitFor(repository.ensurePublicId(luna, u"I'm lost"_s)).isEmpty());
        m_app->switchLanguage(language);
        m_app->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_app->window()));
        m_app->open(u"/home"_s);
        auto *details = m_app->open<PetDetailsScreen>(u"/petDetails"_s, QVariantMap{{u"pet_id"_s, luna.petId}});
        QVERIFY(details);
        QTRY_VERIFY(details->isFilled());
        QTRY_VERIFY(!child<QWidget>(*details, "saveQrButton")->isHidden());
        const AppStrings strings(language);
        const QStringList tabNames{strings.details(), strings.reminders(), strings.qrAndPublic(), strings.inbox()};
        auto *tabs = child<QTabWidget>(*details, "petTabs");
        QCOMPARE(QAccessible::queryAccessibleInterface(child<QWidget>(*details, "tabRow"))->role(),
                 QAccessible::PageTabList);
        auto *title = child<QLabel>(*details, "topBarTitle");
        auto *back = child<QWidget>(*details, "backButton");
        auto *edit = child<QWidget>(*details, "editToggleButton");
        const bool rightToLeft = language == u"fa"_s;
        for (int tab = 0; tab < 4; ++tab) {
            auto *button = child<QToolButton>(*details, qPrintable(u"tabButton%1"_s.arg(tab)));
            if (tab > 0) {
                // The arrow towards the next tab (left in Persian) opens it and moves the focus.
                auto *previous = child<QToolButton>(*details, qPrintable(u"tabButton%1"_s.arg(tab - 1)));
                previous->setFocus(Qt::TabFocusReason);
                QTRY_COMPARE(QApplication::focusWidget(), previous);
                QTest::keyClick(previous, rightToLeft ? Qt::Key_Left : Qt::Key_Right);
                QCOMPARE(QApplication::focusWidget(), button);
            }
            QCOMPARE(tabs->currentIndex(), tab);
            for (int other = 0; other < 4; ++other) {
                QWidget *otherButton = child<QWidget>(*details, qPrintable(u"tabButton%1"_s.arg(other)));
                QAccessibleInterface *face = QAccessible::queryAccessibleInterface(otherButton);
                QCOMPARE(face->role(), QAccessible::PageTab);
                QCOMPARE(face->text(QAccessible::Name), tabNames.at(other));
                QCOMPARE(face->state().selected, other == tab);
            }

            title->setFocus(Qt::OtherFocusReason);   // where the navigator puts it as the screen opens
            QTRY_COMPARE(QApplication::focusWidget(), title);
            const QList<QWidget *> stops = tabStops(title);
            QVERIFY2(stops.size() >= 3, qPrintable(tabNames.at(tab) + u": "_s + describe(stops)));
            QVERIFY2(stops.at(0) == back && stops.at(1) == edit && stops.at(2) == button,
                     qPrintable(tabNames.at(tab) + u": "_s + describe(stops)));
            QCOMPARE(stops.count(button), 1);   // the other tabs are reached by the arrows
            auto *page = qobject_cast<QScrollArea *>(tabs->currentWidget());
            QVERIFY(page);
            const QList<QWidget *> inPage = stops.mid(3);
            for (qsizetype i = 0; i < inPage.size(); ++i) {
                QVERIFY2(page->widget()->isAncestorOf(inPage.at(i)) && inPage.at(i)->isVisible(),
                         qPrintable(tabNames.at(tab) + u": Tab leaves the page for "_s + describe({inPage.at(i)})));
                QVERIFY2(!accessibleName(inPage.at(i)).isEmpty(), qPrintable(describe({inPage.at(i)})));
                if (i > 0)
                    QVERIFY2(readsAfter(inPage.at(i - 1), inPage.at(i), page->widget()),
                             qPrintable(tabNames.at(tab) + u": "_s + describe({inPage.at(i - 1), inPage.at(i)})));
            }
            // Shift+Tab walks the same way back: from the title's Back to the last stop.
            back->setFocus(Qt::TabFocusReason);
            QTest::keyClick(back, Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), stops.last());
            if (tab == PetDetailsScreen::DetailsTab) {
                // Read-only data, reached and read at full strength rather than disabled.
                auto *social = child<toolkit::Switch>(*details, "socialSwitch");
                QVERIFY(stops.contains(social));
                QVERIFY(social->isEnabled() && social->isReadOnly());
                QVERIFY(QAccessible::queryAccessibleInterface(social)->state().readOnly);
                QTest::keyClick(social, Qt::Key_Space);
                QVERIFY(!social->isChecked());
                QVERIFY(stops.contains(child<FieldText>(*details, "nameField")->editor()));
            }
            if (tab == PetDetailsScreen::QrTab) {
                auto *save = child<QWidget>(*details, "saveQrButton");
                auto *poster = child<QWidget>(*details, "posterButton");
                QVERIFY2(stops.contains(save) && stops.indexOf(poster) == stops.indexOf(save) + 1, qPrintable(describe(stops)));
            }
        }
    }

private:
    std::unique_ptr<ScreenFixture> m_app;
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
