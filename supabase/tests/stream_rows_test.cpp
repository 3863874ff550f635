// How a live row stream's cached list follows change events, and how it is ordered and cut.
#include "supabase/stream/row_list.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using supabase::PostgresChangePayload;
using supabase::RowList;

namespace {

// Text that does not parse as a JSON array gives an empty list, not an error, so a typo in a
// literal shows up only as a failed comparison.
QList<QJsonObject> rows(const char *text)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text).array())
        out.append(v.toObject());
    return out;
}

QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The old record defaults to an empty object, so an INSERT case needs only its new row. DELETE
// cases pass "{}" as the new record and put the key in the old one.
PostgresChangePayload change(const char *type, const char *newRecord, const char *oldRecord = "{}")
{
    PostgresChangePayload c;
    c.eventType = QString::fromLatin1(type);
    c.newRecord = object(newRecord);
    c.oldRecord = object(oldRecord);
    return c;
}

// QJsonObject keeps its keys sorted, so equal rows give equal bytes whatever order their columns
// were written in. The order of the rows themselves still counts.
QByteArray text(const QList<QJsonObject> &list)
{
    QJsonArray a;
    for (const QJsonObject &o : list)
        a.append(o);
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

class StreamRowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void apply_data();
    void apply();
    void compositeKey_needsEveryColumn();
    void view_data();
    void view();
};

void StreamRowsTest::apply_data()
{
    // The column names and types must match the QFETCH calls in apply(). "changed" is the expected
    // return value of RowList::apply(), and "expected" is the list afterwards.
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<PostgresChangePayload>("event");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QByteArray>("expected");

    // Two rows that both pass the filter pet_id = p. Most cases start from them, and a case that
    // must change nothing names them again as its expected list.
    const QByteArray two = R"([{"id":"a","pet_id":"p","v":1},{"id":"b","pet_id":"p","v":2}])";

    QTest::newRow("insert appends") << two << change("INSERT", R"({"id":"c","pet_id":"p","v":3})") << true
        << QByteArray(R"([{"id":"a","pet_id":"p","v":1},{"id":"b","pet_id":"p","v":2},{"id":"c","pet_id":"p","v":3}])");
    // The event repeats row b exactly, so the result is false: a row that is already listed with
    // equal values counts as no change.
    QTest::newRow("insert of a row already read is not doubled") << two
        << change("INSERT", R"({"id":"b","pet_id":"p","v":2})") << false << two;
    QTest::newRow("insert with newer values replaces in place") << two
        << change("INSERT", R"({"id":"a","pet_id":"p","v":9})") << true
        << QByteArray(R"([{"id":"a","pet_id":"p","v":9},{"id":"b","pet_id":"p","v":2}])");
    // The new row has pet_id q while the list is filtered on p, so it must not enter the list.
    QTest::newRow("insert outside the filter ignored") << two
        << change("INSERT", R"({"id":"c","pet_id":"q","v":3})") << false << two;
    QTest::newRow("update replaces in place") << two
        << change("UPDATE", R"({"id":"a","pet_id":"p","v":5})", R"({"id":"a"})") << true
        << QByteArray(R"([{"id":"a","pet_id":"p","v":5},{"id":"b","pet_id":"p","v":2}])");
    QTest::newRow("update of an unknown row appends") << two
        << change("UPDATE", R"({"id":"z","pet_id":"p","v":0})", R"({"id":"z"})") << true
        << QByteArray(R"([{"id":"a","pet_id":"p","v":1},{"id":"b","pet_id":"p","v":2},{"id":"z","pet_id":"p","v":0}])");
    // The key still matches row a, but the new pet_id no longer passes the filter, so an UPDATE
    // can shorten the list from two rows to one.
    QTest::newRow("update moving the row out of the filter removes it") << two
        << change("UPDATE", R"({"id":"a","pet_id":"other","v":1})", R"({"id":"a"})") << true
        << QByteArray(R"([{"id":"b","pet_id":"p","v":2}])");
    // The row is found by the old record's key a, and a2 takes its place at the front. Matching on
    // the new key alone would leave a in the list and append a2.
    QTest::newRow("update of the key itself replaces the old row") << two
        << change("UPDATE", R"({"id":"a2","pet_id":"p","v":1})", R"({"id":"a"})") << true
        << QByteArray(R"([{"id":"a2","pet_id":"p","v":1},{"id":"b","pet_id":"p","v":2}])");
    QTest::newRow("delete by key from a key-only old row") << two << change("DELETE", "{}", R"({"id":"a"})") << true
        << QByteArray(R"([{"id":"b","pet_id":"p","v":2}])");
    QTest::newRow("delete of an unknown key changes nothing") << two << change("DELETE", "{}", R"({"id":"x"})") << false << two;
    // The old record has a pet_id that fits both rows but no id. Without the key column nothing
    // may match, or rows would be dropped by accident.
    QTest::newRow("delete without the key column changes nothing") << two << change("DELETE", "{}", R"({"pet_id":"p"})")
        << false << two;
    // The list holds the number 5 and the event holds the text "5". Keys are matched by value
    // across JSON types, so the row goes and an empty list remains.
    QTest::newRow("numeric key read as number, event as text")
        << QByteArray(R"([{"id":5,"pet_id":"p"}])") << change("DELETE", "{}", R"({"id":"5"})") << true << QByteArray("[]");
    QTest::newRow("key 5 does not match 50") << QByteArray(R"([{"id":5,"pet_id":"p"}])")
        << change("DELETE", "{}", R"({"id":50})") << false << QByteArray(R"([{"id":5,"pet_id":"p"}])");
    // A missing pet_id is not treated as a mismatch: only a value that is present and different
    // keeps a row out.
    QTest::newRow("row without the filter column is kept") << two << change("INSERT", R"({"id":"c","v":3})") << true
        << QByteArray(R"([{"id":"a","pet_id":"p","v":1},{"id":"b","pet_id":"p","v":2},{"id":"c","v":3}])");
    QTest::newRow("unknown event type ignored") << two << change("TRUNCATE", "{}") << false << two;
}

