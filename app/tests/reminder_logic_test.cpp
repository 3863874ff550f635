// The pure pieces of reminders and the inbox: dates as each reader writes them, the next due time
// of a repeating reminder, and the coordinates and map address of a shared position.
#include "services/pet_repository.h"
#include "support/screen_fixture.h"
#include "utils/date_texts.h"
#include "utils/maps_address.h"
#include "widgets/pet.details/reminder_tab.h"

#include <QJsonValue>
#include <QtTest>

#include <limits>

using namespace Qt::Literals::StringLiterals;

// The functions under test are called directly, with no backend and no window. Where a result
// depends on local time, the test holds a LocalZone for its whole length, so the expected texts do
// not depend on the machine's own zone.
class ReminderLogicTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dueTexts_localTimeInEachLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("dueAt");
        QTest::addColumn<QString>("dueLine");
        QTest::addColumn<QString>("upcoming");

        // Tehran is UTC+03:30 all year. 2025-03-01 is 11 Esfand 1403, 2025-03-02 a Sunday.
        QTest::newRow("en") << u"en"_s << u"2025-03-01T18:30:00.000Z"_s << u"01 Mar 2025 • 22:00"_s
                            << u"Sat 01 Mar - 22:00"_s;
        // 07:15 UTC plus 3:30 is 10:45 in Tehran, still on Sunday 2 March.
        QTest::newRow("en, next morning") << u"en"_s << u"2025-03-02T07:15:00.000Z"_s << u"02 Mar 2025 • 10:45"_s
                                          << u"Sun 02 Mar - 10:45"_s;
        QTest::newRow("en, offset written by the backend") << u"en"_s << u"2025-03-01T18:30:00+00:00"_s
                                                           << u"01 Mar 2025 • 22:00"_s << u"Sat 01 Mar - 22:00"_s;
        // Six fractional digits must parse like three; neither pattern shows seconds, so the texts
        // equal those of the first row.
        QTest::newRow("en, microseconds") << u"en"_s << u"2025-03-01T18:30:00.123456+00:00"_s
                                          << u"01 Mar 2025 • 22:00"_s << u"Sat 01 Mar - 22:00"_s;
        QTest::newRow("tr") << u"tr"_s << u"2025-03-02T07:15:00.000Z"_s << u"02 Mar 2025 • 10:45"_s
                            << u"Paz 02 Mar - 10:45"_s;
        QTest::newRow("fa, Persian calendar and digits")
            << u"fa"_s << u"2025-03-01T18:30:00.000Z"_s << u"۱۱ اسفند ۱۴۰۳ • ۲۲:۰۰"_s << u"شنبه ۱۱ اسفند - ۲۲:۰۰"_s;
        // 21 March 2025 is 1 Farvardin 1404, the first day of the Persian year, so day, month and
        // year all differ from the Gregorian ones. 06:00 UTC becomes 09:30.
        QTest::newRow("fa, spring") << u"fa"_s << u"2025-03-21T06:00:00.000Z"_s << u"۰۱ فروردین ۱۴۰۴ • ۰۹:۳۰"_s
                                    << u"جمعه ۰۱ فروردین - ۰۹:۳۰"_s;
    }

    void dueTexts_localTimeInEachLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, dueAt);
        QFETCH(QString, dueLine);
        QFETCH(QString, upcoming);
        const LocalZone tehran("Asia/Tehran");
        // dueText takes the raw JSON value and does its own parsing, while the lines below parse
        // and format in two steps. Both have to agree on the same instant.
        QCOMPARE(RemindersCard::dueText(QJsonValue(dueAt), lang), std::optional<QString>(dueLine));
        const auto instant = DateTexts::parseInstant(QJsonValue(dueAt));
        QVERIFY(instant);
        QCOMPARE(DateTexts::format(*instant, DateTexts::upcomingPattern, lang), upcoming);
    }

    void dueText_unreadable_isNone_data()
    {
        QTest::addColumn<QJsonValue>("dueAt");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("words") << QJsonValue(u"next week"_s);
        // Only text is read as a time; a JSON number gives none and is not taken as a count of
        // seconds.
        QTest::newRow("a number") << QJsonValue(1740853800);
    }

    void dueText_unreadable_isNone()
    {
        QFETCH(QJsonValue, dueAt);
        QCOMPARE(RemindersCard::dueText(dueAt, u"en"_s), std::nullopt);
    }

    // The rows fix one rule: step from the old due time in whole intervals, at least once, until
    // the result lies strictly after now.
    void nextRepeatDue_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<int>("every");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("next");   // empty: none

        QTest::newRow("overdue by a day, monthly") << u"2025-03-01T05:30:00Z"_s << 30 << u"2025-03-02T08:00:00Z"_s
                                                   << u"2025-03-31T05:30:00.000Z"_s;
        // The due time is already ahead of now, yet one step is taken: 10 March plus 7 days is 17
        // March. Without it, completing early would leave the reminder on the same date.
        QTest::newRow("done early still moves once") << u"2025-03-10T05:30:00Z"_s << 7 << u"2025-03-02T08:00:00Z"_s
                                                     << u"2025-03-17T05:30:00.000Z"_s;
        // 188 steps of 10 days reach 23 February 2025, still before now, and the 189th reaches 5
        // March. The slots stay counted from the old due time, not from today.
        QTest::newRow("years behind lands on the first future slot")
            << u"2020-01-01T05:30:00Z"_s << 10 << u"2025-03-02T08:00:00Z"_s << u"2025-03-05T05:30:00.000Z"_s;
        // One step lands on 2 March 08:00, which equals now, so a second step is needed and gives
        // 3 March.
        QTest::newRow("exactly now is not the future") << u"2025-03-01T08:00:00Z"_s << 1 << u"2025-03-02T08:00:00Z"_s
                                                       << u"2025-03-03T08:00:00.000Z"_s;
        // An interval of zero or less never moves forward, so there is no next time to find and
        // the result is empty.
        QTest::newRow("zero days: no repeat") << u"2025-03-01T05:30:00Z"_s << 0 << u"2025-03-02T08:00:00Z"_s << QString();
        QTest::newRow("negative days: no repeat") << u"2025-03-01T05:30:00Z"_s << -3 << u"2025-03-02T08:00:00Z"_s
                                                  << QString();
    }

    void nextRepeatDue()
    {
        QFETCH(QString, due);
        QFETCH(int, every);
        QFETCH(QString, now);
        QFETCH(QString, next);
        const LocalZone tehran("Asia/Tehran");
        const auto result = PetRepository::nextRepeatDue(QDateTime::fromString(due, Qt::ISODate), every,
                                                         QDateTime::fromString(now, Qt::ISODate));
        if (next.isEmpty()) {
            QCOMPARE(result, std::nullopt);
            return;
        }
        QVERIFY(result);
        // The result is printed without converting it. Qt writes the final Z only for a UTC time,
        // so this also holds nextRepeatDue to returning UTC.
        QCOMPARE(result->toString(Qt::ISODateWithMs), next);
    }

    void nextRepeatDue_keepsTheWallClockAcrossAClockChange()
    {
        // Istanbul no longer changes clocks; Berlin does, on 30 March 2025.
        const LocalZone berlin("Europe/Berlin");
        const QDateTime due(QDate(2025, 3, 28), QTime(9, 0), Qt::LocalTime);
        // Now is one hour after the due time, so a single step of 7 days is enough.
        const auto next = PetRepository::nextRepeatDue(due, 7, due.addSecs(3600));
        QVERIFY(next);
        QCOMPARE(next->toLocalTime(), QDateTime(QDate(2025, 4, 4), QTime(9, 0), Qt::LocalTime));
        // 9:00 is 08:00 UTC before the change and 07:00 UTC after it, so the real gap is 604800 -
        // 3600 = 601200 seconds. Adding plain seconds would have given 10:00 local time.
        QCOMPARE(due.secsTo(*next), 7 * 86400 - 3600);
    }

    void toDouble_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("number");

        QTest::newRow("number") << QJsonValue(51.4) << true << 51.4;
        QTest::newRow("whole number") << QJsonValue(35) << true << 35.0;
        QTest::newRow("negative") << QJsonValue(-33.8688) << true << -33.8688;
        QTest::newRow("text") << QJsonValue(u"35.7"_s) << true << 35.7;
        QTest::newRow("text with spaces") << QJsonValue(u" 35.7 "_s) << true << 35.7;
        QTest::newRow("text, exponent") << QJsonValue(u"1e-7"_s) << true << 1e-7;
        QTest::newRow("text, whole") << QJsonValue(u"35"_s) << true << 35.0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << 0.0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << 0.0;
        QTest::newRow("words") << QJsonValue(u"abc"_s) << false << 0.0;
        QTest::newRow("empty text") << QJsonValue(u""_s) << false << 0.0;
        // The decimal sign is a point whatever the reader's language, so a comma makes the text
        // invalid instead of being cut to 35.
        QTest::newRow("decimal comma") << QJsonValue(u"35,7"_s) << false << 0.0;
        QTest::newRow("trailing words") << QJsonValue(u"35.7N"_s) << false << 0.0;
        QTest::newRow("boolean") << QJsonValue(true) << false << 0.0;
        QTest::newRow("NaN text") << QJsonValue(u"NaN"_s) << false << 0.0;
        // Qt's own text conversion can read inf as a number, so a successful conversion is not
        // enough: the value must be finite to count as a coordinate.
        QTest::newRow("infinity text") << QJsonValue(u"inf"_s) << false << 0.0;
        QTest::newRow("object") << QJsonValue(QJsonObject{{u"lat"_s, 1}}) << false << 0.0;
    }

    void toDouble()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        QFETCH(double, number);
        const std::optional<double> result = MapsAddress::toDouble(value);
        QCOMPARE(result.has_value(), valid);
        // The number in a refused row is only a filler, and reading an empty optional would be
        // undefined, so the value is compared for valid rows alone.
        if (valid)
            QCOMPARE(*result, number);
    }

    void coordinateText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("decimal") << 35.7 << u"35.7"_s;
        QTest::newRow("whole keeps one decimal") << 35.0 << u"35.0"_s;
        QTest::newRow("negative") << -122.4194 << u"-122.4194"_s;
        // The sum is not exactly 0.3, and the text needs all 17 digits to read back as the same
        // double. Rounding to fewer would shift the value.
        QTest::newRow("shortest round trip") << 0.1 + 0.2 << u"0.30000000000000004"_s;
        QTest::newRow("zero") << 0.0 << u"0.0"_s;
        QTest::newRow("tiny") << 1e-7 << u"1e-7"_s;
        // Together with the row above this marks where plain digits end: 0.000001 is written out,
        // 1e-7 takes the exponent form.
        QTest::newRow("small but plain") << 0.000001 << u"0.000001"_s;
        QTest::newRow("huge") << 1e21 << u"1e+21"_s;
        QTest::newRow("tiny negative, digits") << -2.5e-8 << u"-2.5e-8"_s;
    }

    void coordinateText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(MapsAddress::coordinateText(value), text);
        // QCOMPARE allows doubles a tiny relative difference, so this only shows that the row
        // itself is sound; the exact digits are held by the line above.
        QCOMPARE(text.toDouble(), value);
    }

    void mapsAddress_searchForm()
    {
        const QUrl url = MapsAddress::address(35.7, 51.4);
        QCOMPARE(url.scheme(), u"https"_s);
        // Latitude comes first, then longitude, and the comma between them must stay unencoded
        // even in the fully encoded form. Comparing only the end leaves the host out of the check.
        QVERIFY(url.toString(QUrl::FullyEncoded).endsWith(u"/maps/search/?api=1&query=35.7,51.4"_s));
        // A whole latitude gets the same form as in coordinateText, 35.0 and not 35.
        QVERIFY(MapsAddress::address(35, 51.4).toString(QUrl::FullyEncoded).endsWith(u"query=35.0,51.4"_s));
    }
};

QTEST_MAIN(ReminderLogicTest)
#include "reminder_logic_test.moc"
