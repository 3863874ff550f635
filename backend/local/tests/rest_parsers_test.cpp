/*
 * Checks the request parsers by writing each parsed structure back out as compact text and
 * comparing it with the expected text. The _data slots hold request texts with their expectations,
 * and the slot of the same name without the suffix parses one row. The helpers jsonPath and the
 * two render overloads write out select lists and condition trees, and outcome turns a thrown
 * RestError into text too, so results and refusals share one column. A change to a helper's
 * notation therefore affects the expectations of several tables. selectItemLimit has no table and
 * builds its texts from maxSelectItems.
 */
#include "backend/local/rest_parsers.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace rest;

// The pure parsers of the PostgREST request language the local backend speaks: what each
// request text reads as, written out as text, and which texts are refused with PostgREST's codes.
class RestParsersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the slots by name: it calls select_data first and then runs select once for
    // each row, so both names must change together. A slot without a _data partner runs once.
    void select_data();
    void select();
    void selectItemLimit();
    void filter_data();
    void filter();
    void inList_data();
    void inList();
    void order_data();
    void order();
    void prefer_data();
    void prefer();
    void tableQuery_data();
    void tableQuery();
    void writeBody_data();
    void writeBody();
};

namespace {

// Interleaves the two lists, the operator going before its key: ops {->, ->>} with path {address,
// city} gives "->address->>city". The loop runs over the path, and value() yields an empty
// operator where ops is shorter, so a mismatch shows up in the text and does not assert.
QString jsonPath(const QStringList &ops, const QStringList &path)
{
    QString out;
    for (qsizetype i = 0; i < path.size(); ++i)
        out += ops.value(i) + path[i];
    return out;
}

// Writes a select list in the order alias, name, JSON path, hint, inner flag, cast, children, and
// recurses into embeds. Names come out without the quotes of the request, so the text is for
// comparing and cannot always be parsed again.
QString render(const SelectList &items)
{
    QStringList parts;
    for (const SelectItem &item : items) {
        if (item.kind == SelectItem::Star) {
            parts << u"*"_s;
            continue;
        }
        QString text = item.alias.isEmpty() ? QString() : item.alias + u':';
        text += item.name + jsonPath(item.jsonOps, item.jsonPath);
        if (!item.hint.isEmpty())
            text += u'!' + item.hint;
        if (item.inner)
            text += u"!inner"_s;
        if (!item.cast.isEmpty())
            text += u"::"_s + item.cast;
        // The children are dereferenced for embeds alone; the kind is the test here, so an embed
        // with an empty list still prints its "()".
        if (item.kind == SelectItem::Embed)
            text += u'(' + render(*item.children) + u')';
        parts << text;
    }
    return parts.join(u',');
}

// Writes a condition tree from the top down, with "not " before the group or the column it
// negates. Children are joined by "; " and not by a comma, so a comma inside a value stays
// distinguishable: two conditions read "name eq a,b; name eq c".
QString render(const Condition &c)
{
    const QString prefix = c.negate ? u"not "_s : QString();
    if (c.isGroup) {
        QStringList children;
        for (const Condition &child : c.children)
            children << render(child);
        return prefix + (c.orGroup ? u"or("_s : u"and("_s) + children.join(u"; "_s) + u')';
    }
    return prefix + c.column + jsonPath(c.jsonOps, c.jsonPath) + u' ' + c.op + u' ' + c.value;
}

// Runs `parse` and answers its result as text, or "PGRSTnnn: <message>" when it refuses.
template <typename Parse>
QString outcome(Parse parse)
{
    // The text of a refusal holds the code, the HTTP status and the message, as in "PGRST102 400:
    // Empty or invalid json", so a row pins all three. Exceptions of other types are not caught
    // and do not pass for a refusal.
    try {
        return parse();
    } catch (const RestError &error) {
        return error.code + u" "_s + QString::number(error.status) + u": "_s + error.message;
    }
}

} // namespace

