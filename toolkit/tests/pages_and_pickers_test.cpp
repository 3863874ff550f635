// The page view (animated moves, direction, nothing else moves it) and the pickers (range,
// opening day, answer and cancel; typing a date, the year field, the locale's week; the clock's
// arrows).
#include "toolkit/dialogs.h"
#include "toolkit/pickers.h"
#include "toolkit/page_view.h"
#include "toolkit/wait.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QToolButton>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The birth-date picker's days: 1 January 1990 to 16 December 2026, opening on `initial`.
toolkit::DatePickerOptions range(QDate initial)
{
    // Leaves the locale, the calendar and the texts at their defaults; tests that need others set
    // them on the returned copy. `initial` may lie outside the range, which the opening day test
    // makes use of.
    toolkit::DatePickerOptions options;
    options.initial = initial;
    options.first = QDate(1990, 1, 1);
    options.last = QDate(2026, 12, 16);
    return options;
}

} // namespace
using toolkit::PageView;

// Each test gets a new window holding a page view with three pages. The picker tests use that
// window just as a parent, start a picker as a task, find its dialog by object name, work its
// controls and then wait for the task's answer.
class PagesAndPickersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 300);
        // Owned by the window as its child, so it must be created after the window and is not
        // deleted separately.
        m_view = new PageView(m_window.get());
        m_view->setGeometry(0, 0, 400, 300);
        for (int i = 0; i < 3; ++i)
            m_view->addPage(new QLabel(u"page %1"_s.arg(i)));
        m_window->show();
        // Waits until the window is really on screen, as the tests check visibility and send input
        // straight away.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // Destroys the page view too, along with any dialog left open under the window by a failed
        // test.
        m_window.reset();
        // The layout direction belongs to the whole application, so without this the right-to-left
        // row would turn the tests after it around.
        qApp->setLayoutDirection(Qt::LeftToRight);
    }

    void pageView_slidesInFromTheReadingDirection_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<int>("incomingSide");   // +1: the next page comes from the right
        QTest::newRow("left to right") << Qt::LeftToRight << 1;
        QTest::newRow("right to left") << Qt::RightToLeft << -1;
    }
    // Multiplying the page's x by incomingSide lets one check serve both directions. Coming from
    // the left, a page at x = -120 gives 120, which lies between 0 and the view's width of 400
    // just as it would coming from the right.
    void pageView_slidesInFromTheReadingDirection()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(int, incomingSide);
        qApp->setLayoutDirection(direction);
        QCOMPARE(m_view->currentIndex(), 0);
        QVERIFY(m_view->page(0)->isVisible());
        QVERIFY(!m_view->page(1)->isVisible());   // out of view: hidden, so focus cannot reach it

        // Connected before the move starts, so the signal cannot be missed.
        QSignalSpy settled(m_view, &PageView::settled);
        m_view->animateToPage(1, 250);
        // The index names the target as soon as the move begins; settled() follows when the
        // animation has ended.
        QCOMPARE(m_view->currentIndex(), 1);
        QVERIFY(m_view->isMoving());
        // Mid-move both pages are shown, the new one still on its way in from its side.
        QTRY_VERIFY(m_view->page(1)->x() * incomingSide > 0 && m_view->page(1)->x() * incomingSide < 400);
        QVERIFY(m_view->page(0)->isVisible());
        QVERIFY(settled.wait(2000));
        QCOMPARE(settled.constFirst().constFirst().toInt(), 1);
        QCOMPARE(m_view->page(1)->geometry(), QRect(0, 0, 400, 300));
        QVERIFY(!m_view->page(0)->isVisible());
    }

    void pageView_wheelAndDragDoNotMoveIt()
    {
        QWidget *page = m_view->page(0);
        // A sideways turn of -240, which is two notches of 120 in Qt's units, so a view that
        // scrolled horizontally would react to it.
        QWheelEvent wheel(QPointF(200, 150), m_view->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(-240, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &wheel);
        // Drags 330 of the view's 400 pixels to the left, far enough for a swipe to count if there
        // were one.
        QTest::mousePress(page, Qt::LeftButton, {}, QPoint(350, 150));
        QTest::mouseMove(page, QPoint(20, 150));
        QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(20, 150));
        // Then a real move, which must start from page 0.
        QSignalSpy changed(m_view, &PageView::currentChanged);
        m_view->animateToPage(2, 0);
        // Going from 0 to 2 is a single change: page 1 is neither reported nor shown on the way.
        // With a duration of 0 the move is complete when the call returns.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_view->isMoving());
        QCOMPARE(m_view->currentIndex(), 2);
        QVERIFY(m_view->page(2)->isVisible());
        QVERIFY(!m_view->page(1)->isVisible());
    }

    void pageView_indexIsClamped()
    {
        // With three pages the indexes run from 0 to 2, so 9 becomes 2 and -3 becomes 0.
        m_view->animateToPage(9, 0);
        QCOMPARE(m_view->currentIndex(), 2);
        m_view->animateToPage(-3, 0);
        QCOMPARE(m_view->currentIndex(), 0);
    }

    void datePicker_rangeAndOpeningDay_data()
    {
        QTest::addColumn<QDate>("initial");
        QTest::addColumn<QDate>("shown");
        const QDate first(1990, 1, 1), last(2026, 12, 16);
        QTest::newRow("inside") << QDate(2021, 3, 5) << QDate(2021, 3, 5);
        QTest::newRow("before the first day") << QDate(1985, 6, 1) << first;
        QTest::newRow("after the last day") << QDate(2030, 1, 1) << last;
    }
    void datePicker_rangeAndOpeningDay()
    {
        QFETCH(QDate, initial);
        QFETCH(QDate, shown);
        auto task = toolkit::pickDate(m_window.get(), range(initial));
        QCalendarWidget *calendar = nullptr;
        // The assignment sits inside the check so that the lookup is repeated on each retry, until
        // the picker has created its calendar. The extra parentheses mark it as deliberate.
        QTRY_VERIFY((calendar = m_window->findChild<QCalendarWidget *>(u"datePickerCalendar"_s)));
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->minimumDate(), QDate(1990, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2026, 12, 16));
        QCOMPARE(calendar->selectedDate(), shown);
        // A day outside the range cannot be chosen.
        calendar->setSelectedDate(QDate(1989, 12, 31));
        // QCalendarWidget moves a day below its minimum to the minimum, so 31 December 1989
        // becomes 1 January 1990.
        QCOMPARE(calendar->selectedDate(), QDate(1990, 1, 1));
        calendar->setSelectedDate(QDate(2020, 2, 29));
        // Accepts the dialog directly, which stands for OK and does not depend on the button's
        // text.
        m_window->findChild<QDialog *>(u"datePicker"_s)->accept();
        const std::optional<QDate> chosen = toolkit::waitFor(std::move(task));
        QCOMPARE(chosen, std::optional<QDate>(QDate(2020, 2, 29)));
        // The dialog must go away after its answer; left behind, it would be found by the name
        // lookup of the next picker in this window.
        QTRY_VERIFY(!m_window->findChild<QDialog *>(u"datePicker"_s));
    }

    void datePicker_cancelAnswersNone()
    {
        auto task = toolkit::pickDate(m_window.get(), range(QDate(2021, 3, 5)));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"datePicker"_s)));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // None is distinct from the opening day: cancelling must not return 5 March 2021 even
        // though it was selected.
        QCOMPARE(toolkit::waitFor(std::move(task)), std::nullopt);
    }

    // What is typed into the picker's field and Enter: the typed day, or the dialog stays with its
    // reason shown (and Escape then answers none).
    void datePicker_typedDateAndEnter_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("answer");   // invalid: refused, the dialog stays
        QTest::newRow("a day") << u"en"_s << u"2015-07-04"_s << QDate(2015, 7, 4);
        // The month and the day may have one digit, the separator may be a slash, and spaces round
        // the date are ignored.
        QTest::newRow("slashes and spaces") << u"en"_s << u" 2015/7/4 "_s << QDate(2015, 7, 4);
        // 15 Esfand 1399 in the Persian calendar is 5 March 2021. The answer is an ordinary QDate,
        // whichever calendar and digits it was typed in.
        QTest::newRow("persian day in persian digits") << u"fa"_s << u"۱۳۹۹-۱۲-۱۵"_s << QDate(2021, 3, 5);
        QTest::newRow("persian day in latin digits") << u"fa"_s << u"1399/12/15"_s << QDate(2021, 3, 5);
        QTest::newRow("no date") << u"en"_s << u"not a date"_s << QDate();
        // Well formed, but February has no 30th day, so it must be refused and not moved to a
        // neighbouring date.
        QTest::newRow("no such day") << u"en"_s << u"2021-02-30"_s << QDate();
        QTest::newRow("after the last day") << u"en"_s << u"2027-01-01"_s << QDate();
        // A real date just one day before the range. Typing is refused here, whereas a selection
        // on the calendar is moved to the nearest allowed day.
        QTest::newRow("before the first day") << u"tr"_s << u"1989-12-31"_s << QDate();
    }
    void datePicker_typedDateAndEnter()
    {
        QFETCH(QString, lang);
        QFETCH(QString, typed);
        QFETCH(QDate, answer);
        toolkit::DatePickerOptions options = range(QDate(2020, 5, 10));
        options.locale = QLocale(lang);
        options.calendar = lang == u"fa" ? QCalendar(QCalendar::System::Jalali) : QCalendar();
        options.invalidText = u"Type a day"_s;
        auto task = toolkit::pickDate(m_window.get(), options);
        QDialog *dialog = nullptr;
        // Waits for the dialog to be visible as well, because it can be found as a child before it
        // is shown, and keys should not arrive earlier.
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"datePicker"_s)) && dialog->isVisible());
        auto *field = dialog->findChild<QLineEdit *>(u"datePickerField"_s);
        QVERIFY(field);
        // The field already shows the opening day; with everything selected, the inserted text
        // replaces it.
        field->selectAll();
        field->insert(typed);   // as typed or pasted, Persian digits included
        QTest::keyClick(field, Qt::Key_Return);
        if (answer.isValid()) {
            QCOMPARE(toolkit::waitFor(std::move(task)), std::optional<QDate>(answer));
            return;
        }
        QVERIFY(dialog->isVisible());
        // The same property that the theme's error look is tied to, so the field is marked as well
        // as the message shown.
        QVERIFY(field->property("error").toBool());
        QVERIFY(dialog->findChild<QLabel *>(u"datePickerProblem"_s)->isVisible());
        QCOMPARE(field->text(), typed);   // what was typed stays to be mended
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(toolkit::waitFor(std::move(task)), std::nullopt);
    }

    // A year typed into the header's year field and Enter shows that year with the day moved into
    // it; the dialog stays, and the next Enter takes that day (not the old year's).
    void datePicker_yearTypedThenEnter_keepsTheYear()
    {
        auto task = toolkit::pickDate(m_window.get(), range(QDate(2020, 5, 10)));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"datePicker"_s)) && dialog->isVisible());
        auto *calendar = dialog->findChild<QCalendarWidget *>(u"datePickerCalendar"_s);
        // These object names are given by QCalendarWidget itself and are not part of its
        // documented interface, so a change of Qt version is the first thing to check if the
        // lookup fails.
        QTest::mouseClick(calendar->findChild<QToolButton *>(u"qt_calendar_yearbutton"_s), Qt::LeftButton);
        auto *year = calendar->findChild<QSpinBox *>(u"qt_calendar_yearedit"_s);
        // The year field exists all along but stays hidden until the year button is clicked.
        QTRY_VERIFY(year->isVisible());
        year->selectAll();
        QTest::keyClicks(year, u"2015"_s);
        // This Enter must end with the year field. If it went on to the dialog, the picker would
        // close before the year could be checked.
        QTest::keyClick(year, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(calendar->yearShown(), 2015);
        // The day and the month are kept and the year alone changes, and the text field follows,
        // so the three places that show the date agree.
        QCOMPARE(calendar->selectedDate(), QDate(2015, 5, 10));
        QCOMPARE(dialog->findChild<QLineEdit *>(u"datePickerField"_s)->text(), u"2015-05-10"_s);
        QTest::keyClick(calendar->findChild<QAbstractItemView *>(), Qt::Key_Return);   // Enter on the days
        QCOMPARE(toolkit::waitFor(std::move(task)), std::optional<QDate>(QDate(2015, 5, 10)));
    }

    // Paging to another month moves the chosen day along (31 January to the last of February), so
    // OK takes what is shown.
    void datePicker_pagingMovesTheDay()
    {
        auto task = toolkit::pickDate(m_window.get(), range(QDate(2021, 1, 31)));
        QCalendarWidget *calendar = nullptr;
        QTRY_VERIFY((calendar = m_window->findChild<QCalendarWidget *>(u"datePickerCalendar"_s)));
        calendar->showNextMonth();
        // 2021 is not a leap year, so the 31st becomes the 28th.
        QCOMPARE(calendar->selectedDate(), QDate(2021, 2, 28));
        m_window->findChild<QDialog *>(u"datePicker"_s)->accept();
        QCOMPARE(toolkit::waitFor(std::move(task)), std::optional<QDate>(QDate(2021, 2, 28)));
    }

    // Each reader's week: where it starts, which days are the weekend (marked in red), the digits.
    void datePicker_weekOfTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<QList<int>>("weekend");
        QTest::addColumn<QString>("typed");
        QTest::newRow("english") << QLocale(QLocale::English, QLocale::UnitedStates) << int(Qt::Sunday)
                                 << QList<int>{Qt::Saturday, Qt::Sunday} << u"2021-03-05"_s;
        QTest::newRow("persian") << QLocale(QLocale::Persian, QLocale::Iran) << int(Qt::Saturday)
                                 << QList<int>{Qt::Friday} << u"۱۳۹۹-۱۲-۱۵"_s;
        QTest::newRow("turkish") << QLocale(QLocale::Turkish, QLocale::Turkey) << int(Qt::Monday)
                                 << QList<int>{Qt::Saturday, Qt::Sunday} << u"2021-03-05"_s;
    }
    void datePicker_weekOfTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, firstDay);
        QFETCH(QList<int>, weekend);
        QFETCH(QString, typed);
        toolkit::DatePickerOptions options = range(QDate(2021, 3, 5));
        options.locale = locale;
        if (locale.language() == QLocale::Persian)
            options.calendar = QCalendar(QCalendar::System::Jalali);
        auto task = toolkit::pickDate(m_window.get(), options);
        QCalendarWidget *calendar = nullptr;
        QTRY_VERIFY((calendar = m_window->findChild<QCalendarWidget *>(u"datePickerCalendar"_s)));
        QCOMPARE(int(calendar->firstDayOfWeek()), firstDay);
        // The colour is read from a day known to be in the weekend and not written here, so the
        // shade may change without touching the test.
        const QColor red = calendar->weekdayTextFormat(Qt::DayOfWeek(weekend.first())).foreground().color();
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
            const QColor colour = calendar->weekdayTextFormat(Qt::DayOfWeek(day)).foreground().color();
            // Checks both ways, that weekend days have the colour and that the others do not. For
            // Persian, Friday alone must match and the other six days must differ.
            QCOMPARE(colour == red, weekend.contains(day));
        }
        QCOMPARE(m_window->findChild<QLineEdit *>(u"datePickerField"_s)->text(), typed);
        // With KIVO_SCREENSHOT_DIR set, the picker as a picture to look at.
        if (const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !dir.isEmpty())
            m_window->findChild<QDialog *>(u"datePicker"_s)->grab().save(dir + u"/date-picker-"_s + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s);
        QTest::keyClick(m_window->findChild<QDialog *>(u"datePicker"_s), Qt::Key_Escape);
        QCOMPARE(toolkit::waitFor(std::move(task)), std::nullopt);
    }

    // A question over a phone-wide window fits inside it: its long text wraps.
    void confirm_fitsANarrowWindow()
    {
        m_window->resize(390, 700);
        toolkit::Confirmation question;
        question.title = u"Replace Generated QR?"_s;
        // Repeated to a length that could not fit on one line of the window, so the dialog stays
        // narrow only if the label wraps.
        question.text = QString(u"This KiVo Physical Tag will replace your current Generated QR. "_s).repeated(6);
        question.cancelText = u"Cancel"_s;
        question.confirmText = u"Save"_s;
        auto task = toolkit::confirm(m_window.get(), question);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"confirmDialog"_s)) && dialog->isVisible());
        // At most 358 of the window's 390 pixels, which leaves 16 on either side when the dialog
        // is centred.
        QVERIFY2(dialog->width() <= 390 - 32, qPrintable(QString::number(dialog->width())));
        // Rejecting the question has to come out as a plain false, not as an answer that never
        // arrives.
        dialog->reject();
        QCOMPARE(toolkit::waitFor(std::move(task)), false);
    }

    // The clock's arrows step the fields, wrapping at the ends.
    void timePicker_arrowsStepAndWrap()
    {
        // Starts at the last minute of the day, so the first step up wraps in either field.
        auto task = toolkit::pickTime(m_window.get(), QTime(23, 59), QLocale(QLocale::English));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"timePicker"_s)) && dialog->isVisible());
        // 23 steps up to 0.
        QTest::mouseClick(dialog->findChild<QToolButton *>(u"timePickerHourUp"_s), Qt::LeftButton);
        // 59 steps up to 0. The two steps down that follow lead back over the end to 59 and then
        // to 58, so the answer is 0:58.
        QTest::mouseClick(dialog->findChild<QToolButton *>(u"timePickerMinuteUp"_s), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QToolButton *>(u"timePickerMinuteDown"_s), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QToolButton *>(u"timePickerMinuteDown"_s), Qt::LeftButton);
        dialog->accept();
        QCOMPARE(toolkit::waitFor(std::move(task)), std::optional<QTime>(QTime(0, 58)));
    }

private:
    // Created in init() and released in cleanup(), so no window is carried over from one test to
    // the next.
    std::unique_ptr<QWidget> m_window;
    // Not an owner: the window deletes the view, and the pointer is valid only from init() to
    // cleanup().
    PageView *m_view = nullptr;
};

QTEST_MAIN(PagesAndPickersTest)
#include "pages_and_pickers_test.moc"
