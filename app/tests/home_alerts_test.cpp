// The home screen's reminder alerts against the local backend: the blinking dots kept current by
// the reminders channel (a reminder added in the editor, completing the only one or one of two,
// a repeating one completed, a deletion), the channel's end with the screen, and the dialog of
// reminders due today and tomorrow in a +03:30 zone.
#include "l10n/app_strings.h"
#include "app_context.h"
#include "scr/home_screen.h"
#include "services/pet_repository.h"
#include "supabase/client.h"
#include "supabase/realtime/realtime_channel.h"
#include "supabase/realtime/realtime_client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"
#include "utils/date_texts.h"
#include "widgets/pet.details/reminder_editor.h"
#include "widgets/pet.details/reminder_tab.h"
#include "widgets/pet_card.h"
#include "widgets/reminder_dialog.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected English texts come from the same string class the app uses, so a reworded string
// changes both sides of a comparison together.
const AppStrings english(u"en"_s);

// Searches the whole widget tree below the screen and matches on the pet's id, not on position.
// Gives null when no card shows that pet, so callers that dereference the result rely on the card
// being built.
PetCard *cardOf(const QWidget &screen, const QString &petId)
{
    const auto cards = screen.findChildren<PetCard *>();
    for (PetCard *card : cards) {
        if (card->petId() == petId)
            return card;
    }
    return nullptr;
}

// Reports the card's dot state, not whether the dot can be seen: it may be true while home lies
// under another route. A pet without a card gives false, the same answer as a card without a dot.
bool hasDot(const QWidget &screen, const QString &petId)
{
    PetCard *card = cardOf(screen, petId);
    return card && card->hasReminderDot();
}

} // namespace

