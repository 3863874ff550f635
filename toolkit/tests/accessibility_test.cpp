// What assistive technology is told, read through Qt's accessibility interfaces (the data the
// AT-SPI bridge on Linux and UI Automation on Windows pass on): a window that reads as a window,
// screens named by their titles with the focus on the title, snack bars as alerts, drop-downs
// named by their labels. The offscreen platform sends no accessibility events: the events a
// screen reader hears are checked over AT-SPI by app/tests/screen_reader.
#include "toolkit/accessibility.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/switch.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A screen with a title and buttons but no field.
class ListPage : public QWidget
{
public:
    explicit ListPage(const QString &title)
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QPushButton(u"Back"_s, this));
        heading = new QLabel(title, this);
        toolkit::markHeading(heading);
        layout->addWidget(heading);
        layout->addWidget(new QPushButton(u"Add"_s, this));
    }
    QLabel *heading;
};

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void window_readsAsNamedWindow();
    void screenWithoutField_focusOnItsTitle_namedByIt();
    void snackBar_readsAsAlertNamedByItsText();
    void dropDown_namedByItsLabel();
    void role_givenByHand_withSelectedState();
    void switch_readOnlyIsReachableAndUnchanged();
};

void AccessibilityTest::window_readsAsNamedWindow()
{
    toolkit::Navigator window;
    window.setWindowTitle(u"KiVo"_s);
    window.show();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&window);
    QCOMPARE(face->role(), QAccessible::Window);
    QCOMPARE(face->text(QAccessible::Name), u"KiVo"_s);
    // A plain container inside it stays what it was.
    auto *inner = new QWidget(&window);
    QCOMPARE(QAccessible::queryAccessibleInterface(inner)->role(), QAccessible::Client);
}

void AccessibilityTest::screenWithoutField_focusOnItsTitle_namedByIt()
{
    toolkit::Navigator navigator;
    navigator.resize(300, 400);
    navigator.show();
    navigator.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&navigator));
    auto *page = new ListPage(u"My pets"_s);
    navigator.push(page);
    QTRY_COMPARE(QApplication::focusWidget(), page->heading);
    QAccessibleInterface *title = QAccessible::queryAccessibleInterface(page->heading);
    QCOMPARE(title->role(), QAccessible::Heading);
    QCOMPARE(title->text(QAccessible::Name), u"My pets"_s);
    QVERIFY(title->state().focused);
    QCOMPARE(QAccessible::queryAccessibleInterface(page)->text(QAccessible::Name), u"My pets"_s);
    // Tab goes on from the title to the control after it.
    QTest::keyClick(page->heading, Qt::Key_Tab);
    QCOMPARE(qobject_cast<QPushButton *>(QApplication::focusWidget())->text(), u"Add"_s);

    // A new title in another language renames the page.
    page->heading->setText(u"حیوانات من"_s);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&navigator, &change);
    QTRY_COMPARE(QAccessible::queryAccessibleInterface(page)->text(QAccessible::Name), u"حیوانات من"_s);
    // A page named by hand keeps its name.
    auto *named = new ListPage(u"Reminders"_s);
    named->setAccessibleName(u"Care reminders"_s);
    navigator.push(named);
    QTRY_COMPARE(QApplication::focusWidget(), named->heading);
    QCOMPARE(QAccessible::queryAccessibleInterface(named)->text(QAccessible::Name), u"Care reminders"_s);
}

void AccessibilityTest::snackBar_readsAsAlertNamedByItsText()
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    toolkit::SnackBar::show(&window, u"Reset link sent"_s);
    auto *bar = window.findChild<QWidget *>(u"snackBar"_s);
    QVERIFY(bar);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(face->role(), QAccessible::AlertMessage);
    QCOMPARE(face->text(QAccessible::Name), u"Reset link sent"_s);
    // The newest message names it.
    toolkit::SnackBar::show(&window, u"Enter your email first"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), u"Enter your email first"_s);
}

void AccessibilityTest::dropDown_namedByItsLabel()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *box = new QComboBox(&window);
    box->addItems({u"Dog"_s, u"Cat"_s});
    layout->addWidget(box);
    window.show();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(box);
    // Without a name of its own it still reads its entry, as before.
    QCOMPARE(face->text(QAccessible::Name), u"Dog"_s);
    box->setAccessibleName(u"Species"_s);
    QCOMPARE(face->text(QAccessible::Name), u"Species"_s);
    QCOMPARE(face->text(QAccessible::Value), u"Dog"_s);
    QCOMPARE(face->childCount(), 1);
    QCOMPARE(face->child(0)->object(), box->view());
    face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(face->state().expanded);
    box->hidePopup();
    QTRY_VERIFY(!face->state().expanded);
}

void AccessibilityTest::role_givenByHand_withSelectedState()
{
    QWidget window;
    // Made with its text (which makes Qt read it as a button at once), then given its role.
    auto *tab = new QPushButton(u"Reminders"_s, &window);
    tab->setCheckable(true);
    QCOMPARE(QAccessible::queryAccessibleInterface(tab)->role(), QAccessible::CheckBox);
    toolkit::setAccessibleRole(tab, QAccessible::PageTab);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(tab);
    QCOMPARE(face->role(), QAccessible::PageTab);
    QCOMPARE(face->text(QAccessible::Name), u"Reminders"_s);
    QVERIFY(face->state().selectable && !face->state().selected);
    tab->setChecked(true);
    QVERIFY(face->state().selected);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!tab->isChecked());   // pressed like a click

    auto *card = new QWidget(&window);
    card->setAccessibleName(u"Gold Varo"_s);
    card->setProperty("selected", true);
    toolkit::setAccessibleRole(card, QAccessible::RadioButton);
    QAccessibleInterface *cardFace = QAccessible::queryAccessibleInterface(card);
    QCOMPARE(cardFace->text(QAccessible::Name), u"Gold Varo"_s);
    QVERIFY(cardFace->state().checkable && cardFace->state().checked);
}

void AccessibilityTest::switch_readOnlyIsReachableAndUnchanged()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(u"before"_s, &window);
    auto *toggle = new toolkit::Switch(&window);
    toggle->setAccessibleName(u"Trained"_s);
    toggle->setChecked(true);
    layout->addWidget(before);
    layout->addWidget(toggle);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(toggle);
    QCOMPARE(face->role(), QAccessible::CheckBox);
    QCOMPARE(face->text(QAccessible::Name), u"Trained"_s);
    QVERIFY(face->state().checkable && face->state().checked && !face->state().readOnly);

    toggle->setReadOnly(true);
    QVERIFY(face->state().readOnly && face->state().focusable && !face->state().disabled);
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), toggle);   // still in the Tab order
    QSignalSpy clicked(toggle, &QAbstractButton::clicked);
    QTest::keyClick(toggle, Qt::Key_Space);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(toggle->isChecked());
    QCOMPARE(clicked.count(), 0);

    toggle->setReadOnly(false);
    QTest::keyClick(toggle, Qt::Key_Space);
    QVERIFY(!toggle->isChecked());
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
