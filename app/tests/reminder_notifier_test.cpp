// Reminder notifications end to end: the notifier against the local backend, shown by a real
// notification daemon (dunst on a private X server and session bus), with time moved by hand.
#include "main.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "support/notification_daemon.h"

#include "l10n/app_strings.h"
#include "services/local_notifications.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "services/reminder_notifier.h"
#include "supabase/client.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace {

// A clock the test moves; the notifier's wake-up fires when the time reaches it.
class ManualClock final : public NotifierClock
{
public:
    explicit ManualClock(QDateTime now) : m_now(std::move(now)) {}
    QDateTime now() const override { return m_now; }
    // Holds one wake-up at a time: a new request replaces the one before it.
    void wakeAt(const QDateTime &when) override { m_target = when; }
    void cancel() override { m_target.reset(); }
    // Moves the time and fires woke at most once per call, inside the call itself. With a target
    // at base + 60, set(base + 59) does nothing and set(base + 60) fires.
    void set(const QDateTime &now)
    {
        m_now = now;
        if (m_target && *m_target <= now) {
            // Cleared before the signal, because a slot may ask for its next wake-up with wakeAt()
            // while woke is being emitted. Clearing afterwards would throw that new target away.
            m_target.reset();
            Q_EMIT woke();
        }
    }

private:
    QDateTime m_now;
    // Empty while no wake-up is pending.
    std::optional<QDateTime> m_target;
};

QString iso(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// Two clients of the same owner play the parts: m_owner serves the notifier, and m_otherDevice
// writes reminders the notifier can learn of only through the backend. Each test picks due times
// relative to m_base, starts a notifier on a ManualClock and moves that clock. The notified signal
// can be counted right after a clock move, while shown and the daemon's own records need waiting
// for. The daemon and m_notifications serve the whole run; user, pet and preferences are new for
// each test.
class ReminderNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void notificationText_localTimeInTheUiLanguage_data();
    void notificationText_localTimeInTheUiLanguage();
    void dueInTwoMinutes_notifiesOnceAtTheRightMinute();
    void finishedBeforeItsTime_givesNone_data();
    void finishedBeforeItsTime_givesNone();
    void changedOnAnotherClient_movesTheNotification();
    void restart_repeatsNothingAndCatchesUpOnce();
    void activating_opensThePetsRemindersTab();
    void signOut_stopsAndWithdraws();

private:
    std::unique_ptr<ReminderNotifier> makeNotifier(ManualClock *clock);
    QString addReminder(const QString &title, const QDateTime &dueAt, int notifyBeforeMinutes);

    NotificationDaemon m_daemon;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<supabase::Client> m_owner;       // the notifier's client
    std::unique_ptr<supabase::Client> m_otherDevice; // the same owner elsewhere
    platform::LocalNotifications m_notifications;
    test_backend::TestUser m_user;
    QString m_petId;
    // The zero point of each test's times: the current UTC minute with its seconds dropped, so it
    // lies up to a minute behind the real time.
    QDateTime m_base;
};

void ReminderNotifierTest::initTestCase()
{
    // Skipping in initTestCase skips all tests of the class, so a machine without the backend
    // reports no failures.
    if (!test_backend::isRunning())
        QSKIP("the local backend is not running");
    // start() answers with a description of the problem, empty on success. The daemon has to run
    // before m_notifications is initialised further down, as that is what will show the
    // notifications.
    const QString problem = m_daemon.start();
    if (!problem.isEmpty())
        QFAIL(qPrintable(problem));
    test_backend::installAppClient();
    platform::NotificationSettings settings;
    settings.appName = u"KiVo"_s;
    settings.defaultActionName = u"Open notification"_s;
    QVERIFY(toolkit::waitFor(m_notifications.initialize(settings)));
}

void ReminderNotifierTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_preferences = std::make_unique<Preferences>(m_home->filePath(u"prefs.ini"_s));
    m_owner = test_backend::newClient();
    m_user = test_backend::createConfirmedUser(*m_owner, u"notify"_s);
    QVERIFY(!m_user.id.isEmpty());
    m_otherDevice = test_backend::newClient();
    // The second client signs in with the same account, so what it writes belongs to the same
    // owner as the notifier's client.
    toolkit::waitFor(m_otherDevice->auth().signInWithPassword(m_user.email, m_user.password));
    m_petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    RowMap pet;
    pet.insert(u"name"_s, u"Rex"_s);
    pet.insert(u"status"_s, u"active"_s);
    toolkit::waitFor(PetRepository(*m_otherDevice).saveDraft(pet, m_petId, m_user.id));
    // Whole minutes, close to the backend's own time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // For example 12:34:56 becomes 12:34:00. The texts show no seconds, and offsets such as 60 or
    // 120 then fall on whole minutes.
    m_base = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()), Qt::UTC);
    // Drops what an earlier test left behind, so each test counts only its own notifications.
    m_daemon.takeNew();
}

void ReminderNotifierTest::cleanup()
{
    m_otherDevice.reset();
    m_owner.reset();
}

// Builds the notifier on the owner's client and starts it before returning, so a spy attached to
// the result misses whatever start() emits on the spot. The notifiers are locals of the tests and
// are gone before cleanup() drops the client they were built on.
std::unique_ptr<ReminderNotifier> ReminderNotifierTest::makeNotifier(ManualClock *clock)
{
    auto notifier = std::make_unique<ReminderNotifier>(*m_owner, *m_preferences, m_notifications, clock);
    notifier->start();
    return notifier;
}

// Inserts through the other device's client and returns the new row's rem_id, which select() asks
// the backend to send back. Reminders made here do not repeat and have notifying on; notifying is
// meant for notifyBeforeMinutes before dueAt.
QString ReminderNotifierTest::addReminder(const QString &title, const QDateTime &dueAt, int notifyBeforeMinutes)
{
    RowMap row;
    row.insert(u"pet_id"_s, m_petId);
    row.insert(u"title"_s, title);
    row.insert(u"type"_s, u"vaccine"_s);
    row.insert(u"notes"_s, QString());
    row.insert(u"due_at"_s, iso(dueAt));
    row.insert(u"repeat_enabled"_s, false);
    row.insert(u"notify_enabled"_s, true);
    row.insert(u"notify_before_minutes"_s, notifyBeforeMinutes);
    row.insert(u"status"_s, u"active"_s);
    const QJsonArray inserted = toolkit::waitFor(m_otherDevice->from(u"reminders"_s).insert(row).select().execute());
    return inserted.at(0)[u"rem_id"_s].toString();
}

void ReminderNotifierTest::notificationText_localTimeInTheUiLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("when");
    QTest::newRow("en") << u"en"_s << u"Sun 02 Mar - 10:45"_s;
    QTest::newRow("tr") << u"tr"_s << QLocale(u"tr"_s).toString(QDateTime(QDate(2025, 3, 2), QTime(10, 45)), u"ddd dd MMM - HH:mm"_s);
    // QLocale uses the Gregorian calendar unless given another, so the Persian row expects Persian
    // digits and names for 2 March, not a Persian calendar date.
    QTest::newRow("fa") << u"fa"_s << QLocale(u"fa"_s).toString(QDateTime(QDate(2025, 3, 2), QTime(10, 45)), u"ddd dd MMM - HH:mm"_s);
}

void ReminderNotifierTest::notificationText_localTimeInTheUiLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, when);
    LocalZone zone("Asia/Tehran");
    const AppStrings strings(language);
    // notificationFor is static, so the text is checked without starting a notifier. 07:15 UTC is
    // 10:45 in Tehran, matching the rows.
    const auto notification = ReminderNotifier::notificationFor(
        u"Rex"_s, u"Rabies <b>shot</b>"_s, QDateTime::fromString(u"2025-03-02T07:15:00.000Z"_s, Qt::ISODateWithMs), strings);
    QCOMPARE(notification.title, u"Rabies <b>shot</b> - Rex"_s);
    QCOMPARE(notification.body, strings.due() + u": "_s + when);
}

