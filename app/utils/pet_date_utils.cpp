#include "utils/pet_date_utils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace {

// Extended or basic ISO-8601, a space or "T" before the time, minutes and seconds optional, any
// number of fraction digits, then "Z" or an offset of hours with optional minutes.
const QRegularExpression &isoPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[ Tt](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,]\d+)?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    return pattern;
}

} // namespace

QDate PetDateUtils::parseBirthDate(const QString &text)
{
    const QRegularExpressionMatch m = isoPattern().match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return {};
    if (m.capturedLength(4) == 0)
        return date;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!time.isValid())
        return {};
    if (m.capturedLength(7) == 0)
        return date;
    // A zone suffix: the birth date is the date of that instant in UTC.
    int offsetSeconds = 0;
    if (m.capturedLength(8) > 0) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return {};
        offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds).date();
}

std::optional<int> PetDateUtils::calculateAge(const std::optional<QString> &birthDate, QDate today)
{
    if (!birthDate)
        return std::nullopt;
    const QDate birth = parseBirthDate(*birthDate);
    if (!birth.isValid())
        return std::nullopt;
    int years = today.year() - birth.year();
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    return years;
}
