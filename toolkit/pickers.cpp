/*
 * Lets the user pick a date or a time in a dialog and hands the answer back from a coroutine,
 * empty when the dialog was not accepted. pickDate() runs a dialog whose text field and month grid
 * mirror each other; the grid's selected day is the result, and the text must name that same day
 * before the dialog accepts it. typedDate() writes the field's text and parseTypedDate() reads it
 * back, both in the calendar of the options. pickTime() builds its dialog from two wrapping spin
 * boxes with separate arrow buttons. Both wait in showDialog(), read the widgets, and only then
 * delete the dialog.
 */
#include "toolkit/pickers.h"

#include "toolkit/dialogs.h"

#include "toolkit/icons.h"
#include "toolkit/theme_colors.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace toolkit {

namespace {

// Hours and minutes as two digits in the locale's own digits (۰۹ in Persian).
class TwoDigitSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override
    {
        const QLocale l = locale();
        QString text = l.toString(value);
        const QString zero = l.zeroDigit();
        // Lengths are in UTF-16 units: some scripts' digits take two, so the target is twice the
        // length of the zero itself. With a one-unit zero, 9 becomes 09.
        while (text.size() < 2 * zero.size())
            text.prepend(zero);
        return text;
    }
    int valueFromText(const QString &text) const override
    {
        bool ok = false;
        // The locale reads the text first; what it refuses is tried again as plain Latin digits.
        // validate() tries the same two readings in the same order, and the two methods must stay
        // in step.
        const int value = locale().toInt(text, &ok);
        return ok ? value : QString(text).toInt();
    }
    QValidator::State validate(QString &input, int &) const override
    {
        // Empty text and a number out of range are intermediate, not invalid, so the user can
        // clear the field or pass through such a value while typing. Text that is no number is
        // refused at the keystroke.
        if (input.isEmpty())
            return QValidator::Intermediate;
        bool ok = false;
        int value = locale().toInt(input, &ok);
        if (!ok)
            value = input.toInt(&ok);
        if (!ok)
            return QValidator::Invalid;
        return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
};

QDialogButtonBox *buttonsFor(QDialog *dialog, const QString &okText, const QString &cancelText)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    ok->setObjectName(u"pickerOk"_s);
    ok->setProperty("role", u"primary"_s);
    cancel->setObjectName(u"pickerCancel"_s);
    cancel->setProperty("role", u"text"_s);
    // An empty text leaves the button with its standard label.
    if (!okText.isEmpty())
        ok->setText(okText);
    if (!cancelText.isEmpty())
        cancel->setText(cancelText);
    // accept() is virtual, so OK in the date dialog runs DatePickerDialog::accept() with its check
    // of the field.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

bool isEnter(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // The type test above has to come first, since the cast is only valid for a key event.
    // Key_Return is the main key, Key_Enter the keypad's.
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void setError(QWidget *field, bool error)
{
    // A field that never had the property reads as false, so clearing an error that was never set
    // costs no restyling.
    if (field->property("error").toBool() == error)
        return;
    field->setProperty("error", error);
    // Style sheet rules that select on a property are not evaluated again when its value changes;
    // unpolish and polish make the style look at the field anew.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

// The date dialog: a typed field over a month grid. The field and the grid follow each other;
// OK (or Enter) takes the chosen day, and refuses while the field holds a text that is no day.
class DatePickerDialog : public QDialog
{
public:
    DatePickerDialog(QWidget *parent, const DatePickerOptions &options)
        : QDialog(parent)
        , m_options(options)
    {
        setObjectName(u"datePicker"_s);
        setLocale(options.locale);
        m_field = new QLineEdit(this);
        m_field->setObjectName(u"datePickerField"_s);
        m_field->setLayoutDirection(Qt::LeftToRight);   // numbers read left to right in every script
        m_field->setAlignment(Qt::AlignCenter);
        m_field->installEventFilter(this);
        m_problem = new QLabel(options.invalidText, this);
        m_problem->setObjectName(u"datePickerProblem"_s);
        m_problem->setProperty("role", u"error"_s);
        m_problem->setWordWrap(true);
        m_problem->hide();

        m_calendar = new QCalendarWidget(this);
        m_calendar->setObjectName(u"datePickerCalendar"_s);
        m_calendar->setLocale(options.locale);
        m_calendar->setCalendar(options.calendar);
        m_calendar->setGridVisible(false);
        m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m_calendar->setFirstDayOfWeek(options.locale.firstDayOfWeek());
        markWeekend();
        // The bounds go in before the initial day so that the selection is held against them. An
        // invalid bound keeps the widget's own limit.
        if (options.first.isValid())
            m_calendar->setMinimumDate(options.first);
        if (options.last.isValid())
            m_calendar->setMaximumDate(options.last);
        m_calendar->setSelectedDate(options.initial);   // clamped into the bounds by the widget
        // The year typed into the header's year field: Enter shows that year instead of closing
        // the dialog on the old one.
        if (auto *year = m_calendar->findChild<QSpinBox *>(u"qt_calendar_yearedit"_s))
            year->installEventFilter(this);
        nameParts();

        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_field);
        layout->addWidget(m_problem);
        layout->addWidget(m_calendar);
        layout->addWidget(buttonsFor(this, options.okText, options.cancelText));

        // Connected after the initial selection, so the field gets its first text by hand below.
        // m_typing silences this handler while the change comes from the field itself.
        connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
            if (!m_typing)
                m_field->setText(typedDate(m_calendar->selectedDate(), m_options.calendar, m_options.locale));
        });
        connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &DatePickerDialog::followPage);
        connect(m_field, &QLineEdit::textEdited, this, &DatePickerDialog::followField);
        // A double click or Enter on a day picks it, like OK.
        connect(m_calendar, &QCalendarWidget::activated, this, &DatePickerDialog::accept);
        m_field->setText(typedDate(m_calendar->selectedDate(), options.calendar, options.locale));
        m_field->selectAll();
        m_field->setFocus();
    }

    QDate chosen() const { return m_calendar->selectedDate(); }

    void accept() override
    {
        // OK, Enter in the field and an activated day all end here. A refusal keeps the dialog
        // open, marks the field, and shows the message only if the options gave one.
        if (!fieldIsUsable()) {
            m_problem->setVisible(!m_problem->text().isEmpty());
            setError(m_field, true);
            m_field->setFocus();
            return;
        }
        QDialog::accept();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isEnter(event))
            return QDialog::eventFilter(watched, event);
        if (watched == m_field) {
            // The grid is brought to the typed day first, because accept() compares the two.
            // Returning true ends the key here, so it does not also reach the dialog's default
            // button.
            followField();
            accept();
            return true;
        }
        if (auto *year = qobject_cast<QSpinBox *>(watched)) {
            // The key goes no further, so the work of Enter in a spin box is done by hand: the
            // typed text is committed to the box before the signal announces it.
            year->interpretText();
            Q_EMIT year->editingFinished();   // the calendar shows the typed year (and we follow)
            m_calendar->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    // The day the field names when it lies in the range; invalid otherwise.
    QDate typedDay() const
    {
        const QDate day = parseTypedDate(m_field->text(), m_options.calendar);
        // The limits are read from the calendar, not from the options, where they may be unset.
        if (!day.isValid() || day < m_calendar->minimumDate() || day > m_calendar->maximumDate())
            return {};
        return day;
    }

    // Text that is no day, or a day out of range, gives an invalid date, which never equals a
    // valid selected day; one comparison covers both cases.
    bool fieldIsUsable() const { return typedDay() == m_calendar->selectedDate(); }

    void followField()
    {
        const QDate day = typedDay();
        // Half-typed text names no day yet, so the grid keeps its selection and any error mark
        // stays.
        if (!day.isValid())
            return;
        setError(m_field, false);
        m_problem->hide();
        // Without the flag the field would be rewritten under the user's hands: on the way to
        // 2024-1-12, the text 2024-1-1 is already a day and would turn into 2024-01-01, and the
        // next 2 would make 2024-01-012, which parses as nothing.
        m_typing = true;
        m_calendar->setSelectedDate(day);
        m_typing = false;
    }

    void followPage(int year, int month)
    {
        const QCalendar &calendar = m_options.calendar;
        const QDate selected = m_calendar->selectedDate();
        // A page that already holds the selected day needs no move.
        if (selected.year(calendar) == year && selected.month(calendar) == month)
            return;
        // The day of the month is kept where the new month has it: from 31 January to February
        // 2023 gives min(31, 28) = 28. The clamp then holds it in range, so with a last day of 15
        // May, going from 20 April to May selects the 15th. The selection change also updates the
        // field.
        const int day = std::min(selected.day(calendar), calendar.daysInMonth(month, year));
        QDate moved(year, month, day, calendar);
        moved = std::clamp(moved, m_calendar->minimumDate(), m_calendar->maximumDate());
        if (moved.isValid())
            m_calendar->setSelectedDate(moved);
    }

    // What a screen reader says for each part: the dialog and the typed field by what is picked,
    // the month arrows (bare icons) by where they go. The month and year buttons read their text.
    void nameParts()
    {
        const QString title = m_options.title;
        setWindowTitle(title);
        setAccessibleName(title);
        m_field->setAccessibleName(title);
        const QList<std::pair<const char *, QString>> arrows{
            {"qt_calendar_prevmonth", m_options.previousMonthText.isEmpty() ? u"Previous month"_s : m_options.previousMonthText},
            {"qt_calendar_nextmonth", m_options.nextMonthText.isEmpty() ? u"Next month"_s : m_options.nextMonthText}};
        for (const auto &[name, text] : arrows) {
            // These are object names of QCalendarWidget's internal children, not public API; if
            // one is not found, that arrow is simply left as it is.
            if (auto *arrow = m_calendar->findChild<QToolButton *>(QString::fromLatin1(name))) {
                arrow->setAccessibleName(text);
                arrow->setToolTip(text);
            }
        }
    }

    // The locale's own week: its weekend days in the error colour, every other day plain; short
    // day names where they are short, single letters where the "short" names are whole words.
    void markWeekend()
    {
        const QList<Qt::DayOfWeek> workdays = m_options.locale.weekdays();
        bool longNames = false;
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
            const auto dayOfWeek = Qt::DayOfWeek(day);
            // Starting from the existing format changes the colour and keeps everything else.
            QTextCharFormat format = m_calendar->weekdayTextFormat(dayOfWeek);
            format.setForeground(workdays.contains(dayOfWeek) ? palette().color(QPalette::Text)
                                                              : QColor::fromRgba(colors::error));
            m_calendar->setWeekdayTextFormat(dayOfWeek, format);
            // One name above three UTF-16 units switches all seven columns to single letters; a
            // locale with names like Mon keeps them.
            longNames = longNames || m_options.locale.dayName(day, QLocale::ShortFormat).size() > 3;
        }
        m_calendar->setHorizontalHeaderFormat(longNames ? QCalendarWidget::SingleLetterDayNames
                                                        : QCalendarWidget::ShortDayNames);
    }

    // A copy, since the signal handlers read it after the constructor has returned.
    DatePickerOptions m_options;
    QLineEdit *m_field = nullptr;
    QLabel *m_problem = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    // True only while followField() moves the grid, so that the typed text is not reformatted.
    bool m_typing = false;
};

