// The shared form pieces as their owners use them: StepDots, AppDropdown, FieldText, SectionCard
// and SwitchRow, in both reading directions.
#include "support/screen_fixture.h"
#include "toolkit/switch.h"
#include "toolkit/theme.h"
#include "widgets/add_pet/step_dots.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_error.h"
#include "widgets/field_text.h"
#include "widgets/section_card.h"
#include "widgets/switch_row.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Values and labels are two lists matched by position. They are equal here, so these tests cannot
// tell one from the other; the "none"/"None" options further down can.
const QStringList species = {u"Dog"_s, u"Cat"_s, u"Bird"_s, u"Other"_s};
const QStringList speciesLabels = {u"Dog"_s, u"Cat"_s, u"Bird"_s, u"Other"_s};

// The colour in the middle of a widget's left inner edge, where a field's background shows.
QColor backgroundOf(QWidget *widget)
{
    // grab() draws the widget into a picture, so no screen capture is involved. The 6 counts
    // picture pixels, which are finer than widget units on a scaled display.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(6, image.height() / 2);
}

// Each channel may be off by 3, which absorbs rounding in drawing: 100 matches 103 but not 104.
// Alpha is not compared.
bool sameColor(const QColor &a, QRgb b)
{
    const QColor c = QColor::fromRgba(b);
    return std::abs(a.red() - c.red()) <= 3 && std::abs(a.green() - c.green()) <= 3
        && std::abs(a.blue() - c.blue()) <= 3;
}

} // namespace

