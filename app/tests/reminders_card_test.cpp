// The reminders tab and the reminder editor driven like a user against the local backend: adding
// through the editor, completing one-off and repeating reminders, deleting, the failures told to
// the owner, and the items' looks for rows the backend would not let through.
#include "l10n/app_strings.h"
#include "app_context.h"
#include "services/pet_repository.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/switch.h"
#include "toolkit/wait.h"
#include "utils/date_texts.h"
#include "widgets/pet.details/reminder_editor.h"
#include "widgets/pet.details/reminder_tab.h"
#include "widgets/pet.details/reminder_texts.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected texts are taken from the app's own strings, so a reworded text does not break the
// tests.
const AppStrings english(u"en"_s);

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Reads the row through the admin client, so it also works after the owner has signed out. A row
// that no longer exists gives an empty object, which the delete test relies on.
QJsonObject reminderRow(const QString &remId)
{
    const QJsonArray rows = toolkit::waitFor(
        test_backend::admin().from(u"reminders"_s).select().eq(u"rem_id"_s, remId).execute());
    return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
}

QJsonArray remindersOf(const QString &petId)
{
    return toolkit::waitFor(test_backend::admin().from(u"reminders"_s).select().eq(u"pet_id"_s, petId).execute());
}

// The items from top to bottom.
QList<ReminderItem *> itemsOf(const QWidget &card)
{
    // findChildren does not go by position, so the items are sorted by their y. The tests call
    // this again after a change instead of keeping the pointers, since the card may have replaced
    // its items.
    QList<ReminderItem *> items = card.findChildren<ReminderItem *>();
    std::sort(items.begin(), items.end(), [](ReminderItem *a, ReminderItem *b) { return a->y() < b->y(); });
    return items;
}

// A missing label gives an empty text, so a comparison fails with a message instead of crashing on
// a null pointer.
QString labelText(const QWidget &root, const char *name)
{
    auto *label = child<QLabel>(root, name);
    return label ? label->text() : QString();
}

} // namespace

