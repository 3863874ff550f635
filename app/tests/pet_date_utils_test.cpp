// Ages from stored birth dates, against a fixed "today".
#include "utils/pet_date_utils.h"

#include <QtTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;

// QtTest passes table values through the meta-type system; these declarations let optionals be
// used as columns and fetched again.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

class PetDateUtilsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void calculateAge_data()
    {
        QTest::addColumn<std::optional<QString>>("birthDate");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<std::optional<int>>("age");

        // Two values of "today", one day apart around the birthday, so a row pair shows the age
        // stepping up on exactly that day.
        const QDate dayBefore(2025, 6, 14);
        const QDate birthday(2025, 6, 15);
        using Text = std::optional<QString>;
        using Age = std::optional<int>;

        // 2025 minus 2020 is 5, less one because 15 June has not come yet on the 14th.
        QTest::newRow("wizard form, day before birthday") << Text(u"2020-06-15T00:00:00.000"_s) << dayBefore << Age(4);
        QTest::newRow("wizard form, on birthday") << Text(u"2020-06-15T00:00:00.000"_s) << birthday << Age(5);
        QTest::newRow("date only, day before") << Text(u"2020-06-15"_s) << dayBefore << Age(4);
        QTest::newRow("date only, on birthday") << Text(u"2020-06-15"_s) << birthday << Age(5);
        QTest::newRow("earlier month") << Text(u"2020-07-01"_s) << birthday << Age(4);
        // The day number 30 is greater than 15, but May is already over; the month has to be
        // compared before the day.
        QTest::newRow("later month, smaller day") << Text(u"2020-05-30"_s) << birthday << Age(5);
        QTest::newRow("six fraction digits") << Text(u"2020-06-15T08:30:00.123456"_s) << birthday << Age(5);
        QTest::newRow("space before time") << Text(u"2020-06-15 08:30:00"_s) << birthday << Age(5);
        // ISO 8601 without separators is accepted as well.
        QTest::newRow("basic format") << Text(u"20200615"_s) << birthday << Age(5);

        // With a zone suffix the UTC date counts: these instants fall on 14 June (UTC) or 16 June.
        QTest::newRow("Z keeps the date") << Text(u"2020-06-15T23:59:59Z"_s) << birthday << Age(5);
        // 01:00 at +03:30 is 21:30 UTC on 14 June, so the fifth birthday already falls on the
        // 14th.
        QTest::newRow("positive offset, previous UTC day") << Text(u"2020-06-15T01:00:00+03:30"_s) << dayBefore << Age(5);
        // The same instant with the offset written without a colon, one day earlier: 13 June is
        // before the UTC birthday, so the age is 4.
        QTest::newRow("positive offset, UTC birthday on 14th") << Text(u"2020-06-15T01:00:00+0330"_s) << QDate(2025, 6, 13) << Age(4);
        // 22:00 at -05:00 is 03:00 UTC on 16 June, so on the 15th the pet is still 4.
        QTest::newRow("negative offset, next UTC day") << Text(u"2020-06-15T22:00:00-05:00"_s) << birthday << Age(4);
        QTest::newRow("negative offset, on UTC birthday") << Text(u"2020-06-15T22:00:00-05"_s) << QDate(2025, 6, 16) << Age(5);

        QTest::newRow("born today") << Text(u"2025-06-15"_s) << birthday << Age(0);
        // Future dates give negative ages and no error: 0 years apart, less one for the day not
        // reached.
        QTest::newRow("future, same year") << Text(u"2025-12-01"_s) << birthday << Age(-1);
        // 2025 minus 2027 is -2, and the day itself matches, so nothing more is taken off.
        QTest::newRow("future, later year") << Text(u"2027-06-15"_s) << birthday << Age(-2);
        // In a year without 29 February the birthday has not come on the 28th and counts from 1
        // March.
        QTest::newRow("leap day, before 1 March") << Text(u"2020-02-29"_s) << QDate(2021, 2, 28) << Age(0);
        QTest::newRow("leap day, on 1 March") << Text(u"2020-02-29"_s) << QDate(2021, 3, 1) << Age(1);

        QTest::newRow("no text") << Text() << birthday << Age();
        QTest::newRow("empty") << Text(u""_s) << birthday << Age();
        QTest::newRow("garbage") << Text(u"not a date"_s) << birthday << Age();
        QTest::newRow("local date format") << Text(u"15/06/2020"_s) << birthday << Age();
        QTest::newRow("no such day") << Text(u"2021-02-29"_s) << birthday << Age();
        QTest::newRow("month 13") << Text(u"2020-13-01"_s) << birthday << Age();
        // The time part must be valid too, although the age needs only the date.
        QTest::newRow("hour 25") << Text(u"2020-06-15T25:00:00"_s) << birthday << Age();
        QTest::newRow("offset hour 24") << Text(u"2020-06-15T10:00:00+24:00"_s) << birthday << Age();
        QTest::newRow("trailing text") << Text(u"2020-06-15T00:00:00Zfoo"_s) << birthday << Age();
        QTest::newRow("leading space") << Text(u" 2020-06-15"_s) << birthday << Age();
    }

    void calculateAge()
    {
        QFETCH(std::optional<QString>, birthDate);
        QFETCH(QDate, today);
        QFETCH(std::optional<int>, age);
        // Comparing optionals keeps "no age" apart from an age of 0, which is what a pet born
        // today gets.
        QCOMPARE(PetDateUtils::calculateAge(birthDate, today), age);
    }

    // Without a date of its own the age counts to the local date of today.
    void calculateAge_defaultsToToday()
    {
        const QDate today = QDate::currentDate();
        const QString tenYearsAgo = today.addYears(-10).toString(Qt::ISODate);
        QCOMPARE(PetDateUtils::calculateAge(tenYearsAgo), std::optional<int>(10));
        // The tenth birthday is tomorrow, so today still gives 9.
        const QString tomorrowTenYearsAgo = today.addYears(-10).addDays(1).toString(Qt::ISODate);
        QCOMPARE(PetDateUtils::calculateAge(tomorrowTenYearsAgo), std::optional<int>(9));
    }
};

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(PetDateUtilsTest)
#include "pet_date_utils_test.moc"