void RestParsersTest::select_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("star") << u"*"_s << u"*"_s;
    QTest::newRow("columns") << u"name,age"_s << u"name,age"_s;
    QTest::newRow("alias") << u"petName:name"_s << u"petName:name"_s;
    QTest::newRow("cast") << u"age::text"_s << u"age::text"_s;
    // The cast is matched without regard to case and kept in lower case.
    QTest::newRow("cast in capitals") << u"age::TEXT"_s << u"age::text"_s;
    QTest::newRow("alias, JSON path and cast") << u"city:data->address->>city::text"_s << u"city:data->address->>city::text"_s;
    // Quotes keep the comma from separating two items, and they are not part of the parsed name.
    QTest::newRow("quoted name with a comma") << u"\"odd,name\""_s << u"odd,name"_s;
    QTest::newRow("embed") << u"*,pets(name,age)"_s << u"*,pets(name,age)"_s;
    QTest::newRow("inner embed with hint") << u"pets!owner_id!inner(*)"_s << u"pets!owner_id!inner(*)"_s;
    // A left join leaves neither a hint nor the inner flag behind, so "!left" vanishes from the
    // output. Were it taken for a hint, the result would read "pets!left(name)".
    QTest::newRow("left join is the default") << u"pets!left(name)"_s << u"pets(name)"_s;
    QTest::newRow("empty embed") << u"pets()"_s << u"pets()"_s;
    QTest::newRow("nested embeds") << u"a(b(c(d)))"_s << u"a(b(c(d)))"_s;

    // The shared start of the select refusals. The column counts from 1, and where the text ends
    // too early or the cast is unknown it lies one past the end: "age::money" has 10 characters
    // and is refused at column 11.
    const QString failed = u"PGRST100 400: \"failed to parse select parameter "_s;
    QTest::newRow("unknown cast") << u"age::money"_s << failed + u"(age::money)\" (line 1, column 11)"_s;
    QTest::newRow("unclosed embed") << u"pets(name"_s << failed + u"(pets(name)\" (line 1, column 10)"_s;
    QTest::newRow("trailing comma") << u"name,"_s << failed + u"(name,)\" (line 1, column 6)"_s;
    QTest::newRow("unterminated quote") << u"\"name"_s << failed + u"(\"name)\" (line 1, column 6)"_s;
    // A whole item was read before the surplus parenthesis, and this refusal carries no position.
    // The first of the two closing parentheses belongs to the request text, the second to the
    // message.
    QTest::newRow("stray character") << u"name)"_s << failed + u"(name))\""_s;
    // Eight levels of embeds are accepted. Here "i" stands inside eight open parentheses at column
    // 17, the ninth opens at column 18, and the refusal points at "j" in column 19, the first item
    // that is too deep.
    const QString deep = u"a(b(c(d(e(f(g(h(i(j(k)))))))))))"_s;
    QTest::newRow("nested deeper than eight") << deep << failed + u"("_s + deep + u")\" (line 1, column 19)"_s;
}

void RestParsersTest::select()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] { return render(parseSelect(text)); }), expected);
}

void RestParsersTest::selectItemLimit()
{
    // Repeats one name up to the limit, which shows that duplicates are neither refused nor
    // merged: the count must equal maxSelectItems exactly. Going through parseTableRequest covers
    // the limit as a whole request meets it.
    QStringList names;
    for (int i = 0; i < maxSelectItems; ++i)
        names << u"name"_s;
    const QList<QPair<QString, QString>> atLimit{{u"select"_s, names.join(u',')}};
    QCOMPARE(selectItemCount(parseTableRequest("GET", atLimit, {}, {}).selectList), maxSelectItems);
    // Items inside embeds count too.
    const QList<QPair<QString, QString>> over{{u"select"_s, names.join(u',') + u",pets(name)"_s}};
    // The first colon in the outcome follows the status, so section() keeps just code and status
    // and leaves the message out of the comparison.
    QCOMPARE(outcome([&] { return render(parseTableRequest("GET", over, {}, {}).selectList); })
                 .section(u':', 0, 0),
             u"PGRST100 400"_s);
}

