#include "toolkit/pickers.h"

#include "toolkit/dialogs.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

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
        while (text.size() < 2 * zero.size())
            text.prepend(zero);
        return text;
    }
    int valueFromText(const QString &text) const override
    {
        bool ok = false;
        const int value = locale().toInt(text, &ok);
        return ok ? value : QString(text).toInt();
    }
    QValidator::State validate(QString &input, int &) const override
    {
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
    if (!okText.isEmpty())
        ok->setText(okText);
    if (!cancelText.isEmpty())
        cancel->setText(cancelText);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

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
    box->setWrapping(true);
    box->setValue(value);
    box->setAlignment(Qt::AlignCenter);
    box->setMinimumWidth(72);
    box->setFont(clockFont(box->font()));
    return box;
}

} // namespace

// Coroutines below: no braced initialiser lists (g++ 12), widgets built by the helpers above.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, DatePickerOptions options)
{
    QPointer<QDialog> dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(u"datePicker"_s);
    dialog->setLocale(options.locale);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(u"datePickerCalendar"_s);
    calendar->setLocale(options.locale);
    calendar->setCalendar(options.calendar);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setFirstDayOfWeek(options.locale.firstDayOfWeek());
    if (options.first.isValid())
        calendar->setMinimumDate(options.first);
    if (options.last.isValid())
        calendar->setMaximumDate(options.last);
    calendar->setSelectedDate(options.initial);   // clamped into the bounds by the widget
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttonsFor(dialog, options.okText, options.cancelText));
    // A double click or Enter on a day picks it, like OK.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);

    const int answer = co_await showDialog(dialog);
    std::optional<QDate> picked;
    if (dialog && answer == QDialog::Accepted)
        picked = calendar->selectedDate();
    delete dialog;
    co_return picked;
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial, QLocale locale, QString okText,
                                           QString cancelText)
{
    QPointer<QDialog> dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(u"timePicker"_s);
    dialog->setLocale(locale);
    const QTime start = initial.isValid() ? initial : QTime(0, 0);
    QSpinBox *hour = clockField(dialog, u"timePickerHour"_s, 23, start.hour(), locale);
    QSpinBox *minute = clockField(dialog, u"timePickerMinute"_s, 59, start.minute(), locale);
    auto *colon = new QLabel(u":"_s, dialog);
    colon->setFont(clockFont(colon->font()));

    // Hours before minutes whatever the reading direction, as clocks are written.
    auto *clock = new QWidget(dialog);
    clock->setLayoutDirection(Qt::LeftToRight);
    auto *row = new QHBoxLayout(clock);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(hour);
    row->addWidget(colon);
    row->addWidget(minute);
    row->addStretch();
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(clock);
    layout->addWidget(buttonsFor(dialog, okText, cancelText));
    hour->setFocus();

    const int answer = co_await showDialog(dialog);
    std::optional<QTime> picked;
    if (dialog && answer == QDialog::Accepted)
        picked = QTime(hour->value(), minute->value());
    delete dialog;
    co_return picked;
}

} // namespace toolkit