void ReminderNotifierTest::dueInTwoMinutes_notifiesOnceAtTheRightMinute()
{
    const QString remId = addReminder(u"Rabies <shot> & booster"_s, m_base.addSecs(120), 1);
    auto *clock = new ManualClock(m_base);
    auto notifier = makeNotifier(clock);
    QSignalSpy notified(notifier.get(), &ReminderNotifier::notified);
    QSignalSpy shown(&m_notifications, &platform::LocalNotifications::shown);
    QTRY_COMPARE(notifier->reminderCount(), 1);
    // Due at base + 120 with one minute's notice gives base + 60.
    QCOMPARE(notifier->nextNotifyAt(), std::optional(m_base.addSecs(60)));

    // One second early must give nothing; the next step lands exactly on the time and must give
    // one.
    clock->set(m_base.addSecs(59));
    QCOMPARE(notified.size(), 0);
    clock->set(m_base.addSecs(60));
    QCOMPARE(notified.size(), 1);
    QCOMPARE(notified.at(0).at(0).toString(), remId);
    // notified marks the notifier's decision, shown comes later from the notification service, so
    // only this one is waited for.
    QVERIFY(shown.wait(10000));
    QCOMPARE(m_daemon.displayed(), 1);
    m_daemon.saveScreenshot(u"reminder-notification"_s);
    // Past the due time itself, to show that neither the due moment nor a later wake-up notifies a
    // second time.
    clock->set(m_base.addSecs(180));
    QCOMPARE(notified.size(), 1);
    QVERIFY(!notifier->nextNotifyAt());

    const QList<QJsonObject> seen = m_daemon.takeNew();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0)[u"appname"_s].toString(), u"KiVo"_s);
    QCOMPARE(seen.at(0)[u"summary"_s].toString(), u"Rabies <shot> & booster - Rex"_s);
    // The owner's text arrives as typed, not read as markup.
    const QString when = QLocale(u"en"_s).toString(m_base.addSecs(120).toLocalTime(), u"ddd dd MMM - HH:mm"_s);
    // The body names the due time, base + 120, and not the moment of notifying, base + 60.
    QCOMPARE(seen.at(0)[u"body"_s].toString(), u"Due: "_s + when);
    QCOMPARE(seen.at(0)[u"default_action_name"_s].toString(), u"default"_s);
}

void ReminderNotifierTest::finishedBeforeItsTime_givesNone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("completed") << u"completed"_s;
    QTest::newRow("deleted") << u"deleted"_s;
}