// init() gives each test its own window and user. Most tests then add rows with addPet() and
// addReminder() before openHome(), so these arrive through the loads, while later changes have to
// come through the channel. Tests that change reminders on an open screen wait with waitForEvent()
// before they look at a dot, since the write being finished does not mean that home has heard of
// it.
class HomeAlertsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() makes Qt Test skip the remaining test functions too, so without
        // a backend the run ends here instead of failing test by test.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        // The fixture has to exist before it can sign anyone in. A new user for each test keeps
        // pets and reminders left by earlier tests off this test's home screen.
        m_owner = m_window->signInNewUser(u"home-alerts"_s);
    }

    void cleanup()
    {
        // Runs after a failed test as well, so the window and its screens are gone before init()
        // builds the next fixture.
        m_window.reset();
    }

    void editorReminder_reachesTheListAndTheDotThroughTheChannel()
    {
        const QString petId = addPet(u"Bella"_s);
        HomeScreen *home = openHome();
        QVERIFY(home);
        // Without this check the dot found further down could have been there from the start.
        QVERIFY(!hasDot(*home, petId));

        // The pet's reminders open over the home screen, as the details screen shows them.
        auto *card = new RemindersCard(petId);
        m_window->navigator().push(card);
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(*card, "remindersEmpty")->isVisible(), 15000);
        QTest::mouseClick(child<QPushButton>(*child<QWidget>(*card, "remindersEmpty"), "addReminderButton"),
                          Qt::LeftButton);
        ReminderEditor *editor = nullptr;
        // The assignment sits inside the condition because QTRY_VERIFY evaluates it again on each
        // try. The editor may not exist on the first one, and the pointer is set by the time the
        // check passes. The search starts at the window, not at the card.
        QTRY_VERIFY((editor = m_window->window().findChild<ReminderEditor *>()) && editor->isVisible());
        QTest::keyClicks(child<QLineEdit>(*editor, "reminderTitleField"), u"Rabies shot"_s);
        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(card->findChild<ReminderItem *>(), 15000);

        // Home is still covered by the reminders here, so this checks only its state: the dot must
        // come from the channel while the screen is hidden, not from a reload on return.
        // Visibility is checked after the pop.
        QTRY_VERIFY_WITH_TIMEOUT(hasDot(*home, petId), 15000);
        m_window->navigator().pop();
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        PetCard *petCard = cardOf(*home, petId);
        QVERIFY(petCard->isVisible());
        auto *dot = child<QWidget>(*petCard, "reminderDot");
        auto *info = child<QToolButton>(*petCard, "infoButton");
        QVERIFY(dot->isVisible());
        QCOMPARE(dot->size(), QSize(12, 12));
        QCOMPARE(dot->parentWidget(), info);
        // QRect's right edge is left + width - 1, hence the extra 1. With a button 40 wide the
        // dot's last column is 34, which leaves columns 35 to 39, five pixels, free; the top is
        // inset by five as well.
        QCOMPARE(dot->geometry().topRight(), QPoint(info->width() - 1 - 5, 5));
        m_window->saveScreenshot(u"home-reminder-dot-en"_s);
    }

    void completingTheOnlyReminder_removesTheDot_oneOfTwo_keepsIt()
    {
        const QString single = addPet(u"Solo"_s);
        const QString pair = addPet(u"Duo"_s);
        // Three days from now lies past the 48 hours from local midnight that the upcoming dialog
        // covers, so these reminders give dots without belonging in that dialog.
        const QString onlyOne = addReminder(single, u"Vaccine"_s, QDateTime::currentDateTimeUtc().addDays(3));
        const QString firstOfTwo = addReminder(pair, u"Pill"_s, QDateTime::currentDateTimeUtc().addDays(3));
        addReminder(pair, u"Drops"_s, QDateTime::currentDateTimeUtc().addDays(4));
        HomeScreen *home = openHome();
        QVERIFY(home);
        QVERIFY(hasDot(*home, single));
        QVERIFY(hasDot(*home, pair));

        // Attached after openHome() and before the first update, so it holds no events from the
        // loading phase and cannot miss the one that the update causes.
        QSignalSpy handled(home, &HomeScreen::reminderEventHandled);
        PetRepository repository(kivo::supabase());
        toolkit::waitFor(repository.updateReminderStatus(firstOfTwo, u"completed"_s));
        // The pair's dot is lit before the update, so checking it at once would prove nothing.
        // Once the event has been handled, a dot that is still there means that the second
        // reminder was taken into account.
        QVERIFY(waitForEvent(handled, pair));
        QVERIFY(hasDot(*home, pair));

        // Solo's single active reminder ends here, so its dot must go, while Duo's stays lit: an
        // event for one pet must not disturb another's dot.
        toolkit::waitFor(repository.updateReminderStatus(onlyOne, u"completed"_s));
        QVERIFY(waitForEvent(handled, single));
        QVERIFY(!hasDot(*home, single));
        QVERIFY(hasDot(*home, pair));
    }

    void repeatingCompleted_keepsTheDot_deletionRemovesIt()
    {
        const QString petId = addPet(u"Luna"_s);
        // Due yesterday and repeating every 30 days. Completing it must leave the pet with an
        // active reminder, unlike the one-time reminder in the test above.
        const QString repeating = addReminder(petId, u"Flea drops"_s, QDateTime::currentDateTimeUtc().addDays(-1), 30);
        HomeScreen *home = openHome();
        QVERIFY(home);
        QVERIFY(hasDot(*home, petId));

        QSignalSpy handled(home, &HomeScreen::reminderEventHandled);
        PetRepository repository(kivo::supabase());
        // completeReminder() takes a whole Reminder, not an id, so the row is read back from the
        // backend to build one with the columns as stored.
        const QJsonArray rows = toolkit::waitFor(
            kivo::supabase().from(u"reminders"_s).select().eq(u"rem_id"_s, repeating).execute());
        toolkit::waitFor(repository.completeReminder(Reminder::fromRow(rows.first().toObject())));
        QVERIFY(waitForEvent(handled, petId));
        QVERIFY(hasDot(*home, petId));

        // The backend tells a deletion by the reminder's id alone, as the hosted service does.
        toolkit::waitFor(repository.deleteReminder(repeating));
        // Although the deletion carries no pet id, the signal is still expected to name the pet;
        // otherwise this wait would run out after 15 seconds.
        QVERIFY(waitForEvent(handled, petId));
        QVERIFY(!hasDot(*home, petId));
    }

    void blink_runsBetweenAQuarterAndFull()
    {
        const QString petId = addPet(u"Blinky"_s);
        addReminder(petId, u"Check"_s, QDateTime::currentDateTimeUtc().addDays(5));
        HomeScreen *home = openHome();
        QVERIFY(home);
        QTRY_VERIFY_WITH_TIMEOUT(hasDot(*home, petId), 15000);
        auto *blink = home->findChild<QSequentialAnimationGroup *>();
        QVERIFY(blink);
        // A loop count of -1 means that the group repeats until it is stopped. duration() is the
        // length of a single pass, so one blink down and up again takes 1.4 seconds.
        QCOMPARE(blink->loopCount(), -1);
        QCOMPARE(blink->duration(), 1400);
        QTRY_COMPARE(blink->state(), QAbstractAnimation::Running);
        // Seeing a low value and then a high one proves that the opacity really moves. Each check
        // tries for up to five seconds, more than three passes of 1.4 seconds, so both ends come
        // round in time.
        QTRY_VERIFY(home->reminderBlinkOpacity() < 0.4);
        QTRY_VERIFY(home->reminderBlinkOpacity() > 0.9);
        QVERIFY(home->reminderBlinkOpacity() >= 0.25 && home->reminderBlinkOpacity() <= 1.0);
    }

    // The blink costs a frame every 16 ms, so it runs only while a dot can be seen: not for a dot
    // scrolled out of view, nor under another route, nor once the last dot is gone.
    void blink_runsOnlyWhileADotIsInView()
    {
        const QString dotted = addPet(u"Far down"_s);   // the oldest pet: the end of the list
        const QString reminder = addReminder(dotted, u"Check"_s, QDateTime::currentDateTimeUtc().addDays(5));
        // Twenty newer pets push the dotted one below the visible part of the list.
        for (int i = 0; i < 20; ++i)
            addPet(u"Plain %1"_s.arg(i));
        HomeScreen *home = openHome();
        QVERIFY(home);
        QTRY_VERIFY_WITH_TIMEOUT(hasDot(*home, dotted), 15000);
        auto *blink = home->findChild<QSequentialAnimationGroup *>();
        QVERIFY(blink);
        auto running = [&] { return blink->state() == QAbstractAnimation::Running; };
        QScrollBar *bar = child<QScrollArea>(*home, "petList")->verticalScrollBar();
        // The dereference needs a card for a pet outside the view. It works because the list keeps
        // a card for its last pet even when that one is scrolled away.
        QVERIFY(cardOf(*home, dotted)->visibleRegion().isEmpty());
        // The dot exists by now but cannot be seen, so having a dot must not be enough to keep the
        // animation going.
        QTRY_VERIFY(!running());

        bar->setValue(bar->maximum());
        QTRY_VERIFY(!cardOf(*home, dotted)->visibleRegion().isEmpty());
        QTRY_VERIFY(running());
        bar->setValue(0);
        QTRY_VERIFY(!running());

        bar->setValue(bar->maximum());
        QTRY_VERIFY(running());
        auto *onTop = new QWidget;
        m_window->navigator().push(onTop);
        // First wait until the new route has really hidden home, then until the blink has reacted.
        // The list is still scrolled to the dot, so being covered is the one thing that can stop
        // it.
        QTRY_VERIFY(!home->isVisible());
        QTRY_VERIFY(!running());
        m_window->navigator().pop();
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        QTRY_VERIFY(running());

        // The list still stands at its end and the blink was just seen running, so when it stops
        // below, the cause is the deleted reminder and not scrolling or another route.
        QSignalSpy handled(home, &HomeScreen::reminderEventHandled);
        PetRepository repository(kivo::supabase());
        toolkit::waitFor(repository.deleteReminder(reminder));
        QVERIFY(waitForEvent(handled, dotted));
        QVERIFY(!hasDot(*home, dotted));
        QTRY_VERIFY(!running());
    }

    // One channel per signed-in owner, shared by home and the notifier: closing home leaves it
    // to the others, signing out removes it.
    void reminderChannel_followsTheOwnerNotTheScreen()
    {
        HomeScreen *home = openHome();
        QVERIFY(home);
        // The topic carries the owner's id, so the count below concerns this test's user and
        // ignores channels with other topics.
        const QString topic = u"realtime:home-reminders-"_s + m_owner.id;
        auto openChannels = [&] {
            const auto channels = kivo::supabase().realtime().channels();
            return std::count_if(channels.begin(), channels.end(),
                                 [&](supabase::RealtimeChannel *c) { return c && c->topic() == topic; });
        };
        QCOMPARE(openChannels(), 1);
        // The raw pointer dangles once the route is removed. QPointer turns null when the screen
        // is deleted, which makes the deletion something that can be waited for.
        QPointer<HomeScreen> closing(home);
        m_window->navigator().pushNamedAndRemoveUntil(u"/Login"_s, toolkit::removeAll());
        QTRY_VERIFY(!closing);
        // Compared at once and not retried: the screen is already gone, and the channel must have
        // survived it. Only the sign-out below may bring the count to zero, and that one is given
        // time.
        QCOMPARE(openChannels(), 1);
        toolkit::waitFor(kivo::supabase().auth().signOut());
        QTRY_COMPARE(openChannels(), 0);
    }

    // Tehran is UTC+03:30. The window runs from local midnight for 48 hours.
    void upcomingDialog_listsTodayAndTomorrow_andOpensTheRemindersTab()
    {
        const LocalZone tehran("Asia/Tehran");
        const QString petId = addPet(u"Pamuk"_s);
        // Read after the zone is set, so this is the date in Tehran. At 21:00 UTC it is already
        // 00:30 of the next day there, and a date taken earlier could be one day behind.
        const QDate today = QDate::currentDate();
        const QDateTime tomorrowNoon(today.addDays(1), QTime(12, 0), Qt::LocalTime);
        const QDateTime todayNoon(today, QTime(12, 0), Qt::LocalTime);
        addReminder(petId, u"Vet visit"_s, tomorrowNoon);
        addReminder(petId, u"Deworm"_s, todayNoon);
        addReminder(petId, u"Far away"_s, QDateTime(today.addDays(3), QTime(12, 0), Qt::LocalTime));
        // The window's edges are local: 01:00 today is inside, 01:00 the day after tomorrow is not
        // (read in UTC, both edges would move 3.5 hours later).
        addReminder(petId, u"Early"_s, QDateTime(today, QTime(1, 0), Qt::LocalTime));
        // 49 hours after today's midnight, one hour beyond the end of the window.
        addReminder(petId, u"Just after"_s, QDateTime(today.addDays(2), QTime(1, 0), Qt::LocalTime));
        // 13:00 today is inside the window, so its status alone must keep this reminder out of the
        // dialog.
        addReminder(petId, u"Done"_s, todayNoon.addSecs(3600), 0, u"completed"_s);

        HomeScreen *home = openHome();
        QVERIFY(home);
        ReminderDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->window().findChild<ReminderDialog *>()) && dialog->isVisible(),
                                 15000);
        QCOMPARE(child<QLabel>(*dialog, "alertTitle")->text(), u"🐾 "_s + english.kivoReminders());
        QList<QLabel *> lines = dialog->findChildren<QLabel *>(u"reminderDialogLine"_s);
        // findChildren() gives no promise about the order on screen. The labels may sit in
        // different parents, so their positions are mapped to the window before they are compared.
        std::sort(lines.begin(), lines.end(), [](QLabel *a, QLabel *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        // Of the six reminders three remain: two fall after the window and one is completed.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0]->text(), u"Vet visit - Pamuk"_s);   // latest due first
        QCOMPARE(lines[1]->text(), u"Deworm - Pamuk"_s);
        QCOMPARE(lines[2]->text(), u"Early - Pamuk"_s);
        const auto dues = dialog->findChildren<QLabel *>(u"reminderDialogDue"_s);
        QStringList dueTexts;
        for (QLabel *due : dues)
            dueTexts << due->text();
        // The digits and the colon in the pattern are literal text, so 12:00 appears as written. A
        // dialog that showed the time in UTC would say 08:30 and fail here.
        QVERIFY(dueTexts.contains(QLocale(QLocale::English).toString(tomorrowNoon, u"ddd dd MMM - 12:00"_s)));
        QVERIFY2(dueTexts.contains(DateTexts::format(todayNoon, DateTexts::upcomingPattern, u"en"_s)),
                 qPrintable(dueTexts.join(u" | ")));
        m_window->saveScreenshot(u"upcoming-dialog-en"_s);

        QList<QPushButton *> cards = dialog->findChildren<QPushButton *>(u"reminderDialogCard"_s);
        QVERIFY(!cards.isEmpty());
        // The three reminders belong to the same pet, so it does not matter which card comes first
        // in the widget tree.
        QTest::mouseClick(cards.first(), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/petDetails"_s));
        const QVariantMap arguments = m_window->navigator().currentRoute().arguments.toMap();
        QCOMPARE(arguments.value(u"pet_id"_s).toString(), petId);
        QCOMPARE(arguments.value(u"initial_tab"_s).toInt(), 1);
        // The dialog must go away as well, not stay over the details screen it has opened.
        QTRY_VERIFY(!m_window->window().findChild<ReminderDialog *>());
    }

    void upcomingDialog_inPersian()
    {
        const LocalZone tehran("Asia/Tehran");
        const QString petId = addPet(u"Pamuk"_s);
        addReminder(petId, u"واکسن هاری"_s, QDateTime(QDate::currentDate().addDays(1), QTime(10, 45), Qt::LocalTime));
        // Switched before home opens, so the dialog is created in Persian from the start.
        m_window->switchLanguage(u"fa"_s);
        HomeScreen *home = openHome();
        QVERIFY(home);
        ReminderDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->window().findChild<ReminderDialog *>()) && dialog->isVisible(),
                                 15000);
        QCOMPARE(child<QLabel>(*dialog, "alertTitle")->text(), u"🐾 "_s + AppStrings(u"fa"_s).kivoReminders());
        const QString due = child<QLabel>(*dialog, "reminderDialogDue")->text();
        // Persian digits for 10:45, the local time. In UTC the reminder is due at 07:15, so this
        // also shows that the due time was converted back.
        QVERIFY2(due.contains(u"۱۰:۴۵"_s), qPrintable(due));
        QVERIFY(dialog->isRightToLeft());
        m_window->saveScreenshot(u"upcoming-dialog-fa"_s);
        QTest::mouseClick(child<QPushButton>(*dialog, "okButton"), Qt::LeftButton);
        QTRY_VERIFY(!m_window->window().findChild<ReminderDialog *>());
        // The button closes the dialog and nothing more: the route underneath is still home.
        QCOMPARE(m_window->route(), u"/home"_s);
        m_window->switchLanguage(u"en"_s);
    }