// One owner serves all tests, but init() gives each a new window, a new sign-in and a new pet, so
// a list holds only that test's reminders. Tests act through clicks and keys, then check both the
// card and the stored row, which is read with the admin client. Because the list follows the
// backend, changes are waited for with the QTRY macros, up to 15 seconds where a round trip is
// involved.
class RemindersCardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
        m_owner = test_backend::createConfirmedUser(kivo::supabase(), u"reminders-card"_s);
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        // Signs in again for each test, because one of them signs the shared client out.
        toolkit::waitFor(kivo::supabase().auth().signInWithPassword(m_owner.email, m_owner.password));
        m_petId = newId();
        const QJsonObject pet{{u"pet_id"_s, m_petId}, {u"owner_uid"_s, m_owner.id}, {u"name"_s, u"Bella"_s}};
        // Reminder rows name their pet, so it has to exist before a test adds one.
        toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(pet).execute());
    }

    void cleanup()
    {
        m_window.reset();
    }

    void editor_savedReminderArrivesInListAndBackend()
    {
        RemindersCard *card = openCard();
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(*card, "remindersEmpty")->isVisible(), 15000);
        QCOMPARE(labelText(*card, "noRemindersText"), english.noReminders());

        // Taken before the editor opens, as the default due time is compared with it at the end.
        const QDateTime opened = QDateTime::currentDateTimeUtc();
        // A QPointer, because the editor may be deleted once it closes. It then turns null, and
        // the wait after saving accepts either that or a hidden editor.
        QPointer<ReminderEditor> editor = openEditor(*card);
        QVERIFY(editor);
        QCOMPARE(child<QComboBox>(*editor, "reminderType")->currentText(), english.vaccine());
        auto *type = child<QComboBox>(*editor, "reminderType");
        type->setFocus();
        // Two steps down from the preselected vaccine lead to medicine.
        QTest::keyClick(type, Qt::Key_Down);
        QTest::keyClick(type, Qt::Key_Down);
        QCOMPARE(editor->type(), u"medicine"_s);
        // The spaces around the title and the notes must be gone from the stored row, which is
        // checked below.
        QTest::keyClicks(child<QLineEdit>(*editor, "reminderTitleField"), u"  Heartworm pill  "_s);
        QTest::keyClicks(child<QPlainTextEdit>(*editor, "reminderNotesField"), u" with food "_s);
        // The interval field appears only while repeating is switched on.
        QVERIFY(!child<QLineEdit>(*editor, "everyNDaysField")->isVisible());
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);
        auto *every = child<QLineEdit>(*editor, "everyNDaysField");
        QVERIFY(every->isVisible());
        QTest::keyClicks(every, u"10"_s);
        QTest::keyClicks(every, u"abc"_s);   // not a number: the interval stays
        QCOMPARE(editor->everyDays(), 10);
        // A negative number of minutes is accepted, and it is stored as -15.
        QTest::keyClicks(child<QLineEdit>(*editor, "notifyBeforeField"), u"-15"_s);
        QCOMPARE(editor->notifyBeforeMinutes(), -15);

        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!editor || editor->isHidden(), 15000);

        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        ReminderItem *item = itemsOf(*card).first();
        QCOMPARE(labelText(*item, "reminderTitle"), u"💊 Heartworm pill"_s);
        QCOMPARE(labelText(*item, "reminderStatus"), english.active());
        QVERIFY(item->findChild<QToolButton *>(u"completeButton"_s));
        // Nothing called setCanDelete, so the item offers Complete but no Delete.
        QVERIFY(!item->findChild<QToolButton *>(u"deleteButton"_s));

        const QJsonObject row = reminderRow(item->reminderId());
        QCOMPARE(row[u"title"_s].toString(), u"Heartworm pill"_s);
        QCOMPARE(row[u"notes"_s].toString(), u"with food"_s);
        QCOMPARE(row[u"type"_s].toString(), u"medicine"_s);
        QCOMPARE(row[u"repeat_enabled"_s].toBool(), true);
        QCOMPARE(row[u"repeat_every_days"_s].toInt(), 10);
        QCOMPARE(row[u"notify_enabled"_s].toBool(), true);
        QCOMPARE(row[u"notify_before_minutes"_s].toInt(), -15);
        QCOMPARE(row[u"status"_s].toString(), u"active"_s);
        // Untouched, the due time is a day after the editor opened.
        const QDateTime due = QDateTime::fromString(row[u"due_at"_s].toString(), Qt::ISODateWithMs);
        // The editor sets its default due time a moment after opened was taken, so up to a minute
        // of difference is allowed.
        QVERIFY(qAbs(opened.addSecs(24 * 3600).secsTo(due)) < 60);
        QCOMPARE(labelText(*item, "reminderDue"),
                 english.due() + u": "_s + DateTexts::format(due, DateTexts::dueLinePattern, u"en"_s));
    }

    // Tehran is UTC+03:30: the picked day at nine local time is 05:30 UTC.
    void editor_pickedDayWithoutTime_isNineLocal_andRepeatOffStoresNoInterval()
    {
        const LocalZone tehran("Asia/Tehran");
        RemindersCard *card = openCard();
        QPointer<ReminderEditor> editor = openEditor(*card);
        QVERIFY(editor);
        QTest::keyClicks(child<QLineEdit>(*editor, "reminderTitleField"), u"Rabies booster"_s);
        // Repeating is switched on, given an interval and switched off again. The typed 365 must
        // not reach the stored row, where repeat_every_days has to be null.
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(*editor, "everyNDaysField"), u"365"_s);
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);

        QTest::mouseClick(child<QPushButton>(*editor, "dueDateRow"), Qt::LeftButton);
        QDialog *datePicker = nullptr;
        // The dialog appears some time after the click, so the search is repeated until it is
        // found and visible. The assignment inside the condition keeps the pointer for the lines
        // below.
        QTRY_VERIFY((datePicker = m_window->window().findChild<QDialog *>(u"datePicker"_s)) && datePicker->isVisible());
        auto *calendar = child<QCalendarWidget>(*datePicker, "datePickerCalendar");
        // Named for a screen reader: the dialog and its field by what is picked, the bare month arrows.
        const auto nameOf = [](QObject *object) { return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name); };
        QCOMPARE(nameOf(datePicker), english.dueDate());
        QCOMPARE(nameOf(child<QLineEdit>(*datePicker, "datePickerField")), english.dueDate());
        QCOMPARE(nameOf(child<QToolButton>(*calendar, "qt_calendar_prevmonth")), u"Previous month"_s);
        QCOMPARE(nameOf(child<QToolButton>(*calendar, "qt_calendar_nextmonth")), u"Next month"_s);
        const QDateTime now = QDateTime::currentDateTime();
        // The picker reaches from yesterday to 3650 days ahead and opens on tomorrow, the editor's
        // untouched due date.
        QCOMPARE(calendar->minimumDate(), now.addSecs(-24 * 3600).date());
        QCOMPARE(calendar->maximumDate(), now.addDays(3650).date());
        QCOMPARE(calendar->selectedDate(), now.addSecs(24 * 3600).date());
        const QDate day = now.date().addDays(5);
        calendar->setSelectedDate(day);
        QTest::mouseClick(child<QPushButton>(*datePicker, "pickerOk"), Qt::LeftButton);

        QDialog *timePicker = nullptr;
        QTRY_VERIFY((timePicker = m_window->window().findChild<QDialog *>(u"timePicker"_s)) && timePicker->isVisible());
        // Cancelling the time does not undo the picked day: the day is kept and the time becomes
        // 09:00.
        QTest::mouseClick(child<QPushButton>(*timePicker, "pickerCancel"), Qt::LeftButton);
        QTRY_COMPARE(editor->due(), QDateTime(day, QTime(9, 0), Qt::LocalTime));
        QCOMPARE(labelText(*editor, "dueDateText"), day.toString(u"yyyy-MM-dd"_s) + u" 09:00"_s);
        // The button says the date it holds.
        QCOMPARE(nameOf(child<QPushButton>(*editor, "dueDateRow")),
                 english.dueDate() + u": "_s + day.toString(u"yyyy-MM-dd"_s) + u" 09:00"_s);

        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!editor || editor->isHidden(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(remindersOf(m_petId).size(), 1, 15000);
        const QJsonObject row = remindersOf(m_petId).first().toObject();
        // 09:00 in Tehran less 3:30 is 05:30 UTC on the same day.
        QCOMPARE(QDateTime::fromString(row[u"due_at"_s].toString(), Qt::ISODateWithMs).toUTC(),
                 QDateTime(day, QTime(5, 30), Qt::UTC));
        QCOMPARE(row[u"repeat_enabled"_s].toBool(), false);
        QVERIFY(row[u"repeat_every_days"_s].isNull());
    }

    // Spaces count as no title. The refusal must come with a message, leave the editor open with
    // the notes as typed, and store nothing.
    void editor_titleOfSpaces_isRefusedAndKeepsTheInput()
    {
        RemindersCard *card = openCard();
        QPointer<ReminderEditor> editor = openEditor(*card);
        QVERIFY(editor);
        QTest::keyClicks(child<QLineEdit>(*editor, "reminderTitleField"), u"   "_s);
        QTest::keyClicks(child<QPlainTextEdit>(*editor, "reminderNotesField"), u"half a tablet"_s);
        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.titleRequired()));
        QVERIFY(editor->isVisible());
        QCOMPARE(child<QPlainTextEdit>(*editor, "reminderNotesField")->toPlainText(), u"half a tablet"_s);
        QVERIFY(remindersOf(m_petId).isEmpty());
    }

    // The pet went away on another device while the owner typed: the insert fails, nothing typed is lost.
    void editor_failingInsert_saysSoAndKeepsTheEditor()
    {
        RemindersCard *card = openCard();
        QPointer<ReminderEditor> editor = openEditor(*card);
        QVERIFY(editor);
        QTest::keyClicks(child<QLineEdit>(*editor, "reminderTitleField"), u"Vet visit"_s);
        // Removed with the admin client behind the editor's back, so the insert that follows names
        // a pet that is gone.
        toolkit::waitFor(test_backend::admin().from(u"pets"_s).remove().eq(u"pet_id"_s, m_petId).execute());
        QSignalSpy saving(editor, &ReminderEditor::savingChanged);
        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        // Checked right after the click, while the insert is still on its way: Save is disabled so
        // that a second click cannot send it twice.
        QVERIFY(!child<QPushButton>(*editor, "saveButton")->isEnabled());
        QVERIFY(m_window->waitForSnack(ReminderTexts::saveFailed(card)));
        // One signal when saving begins and one when it ends. The second matters here, as without
        // it a failed save would leave the button disabled.
        QCOMPARE(saving.size(), 2);
        QVERIFY(editor->isVisible());
        QCOMPARE(child<QLineEdit>(*editor, "reminderTitleField")->text(), u"Vet visit"_s);
        QVERIFY(child<QPushButton>(*editor, "saveButton")->isEnabled());
    }

    // Each reminder reads as a button named by what it shows (title, due line, status) that opens
    // the editor on it, reached by Tab; its Complete and Delete buttons say which reminder.
    void items_readAsButtonsSayingWhichReminder()
    {
        addReminder(u"Rabies shot"_s, QDateTime::currentDateTimeUtc().addDays(3));
        addReminder(u"Worm tablet"_s, QDateTime::currentDateTimeUtc().addDays(10));
        RemindersCard *card = openCard();
        // Without this the items have no Delete button, and its name is checked below.
        card->setCanDelete(true);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        for (ReminderItem *item : itemsOf(*card)) {
            const QString title = item->reminder().title;
            QVERIFY(item->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
            QCOMPARE(face->role(), QAccessible::PushButton);
            const QString name = face->text(QAccessible::Name);
            // Only the parts are required, not their order or what joins them, so the wording
            // between them may change.
            QVERIFY2(name.contains(title) && name.contains(labelText(*item, "reminderDue"))
                         && name.contains(english.active()),
                     qPrintable(name));
            QCOMPARE(face->text(QAccessible::Description), ReminderTexts::editReminder(item));
            QCOMPARE(QAccessible::queryAccessibleInterface(child<QToolButton>(*item, "completeButton"))->text(QAccessible::Name),
                     english.complete() + u": "_s + title);
            QCOMPARE(QAccessible::queryAccessibleInterface(child<QToolButton>(*item, "deleteButton"))->text(QAccessible::Name),
                     english.delete_() + u": "_s + title);
        }
        // Pressed as a screen reader presses it: the editor opens on that reminder.
        QAccessibleInterface *first = QAccessible::queryAccessibleInterface(itemsOf(*card).first());
        // A screen reader works through this action and not through mouse events, so the item has
        // to offer it as well as react to clicks.
        QVERIFY(first->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ReminderEditor *editor = nullptr;
        QTRY_VERIFY((editor = m_window->window().findChild<ReminderEditor *>()) && editor->isVisible());
        // The reminder due in 3 days is listed before the one due in 10, so the first item is the
        // Rabies shot.
        QCOMPARE(child<QLineEdit>(*editor, "reminderTitleField")->text(), u"Rabies shot"_s);
    }

    void completeOneOff_asksThenCompletes()
    {
        const QString remId = addReminder(u"Deworming"_s, QDateTime::currentDateTimeUtc().addDays(2));
        RemindersCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);

        clickIn(*itemsOf(*card).first(), "completeButton");
        QDialog *dialog = waitForDialog("completeDialog");
        QVERIFY(dialog);
        QCOMPARE(labelText(*dialog, "alertTitle"), english.areYouSure());
        QCOMPARE(labelText(*dialog, "alertText"), english.markReminderCompleted(u"Deworming"_s, english.yourPet()));
        // The note about the next due time belongs to repeating reminders only.
        QVERIFY(!dialog->findChild<QLabel *>(u"repeatNote"_s));
        QTest::mouseClick(child<QPushButton>(*dialog, "cancelButton"), Qt::LeftButton);
        // Waits until the cancelled dialog is gone; otherwise the search for the second one could
        // find the first again.
        QTRY_VERIFY(!m_window->window().findChild<QDialog *>(u"completeDialog"_s));
        QCOMPARE(reminderRow(remId)[u"status"_s].toString(), u"active"_s);

        clickIn(*itemsOf(*card).first(), "completeButton");
        dialog = waitForDialog("completeDialog");
        QVERIFY(dialog);
        QTest::mouseClick(child<QPushButton>(*dialog, "confirmButton"), Qt::LeftButton);
        // The items are looked up anew on each try, since the list may be rebuilt when the change
        // arrives from the backend.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*itemsOf(*card).first(), "reminderStatus"), english.completed(), 15000);
        QVERIFY(!itemsOf(*card).first()->findChild<QToolButton *>(u"completeButton"_s));
        QCOMPARE(reminderRow(remId)[u"status"_s].toString(), u"completed"_s);
    }

    void completeRepeating_staysActiveWithTheNextDueTime()
    {
        const QDateTime due = QDateTime::currentDateTimeUtc().addDays(-2);
        const QString remId = addReminder(u"Flea drops"_s, due, 30);
        RemindersCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);

        clickIn(*itemsOf(*card).first(), "completeButton");
        QDialog *dialog = waitForDialog("completeDialog");
        QVERIFY(dialog);
        // One step is enough: two days ago plus 30 days is 28 days ahead. The dialog, the item and
        // the stored row must all show this same time.
        const QDateTime next = due.addDays(30);
        QCOMPARE(labelText(*dialog, "repeatNote"),
                 ReminderTexts::repeatsNote(card, 30, DateTexts::format(next, DateTexts::dueLinePattern, u"en"_s)));
        QTest::mouseClick(child<QPushButton>(*dialog, "confirmButton"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(labelText(*itemsOf(*card).first(), "reminderDue"),
                                  english.due() + u": "_s + DateTexts::format(next, DateTexts::dueLinePattern, u"en"_s),
                                  15000);
        const QJsonObject row = reminderRow(remId);
        // Completing a repeating reminder only moves its due time. Storing completed here would
        // end the series.
        QCOMPARE(row[u"status"_s].toString(), u"active"_s);
        QCOMPARE(QDateTime::fromString(row[u"due_at"_s].toString(), Qt::ISODateWithMs), next);
        QCOMPARE(labelText(*itemsOf(*card).first(), "reminderStatus"), english.active());
    }

    // The list's order: overdue first (an expired one-off too), then coming ones, then completed
    // ones, each earliest first; no due time last.
    void listOrder_overdueFirstThenByDueTime()
    {
        // A fixed now is passed in, so the order does not depend on the day the test runs.
        const QDateTime now(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
        const auto make = [&now](const char *title, std::optional<int> dueInDays, const QString &status) {
            Reminder reminder;
            reminder.title = QString::fromLatin1(title);
            reminder.status = status;
            // Without a number of days dueAt stays unset, which is how a reminder with no date is
            // made.
            if (dueInDays)
                reminder.dueAt = now.addDays(*dueInDays);
            return reminder;
        };
        // Mixed on purpose, so that no group arrives together or already sorted. Expected are -30
        // and -1 days as overdue, then 1 and 30, then the completed ones at -7 and 1, then the one
        // without a date.
        const QList<Reminder> delivered = {
            make("next month", 30, Reminder::active),       make("done last week", -7, Reminder::completed),
            make("no date", std::nullopt, Reminder::active), make("yesterday", -1, Reminder::active),
            make("tomorrow", 1, Reminder::active),          make("expired last month", -30, Reminder::expired),
            make("done tomorrow", 1, Reminder::completed),
        };
        QStringList titles;
        for (const Reminder &reminder : RemindersCard::inListOrder(delivered, now))
            titles << reminder.title;
        QCOMPARE(titles, (QStringList{u"expired last month"_s, u"yesterday"_s, u"tomorrow"_s, u"next month"_s,
                                      u"done last week"_s, u"done tomorrow"_s, u"no date"_s}));
    }

    // Clicking a reminder opens the same editor on it, filled in; Save updates that reminder (an
    // expired one moved into the future is active again), and a repeating one says how often.
    void clickedReminder_editedInTheSameEditor()
    {
        const QDateTime due = QDateTime::currentDateTimeUtc().addDays(-3);
        // Stored as expired and three days overdue, so it is listed above the Flea drops, which
        // are due in four days.
        const QString remId = addReminder(u"Rabies"_s, due, 0, u"expired"_s);
        addReminder(u"Flea drops"_s, QDateTime::currentDateTimeUtc().addDays(4), 30);
        RemindersCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        QCOMPARE(labelText(*itemsOf(*card).at(0), "reminderTitle"), u"💉 Rabies"_s);   // overdue first
        // isVisibleTo asks whether the label is hidden within its item, whatever the state of the
        // window around it.
        QVERIFY(!child<QLabel>(*itemsOf(*card).at(0), "reminderRepeat")->isVisibleTo(itemsOf(*card).at(0)));
        QCOMPARE(labelText(*itemsOf(*card).at(1), "reminderRepeat"), u"🔁 every 30 days"_s);

        // The click goes to the label inside the item, so it also shows that the children let
        // clicks through to the item.
        QTest::mouseClick(child<QLabel>(*itemsOf(*card).at(0), "reminderTitle"), Qt::LeftButton);
        ReminderEditor *editor = nullptr;
        QTRY_VERIFY((editor = m_window->window().findChild<ReminderEditor *>()) && editor->isVisible());
        QVERIFY(editor->isEditing());
        QCOMPARE(child<QLabel>(*editor, "editorHeading")->text(), u"Edit reminder"_s);
        auto *title = child<QLineEdit>(*editor, "reminderTitleField");
        QCOMPARE(title->text(), u"Rabies"_s);
        // The editor works in local time while the reminder was stored in UTC; both must be the
        // same instant.
        QCOMPARE(editor->due(), due.toLocalTime());
        // The field already holds the old title, and selecting it makes the typed text replace it.
        title->selectAll();
        QTest::keyClicks(title, u"Rabies booster"_s);
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(*editor, "everyNDaysField"), u"365"_s);
        // Moved to a coming day through the picker, typed and confirmed with Enter.
        QTest::mouseClick(child<QPushButton>(*editor, "dueDateRow"), Qt::LeftButton);
        // The date picker and then the time picker are dialogs of their own, so each is waited for
        // before it is used.
        QDialog *datePicker = waitForDialog("datePicker");
        QVERIFY(datePicker);
        const QDate day = QDate::currentDate().addDays(10);
        auto *field = child<QLineEdit>(*datePicker, "datePickerField");
        field->selectAll();
        QTest::keyClicks(field, day.toString(u"yyyy-MM-dd"_s));
        QTest::keyClick(field, Qt::Key_Return);
        QDialog *timePicker = waitForDialog("timePicker");
        QVERIFY(timePicker);
        // As for a new reminder, cancelling the time picker keeps the day and sets 09:00, even
        // though this one had another time before.
        QTest::mouseClick(child<QPushButton>(*timePicker, "pickerCancel"), Qt::LeftButton);
        QTRY_COMPARE(editor->due(), QDateTime(day, QTime(9, 0), Qt::LocalTime));
        QPointer<ReminderEditor> watched(editor);
        QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!watched || watched->isHidden(), 15000);

        const QJsonObject row = reminderRow(remId);
        QCOMPARE(row[u"title"_s].toString(), u"Rabies booster"_s);
        // It was stored as expired. With the due time now ten days ahead, saving has to make it
        // active again.
        QCOMPARE(row[u"status"_s].toString(), u"active"_s);
        QCOMPARE(row[u"repeat_every_days"_s].toInt(), 365);
        QCOMPARE(QDateTime::fromString(row[u"due_at"_s].toString(), Qt::ISODateWithMs),
                 QDateTime(day, QTime(9, 0), Qt::LocalTime).toUTC());
        QCOMPARE(remindersOf(m_petId).size(), 2);   // changed, not added
        // The list follows: the coming Flea drops (in 4 days) now come before it.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*itemsOf(*card).at(1), "reminderTitle"), u"💉 Rabies booster"_s, 15000);
        QCOMPARE(labelText(*itemsOf(*card).at(1), "reminderRepeat"), u"🔁 every 365 days"_s);
    }

    // Three reminders, one for each status. Complete is offered on the active one alone, while
    // Delete appears on all three once setCanDelete allows it, and it works without asking first.
    void deleteButtons_followCanDelete_andDeleteAtOnce()
    {
        const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(1);
        addReminder(u"Active one"_s, soon);
        const QString done = addReminder(u"Done one"_s, soon, 0, u"completed"_s);
        addReminder(u"Old one"_s, soon.addDays(-9), 0, u"expired"_s);
        RemindersCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 3, 15000);
        QCOMPARE(card->findChildren<QToolButton *>(u"deleteButton"_s).size(), 0);
        QCOMPARE(card->findChildren<QToolButton *>(u"completeButton"_s).size(), 1);

        card->setCanDelete(true);
        const QList<ReminderItem *> items = itemsOf(*card);
        // The buttons must be there as soon as setCanDelete returns, with no new read from the
        // backend.
        for (ReminderItem *item : items)
            QVERIFY2(item->findChild<QToolButton *>(u"deleteButton"_s), qPrintable(item->status()));
        ReminderItem *completed = nullptr;
        QStringList shown;
        // The completed item is found by its id and not by its place. The ids seen are collected
        // so that a failure can say what the list held.
        for (ReminderItem *item : items) {
            shown << item->reminderId();
            if (item->reminderId() == done)
                completed = item;
        }
        QVERIFY2(completed, qPrintable(done + u" not in "_s + shown.join(u", ")));
        clickIn(*completed, "deleteButton");
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        // The row itself must be gone, not just hidden from the list.
        QVERIFY(reminderRow(done).isEmpty());
    }

    // Signed out, the backend refuses both: the owner is told, the item stays as it was.
    void failingCompleteAndDelete_sayWhatFailed()
    {
        const QString remId = addReminder(u"Ear drops"_s, QDateTime::currentDateTimeUtc().addDays(1));
        RemindersCard *card = openCard();
        card->setCanDelete(true);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        // Done only after the list has loaded, as reading and inserting the reminder need the
        // signed-in owner.
        toolkit::waitFor(kivo::supabase().auth().signOut());

        clickIn(*itemsOf(*card).first(), "deleteButton");
        QVERIFY(m_window->waitForSnack(ReminderTexts::deleteFailed(card)));
        // After the failure the button can be pressed again, so the owner can retry.
        QTRY_VERIFY(child<QToolButton>(*itemsOf(*card).first(), "deleteButton")->isEnabled());

        clickIn(*itemsOf(*card).first(), "completeButton");
        QDialog *dialog = waitForDialog("completeDialog");
        QVERIFY(dialog);
        QTest::mouseClick(child<QPushButton>(*dialog, "confirmButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(ReminderTexts::completeFailed(card)));
        QCOMPARE(itemsOf(*card).size(), 1);
        // The owner's client is signed out by now, so the status is read through the admin client.
        QCOMPARE(reminderRow(remId)[u"status"_s].toString(), u"active"_s);
    }

    void streamFailure_showsTheError()
    {
        // Built directly and not with openCard(), which would use the test's valid pet id. The ids
        // here are UUIDs and this text is not one, so reading the reminders fails.
        auto *card = new RemindersCard(u"not-a-pet-id"_s);
        m_window->navigator().push(card);
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(*card, "remindersError")->isVisible(), 15000);
        // Only the fixed start of the message is compared, by formatting it with an empty detail;
        // what the backend says after it may vary.
        QVERIFY(labelText(*card, "remindersError").startsWith(english.error(QString())));
    }

    void item_looks_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("checkButton");

        const QColor teal(0x00, 0x96, 0x88), blue(0x21, 0x96, 0xF3), grey(0x9E, 0x9E, 0x9E);
        // A row with no status counts as active: teal, and with a Complete button.
        QTest::newRow("no status: active") << QJsonObject{{u"type"_s, u"vaccine"_s}, {u"title"_s, u"Rabies"_s}}
                                           << u"💉 Rabies"_s << english.active() << u"teal"_s << teal << true;
        QTest::newRow("completed") << QJsonObject{{u"type"_s, u"deworm"_s}, {u"title"_s, u"Pill"_s},
                                                  {u"status"_s, u"completed"_s}}
                                   << u"🪱 Pill"_s << english.completed() << u"blue"_s << blue << false;
        QTest::newRow("expired") << QJsonObject{{u"type"_s, u"vet"_s}, {u"title"_s, u"Check"_s},
                                                {u"status"_s, u"expired"_s}}
                                 << u"🩺 Check"_s << english.expired() << u"grey"_s << grey << false;
        // A status the app does not know gives no text and the grey look, with no Complete button.
        // The missing title leaves just the icon and its space.
        QTest::newRow("unknown status") << QJsonObject{{u"type"_s, u"disease"_s}, {u"status"_s, u"snoozed"_s}}
                                        << u"⚕️ "_s << QString() << u"grey"_s << grey << false;
        // A type the app does not know gets the alarm clock, the same as a row with no type below.
        QTest::newRow("unknown type") << QJsonObject{{u"type"_s, u"grooming"_s}, {u"title"_s, u"Bath"_s},
                                                     {u"status"_s, u"active"_s}}
                                      << u"⏰ Bath"_s << english.active() << u"teal"_s << teal << true;
        QTest::newRow("no type") << QJsonObject{{u"title"_s, u"Walk"_s}}
                                           << u"⏰ Walk"_s << english.active() << u"teal"_s << teal << true;
    }

    void item_looks()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, title);
        QFETCH(QString, statusText);
        QFETCH(QString, tone);
        QFETCH(QColor, colour);
        QFETCH(bool, checkButton);
        // Made from a plain row with no card or backend, so combinations the database would refuse
        // can be tested too. The second argument brings the Delete button checked below.
        ReminderItem item(Reminder::fromRow(row), true);
        QCOMPARE(labelText(item, "reminderTitle"), title);
        QCOMPARE(labelText(item, "reminderStatus"), statusText);
        // The tone is a property on the label, read here by name; a missing one would give an
        // empty text and fail.
        QCOMPARE(child<QLabel>(item, "reminderStatus")->property("tone").toString(), tone);
        QCOMPARE(RemindersCard::statusColor(item.status()), colour);
        QCOMPARE(item.findChild<QToolButton *>(u"completeButton"_s) != nullptr, checkButton);
        QVERIFY(item.findChild<QToolButton *>(u"deleteButton"_s));
        // No row in the table has a due_at, so each item must say that there is no date.
        QCOMPARE(labelText(item, "reminderDue"), english.noDate());
        // Expired titles are drawn grey, every other one near-black.
        QCOMPARE(child<QLabel>(item, "reminderTitle")->property("tone").toString(),
                 item.status() == u"expired" ? u"grey"_s : u"ink"_s);
    }

    // Due times in local time (Tehran, UTC+03:30) in each language, right to left in Persian.
    void dueLine_followsTheLanguage_andScreenshots()
    {
        const LocalZone tehran("Asia/Tehran");
        // 18:30 UTC is 22:00 in Tehran. Its fixed date and its status make this the item whose due
        // line is compared in the three languages.
        addReminder(u"Vaccine booster"_s, QDateTime(QDate(2025, 3, 1), QTime(18, 30), Qt::UTC), 0,
                    u"expired"_s);
        addReminder(u"Heartworm pill"_s, QDateTime::currentDateTimeUtc().addDays(3), 30);
        addReminder(u"Dental check"_s, QDateTime::currentDateTimeUtc().addDays(-1), 0, u"completed"_s);
        RemindersCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 3, 15000);
        // Searches the list anew on each call, as the items may be rebuilt when the language
        // changes. If no expired item is there the empty text fails the comparison.
        auto dueOfExpired = [&] {
            for (ReminderItem *item : itemsOf(*card)) {
                if (item->status() == u"expired")
                    return labelText(*item, "reminderDue");
            }
            return QString();
        };
        QCOMPARE(dueOfExpired(), english.due() + u": 01 Mar 2025 • 22:00"_s);
        m_window->saveScreenshot(u"reminders-tab-en"_s);

        m_window->switchLanguage(u"tr"_s);
        // Read straight after the switch without waiting, so the card must have taken the new
        // language by the time switchLanguage returns.
        QCOMPARE(dueOfExpired(), AppStrings(u"tr"_s).due() + u": 01 Mar 2025 • 22:00"_s);

        m_window->switchLanguage(u"fa"_s);
        const AppStrings persian(u"fa"_s);
        QCOMPARE(dueOfExpired(), persian.due() + u": ۱۱ اسفند ۱۴۰۳ • ۲۲:۰۰"_s);
        QCOMPARE(labelText(*card, "sectionTitle"), persian.reminders());
        QVERIFY(card->isRightToLeft());
        ReminderItem *first = itemsOf(*card).first();
        auto *check = first->findChild<QToolButton *>(u"completeButton"_s);
        if (check)   // the buttons sit at the reading end: the left in Persian
            QTRY_VERIFY(check->x() < child<QLabel>(*first, "reminderTitle")->x());   // laid out anew after the switch
        m_window->saveScreenshot(u"reminders-tab-fa"_s);

        QPointer<ReminderEditor> editor = openEditor(*card);
        QVERIFY(editor);
        QCOMPARE(labelText(*editor, "editorHeading"), persian.addReminder());
        // Repeating is switched on so that the interval field is in the picture as well.
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);
        saveWindowShot(*editor, u"reminder-editor-fa"_s);
        // Closes the editor without saving, so that the English one is opened afresh after the
        // language has changed.
        editor->reject();
        m_window->switchLanguage(u"en"_s);
        editor = openEditor(*card);
        QVERIFY(editor);
        QTest::mouseClick(child<toolkit::Switch>(*editor, "repeatSwitch"), Qt::LeftButton);
        saveWindowShot(*editor, u"reminder-editor-en"_s);
        editor->reject();
    }

