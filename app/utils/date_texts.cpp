/*
 * Turns dates and instants into text for a reader's language, and reads instants from JSON. Locale
 * and calendar are both chosen from the language code, and the formatting functions and the picker
 * setup share that choice, so a day looks the same wherever it is shown.
 */
#include "utils/date_texts.h"

#include "l10n/app_strings.h"
#include "toolkit/pickers.h"

namespace DateTexts {

QLocale localeFor(const QString &langCode)
{
    if (langCode == QLatin1String("fa"))
        return QLocale(QLocale::Persian, QLocale::Iran);
    if (langCode == QLatin1String("tr"))
        return QLocale(QLocale::Turkish, QLocale::Turkey);
    // Any other code, including an empty one, falls back to English.
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QCalendar calendarFor(const QString &langCode)
{
    return langCode == QLatin1String("fa") ? QCalendar(QCalendar::System::Jalali) : QCalendar();
}

void setPickerTexts(toolkit::DatePickerOptions &options, const AppStrings &strings, const QString &title)
{
    options.calendar = calendarFor(strings.langCode());
    options.locale = localeFor(strings.langCode());
    options.okText = strings.ok();
    options.cancelText = strings.cancel();
    options.title = title;
    options.previousMonthText = strings.choose(QStringLiteral("ماه قبل"), QStringLiteral("Previous month"),
                                               QStringLiteral("Önceki ay"));
    options.nextMonthText = strings.choose(QStringLiteral("ماه بعد"), QStringLiteral("Next month"),
                                           QStringLiteral("Sonraki ay"));
}

QString dayText(const QDate &date, const QString &langCode)
{
    if (!date.isValid())
        return {};
    return localeFor(langCode).toString(date, u"yyyy-MM-dd", calendarFor(langCode));
}

QString format(const QDateTime &time, QStringView pattern, const QString &langCode)
{
    return localeFor(langCode).toString(time.toLocalTime(), pattern, calendarFor(langCode));
}

QString sinceText(const QDateTime &time, const QDateTime &now, const AppStrings &strings)
{
    const QDateTime local = time.toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const qint64 seconds = local.secsTo(localNow);
    // Covers -299 to 59 seconds; a time five minutes or more ahead gets the full date.
    if (seconds < 60 && seconds > -5 * 60)
        return strings.justNow();
    // Relative texts stop at local midnight: 23:50 seen at 00:10 shows its date, though only 20
    // minutes old. Division rounds down, so 119 seconds read as 1 minute.
    if (seconds > 0 && local.date() == localNow.date()) {
        if (seconds < 60 * 60)
            return strings.minutesAgo(int(seconds / 60));
        return strings.hoursAgo(int(seconds / (60 * 60)));
    }
    return format(time, dueLinePattern, strings.langCode());
}

std::optional<QDateTime> parseInstant(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // Surrounding spaces are dropped first, and fractions of a second are accepted.
    const QDateTime parsed = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace DateTexts
