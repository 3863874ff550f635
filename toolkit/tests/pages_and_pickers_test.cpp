// The page view (animated moves, direction, nothing else moves it) and the date picker (range,
// opening day, answer and cancel).
#include "toolkit/pickers.h"
#include "toolkit/page_view.h"
#include "toolkit/wait.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The birth-date picker's days: 1 January 1990 to 16 December 2026, opening on `initial`.
toolkit::DatePickerOptions range(QDate initial)
{
    toolkit::DatePickerOptions options;
    options.initial = initial;
    options.first = QDate(1990, 1, 1);
    options.last = QDate(2026, 12, 16);
    return options;
}

} // namespace
using toolkit::PageView;

class PagesAndPickersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 300);
        m_view = new PageView(m_window.get());
        m_view->setGeometry(0, 0, 400, 300);
        for (int i = 0; i < 3; ++i)
            m_view->addPage(new QLabel(u"page %1"_s.arg(i)));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        m_window.reset();
        qApp->setLayoutDirection(Qt::LeftToRight);
    }

    void pageView_slidesInFromTheReadingDirection_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<int>("incomingSide");   // +1: the next page comes from the right
        QTest::newRow("left to right") << Qt::LeftToRight << 1;
        QTest::newRow("right to left") << Qt::RightToLeft << -1;
    }
    void pageView_slidesInFromTheReadingDirection()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(int, incomingSide);
        qApp->setLayoutDirection(direction);
        QCOMPARE(m_view->currentIndex(), 0);
        QVERIFY(m_view->page(0)->isVisible());
        QVERIFY(!m_view->page(1)->isVisible());   // out of view: hidden, so focus cannot reach it

        QSignalSpy settled(m_view, &PageView::settled);
        m_view->animateToPage(1, 250);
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
        QWheelEvent wheel(QPointF(200, 150), m_view->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(-240, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &wheel);
        QTest::mousePress(page, Qt::LeftButton, {}, QPoint(350, 150));
        QTest::mouseMove(page, QPoint(20, 150));
        QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(20, 150));
        // Then a real move, which must start from page 0.
        QSignalSpy changed(m_view, &PageView::currentChanged);
        m_view->animateToPage(2, 0);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_view->isMoving());
        QCOMPARE(m_view->currentIndex(), 2);
        QVERIFY(m_view->page(2)->isVisible());
        QVERIFY(!m_view->page(1)->isVisible());
    }

    void pageView_indexIsClamped()
    {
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
        QTRY_VERIFY((calendar = m_window->findChild<QCalendarWidget *>(u"datePickerCalendar"_s)));
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->minimumDate(), QDate(1990, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2026, 12, 16));
        QCOMPARE(calendar->selectedDate(), shown);
        // A day outside the range cannot be chosen.
        calendar->setSelectedDate(QDate(1989, 12, 31));
        QCOMPARE(calendar->selectedDate(), QDate(1990, 1, 1));
        calendar->setSelectedDate(QDate(2020, 2, 29));
        m_window->findChild<QDialog *>(u"datePicker"_s)->accept();
        const std::optional<QDate> chosen = toolkit::waitFor(std::move(task));
        QCOMPARE(chosen, std::optional<QDate>(QDate(2020, 2, 29)));
        QTRY_VERIFY(!m_window->findChild<QDialog *>(u"datePicker"_s));
    }

    void datePicker_cancelAnswersNone()
    {
        auto task = toolkit::pickDate(m_window.get(), range(QDate(2021, 3, 5)));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog *>(u"datePicker"_s)));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(toolkit::waitFor(std::move(task)), std::nullopt);
    }

private:
    std::unique_ptr<QWidget> m_window;
    PageView *m_view = nullptr;
};

QTEST_MAIN(PagesAndPickersTest)
#include "pages_and_pickers_test.moc"