void RestParsersTest::filter_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("eq") << u"name"_s << u"eq.Rex"_s << u"name eq Rex"_s;
    // Only the first dot separates the operator from the value; the later ones belong to the
    // value.
    QTest::newRow("value with dots") << u"email"_s << u"eq.a.b@c.d"_s << u"email eq a.b@c.d"_s;
    // In a plain filter "not." stands in the value, before the operator. Inside a logic tree it
    // stands before the column, as in "not.c.is.null" further down.
    QTest::newRow("negated") << u"name"_s << u"not.is.null"_s << u"not name is null"_s;
    QTest::newRow("JSON path") << u"data->a->>b"_s << u"eq.1"_s << u"data->a->>b eq 1"_s;
    // The filter parser hands the list on as raw text, parentheses included; taking it apart is
    // the work of parseInList.
    QTest::newRow("in-list stays whole") << u"id"_s << u"in.(1,2)"_s << u"id in (1,2)"_s;
    QTest::newRow("unknown operator") << u"name"_s << u"approx.Rex"_s
                                      << u"PGRST100 400: \"failed to parse filter (approx.Rex)\" (line 1, column 1)"_s;
    QTest::newRow("no value") << u"name"_s << u"eq"_s
                              << u"PGRST100 400: \"failed to parse filter (eq)\" (line 1, column 2)"_s;
    // Inside the parentheses each element is column.operator.value in one text, while a plain
    // filter has its column in the key.
    QTest::newRow("or tree") << u"or"_s << u"(name.eq.Rex,age.gt.3)"_s << u"or(name eq Rex; age gt 3)"_s;
    // Groups nest, and each level keeps its own negation. The commas inside "or(...)" must not
    // split the outer list, so this outer group has three children and not four.
    QTest::newRow("nested and negated trees")
        << u"not.and"_s << u"(a.eq.1,or(b.eq.2,not.c.is.null),not.and(d.lt.4))"_s
        << u"not and(a eq 1; or(b eq 2; not c is null); not and(d lt 4))"_s;
    // The key is read from the left: "pets" names the embed the condition applies to, then "not"
    // and "or" describe the tree.
    QTest::newRow("negated tree of an embed") << u"pets.not.or"_s << u"(age.lt.1,age.gt.9)"_s
                                              << u"pets: not or(age lt 1; age gt 9)"_s;
    // The quotes protect the comma and are then removed, so the tree has two children and the
    // first value is a,b.
    QTest::newRow("quoted value with a comma") << u"or"_s << u"(name.eq.\"a,b\",name.eq.c)"_s
                                               << u"or(name eq a,b; name eq c)"_s;
    QTest::newRow("tree without parentheses") << u"or"_s << u"name.eq.Rex"_s
                                              << u"PGRST100 400: \"failed to parse logic tree (name.eq.Rex)\""_s;
    QTest::newRow("tree element without operator") << u"or"_s << u"(name)"_s
                                                    << u"PGRST100 400: \"failed to parse logic tree (name)\""_s;
    QTest::newRow("embedded level") << u"pets.name"_s << u"eq.Rex"_s << u"pets: name eq Rex"_s;
}

void RestParsersTest::filter()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] {
                 // One pair gives at most one level with one condition, so the first entry of each
                 // is the whole result. The empty level name is the root and gets no prefix. The
                 // value() calls fall back to defaults if the parser stored nothing, which makes
                 // the comparison fail without an out-of-range access.
                 const TableQuery query = parseTableQuery({{key, value}});
                 const QString level = query.levels.keys().value(0);
                 const QString prefix = level.isEmpty() ? QString() : level + u": "_s;
                 return prefix + render(query.levels.value(level).conditions.value(0));
             }),
             expected);
}

void RestParsersTest::inList_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");   // the PostgreSQL array literal

    // Elements are quoted in the array literal even when they look like numbers.
    QTest::newRow("plain") << u"(1,2,3)"_s << u"{\"1\",\"2\",\"3\"}"_s;
    QTest::newRow("quoted with comma and escaped quote") << u"(\"a,b\",\"say \\\"hi\\\"\")"_s
                                                         << u"{\"a,b\",\"say \\\"hi\\\"\"}"_s;
    // Without the C++ escaping the request holds two backslashes, which read as one character; the
    // literal must double it again, so input and output look alike although both steps did work.
    QTest::newRow("backslash escaped in the literal") << u"(\"a\\\\b\")"_s << u"{\"a\\\\b\"}"_s;
    // An empty element stays an empty string between quotes. Left unquoted, PostgreSQL would
    // reject the literal.
    QTest::newRow("empty element") << u"(a,,b)"_s << u"{\"a\",\"\",\"b\"}"_s;
    // Empty parentheses mean one empty string, not a list without elements.
    QTest::newRow("empty list") << u"()"_s << u"{\"\"}"_s;
    // The refusal puts "in." back before the value, so the message shows the filter as the client
    // wrote it.
    QTest::newRow("no parentheses") << u"1,2"_s
                                    << u"PGRST100 400: \"failed to parse filter (in.1,2)\""_s;
    QTest::newRow("unterminated quote") << u"(\"a)"_s
                                        << u"PGRST100 400: \"failed to parse filter (in.(\"a))\""_s;
}

