#pragma once

#include <QDate>
#include <QString>

#include <optional>

// Date arithmetic on the pet rows. Pure functions: the home screen's cards use them, and their
// tests pass their own "today".
class PetDateUtils
{
public:
    // Whole years from the stored `birthDate` text to `today`: the year difference, less one
    // while today's month and day come before the birthday's. The text is ISO-8601, a date
    // ("2020-06-15") or a date-time with or without a zone suffix; with a suffix the date in UTC
    // counts, without one the date as written. No text, or a text that does not read as such a
    // date, gives none. A birth date in the future gives 0 or a negative number.
    static std::optional<int> calculateAge(const std::optional<QString> &birthDate,
                                           QDate today = QDate::currentDate());

    // The calendar date `text` stands for under the rules above, or an invalid QDate.
    static QDate parseBirthDate(const QString &text);
};