QFont clockFont(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 1.8);
    return font;
}

QSpinBox *clockField(QDialog *dialog, const QString &name, int maximum, int value, const QLocale &locale)
{
    auto *box = new TwoDigitSpinBox(dialog);
    box->setObjectName(name);
    box->setLocale(locale);
    box->setRange(0, maximum);
    // Each field wraps on its own: a step up from 59 minutes gives 00 and leaves the hour alone.
    box->setWrapping(true);
    box->setValue(value);
    box->setAlignment(Qt::AlignCenter);
    box->setMinimumWidth(72);
    box->setFont(clockFont(box->font()));
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);   // arrows of their own, above and below
    return box;
}

// An arrow above or below a clock field that steps it (wrapping), held down it repeats.
QToolButton *clockArrow(QSpinBox *box, bool up)
{
    // The arrow becomes a sibling of the field, so the field must already have its final parent.
    auto *arrow = new QToolButton(box->parentWidget());
    arrow->setObjectName(box->objectName() + (up ? u"Up"_s : u"Down"_s));
    arrow->setIcon(icon(up ? u"expand_less"_s : u"expand_more"_s));
    arrow->setIconSize(QSize(28, 28));
    arrow->setAutoRepeat(true);
    arrow->setFocusPolicy(Qt::NoFocus);   // the field keeps the keys: arrows and Page Up/Down step it
    // The field is the connection's context object, so the captured pointer is not used after the
    // field is gone.
    QObject::connect(arrow, &QToolButton::clicked, box, [box, up] { box->stepBy(up ? 1 : -1); });
    return arrow;
}

} // namespace

