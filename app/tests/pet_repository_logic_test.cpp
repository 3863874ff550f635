// The repository's helpers that need no backend: public ids, the two reminder windows in zones
// away from UTC, the newest-first inbox cut and the UTC stamps.
#include "services/pet_repository.h"
#include "support/screen_fixture.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A text with a Z or an offset names one instant; one with neither would be read in the local
// zone, which these tests change. Turning the result to UTC lets two texts be compared by instant,
// whatever offset they were written with.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

// The time goes into the row as given, without parsing, so a test can also hand over a text that
// is no time at all.
RowMap message(const QString &id, const QString &createdAt)
{
    return RowMap{{u"msg_id"_s, id}, {u"created_at"_s, createdAt}, {u"text"_s, u"seen "_s + id}};
}

// Keeps the order of the rows, so one comparison checks both which messages were chosen and how
// they were sorted.
QStringList ids(const QList<RowMap> &rows)
{
    QStringList result;
    for (const RowMap &row : rows)
        result << row[u"msg_id"_s].toString();
    return result;
}

} // namespace

class PetRepositoryLogicTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void generatePublicId_uniformOverAlphabet();

    void todayUtcWindow_coversUtcDayOfNow_data();
    void todayUtcWindow_coversUtcDayOfNow();
    void upcomingWindow_localMidnightPlus48Hours_data();
    void upcomingWindow_localMidnightPlus48Hours();

    void newestInboxMessages_fiveNewestByInstant();
    void newestInboxMessages_fewOrNone();
    void newestInboxMessages_unparsableTime_throws();

    void nowUtc_isUtcWithFractionAndZ();
};

void PetRepositoryLogicTest::generatePublicId_uniformOverAlphabet()
{
    // The 62 ASCII letters and digits less the five lookalikes below leave 57.
    const QString alphabet = PetRepository::publicIdAlphabet;
    QCOMPARE(alphabet.size(), 57);
    for (const QChar lookalike : u"IOl01"_s)
        QVERIFY(!alphabet.contains(lookalike));

    constexpr int draws = 20000;
    // Counts characters over all the ids together, so the test judges the overall spread and not
    // each position in the id.
    QHash<QChar, int> counts;
    for (int i = 0; i < draws; ++i) {
        const QString id = PetRepository::generatePublicId();
        QCOMPARE(id.size(), PetRepository::publicIdLength);
        for (const QChar c : id) {
            QVERIFY2(alphabet.contains(c), qPrintable(id));
            ++counts[c];
        }
    }
    QCOMPARE(counts.size(), alphabet.size());   // every character turns up

    // Chi-square over 56 degrees of freedom: a fair draw stays near 56 and passes 150 about once
    // in 10^9 runs; the bias of a byte taken modulo 57 (some characters 5/4 as likely) gives ~1500.
    const double expected = double(draws) * PetRepository::publicIdLength / alphabet.size();
    // A byte has 256 = 4 * 57 + 28 values, so a plain modulo would give 28 characters five byte
    // values and the other 29 only four. The sum grows with the number of draws, which is why so
    // many ids are made.
    double chiSquare = 0;
    for (const QChar c : alphabet) {
        const double diff = counts.value(c) - expected;
        chiSquare += diff * diff / expected;
    }
    QVERIFY2(chiSquare < 150, qPrintable(u"chi-square %1"_s.arg(chiSquare)));
}

void PetRepositoryLogicTest::todayUtcWindow_coversUtcDayOfNow_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    // 01:00 on 2 March in Tehran (UTC+03:30) is 21:30 UTC on 1 March.
    QTest::newRow("Tehran 01:00, still yesterday in UTC")
        << QByteArray("Asia/Tehran") << QDate(2025, 3, 2) << QTime(1, 0)
        << u"2025-03-01T00:00:00.000Z"_s << u"2025-03-02T00:00:00.000Z"_s;
    QTest::newRow("Tehran 04:00, same day in UTC")
        << QByteArray("Asia/Tehran") << QDate(2025, 3, 2) << QTime(4, 0)
        << u"2025-03-02T00:00:00.000Z"_s << u"2025-03-03T00:00:00.000Z"_s;
    // 20:00 in New York, at UTC-05:00 on that date, is 01:00 UTC on 2 March, so the window is a
    // day ahead of the local date.
    QTest::newRow("New York evening, already tomorrow in UTC")
        << QByteArray("America/New_York") << QDate(2025, 3, 1) << QTime(20, 0)
        << u"2025-03-02T00:00:00.000Z"_s << u"2025-03-03T00:00:00.000Z"_s;
    // The last instant still belongs to its own day, and the end of the window has to carry over
    // into the next year.
    QTest::newRow("UTC last millisecond of the year")
        << QByteArray("UTC") << QDate(2024, 12, 31) << QTime(23, 59, 59, 999)
        << u"2024-12-31T00:00:00.000Z"_s << u"2025-01-01T00:00:00.000Z"_s;
}

void PetRepositoryLogicTest::todayUtcWindow_coversUtcDayOfNow()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, start);
    QFETCH(QString, end);

    // The zone must be set before now is built, because QDateTime(day, time) means local time. The
    // named variable keeps it in force to the end of the test.
    const LocalZone local(zone);
    const QDateTime now(day, time);
    const auto [from, to] = PetRepository::todayUtcWindow(now);
    // The comparison by instant below would also accept a text with another offset, so the Z is
    // checked on its own.
    QVERIFY2(from.endsWith(u'Z') && to.endsWith(u'Z'), qPrintable(from + u" "_s + to));
    QCOMPARE(utc(from), utc(start));
    QCOMPARE(utc(to), utc(end));
}

