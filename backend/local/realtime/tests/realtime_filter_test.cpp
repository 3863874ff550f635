/*
 * Checks how a realtime filter string of the form column=op.value is split into column, operator
 * and values, and how a list of values is written as a PostgreSQL array literal. The parse test
 * runs once per row of parse_data, while the last test builds a filter directly and skips parsing.
 */
#include "backend/local/realtime/realtime_filter.h"

#include <QTest>

// Parsing of postgres_changes filters as the JS and Dart clients write them.
class RealtimeFilterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void arrayLiteral_escapesQuotesAndBackslashes();
};

void RealtimeFilterTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("eq uuid") << "pet_id=eq.0b1c2d3e-aaaa-4bbb-8ccc-0123456789ab" << true << "pet_id" << "eq"
                             << QStringList{"0b1c2d3e-aaaa-4bbb-8ccc-0123456789ab"};
    QTest::newRow("value keeps dots") << "lat=gte.35.7" << true << "lat" << "gte" << QStringList{"35.7"};
    QTest::newRow("value keeps equals") << "title=neq.a=b" << true << "title" << "neq" << QStringList{"a=b"};
    QTest::newRow("quoted value") << "title=eq.\"a, \\\"b\\\"\"" << true << "title" << "eq" << QStringList{"a, \"b\""};
    // A missing value after the operator is still a valid filter: it yields one empty string, not
    // an empty list.
    QTest::newRow("empty value") << "title=eq." << true << "title" << "eq" << QStringList{""};
    QTest::newRow("in list") << "status=in.(active,expired)" << true << "status" << "in"
                             << QStringList{"active", "expired"};
    // Commas and closing parentheses inside quotes belong to the element, so this list has three
    // elements, not five.
    QTest::newRow("in quoted") << "title=in.(\"a,b\",\"c)d\",e)" << true << "title" << "in"
                               << QStringList{"a,b", "c)d", "e"};
    QTest::newRow("lt lte gt") << "due_at=lt.2025-01-01T10:00:00+00:00" << true << "due_at" << "lt"
                               << QStringList{"2025-01-01T10:00:00+00:00"};
    // In the rows that must fail, the last three columns are fillers, because the test returns
    // before comparing them.
    QTest::newRow("unknown operator") << "title=like.a*" << false << "" << "" << QStringList{};
    QTest::newRow("no operator") << "title=abc" << false << "" << "" << QStringList{};
    QTest::newRow("no column") << "=eq.1" << false << "" << "" << QStringList{};
    QTest::newRow("no equals") << "garbage" << false << "" << "" << QStringList{};
    QTest::newRow("in without parens") << "status=in.active" << false << "" << "" << QStringList{};
    QTest::newRow("in unterminated quote") << "status=in.(\"a,b)" << false << "" << "" << QStringList{};
    QTest::newRow("bad quoting") << "title=eq.\"a\"b\"" << false << "" << "" << QStringList{};
}

void RealtimeFilterTest::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QString error;
    const auto filter = RealtimeFilter::parse(text, &error);
    QCOMPARE(filter.has_value(), ok);
    // A rejected filter must also explain itself through the error string. The early return keeps
    // the code below from dereferencing an empty optional.
    if (!ok) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QTEST(filter->column, "column");
    QTEST(filter->op, "op");
    QTEST(filter->values, "values");
}

void RealtimeFilterTest::arrayLiteral_escapesQuotesAndBackslashes()
{
    const RealtimeFilter filter{"title", "in", {"a\"b", "c\\d", "e,f"}};
    // Without the C++ escaping the expected text is {"a\"b","c\\d","e,f"}: each element is quoted,
    // so the comma in the last one does not split it.
    QCOMPARE(filter.arrayLiteral(), QString("{\"a\\\"b\",\"c\\\\d\",\"e,f\"}"));
    QCOMPARE(filter.sqlOperator(), QString("= any"));
}

QTEST_GUILESS_MAIN(RealtimeFilterTest)
#include "realtime_filter_test.moc"