void RestParsersTest::inList()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] { return arrayLiteral(parseInList(value)); }), expected);
}

void RestParsersTest::order_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Without a modifier the direction is ascending and the placement of nulls is left unset.
    QTest::newRow("one column") << u"created_at"_s << u"created_at asc"_s;
    QTest::newRow("several with nulls") << u"created_at.desc.nullslast,name.asc.nullsfirst"_s
                                        << u"created_at desc last, name asc first"_s;
    QTest::newRow("JSON path") << u"data->>age.desc"_s << u"data->>age desc"_s;
    QTest::newRow("unknown modifier") << u"name.up"_s
                                      << u"PGRST100 400: \"failed to parse order (name.up)\""_s;
    QTest::newRow("empty column") << u".desc"_s << u"PGRST100 400: \"failed to parse order (.desc)\""_s;
}

void RestParsersTest::order()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] {
                 QStringList terms;
                 for (const OrderTerm &term : parseOrder(text)) {
                     // A term's nulls field is 1 for first and 2 for last; other values print
                     // nothing.
                     const QString nulls = term.nulls == 1 ? u" first"_s : term.nulls == 2 ? u" last"_s : QString();
                     terms << term.column + jsonPath(term.jsonOps, term.jsonPath) + (term.desc ? u" desc"_s : u" asc"_s)
                                  + nulls;
                 }
                 return terms.join(u", "_s);
             }),
             expected);
}

void RestParsersTest::prefer_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << QByteArray() << u""_s;
    QTest::newRow("representation") << QByteArray("return=representation") << u"representation"_s;
    // Spaces around the commas are dropped. The expected words follow the order of the checks in
    // prefer(), not the order in the header.
    QTest::newRow("upsert merging, counted, spaced")
        << QByteArray("resolution=merge-duplicates, count=exact ,return=representation")
        << u"representation merge count"_s;
    // A planned count is answered like an exact one: it sets countExact too.
    QTest::newRow("ignore duplicates, planned count, missing default")
        << QByteArray("resolution=ignore-duplicates,count=planned,missing=default") << u"ignore count default"_s;
    // Preferences the parser does not know are passed over without a refusal, and "return=minimal"
    // sets no flag.
    QTest::newRow("minimal and unknown words") << QByteArray("return=minimal,tx=rollback") << u""_s;
}

void RestParsersTest::prefer()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, expected);
    const Prefer p = parsePrefer(header);
    QStringList words;
    if (p.representation)
        words << u"representation"_s;
    if (p.mergeDuplicates)
        words << u"merge"_s;
    if (p.ignoreDuplicates)
        words << u"ignore"_s;
    if (p.countExact)
        words << u"count"_s;
    if (p.missingDefault)
        words << u"default"_s;
    QCOMPARE(words.join(u' '), expected);
}

void RestParsersTest::tableQuery_data()
{
    QTest::addColumn<QString>("query");   // key=value pairs separated by '&', already decoded
    QTest::addColumn<QString>("expected");

    // A limit of -1 stands for no limit, and a missing select reads as "*".
    QTest::newRow("defaults") << u""_s << u"select=* | root: limit -1 offset 0"_s;
    // The select text is kept as text at this stage, so its quotes remain and the space inside
    // them survives.
    QTest::newRow("select loses whitespace outside quotes")
        << u"select=name, age , \"my col\""_s << u"select=name,age,\"my col\" | root: limit -1 offset 0"_s;
    QTest::newRow("write parameters and the key are not filters")
        << u"on_conflict=pet_id&columns=a,b&apikey=k"_s
        << u"select=* on_conflict=pet_id columns=a,b | root: limit -1 offset 0"_s;
    // A prefix before the last dot sends order, limit and filters to that embed's level, and
    // without one they go to the root. Both levels are filled from one query without mixing.
    QTest::newRow("root and embed levels")
        << u"owner_id=eq.u1&order=created_at.desc&limit=5&offset=10&pets.order=name&pets.limit=2&pets.age=gt.3"_s
        << u"select=* | pets: limit 2 offset 0 order name asc where age gt 3"
           " | root: limit 5 offset 10 order created_at desc where owner_id eq u1"_s;
    // The dot after the arrow is part of the JSON key, so "data->a" must not be taken for the name
    // of an embed.
    QTest::newRow("JSON arrow with a dot stays on the root")
        << u"data->a.b=eq.1"_s << u"select=* | root: limit -1 offset 0 where data->a.b eq 1"_s;
    // The value that marks "no limit" internally is still refused when a request sends it.
    QTest::newRow("negative limit") << u"limit=-1"_s << u"PGRST100 400: \"failed to parse limit parameter (-1)\""_s;
    QTest::newRow("offset not a number") << u"offset=ten"_s
                                         << u"PGRST100 400: \"failed to parse offset parameter (ten)\""_s;
}