private:
    // Puts the card on a scrolling page of its own and shows it through the navigator. The card
    // belongs to holder, and holder to the scroll area once setWidget has taken it, so the
    // returned pointer is valid only as long as the page is.
    RemindersCard *openCard()
    {
        auto *page = new QScrollArea;
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        auto *card = new RemindersCard(m_petId, holder);
        layout->addWidget(card);
        // Takes up the spare height, so the card keeps its natural size at the top instead of
        // being stretched.
        layout->addStretch();
        page->setWidget(holder);
        m_window->navigator().push(page);
        return card;
    }

    // Waits for a visible add button, clicks it and waits for the editor. It returns null if
    // either does not appear, so callers have to check the result before using it.
    ReminderEditor *openEditor(RemindersCard &card)
    {
        QPushButton *add = nullptr;
        (void)QTest::qWaitFor([&] {
            // More than one button may carry this name, so hidden ones are passed over; clicking
            // one of those would open nothing.
            for (QPushButton *button : card.findChildren<QPushButton *>(u"addReminderButton"_s)) {
                if (button->isVisible())
                    add = button;
            }
            return add != nullptr;
        }, 15000);
        if (!add)
            return nullptr;
        QTest::mouseClick(add, Qt::LeftButton);
        ReminderEditor *editor = nullptr;
        (void)QTest::qWaitFor([&] {
            editor = m_window->window().findChild<ReminderEditor *>();
            return editor && editor->isVisible();
        });
        // Checked once more because the result of the wait was dropped: the editor may have been
        // found but never shown.
        return editor && editor->isVisible() ? editor : nullptr;
    }

    // Looks for the dialog by name under the window until it is visible, for at most the 5 seconds
    // qWaitFor allows by default. Null means it did not appear in time.
    QDialog *waitForDialog(const char *name)
    {
        QDialog *dialog = nullptr;
        (void)QTest::qWaitFor([&] {
            dialog = m_window->window().findChild<QDialog *>(QString::fromLatin1(name));
            return dialog && dialog->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    static void clickIn(QWidget &item, const char *button)
    {
        // With no such button nothing is clicked, and the test fails at its next check instead of
        // on a null pointer.
        if (auto *found = child<QToolButton>(item, button))
            QTest::mouseClick(found, Qt::LeftButton);
    }

    void saveWindowShot(QWidget &dialog, const QString &name)
    {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        // Pictures are saved only when the variable names a directory; an ordinary run skips them.
        if (dir.isEmpty())
            return;
        // Pending layout requests first, so the picture shows the settled dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        dialog.grab().save(QDir(dir).filePath(name + u".png"_s));
    }

    // Inserts a vaccine reminder for the test's pet as the signed-in owner and returns its rem_id,
    // so it must be called before any sign-out. A repeatEvery of 0 means no repeat, and the
    // interval is then left out of the row. The status is stored as given, which allows an expired
    // or completed one from the start.
    QString addReminder(const QString &title, const QDateTime &due, int repeatEvery = 0,
                        const QString &status = u"active"_s)
    {
        QJsonObject row{{u"pet_id"_s, m_petId}, {u"title"_s, title}, {u"type"_s, u"vaccine"_s},
                        {u"due_at"_s, utcText(due)}, {u"status"_s, status},
                        {u"repeat_enabled"_s, repeatEvery > 0}};
        if (repeatEvery > 0)
            row.insert(u"repeat_every_days"_s, repeatEvery);
        const QJsonArray inserted = toolkit::waitFor(
            kivo::supabase().from(u"reminders"_s).insert(row).select().execute());
        return inserted.first()[u"rem_id"_s].toString();
    }

    test_backend::TestUser m_owner;
    std::unique_ptr<ScreenFixture> m_window;
    QString m_petId;
};

QTEST_MAIN(RemindersCardTest)
#include "reminders_card_test.moc"
