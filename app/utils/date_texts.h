#pragma once

#include <QCalendar>
#include <QDateTime>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <optional>

class AppStrings;
namespace toolkit {
struct DatePickerOptions;
}

// Dates and times as the reader of the UI language writes them. English and Turkish readers get
// the Gregorian calendar with their own month and day names; Persian readers get the Persian
// (solar) calendar that Iran lives by, with Persian names and digits, so that a vet's "12 Esfand"
// appointment reads as it was booked. Instants are shown in the machine's local time.
namespace DateTexts {

// Qt spellings of the app's patterns.
inline constexpr QStringView dueLinePattern = u"dd MMM yyyy • HH:mm";
inline constexpr QStringView upcomingPattern = u"ddd dd MMM - HH:mm";
inline constexpr QStringView editorPattern = u"yyyy-MM-dd HH:mm";

QLocale localeFor(const QString &langCode);
QCalendar calendarFor(const QString &langCode);
// A calendar day as year-month-day in the reader's calendar and digits: 2021-03-05 in English
// and Turkish, ۱۳۹۹-۱۲-۱۵ in Persian. The date pickers take and show days in the same form.
QString dayText(const QDate &date, const QString &langCode);

// `time` converted to local time and written with `pattern` for a reader of `langCode`.
QString format(const QDateTime &time, QStringView pattern, const QString &langCode);

// When something happened, for a reader of `strings`' language: relative on the local day of
// `now` ("just now", "12 minutes ago", "2 hours ago"), else the date and time with
// dueLinePattern. A time a little in the future (clocks differ) reads as "just now".
QString sinceText(const QDateTime &time, const QDateTime &now, const AppStrings &strings);

// The date picker in the reader's language: its calendar, locale and digits, OK and Cancel, the
// month arrows' names, and `title` (what is picked) as the dialog's and the typed field's name.
void setPickerTexts(toolkit::DatePickerOptions &options, const AppStrings &strings, const QString &title);

// An ISO-8601 text as an instant (a text without offset is local time); none for anything else.
std::optional<QDateTime> parseInstant(const QJsonValue &value);

} // namespace DateTexts