void RestParsersTest::tableQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    QList<QPair<QString, QString>> items;
    // Splits at the first "=" alone, so a value may contain further ones. An empty query gives no
    // items at all.
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts))
        items.append({pair.section(u'=', 0, 0), pair.section(u'=', 1)});
    QCOMPARE(outcome([&] {
                 const TableQuery parsed = parseTableQuery(items);
                 QString text = u"select="_s + parsed.select;
                 if (!parsed.onConflict.isEmpty())
                     text += u" on_conflict="_s + parsed.onConflict;
                 if (!parsed.columns.isEmpty())
                     text += u" columns="_s + parsed.columns;
                 QStringList levels = parsed.levels.keys();
                 // With no level stored, the empty name is added so that the defaults of a root
                 // level are still printed through value().
                 if (levels.isEmpty())
                     levels << QString();
                 // Sorting gives the levels a fixed order. The empty root name sorts first, so the
                 // reversal puts it last.
                 levels.sort();
                 std::reverse(levels.begin(), levels.end());   // embeds before the root
                 for (const QString &name : levels) {
                     const Level level = parsed.levels.value(name);
                     text += u" | "_s + (name.isEmpty() ? u"root"_s : name) + u": limit "_s
                         + QString::number(level.limit) + u" offset "_s + QString::number(level.offset);
                     for (const OrderTerm &term : level.order)
                         text += u" order "_s + term.column + (term.desc ? u" desc"_s : u" asc"_s);
                     for (const Condition &c : level.conditions)
                         text += u" where "_s + render(c);
                 }
                 return text;
             }),
             expected);
}

void RestParsersTest::writeBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("singleObject");
    QTest::addColumn<QString>("columnsParam");
    QTest::addColumn<QString>("expected");   // row count and columns, or the refusal

    QTest::newRow("one object") << QByteArray(R"({"name":"Rex","age":3})") << false << u""_s << u"1: age,name"_s;
    // Keys within one object come in QJsonObject's sorted order, and each row adds the keys not
    // seen before: the first gives b, the second adds a, the third adds c.
    QTest::newRow("rows with different keys: their union in order of appearance")
        << QByteArray(R"([{"b":1},{"a":2,"b":3},{"c":4}])") << false << u""_s << u"3: b,a,c"_s;
    // The parameter replaces the union of keys: "a" is in the body but not among the columns.
    // Quotes allow a name with a space.
    QTest::newRow("?columns= names the columns")
        << QByteArray(R"([{"a":1,"b":2}])") << false << u"b, \"c d\""_s << u"1: b,c d"_s;
    // With singleObject set an array is refused even when it holds exactly one object.
    QTest::newRow("PATCH takes one object") << QByteArray(R"([{"a":1}])") << true << u""_s
                                            << u"PGRST102 400: Empty or invalid json"_s;
    QTest::newRow("array of non-objects") << QByteArray("[1,2]") << false << u""_s
                                          << u"PGRST102 400: Empty or invalid json"_s;
    QTest::newRow("empty body") << QByteArray() << false << u""_s << u"PGRST102 400: Empty or invalid json"_s;
    QTest::newRow("broken JSON") << QByteArray("{\"a\":") << false << u""_s
                                 << u"PGRST102 400: Empty or invalid json"_s;
    QTest::newRow("a bare value") << QByteArray("42") << false << u""_s << u"PGRST102 400: Empty or invalid json"_s;
}

void RestParsersTest::writeBody()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, singleObject);
    QFETCH(QString, columnsParam);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] {
                 // Compares the number of rows and the column names; the values in the rows are
                 // not part of the expectation.
                 const WriteBody write = parseWriteBody(body, singleObject, columnsParam);
                 return QString::number(write.rows.size()) + u": "_s + write.columns.join(u',');
             }),
             expected);
}

// Runs the slots under a QCoreApplication, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RestParsersTest)
#include "rest_parsers_test.moc"