void PetRepositoryLogicTest::upcomingWindow_localMidnightPlus48Hours_data()
{
    // There is no zone column: each row is a local time in Tehran. The window is counted from the
    // local midnight before now, not from now itself, so 10:00 and 00:00 on 1 March give the same
    // result.
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    QTest::newRow("10:00 on 1 March") << QDate(2025, 3, 1) << QTime(10, 0)
                                      << u"2025-03-01T00:00:00.000+03:30"_s << u"2025-03-03T00:00:00.000+03:30"_s;
    QTest::newRow("local midnight") << QDate(2025, 3, 1) << QTime(0, 0)
                                    << u"2025-03-01T00:00:00.000+03:30"_s << u"2025-03-03T00:00:00.000+03:30"_s;
    // 01:00 on 2 March in Tehran is still 1 March in UTC: the local day counts.
    QTest::newRow("01:00, UTC still yesterday") << QDate(2025, 3, 2) << QTime(1, 0)
                                                << u"2025-03-02T00:00:00.000+03:30"_s << u"2025-03-04T00:00:00.000+03:30"_s;
    // 2024 has a 29 February, so 48 hours after midnight on the 28th is 1 March.
    QTest::newRow("end of February, leap year") << QDate(2024, 2, 28) << QTime(23, 59)
                                                << u"2024-02-28T00:00:00.000+03:30"_s << u"2024-03-01T00:00:00.000+03:30"_s;
}

void PetRepositoryLogicTest::upcomingWindow_localMidnightPlus48Hours()
{
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, start);
    QFETCH(QString, end);

    const LocalZone local("Asia/Tehran");
    const QDateTime now(day, time);
    const auto [from, to] = PetRepository::upcomingWindow(now);
    // Compared as text, unlike the UTC window above, so the milliseconds and the +03:30 offset are
    // part of what is checked.
    QCOMPARE(from, start);
    QCOMPARE(to, end);
}

void PetRepositoryLogicTest::newestInboxMessages_fiveNewestByInstant()
{
    // Offsets and fractions as the backend and finder page write them; sorting the texts would
    // put m7 ("12:00+05:00" = 07:00Z) and m2 ("10:00+03:30" = 06:30Z) on top.
    const QList<RowMap> rows{
        message(u"m5"_s, u"2025-02-28T23:00:00Z"_s),
        message(u"m2"_s, u"2025-03-01T10:00:00+03:30"_s),
        message(u"m1"_s, u"2025-03-01T08:00:00Z"_s),
        message(u"m7"_s, u"2025-03-01T12:00:00+05:00"_s),
        message(u"m3"_s, u"2025-03-01T09:00:00.123456+00:00"_s),
        message(u"m6"_s, u"2025-03-01T07:59:59.999Z"_s),
        message(u"m8"_s, u"2025-03-01T09:30:00Z"_s),
        message(u"m4"_s, u"2025-03-01T06:00:00.5Z"_s),
    };
    const QList<RowMap> newest = PetRepository::newestInboxMessages(rows);
    // In UTC the five are 09:30, 09:00:00.123456, 08:00, 07:59:59.999 and 07:00. Left out are m2
    // at 06:30, m4 at 06:00:00.5 and m5 from the evening before.
    QCOMPARE(ids(newest), (QStringList{u"m8"_s, u"m3"_s, u"m1"_s, u"m6"_s, u"m7"_s}));
    QCOMPARE(newest.first(), rows[6]);   // whole rows, untouched
}

void PetRepositoryLogicTest::newestInboxMessages_fewOrNone()
{
    QVERIFY(PetRepository::newestInboxMessages({}).isEmpty());
    // Given oldest first and one millisecond apart, so the result is right only if the rows are
    // sorted and the fraction counts.
    const QList<RowMap> two{message(u"old"_s, u"2025-03-01T08:00:00Z"_s),
                            message(u"new"_s, u"2025-03-01T08:00:00.001Z"_s)};
    QCOMPARE(ids(PetRepository::newestInboxMessages(two)), (QStringList{u"new"_s, u"old"_s}));
}

void PetRepositoryLogicTest::newestInboxMessages_unparsableTime_throws()
{
    // One bad time fails the whole call, even beside a good row; it is neither skipped nor sorted
    // to an end. The null string stands for a row without a time.
    for (const QString &bad : {u"yesterday"_s, QString()}) {
        const QList<RowMap> rows{message(u"good"_s, u"2025-03-01T08:00:00Z"_s), message(u"bad"_s, bad)};
        QVERIFY_THROWS_EXCEPTION(RepositoryException, PetRepository::newestInboxMessages(rows));
    }
}

void PetRepositoryLogicTest::nowUtc_isUtcWithFractionAndZ()
{
    // With a local zone ahead of UTC, a local time marked with Z would lie 3.5 hours in the future
    // and make the skew below negative.
    const LocalZone local("Asia/Tehran");
    const QString now = PetRepository::nowUtc();
    // Takes three or six decimals, so milliseconds and microseconds both pass, but a stamp without
    // a fraction does not.
    static const QRegularExpression form(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?Z$"_s);
    QVERIFY2(form.match(now).hasMatch(), qPrintable(now));
    const qint64 skew = utc(now).msecsTo(QDateTime::currentDateTimeUtc());
    QVERIFY2(skew >= 0 && skew < 5000, qPrintable(now));
}

// Runs on a core application without a GUI. The moc output is included after it because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(PetRepositoryLogicTest)
#include "pet_repository_logic_test.moc"