// Two reminders are due for notifying at base + 60 and base + 180. The earlier one is finished on
// the other device before its time, so only the later one may appear.
void ReminderNotifierTest::finishedBeforeItsTime_givesNone()
{
    QFETCH(QString, how);
    const QString finished = addReminder(u"Deworming"_s, m_base.addSecs(120), 1);
    const QString later = addReminder(u"Vet visit"_s, m_base.addSecs(240), 1);
    auto *clock = new ManualClock(m_base);
    auto notifier = makeNotifier(clock);
    QSignalSpy loaded(notifier.get(), &ReminderNotifier::remindersLoaded);
    QSignalSpy changed(notifier.get(), &ReminderNotifier::changeApplied);
    QSignalSpy notified(notifier.get(), &ReminderNotifier::notified);
    QTRY_VERIFY(loaded.size() >= 2);   // the first read, and the one after the channel joined
    QCOMPARE(notifier->reminderCount(), 2);

    PetRepository otherDevice(*m_otherDevice);
    // Completing changes the row and deleting removes it; both have to take the reminder out of
    // the notifier's count.
    if (how == u"completed"_s)
        toolkit::waitFor(otherDevice.updateReminderStatus(finished, u"completed"_s));
    else
        toolkit::waitFor(otherDevice.deleteReminder(finished));
    QTRY_COMPARE(notifier->reminderCount(), 1);
    QVERIFY(changed.size() >= 1);
    // The wake-up must have moved from the finished reminder to the remaining one: 240 - 60 = 180.
    QCOMPARE(notifier->nextNotifyAt(), std::optional(m_base.addSecs(180)));

    clock->set(m_base.addSecs(180));   // past the finished one's time, at the later one's
    QCOMPARE(notified.size(), 1);
    QCOMPARE(notified.at(0).at(0).toString(), later);
    // Attached only after the clock moved, so this relies on shown arriving once the event loop
    // runs again; one emitted inside set() would be missed.
    QSignalSpy shown(&m_notifications, &platform::LocalNotifications::shown);
    QVERIFY(shown.wait(10000));
    const QList<QJsonObject> seen = m_daemon.takeNew();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0)[u"summary"_s].toString(), u"Vet visit - Rex"_s);
}

void ReminderNotifierTest::changedOnAnotherClient_movesTheNotification()
{
    const QString remId = addReminder(u"Pills"_s, m_base.addSecs(120), 1);
    auto *clock = new ManualClock(m_base);
    auto notifier = makeNotifier(clock);
    QSignalSpy loaded(notifier.get(), &ReminderNotifier::remindersLoaded);
    QSignalSpy changed(notifier.get(), &ReminderNotifier::changeApplied);
    QSignalSpy notified(notifier.get(), &ReminderNotifier::notified);
    QTRY_VERIFY(loaded.size() >= 2);
    QCOMPARE(notifier->nextNotifyAt(), std::optional(m_base.addSecs(60)));

    RowMap move;
    move.insert(u"due_at"_s, iso(m_base.addSecs(600)));
    move.insert(u"notify_before_minutes"_s, 5);
    // Both fields change in one update: the notice moves from 120 - 60 = 60 to 600 - 5 * 60 = 300
    // seconds after base. The old time must no longer fire.
    toolkit::waitFor(m_otherDevice->from(u"reminders"_s).update(move).eq(u"rem_id"_s, remId).execute());
    QTRY_COMPARE(notifier->nextNotifyAt(), std::optional(m_base.addSecs(300)));
    QVERIFY(changed.size() >= 1);

    clock->set(m_base.addSecs(299));
    QCOMPARE(notified.size(), 0);
    clock->set(m_base.addSecs(300));
    QCOMPARE(notified.size(), 1);
}

// Relative to base, the notices fall at 60 seconds for the first reminder, 1800 - 1500 = 300 for
// the missed one and 10800 - 1800 = 9000 for the later one. The overdue one lies 26 hours back and
// must stay silent in both runs.
void ReminderNotifierTest::restart_repeatsNothingAndCatchesUpOnce()
{
    const QString shownBefore = addReminder(u"Shown before"_s, m_base.addSecs(120), 1);
    const QString missed = addReminder(u"Missed while closed"_s, m_base.addSecs(30 * 60), 25);
    addReminder(u"Long overdue"_s, m_base.addSecs(-26 * 3600), 0);
    addReminder(u"Later"_s, m_base.addSecs(3 * 3600), 30);

    auto *firstClock = new ManualClock(m_base.addSecs(-3600));
    auto first = makeNotifier(firstClock);
    QSignalSpy firstNotified(first.get(), &ReminderNotifier::notified);
    QTRY_COMPARE(first->reminderCount(), 4);
    // Reaches the first notice at 60 but not the missed one at 300.
    firstClock->set(m_base.addSecs(60));
    QCOMPARE(firstNotified.size(), 1);
    QCOMPARE(firstNotified.at(0).at(0).toString(), shownBefore);
    first.reset();   // the app quits before the missed one's time

    // Starts at 600, after the missed notice but before that reminder is due at 1800, so it is
    // still worth telling. The second notifier uses the same preferences as the first and must not
    // repeat what that one showed.
    auto *clock = new ManualClock(m_base.addSecs(600));
    auto second = makeNotifier(clock);
    QSignalSpy notified(second.get(), &ReminderNotifier::notified);
    QSignalSpy loaded(second.get(), &ReminderNotifier::remindersLoaded);
    // The owner's reminder feed outlived the first notifier and is joined already: one read.
    QTRY_VERIFY(!loaded.isEmpty());
    QCOMPARE(notified.size(), 1);
    QCOMPARE(notified.at(0).at(0).toString(), missed);
    QCOMPARE(second->nextNotifyAt(), std::optional(m_base.addSecs(3 * 3600 - 30 * 60)));
}