private:
    HomeScreen *openHome()
    {
        m_window->navigator().pushNamed(u"/home"_s);
        auto *home = m_window->navigator().currentScreen<HomeScreen>();
        if (!home)
            return nullptr;
        // Both full loads (at opening and after the first frame) and a live channel, so that
        // what follows is the channel's doing.
        QSignalSpy loads(home, &HomeScreen::activeReminderPetIdsLoaded);
        (void)QTest::qWaitFor([&] {
            // Fetched anew on each poll, since the channel may not exist yet when the wait begins.
            auto *channel = home->reminderChannel();
            return loads.size() >= 2 && !home->isLoading() && channel
                   && channel->state() == supabase::RealtimeChannel::State::Joined;
        }, 15000);
        // Running out of time is not fatal here. The screen is returned all the same and the
        // caller's own checks decide, with this line in the log to explain a failure that follows.
        if (loads.size() < 2)
            qWarning("the home screen's reminder loads did not finish");
        return home;
    }

    // Waits up to 15 seconds for a signal whose first argument is the pet's id; events for other
    // pets are passed over. It runs the event loop, so the channel's messages are delivered
    // meanwhile.
    static bool waitForEvent(QSignalSpy &spy, const QString &petId)
    {
        return QTest::qWaitFor([&] {
            for (const QList<QVariant> &arguments : std::as_const(spy)) {
                if (arguments.value(0).toString() == petId) {
                    // Drops the whole record, so a second wait for the same pet needs a new event
                    // and cannot be met by the old one. The loop must end here, as its list has
                    // just been emptied.
                    spy.clear();
                    return true;
                }
            }
            return false;
        }, 15000);
    }

    QString addPet(const QString &name)
    {
        // The id is made on this side, so it is known without reading the inserted row back.
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject pet{{u"pet_id"_s, petId}, {u"owner_uid"_s, m_owner.id}, {u"name"_s, name}};
        toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(pet).execute());
        return petId;
    }

    // Gives back the rem_id that the backend assigned. With a repeatEvery of 0 the reminder
    // happens once and the interval column is left out of the row; 30 sets repeat_enabled to true
    // and the interval to 30.
    QString addReminder(const QString &petId, const QString &title, const QDateTime &due, int repeatEvery = 0,
                        const QString &status = u"active"_s)
    {
        // The due time goes out in UTC with a trailing Z, so a local time keeps its instant: noon
        // in Tehran is stored as 08:30Z.
        QJsonObject row{{u"pet_id"_s, petId}, {u"title"_s, title}, {u"type"_s, u"vet"_s},
                        {u"due_at"_s, due.toUTC().toString(Qt::ISODateWithMs)}, {u"status"_s, status},
                        {u"repeat_enabled"_s, repeatEvery > 0}};
        if (repeatEvery > 0)
            row.insert(u"repeat_every_days"_s, repeatEvery);
        const QJsonArray inserted =
            toolkit::waitFor(kivo::supabase().from(u"reminders"_s).insert(row).select().execute());
        return inserted.first()[u"rem_id"_s].toString();
    }

    // Set anew by init(). Its id is the owner of the pets added here and the last part of the
    // channel's topic.
    test_backend::TestUser m_owner;
    std::unique_ptr<ScreenFixture> m_window;
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(HomeAlertsTest)
#include "home_alerts_test.moc"
