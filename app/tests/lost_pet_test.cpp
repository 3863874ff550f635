// The lost-pet moment against the local backend: lost mode switched on the details screen in one
// click reaches the pet row, its public profile and the finder page (headless chromium), and
// "Found" clears it again; the home screen lists lost pets first with their badge; messages sent
// as the finder page sends them raise the pet's unread badge on home and a desktop notification
// each (dunst); marking one read on a second device lowers the badge, and a click on the
// notification, with the window minimised, opens the pet's inbox, which marks what it shows read;
// an edit on the details screen reaches the public profile.
#include "main.h"
#include "app_context.h"
#include "l10n/app_strings.h"
#include "scr/home_screen.h"
#include "scr/pet_details_screen.h"
#include "services/inbox_notifier.h"
#include "services/local_notifications.h"
#include "services/notifications_service.h"
#include "services/pet_repository.h"
#include "supabase/client.h"
#include "support/notification_daemon.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "toolkit/navigator.h"
#include "toolkit/switch.h"
#include "toolkit/wait.h"
#include "routes.h"
#include "widgets/field_text.h"
#include "widgets/pet_card.h"

#include <QDialog>
#include <QRegularExpression>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const AppStrings english(u"en"_s);

PetCard *cardOf(const QWidget &screen, const QString &petId)
{
    const auto cards = screen.findChildren<PetCard *>();
    for (PetCard *card : cards) {
        if (card->petId() == petId)
            return card;
    }
    return nullptr;
}

// The finder page of `publicId` as headless chromium shows it once its scripts ran; empty when
// chromium is missing.
QString finderPage(const QString &publicId)
{
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    if (chromium.isEmpty())
        return {};
    QProcess browser;
    browser.start(chromium, {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--virtual-time-budget=10000"_s,
                             u"--dump-dom"_s, test_backend::url().toString() + u"/p/"_s + publicId});
    browser.waitForFinished(60000);
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// Whether the page's lost notice is shown: present and not hidden.
bool showsLostNotice(const QString &page)
{
    static const QRegularExpression notice(uR"(<p[^>]*id="lost"[^>]*>)"_s);
    const QRegularExpressionMatch match = notice.match(page);
    return match.hasMatch() && !match.captured(0).contains(u" hidden"_s);
}

} // namespace

class LostPetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test_backend::isRunning())
            QSKIP("the local backend is not running");
        const QString problem = m_daemon.start();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
        QVERIFY(test_backend::prepareAppTests());
        platform::NotificationSettings settings;
        settings.appName = u"KiVo"_s;
        settings.defaultActionName = u"Open notification"_s;
        QVERIFY(toolkit::waitFor(NotificationService::notifications().initialize(settings)));
        // As the app does at start: the notifier follows whoever signs in, and a click on its
        // notification shows the pet's inbox.
        kivo::showPetOnClick(NotificationService::inboxNotifier());
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        m_owner = m_window->signInNewUser(u"lost-pet"_s);
        m_daemon.takeNew();
    }

    void cleanup() { m_window.reset(); }

    void lostSwitch_oneClick_reachesProfileAndFinderPage_andHomeListsItFirst()
    {
        const auto [olderId, olderPublic] = addPet(u"Paşa"_s);
        const auto [newerId, newerPublic] = addPet(u"Zeytin"_s);
        Q_UNUSED(newerPublic);
        (void)m_window->navigator().pushNamed(routes::home);
        auto *home = m_window->navigator().currentScreen<HomeScreen>();
        QVERIFY(home);
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(*home, olderId), 15000);

        auto *screen = openDetails(olderId);
        QVERIFY(screen);
        QVERIFY(!screen->isEditMode());
        QVERIFY(!child<QPushButton>(*screen, "foundButton")->isVisible());
        auto *lostSwitch = child<toolkit::Switch>(*screen, "lostSwitch");
        QVERIFY(lostSwitch->isEnabled());
        QCOMPARE(lostSwitch->accessibleName(), english.lost() + u", "_s + english.lostModeHint());

        QSignalSpy busy(screen, &PetDetailsScreen::lostBusyChanged);
        QTest::mouseClick(lostSwitch, Qt::LeftButton);
        QVERIFY(screen->isLostBusy());                 // at once, before the backend answers
        QVERIFY(!lostSwitch->isEnabled());
        QDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->window().findChild<QDialog *>(u"lostMessageDialog"_s))
                                     && dialog->isVisible(), 15000);
        // The flag is stored before the owner answers.
        QVERIFY(petRow(olderId)[u"lost"_s][u"enabled"_s].toBool());
        auto *field = child<QPlainTextEdit>(*dialog, "lostMessageField");
        QCOMPARE(field->toPlainText(), english.defaultLostMessage());
        m_window->saveScreenshot(u"lost-dialog-en"_s);
        field->clear();
        QTest::keyClicks(field, u"Lost near the ferry. Please call!"_s);
        QTest::mouseClick(child<QPushButton>(*dialog, "updateMessageButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.markedLost()));
        QCOMPARE(busy.size(), 4);                      // the switch, then the message
        QVERIFY(!screen->isLostBusy());
        QVERIFY(child<toolkit::Switch>(*screen, "qrLostSwitch")->isChecked());
        QVERIFY(child<QPushButton>(*screen, "foundButton")->isVisible());
        shoot(u"details-lost-en"_s);
        m_window->switchLanguage(u"fa"_s);
        shoot(u"details-lost-fa"_s);
        m_window->switchLanguage(u"en"_s);

        const QJsonValue profile = profileOf(olderPublic);
        QCOMPARE(profile[u"lost"_s].toBool(), true);
        QCOMPARE(profile[u"message"_s].toString(), u"Lost near the ferry. Please call!"_s);
        const QString page = finderPage(olderPublic);
        if (!page.isEmpty()) {
            QVERIFY2(showsLostNotice(page), qPrintable(page.left(2000)));
            QVERIFY(page.contains(u"Lost near the ferry. Please call!"_s));
        }

        // Home: the lost pet first, with its badge, although it is the older one.
        m_window->navigator().pop();
        QVERIFY(m_window->waitForRoute(routes::home));
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(*home, olderId) && cardOf(*home, olderId)->isLost(), 15000);
        const auto cards = home->findChildren<PetCard *>();
        QList<PetCard *> ordered = cards;
        std::sort(ordered.begin(), ordered.end(), [](PetCard *a, PetCard *b) { return a->y() < b->y(); });
        QCOMPARE(ordered.first()->petId(), olderId);
        auto *badge = child<QLabel>(*ordered.first(), "lostBadge");
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), english.lost());
        QVERIFY(!child<QLabel>(*cardOf(*home, newerId), "lostBadge")->isVisible());
        QVERIFY(ordered.first()->accessibleName().contains(english.lost()));
        shoot(u"home-lost-en"_s);
        m_window->switchLanguage(u"fa"_s);
        QTRY_COMPARE(badge->text(), AppStrings(u"fa"_s).lost());
        shoot(u"home-lost-fa"_s);
        m_window->switchLanguage(u"en"_s);

        // Found again, from the QR tab: both flags go; the page drops its notice; home lists the
        // pets newest first again.
        screen = openDetails(olderId, routes::PetTab::Qr);
        QVERIFY(screen);
        QVERIFY(child<toolkit::Switch>(*screen, "qrLostSwitch")->isChecked());
        shoot(u"qr-lost-en"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "qrFoundButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.markedFound()));
        QVERIFY(!child<toolkit::Switch>(*screen, "lostSwitch")->isChecked());
        QVERIFY(!child<QPushButton>(*screen, "qrFoundButton")->isVisible());
        QVERIFY(!petRow(olderId)[u"lost"_s][u"enabled"_s].toBool());
        QCOMPARE(profileOf(olderPublic)[u"lost"_s].toBool(), false);
        const QString found = finderPage(olderPublic);
        if (!found.isEmpty())
            QVERIFY(!showsLostNotice(found));
        m_window->navigator().pop();
        QVERIFY(m_window->waitForRoute(routes::home));
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(*home, olderId) && !cardOf(*home, olderId)->isLost(), 15000);
    }

    void finderMessages_raiseBadgeAndNotifications_readElsewhereOrOpenedClearsThem()
    {
        const auto [petId, publicId] = addPet(u"Fındık"_s);
        InboxNotifier &notifier = NotificationService::inboxNotifier();
        QTRY_VERIFY_WITH_TIMEOUT(notifier.isRunning(), 15000);
        (void)m_window->navigator().pushNamed(routes::home);
        auto *home = m_window->navigator().currentScreen<HomeScreen>();
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(*home, petId), 15000);
        auto *badge = child<QToolButton>(*cardOf(*home, petId), "inboxBadge");
        QVERIFY(!badge->isVisible());

        // As the finder page sends them: anonymous inserts, a message and then a position.
        auto finder = test_backend::newClient();
        QSignalSpy notified(&notifier, &InboxNotifier::notified);
        const QJsonObject message{{u"public_id"_s, publicId}, {u"type"_s, u"message"_s},
                                  {u"text"_s, u"Found her at the pier.\nCall 0555 000 00 00"_s}};
        toolkit::waitFor(finder->from(u"public_inbox_messages"_s).insert(message).execute());
        // A finder may not read the inbox back, not even what they sent.
        const QJsonArray sent = toolkit::waitFor(test_backend::admin().from(u"public_inbox_messages"_s)
                                                     .select(u"msg_id"_s).eq(u"public_id"_s, publicId).execute());
        QCOMPARE(sent.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), 15000);
        QCOMPARE(badge->text(), u"1"_s);
        QCOMPARE(badge->accessibleName(), english.newFinderMessages(1));
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 15000);
        QList<QJsonObject> shown = m_daemon.takeNew();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()[u"summary"_s].toString(), u"Fındık"_s);
        QCOMPARE(shown.first()[u"body"_s].toString(), u"Found her at the pier."_s);

        const QJsonObject position{{u"public_id"_s, publicId}, {u"type"_s, u"location"_s}, {u"lat"_s, 41.0082},
                                   {u"lng"_s, 28.9784}, {u"text"_s, u"Near the blue gate"_s}};
        toolkit::waitFor(finder->from(u"public_inbox_messages"_s).insert(position).execute());
        QTRY_COMPARE_WITH_TIMEOUT(badge->text(), u"2"_s, 15000);
        QCOMPARE(badge->accessibleName(), u"2 new messages from finders"_s);
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 2, 15000);
        shoot(u"home-inbox-badge-en"_s);
        m_daemon.saveScreenshot(u"inbox-notification"_s);
        shown = m_daemon.takeNew();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()[u"body"_s].toString(), english.sharedLocation() + u": Near the blue gate"_s);

        // The message read on another device: the badge counts one less, nothing is notified again.
        auto otherDevice = test_backend::newClient();
        toolkit::waitFor(otherDevice->auth().signInWithPassword(m_owner.email, m_owner.password));
        const QJsonObject read{{u"is_read"_s, true}};
        toolkit::waitFor(otherDevice->from(u"public_inbox_messages"_s).update(read)
                             .eq(u"msg_id"_s, sent.at(0)[u"msg_id"_s].toString()).execute());
        QTRY_COMPARE_WITH_TIMEOUT(badge->text(), u"1"_s, 15000);
        QCOMPARE(notifier.unreadCount(petId), 1);

        // A click on the notification, even with the window minimised, opens the pet's inbox,
        // which marks what it shows read on the server: the badge goes.
        toolkit::waitFor(finder->from(u"public_inbox_messages"_s).insert(message).execute());
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 3, 15000);
        m_window->window().showMinimized();
        m_daemon.activateNewest();
        QVERIFY(m_window->waitForRoute(routes::petDetails, 15000));
        QVERIFY(!m_window->window().isMinimized());
        const QVariantMap arguments = m_window->navigator().currentRoute().arguments.toMap();
        QCOMPARE(arguments.value(u"pet_id"_s).toString(), petId);
        QCOMPARE(arguments.value(u"initial_tab"_s).toInt(), int(routes::PetTab::Inbox));
        QTRY_COMPARE_WITH_TIMEOUT(notifier.unreadCount(petId), 0, 15000);
        shoot(u"inbox-tab-en"_s);
        m_window->switchLanguage(u"fa"_s);
        shoot(u"inbox-tab-fa"_s);
        m_window->switchLanguage(u"en"_s);
        const QJsonArray unread = toolkit::waitFor(test_backend::admin().from(u"public_inbox_messages"_s)
                                                       .select().eq(u"public_id"_s, publicId).eq(u"is_read"_s, false).execute());
        QCOMPARE(unread.size(), 0);
        m_window->navigator().pop();
        QVERIFY(m_window->waitForRoute(routes::home));
        QTRY_VERIFY(!badge->isVisible());
        QCOMPARE(notified.size(), 3);
        m_daemon.takeNew();
    }

    // The public profile follows the pet: what the owner removes on the details screen is gone
    // for finders; the owner's own message stays.
    void detailsEdit_reachesThePublicProfile()
    {
        const auto [petId, publicId] = addPet(u"Boncuk"_s, u"Needs insulin twice a day"_s);
        QCOMPARE(profileOf(publicId)[u"medical_alert"_s].toString(), u"Needs insulin twice a day"_s);
        auto *screen = openDetails(petId);
        QVERIFY(screen);
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        FieldText *name = child<FieldText>(*screen, "nameField");
        name->lineEdit()->clear();
        // Typed as keys: QTest types ASCII only.
        QTest::keyClicks(name->lineEdit(), u"Pamuk"_s);
        QTest::mouseClick(child<toolkit::Switch>(*screen, "conditionSwitch"), Qt::LeftButton);
        QTest::mouseClick(child<QToolButton>(*screen, "saveButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.saved()));

        const QJsonValue profile = profileOf(publicId);
        QCOMPARE(profile[u"name"_s].toString(), u"Pamuk"_s);
        QCOMPARE(profile[u"has_condition"_s].toBool(), false);
        QVERIFY(profile[u"medical_alert"_s].isNull());
        QCOMPARE(profile[u"message"_s].toString(), english.defaultLostMessage());
    }

private:
    // The window as it is (a phone's size) and, when pictures are asked for, in a large window.
    void shoot(const QString &name)
    {
        m_window->saveScreenshot(name);
        if (qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR"))
            return;
        const QSize before = m_window->window().size();
        m_window->window().resize(1280, 800);
        m_window->settle();
        m_window->saveScreenshot(name + u"-large"_s);
        m_window->window().resize(before);
        m_window->settle();
    }

    PetDetailsScreen *openDetails(const QString &petId, routes::PetTab tab = routes::PetTab::Details)
    {
        (void)routes::openPetDetails(m_window->navigator(), petId, tab);
        auto *screen = m_window->navigator().currentScreen<PetDetailsScreen>();
        if (!screen || !QTest::qWaitFor([&] { return screen->isFilled(); }, 15000))
            return nullptr;
        return screen;
    }

    // A pet with a generated public id and its profile, made as the wizard makes them.
    std::pair<QString, QString> addPet(const QString &name, const QString &conditionNotes = {})
    {
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject row{{u"pet_id"_s, petId}, {u"owner_uid"_s, m_owner.id}, {u"name"_s, name},
                        {u"status"_s, u"active"_s}};
        if (!conditionNotes.isEmpty()) {
            const QJsonObject medical{{u"hasCondition"_s, true}, {u"conditionNotes"_s, conditionNotes}};
            row.insert(u"medical"_s, medical);
        }
        toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(row).execute());
        Pet pet;
        pet.petId = petId;
        pet.ownerUid = m_owner.id;
        pet.name = name;
        pet.hasCondition = !conditionNotes.isEmpty();
        pet.conditionNotes = conditionNotes;
        const QString publicId = toolkit::waitFor(PetRepository(kivo::supabase()).ensurePublicId(pet, english.defaultLostMessage()));
        return {petId, publicId};
    }

    QJsonObject petRow(const QString &petId)
    {
        const QJsonArray rows = toolkit::waitFor(
            test_backend::admin().from(u"pets"_s).select().eq(u"pet_id"_s, petId).execute());
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    QJsonValue profileOf(const QString &publicId)
    {
        auto anonymous = test_backend::newClient();
        return toolkit::waitFor(anonymous->rpc(u"get_public_profile"_s, {{u"p_public_id"_s, publicId}}));
    }

    NotificationDaemon m_daemon;
    std::unique_ptr<ScreenFixture> m_window;
    test_backend::TestUser m_owner;
};

QTEST_MAIN(LostPetTest)
#include "lost_pet_test.moc"