void ReminderNotifierTest::activating_opensThePetsRemindersTab()
{
    ScreenFixture app;
    app.navigator().pushNamed(u"/Login"_s);
    QVERIFY(app.waitForRoute(u"/Login"_s));
    // Two minutes' notice on a reminder due at base + 120 makes it due for notifying at base,
    // where the clock starts.
    addReminder(u"Ear drops"_s, m_base.addSecs(120), 2);
    auto *clock = new ManualClock(m_base);
    // Attached before the notifier is made, as the notification is due from the start and no clock
    // move triggers it.
    QSignalSpy shown(&m_notifications, &platform::LocalNotifications::shown);
    auto notifier = makeNotifier(clock);
    kivo::showPetOnClick(*notifier);   // as the app's start-up does
    QSignalSpy requested(notifier.get(), &ReminderNotifier::remindersRequested);
    QVERIFY(shown.wait(10000));   // due for notifying at once

    // Minimised first, so the checks at the end prove that the click brings the window back and
    // does not just change the page.
    app.window().showMinimized();
    m_daemon.activateNewest();
    QTRY_COMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toString(), m_petId);
    QVERIFY(app.waitForRoute(u"/petDetails"_s));
    const QVariantMap arguments = app.navigator().currentRoute().arguments.toMap();
    QCOMPARE(arguments.value(u"pet_id"_s).toString(), m_petId);
    QCOMPARE(arguments.value(u"initial_tab"_s).toInt(), 1);
    QVERIFY(app.window().isVisible());
    QVERIFY(!app.window().isMinimized());
    m_daemon.takeNew();
}

// The first reminder notifies at base and the second at 600 - 60 = 540. Signing out between the
// two must remove what is on screen and cancel what is pending.
void ReminderNotifierTest::signOut_stopsAndWithdraws()
{
    addReminder(u"Now"_s, m_base.addSecs(60), 1);
    addReminder(u"Later"_s, m_base.addSecs(600), 1);
    auto *clock = new ManualClock(m_base);
    QSignalSpy shown(&m_notifications, &platform::LocalNotifications::shown);
    auto notifier = makeNotifier(clock);
    QSignalSpy notified(notifier.get(), &ReminderNotifier::notified);
    QVERIFY(shown.wait(10000));
    QCOMPARE(notified.size(), 1);
    QVERIFY(notifier->nextNotifyAt().has_value());
    QCOMPARE(m_daemon.displayed(), 1);

    toolkit::waitFor(m_owner->auth().signOut());
    QVERIFY(!notifier->isRunning());
    QVERIFY(!notifier->nextNotifyAt());
    // Well past the pending notice at 540; a wake-up left in the clock would fire here.
    clock->set(m_base.addSecs(3600));
    QCOMPARE(notified.size(), 1);
    // The next person at the computer does not find the owner's notification on screen.
    QTRY_COMPARE(m_daemon.displayed(), 0);
}

QTEST_MAIN(ReminderNotifierTest)
#include "reminder_notifier_test.moc"