// Before each test and each data row init() builds an empty window with a layout, and cleanup()
// destroys it. A test adds its widgets to m_layout, which makes them children of the window and so
// ends their life with it, then calls show() before it reads sizes, colours or focus.
class FormComponentsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The theme is set on the application once, so each window built later is drawn with it.
        toolkit::Theme::apply(*qApp);
    }

    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(390, 600);
        m_layout = new QVBoxLayout(m_window.get());
    }

    void cleanup()
    {
        // The window goes first, so no widget of the finished test has to react to the change of
        // direction. Qt Test calls cleanup() after a failed test too, so a right-to-left test
        // cannot leave its direction to the next one.
        m_window.reset();
        qApp->setLayoutDirection(Qt::LeftToRight);
    }

    // With five dots the valid steps are 0 to 4, so 7 is shown as 4 and -1 as 0.
    void stepDots_activeDotIsClampedLongAndOrange_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("active");
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("middle") << 2 << 2;
        QTest::newRow("last") << 4 << 4;
        QTest::newRow("past the end") << 7 << 4;
        QTest::newRow("before the start") << -1 << 0;
    }
    void stepDots_activeDotIsClampedLongAndOrange()
    {
        QFETCH(int, current);
        QFETCH(int, active);
        auto *dots = new StepDots(5, 0);
        m_layout->addWidget(dots);
        show();
        dots->setCurrent(current);
        // The clamped step is reported at once, before the animation has finished.
        QCOMPARE(dots->current(), active);
        // The change animates; at rest the active dot is 26 wide and orange, the others 10 and teal.
        QTRY_COMPARE(dots->dotRect(active).width(), qreal(StepDots::activeWidth));
        // The wait above looks at the active dot's width alone. The loop compares without waiting,
        // so the other dots have to reach their resting width and colour in the same step.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(dots->dotRect(i).height(), qreal(StepDots::dotHeight));
            QCOMPARE(dots->dotRect(i).width(), qreal(i == active ? StepDots::activeWidth : StepDots::dotWidth));
            QCOMPARE(dots->dotColorAt(i), i == active ? StepDots::activeColor : StepDots::dotColor);
        }
        // Both tones keep 3:1 against the page: the dots tell where the owner is.
        const auto luminance = [](const QColor &c) {
            // Converts a stored colour channel from 0 to 1 into linear light, with a straight part
            // near black and a power curve above it. The weights on the next line add up to 1, so
            // white has luminance 1 and black 0.
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        // The ratio puts the page on top, so it assumes dots darker than the page. On a pure white
        // page, for example, a dot could have a luminance of at most 0.30, as 1.05 / 0.35 is 3.
        const qreal page = luminance(QColor::fromRgba(toolkit::Theme::screenBackground));
        for (const QColor &dot : {StepDots::activeColor, StepDots::dotColor})
            QVERIFY2((page + 0.05) / (luminance(dot) + 0.05) >= 3.0, qPrintable(dot.name()));
        // Centred, with 6 on each side of every dot.
        const QRectF first = dots->dotRect(0), last = dots->dotRect(4);
        // Each dot brings its own gap on both sides, so two neighbours stand two gaps apart.
        // QRectF's right() is left plus width, so no pixel has to be corrected as with QRect.
        QCOMPARE(dots->dotRect(1).left() - first.right(), qreal(2 * StepDots::gap));
        // The free space on both sides may differ by 1, since an odd remainder cannot be halved
        // into whole pixels.
        QVERIFY(std::abs((first.left() - StepDots::gap) - (dots->width() - last.right() - StepDots::gap)) <= 1);
    }

    void stepDots_changeAnimatesAndMirrors()
    {
        qApp->setLayoutDirection(Qt::RightToLeft);
        auto *dots = new StepDots(5, 0);
        m_layout->addWidget(dots);
        show();
        QVERIFY(dots->dotRect(0).left() > dots->dotRect(4).left());   // the first step is on the right
        // Starts the animation that the next check samples. QTRY_VERIFY polls at intervals, so the
        // change has to last long enough for one poll to meet a width strictly between the two
        // ends.
        dots->setCurrent(1);
        // Mid-change the widths lie between the two ends.
        QTRY_VERIFY(dots->dotRect(1).width() > StepDots::dotWidth && dots->dotRect(1).width() < StepDots::activeWidth);
        QTRY_COMPARE(dots->dotRect(1).width(), qreal(StepDots::activeWidth));
        // Compared without a wait: the dot left behind must be back at its short width when the
        // new one is fully long.
        QCOMPARE(dots->dotRect(0).width(), qreal(StepDots::dotWidth));
    }

    void dropdown_unknownValueShowsFirstAndWaitsForTheUser()
    {
        auto *dropdown = new AppDropdown(u"Species"_s);
        dropdown->setOptions(species, speciesLabels);
        // "Dragon" is not among the options, so both the box and value() fall back to the first
        // one, "Dog".
        dropdown->setValue(u"Dragon"_s);
        m_layout->addWidget(dropdown);
        show();
        QCOMPARE(dropdown->box()->currentText(), u"Dog"_s);
        QCOMPARE(dropdown->value(), u"Dog"_s);
        QCOMPARE(child<QLabel>(*dropdown, "fieldLabel")->text(), u"Species"_s);

        // The user's choice is reported; the box then shows what the owner keeps.
        QSignalSpy selected(dropdown, &AppDropdown::selected);
        dropdown->box()->setFocus();
        // On a closed box the Down key moves one entry on, from "Dog" to "Cat", without opening
        // the list.
        QTest::keyClick(dropdown->box(), Qt::Key_Down);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.constFirst().constFirst().toString(), u"Cat"_s);
        QCOMPARE(dropdown->box()->currentText(), u"Dog"_s);   // the owner did not take it

        // Wiring the signal back to setValue() makes the drop-down keep what is chosen. The
        // earlier "Cat" was not kept, so this Down starts from "Dog" again and ends on "Cat", not
        // "Bird".
        connect(dropdown, &AppDropdown::selected, dropdown, &AppDropdown::setValue);
        QTest::keyClick(dropdown->box(), Qt::Key_Down);
        QCOMPARE(dropdown->box()->currentText(), u"Cat"_s);
        QCOMPARE(dropdown->value(), u"Cat"_s);

        // A screen reader reads the box by its label, the chosen entry as its value.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(dropdown->box());
        QCOMPARE(face->role(), QAccessible::ComboBox);
        QCOMPARE(face->text(QAccessible::Name), u"Species"_s);
        QCOMPARE(face->text(QAccessible::Value), u"Cat"_s);
        QVERIFY(face->state().expandable && !face->state().expanded);
        // The name is read again through the same interface, so a new label must reach a screen
        // reader without the box being rebuilt.
        dropdown->setLabel(u"Kind"_s);
        QCOMPARE(face->text(QAccessible::Name), u"Kind"_s);
    }

    // Two drop-downs are set up alike and differ in setEditable() alone, so a difference in
    // behaviour or colour comes from that call.
    void dropdown_notEditableIsGreyAndCannotOpen()
    {
        auto *open = new AppDropdown(u"Gender"_s);
        auto *locked = new AppDropdown(u"Service type"_s);
        for (AppDropdown *dropdown : {open, locked}) {
            dropdown->setOptions({u"none"_s, u"diabetes"_s}, {u"None"_s, u"Diabetes"_s});
            dropdown->setValue(u"diabetes"_s);
            m_layout->addWidget(dropdown);
        }
        locked->setEditable(false);
        show();
        // The spy watches the locked box; the click and the Down key that follow must leave it
        // empty.
        QSignalSpy selected(locked, &AppDropdown::selected);

        QTest::mouseClick(locked->box(), Qt::LeftButton);
        QTest::keyClick(locked->box(), Qt::Key_Down);
        QVERIFY(!locked->box()->view()->isVisible());
        // The same click opens an editable one.
        QTest::mouseClick(open->box(), Qt::LeftButton);
        QTRY_VERIFY(open->box()->view()->isVisible());
        // Closes the list again before the colours of the two boxes are compared.
        open->box()->hidePopup();
        QCOMPARE(selected.count(), 0);
        QCOMPARE(locked->box()->currentText(), u"Diabetes"_s);   // still readable
        QVERIFY(sameColor(backgroundOf(locked->box()), toolkit::colors::surfaceContainerHigh));
        QVERIFY(sameColor(backgroundOf(open->box()), toolkit::colors::surfaceContainerLowest));
    }

    void fieldText_lineCountDecidesTheEditor_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("one line: Enter adds nothing") << 1 << u"Rex"_s << u"Rex"_s;
        // A line break in the typed text stands for a press of Return, not for a character sent to
        // the editor.
        QTest::newRow("two lines take a new line") << 2 << u"white\npaw"_s << u"white\npaw"_s;
        QTest::newRow("four lines") << 4 << u"a\nb\nc"_s << u"a\nb\nc"_s;
    }
    void fieldText_lineCountDecidesTheEditor()
    {
        QFETCH(int, lines);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        auto *field = new FieldText(u"Notes"_s, lines);
        m_layout->addWidget(field);
        show();
        // Just one of the two accessors gives an editor: lineEdit() for one line, textEdit() for
        // more. The other returns null.
        QCOMPARE(field->lineEdit() != nullptr, lines == 1);
        QCOMPARE(field->textEdit() != nullptr, lines > 1);
        // Focus given to the field must end up in the editor inside it, which callers rely on when
        // they focus a field without knowing its kind.
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field->editor());
        QSignalSpy edited(field, &FieldText::textEdited);
        // Return is pressed before each line whose text differs from the first one, so "a\nb\nc"
        // becomes a, Return, b, Return, c. The comparison is by content, so a new data row needs
        // later lines that differ from its first.
        for (const QString &line : typed.split(u'\n')) {
            if (line != typed.section(u'\n', 0, 0))
                QTest::keyClick(field->editor(), Qt::Key_Return);
            QTest::keyClicks(field->editor(), line);
        }
        QCOMPARE(field->text(), text);
        QVERIFY(edited.count() > 0);
        if (lines > 1) {
            // The box is as tall as its lines.
            const int lineHeight = field->editor()->fontMetrics().lineSpacing();
            // For two lines the height must be at least 2 and less than 4 line spacings, which
            // leaves under two lines' worth for frame and padding.
            QVERIFY(field->editor()->height() >= lines * lineHeight);
            QVERIFY(field->editor()->height() < (lines + 2) * lineHeight);
        }
    }

    void fieldText_notEditableKeepsTextOnGrey_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1;
        QTest::newRow("two lines") << 2;
    }
    void fieldText_notEditableKeepsTextOnGrey()
    {
        QFETCH(int, lines);
        auto *field = new FieldText(u"Color"_s, lines);
        m_layout->addWidget(field);
        field->setText(u"brown"_s);
        field->setEditable(false);
        show();
        // Created after setText(), so the count covers typing alone.
        QSignalSpy edited(field, &FieldText::textEdited);
        field->setFocus();
        // The keys go straight to the editor, so it must refuse them itself even if it still takes
        // the focus.
        QTest::keyClicks(field->editor(), u"xyz"_s);
        QCOMPARE(field->text(), u"brown"_s);
        QCOMPARE(edited.count(), 0);
        QVERIFY(field->editor()->isVisible());
        QVERIFY(sameColor(backgroundOf(field->editor()), toolkit::colors::surfaceContainerHigh));
        field->setEditable(true);
        QTest::keyClicks(field->editor(), u"!"_s);
        // Checks that the character arrived rather than the whole text, because where the cursor
        // stands after setText() does not matter here.
        QVERIFY(field->text().contains(u'!'));
        QVERIFY(sameColor(backgroundOf(field->editor()), toolkit::colors::surfaceContainerLowest));
    }

    void sectionCard_showsTitleAndOwnsItsContent()
    {
        auto *first = new QLabel(u"first"_s);
        auto *card = new SectionCard(u"Basic"_s, first);
        m_layout->addWidget(card);
        show();
        auto *title = child<QLabel>(*card, "sectionTitle");
        QCOMPARE(title->text(), u"Basic"_s);
        QVERIFY(title->font().bold() || title->font().weight() >= QFont::DemiBold);
        QVERIFY(first->isVisible());
        // y() counts from a widget's own parent, so this comparison means something while title
        // and content sit in the same one.
        QVERIFY(first->y() > title->y());   // the content stands under the title
        // A QPointer becomes null when its object is destroyed. As it is checked right after
        // setContent(), the card must delete the old content at once: deleteLater() would wait for
        // the event loop and fail. The plain pointer must not be used after that.
        QPointer<QLabel> replaced(first);
        card->setContent(new QLabel(u"second"_s));
        QVERIFY(replaced.isNull());
        QCOMPARE(qobject_cast<QLabel *>(card->content())->text(), u"second"_s);
    }

    // Right to left, a drop-down's text stands at the right, in a card as on its own: the window as
    // a whole is drawn, as on screen (a card drawn through an off-screen effect lost the direction).
    void sectionCard_keepsRightToLeftDropdownTextOnTheRight()
    {
        qApp->setLayoutDirection(Qt::RightToLeft);
        auto *dropdown = new AppDropdown(u"Species"_s);
        dropdown->setOptions(species, speciesLabels);
        dropdown->setValue(u"Cat"_s);
        m_layout->addWidget(new SectionCard(u"Basic"_s, dropdown));
        // The stretch takes the spare height, so the card stays at its natural size at the top of
        // the window.
        m_layout->addStretch();
        show();
        auto *box = child<QComboBox>(*dropdown, "dropdownBox");
        const QImage window = m_window->grab().toImage();
        // Moves the box into window coordinates, because the picture is of the whole window. Its
        // pixels are read with the same numbers, which matches while one widget unit is one
        // picture pixel.
        const QRect area(box->mapTo(m_window.get(), QPoint(0, 0)), box->size());
        // The text's dark pixels, away from the chevron at the left end.
        int left = area.right();
        // Both bounds start at the opposite edge, so the first dark pixel sets them both. If none
        // is found, right stays below left and the check after the loops reports that no text was
        // drawn.
        int right = area.left();
        // Leaves out 40 pixels on the left, and a few on the other sides so that the border is not
        // taken for text.
        for (int x = area.left() + 40; x < area.right() - 2; ++x) {
            for (int y = area.top() + 4; y < area.bottom() - 4; ++y) {
                if (window.pixelColor(x, y).lightness() < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY2(right > left, "no text drawn");
        // The leftmost dark pixel itself must lie beyond the middle, so the text has to be shorter
        // than half the box, as "Cat" is. In a box 300 wide starting at x = 20 the centre is 169,
        // so the text may begin at 170 or later.
        QVERIFY2(left > area.center().x(), qPrintable(u"text from x=%1 in a box %2 wide"_s.arg(left - area.left()).arg(area.width())));
    }

    // An inline error is an alert (a screen reader says it as it appears: checked over AT-SPI),
    // and the field carries it as its description, so it is heard again on the field.
    void fieldError_anAlertCarriedByTheField()
    {
        auto *field = new QLineEdit;
        auto *error = new FieldError(field, m_window.get());
        m_layout->addWidget(field);
        m_layout->addWidget(error);
        show();
        // Setting the message changes two things at once: the name of the alert and the
        // description of the field it was built for.
        error->setMessage(u"Enter a valid email"_s);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(error);
        QCOMPARE(face->role(), QAccessible::AlertMessage);
        QCOMPARE(face->text(QAccessible::Name), u"Enter a valid email"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description), u"Enter a valid email"_s);
        error->setMessage({});
        // isHidden() asks whether the label itself was hidden; !isVisible() would also be true if
        // just its parent were not shown.
        QVERIFY(error->isHidden());
        QVERIFY(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description).isEmpty());
    }

    void switchRow_reportsOnlyTheUsersFlips()
    {
        auto *row = new SwitchRow(u"pets"_s);
        row->setTitle(u"Social"_s);
        m_layout->addWidget(row);
        show();
        QSignalSpy flips(row, &SwitchRow::toggledByUser);
        // A state set by code must not be reported, or an owner that updates the row from its data
        // would be told of its own change. It also makes the switch start as on for the click
        // below.
        row->setChecked(true);
        QCOMPARE(flips.count(), 0);
        // The click is sent to the row at the place of its title, not to the switch, so the whole
        // row has to act as one. It turns on to off, and the signal carries the new state, false.
        QTest::mouseClick(row, Qt::LeftButton, {}, child<QLabel>(*row, "rowTitle")->geometry().center());
        QCOMPARE(flips.count(), 1);
        QCOMPARE(flips.constFirst().constFirst().toBool(), false);
        QVERIFY(!row->isChecked());
        row->switchButton()->setFocus();
        // The keyboard goes through the switch itself and must be reported as a user's flip too:
        // the second signal, back to on.
        QTest::keyClick(row->switchButton(), Qt::Key_Space);
        QCOMPARE(flips.count(), 2);
        QVERIFY(row->isChecked());
        // Read as a named toggle with its state (Qt 6.4's AT-SPI bridge has no switch role: a
        // check box it is, as UI Automation's toggle pattern).
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(row->switchButton());
        QCOMPARE(face->role(), QAccessible::CheckBox);
        QCOMPARE(face->text(QAccessible::Name), u"Social"_s);
        QVERIFY(face->state().checkable && face->state().checked);
    }

private:
    // Waits until the window is really on screen, since sizes, focus and drawing are not settled
    // before that. A QVERIFY that fails here returns from this helper alone: the test is marked as
    // failed, but its remaining lines still run.
    void show()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    std::unique_ptr<QWidget> m_window;
    // Owned by the window and valid between init() and cleanup(); init() points it to a new layout
    // for the next test.
    QVBoxLayout *m_layout = nullptr;
};

// Creates the QApplication these widgets need and runs the slots above; the moc file follows
// because the class is declared in this .cpp file.
QTEST_MAIN(FormComponentsTest)
#include "form_components_test.moc"
