#pragma once

#include <QCalendar>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <optional>

class QWidget;

namespace toolkit {

// The awaited date and time pickers. Each opens a window-modal dialog over `parent` and completes
// with the picked value, or none when the user cancels or closes it (or `parent` goes away).
// The dialogs are children of `parent`'s window: "datePicker" (a typed field "datePickerField",
// a QCalendarWidget "datePickerCalendar", buttons "pickerOk" and "pickerCancel") and "timePicker"
// (spin boxes "timePickerHour" and "timePickerMinute" with the arrow buttons "timePickerHourUp",
// "...Down", "timePickerMinuteUp", "...Down", same buttons). Names of months and days and the
// digits follow `locale`; the date picker shows months of `calendar` (e.g. the Persian calendar),
// starts its weeks on the locale's first day and marks the locale's weekend days.
// The date can be typed as year-month-day of `calendar` in the locale's or Latin digits; Enter
// in the field keeps what was typed (a date that is no day, or outside the range, is refused with
// `invalidText` and the dialog stays). Enter in the calendar's year field shows that year and
// moves the chosen day into it; paging to another month does the same, so OK always takes the
// day that is shown as chosen.

struct DatePickerOptions
{
    QDate initial;
    QDate first;          // earliest day offered
    QDate last;           // latest day offered
    QCalendar calendar;   // Gregorian unless told otherwise
    QLocale locale;
    QString okText;       // empty: the toolkit's own "OK" and "Cancel"
    QString cancelText;
    QString invalidText;  // shown under the typed field when Enter finds no usable day
    // What is picked ("Birth date"): the dialog's title and the typed field's name. The month
    // arrows' names and tooltips; empty: the toolkit's own English ones.
    QString title;
    QString previousMonthText;
    QString nextMonthText;
};

// The typed form of `date`: year-month-day in `calendar`, in `locale`'s digits.
QString typedDate(const QDate &date, const QCalendar &calendar, const QLocale &locale);
// The day a typed year-month-day of `calendar` stands for, digits of any script, "-", "/" or "."
// between the parts; an invalid QDate for anything else.
QDate parseTypedDate(const QString &text, const QCalendar &calendar);

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, DatePickerOptions options);
// A 24-hour time; `initial`'s seconds are dropped.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial, QLocale locale,
                                           QString okText = {}, QString cancelText = {});

} // namespace toolkit
