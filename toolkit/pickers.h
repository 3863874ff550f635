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
// The dialogs are children of `parent`'s window: "datePicker" (a QCalendarWidget
// "datePickerCalendar", buttons "pickerOk" and "pickerCancel") and "timePicker" (spin boxes
// "timePickerHour" and "timePickerMinute", same buttons). Names of months and days and the digits
// follow `locale`; the date picker shows months of `calendar` (e.g. the Persian calendar).

struct DatePickerOptions
{
    QDate initial;
    QDate first;          // earliest day offered
    QDate last;           // latest day offered
    QCalendar calendar;   // Gregorian unless told otherwise
    QLocale locale;
    QString okText;       // empty: the toolkit's own "OK" and "Cancel"
    QString cancelText;
};

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, DatePickerOptions options);
// A 24-hour time; `initial`'s seconds are dropped.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial, QLocale locale,
                                           QString okText = {}, QString cancelText = {});

} // namespace toolkit