// Coroutines below: no braced initialiser lists (g++ 12), widgets built by the helpers above.
QString typedDate(const QDate &date, const QCalendar &calendar, const QLocale &locale)
{
    if (!date.isValid())
        return {};
    // The same year-month-day order that parseTypedDate() expects, so text written here can be
    // read back.
    return locale.toString(date, u"yyyy-MM-dd", calendar);
}

QDate parseTypedDate(const QString &text, const QCalendar &calendar)
{
    QString latin;
    latin.reserve(text.size());
    for (const QChar c : text) {
        // Digits of any script are folded to Latin ones first, because \d in the pattern below
        // matches only ASCII digits. Separators become hyphens and spaces drop out, so ۱۴۰۳/۱/۵
        // turns into 1403-1-5. Other characters are kept on purpose: they make the match fail
        // instead of being silently ignored.
        const int digit = c.digitValue();
        if (digit >= 0)
            latin.append(QChar(u'0' + digit));
        else if (c == u'/' || c == u'.' || c == u'-' || c == QChar(0x066B) || c == QChar(0x2212))
            latin.append(u'-');
        else if (!c.isSpace() && c.category() != QChar::Other_Format)   // bidi marks are no text
            latin.append(c);
    }
    static const QRegularExpression pattern(u"^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})$"_s);
    const QRegularExpressionMatch m = pattern.match(latin);
    if (!m.hasMatch())
        return {};
    // The pattern checks only the shape: 2023-02-30 matches but gives an invalid QDate, so callers
    // have to test isValid(). The year is taken literally, 24 being the year 24.
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), calendar);
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, DatePickerOptions options)
{
    // The dialog belongs to the parent's window, which may be destroyed during the wait. The
    // QPointer then reads null, the result stays empty and the delete does nothing.
    QPointer<DatePickerDialog> dialog = new DatePickerDialog(parent ? parent->window() : nullptr, options);
    const int answer = co_await showDialog(dialog);
    std::optional<QDate> picked;
    if (dialog && answer == QDialog::Accepted)
        picked = dialog->chosen();
    delete dialog;
    co_return picked;
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial, QLocale locale, QString okText,
                                           QString cancelText)
{
    QPointer<QDialog> dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(u"timePicker"_s);
    dialog->setLocale(locale);
    // An invalid start time opens the clock at 00:00.
    const QTime start = initial.isValid() ? initial : QTime(0, 0);
    QSpinBox *hour = clockField(dialog, u"timePickerHour"_s, 23, start.hour(), locale);
    QSpinBox *minute = clockField(dialog, u"timePickerMinute"_s, 59, start.minute(), locale);
    auto *colon = new QLabel(u":"_s, dialog);
    colon->setFont(clockFont(colon->font()));

    // Hours before minutes whatever the reading direction, as clocks are written.
    auto *clock = new QWidget(dialog);
    clock->setLayoutDirection(Qt::LeftToRight);
    // The fields move into the clock before clockArrow() is called, because it creates each arrow
    // in the field's current parent.
    hour->setParent(clock);
    minute->setParent(clock);
    colon->setParent(clock);
    auto *grid = new QGridLayout(clock);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    // The empty outer columns share the spare width, which keeps the hour, colon and minute
    // together in the middle.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(4, 1);
    grid->addWidget(clockArrow(hour, true), 0, 1, Qt::AlignHCenter);
    grid->addWidget(hour, 1, 1);
    grid->addWidget(clockArrow(hour, false), 2, 1, Qt::AlignHCenter);
    grid->addWidget(colon, 1, 2);
    grid->addWidget(clockArrow(minute, true), 0, 3, Qt::AlignHCenter);
    grid->addWidget(minute, 1, 3);
    grid->addWidget(clockArrow(minute, false), 2, 3, Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(clock);
    layout->addWidget(buttonsFor(dialog, okText, cancelText));
    hour->setFocus();

    const int answer = co_await showDialog(dialog);
    std::optional<QTime> picked;
    // hour and minute are plain pointers to descendants of the dialog, so they may be read only
    // while it is alive: after the null check and before the delete.
    if (dialog && answer == QDialog::Accepted)
        picked = QTime(hour->value(), minute->value());
    delete dialog;
    co_return picked;
}

} // namespace toolkit