void StreamRowsTest::apply()
{
    QFETCH(QByteArray, initial);
    QFETCH(PostgresChangePayload, event);
    QFETCH(bool, changed);
    QFETCH(QByteArray, expected);
    // Key column first, then the filter column and its value. The other tests leave the last two
    // out and get an unfiltered list.
    RowList list({u"id"_s}, u"pet_id"_s, u"p"_s);
    list.replace(rows(initial.constData()));
    QCOMPARE(list.apply(event), changed);
    // The expected text is parsed and written again, so its spacing and column order cannot cause
    // a mismatch.
    QCOMPARE(text(list.rows()), QJsonDocument::fromJson(expected).toJson(QJsonDocument::Compact));
}

void StreamRowsTest::compositeKey_needsEveryColumn()
{
    RowList list({u"owner"_s, u"n"_s});
    list.replace(rows(R"([{"owner":"u","n":1},{"owner":"u","n":2},{"owner":"w","n":1}])"));
    // The old record is empty here, so the row has to be found by the new record's key. Owner u
    // with n 2 is the second row, and it is replaced in place.
    QVERIFY(list.apply(change("UPDATE", R"({"owner":"u","n":2,"x":true})")));
    QCOMPARE(text(list.rows()), QByteArray(R"([{"n":1,"owner":"u"},{"n":2,"owner":"u","x":true},{"n":1,"owner":"w"}])"));
    // Two rows have owner u, but the event lacks n, so neither may be removed. The next DELETE
    // carries both columns and takes out one row, leaving two.
    QVERIFY(!list.apply(change("DELETE", "{}", R"({"owner":"u"})")));
    QVERIFY(list.apply(change("DELETE", "{}", R"({"owner":"w","n":1})")));
    QCOMPARE(list.rows().size(), 2);
}

void StreamRowsTest::view_data()
{
    // An empty column stands for no ordering, and a limit of 0 for no cut. The expected ids are
    // joined with commas in list order.
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("expectedIds");

    // due: text timestamps, one null; n: numbers
    QTest::newRow("unordered, no limit") << QString() << true << 0 << QByteArray("c,a,b,d");
    QTest::newRow("text ascending, null last") << u"due"_s << true << 0 << QByteArray("a,b,c,d");
    // Descending is the full mirror of ascending, null included: d, whose due is null, moves from
    // last to first.
    QTest::newRow("text descending, null first") << u"due"_s << false << 0 << QByteArray("d,c,b,a");
    QTest::newRow("numbers ascending") << u"n"_s << true << 0 << QByteArray("b,a,c,d");
    // Rows c and d both have n = 3. They stay in list order even when descending, so the sort has
    // to be stable.
    QTest::newRow("equal numbers keep their order") << u"n"_s << false << 0 << QByteArray("c,d,a,b");
    // Sorting gives d,c,b,a and the cut leaves d,c. Cutting first would keep c and a instead.
    QTest::newRow("limit after sorting") << u"due"_s << false << 2 << QByteArray("d,c");
    QTest::newRow("limit larger than the list") << QString() << true << 10 << QByteArray("c,a,b,d");
    QTest::newRow("missing column keeps order") << u"nope"_s << true << 0 << QByteArray("c,a,b,d");
}

void StreamRowsTest::view()
{
    QFETCH(QString, column);
    QFETCH(bool, ascending);
    QFETCH(int, limit);
    QFETCH(QByteArray, expectedIds);
    RowList list({u"id"_s});
    list.replace(rows(R"([{"id":"c","due":"2025-03-03T00:00:00Z","n":3},
                          {"id":"a","due":"2025-03-01T00:00:00Z","n":2},
                          {"id":"b","due":"2025-03-02T00:00:00Z","n":1},
                          {"id":"d","due":null,"n":3}])"));
    // With an empty column the optional stays unset and view() gets no order at all, which differs
    // from naming a column that no row has.
    std::optional<RowList::Order> order;
    if (!column.isEmpty())
        order = RowList::Order{column, ascending};
    QStringList ids;
    for (const QJsonObject &row : list.view(order, limit))
        ids.append(row.value("id"_L1).toString());
    QCOMPARE(ids.join(u','), QString::fromLatin1(expectedIds));
    QCOMPARE(list.rows().size(), 4); // the cache is not trimmed
}

// The main function creates a QCoreApplication, so no display is needed. The moc file is included
// after it because it needs the full class definition above.
QTEST_GUILESS_MAIN(StreamRowsTest)
#include "stream_rows_test.moc"
