/*
 * Turns the raw parts of a table request (query parameters, headers and JSON body) into plain
 * structs, without running any query. parseTableRequest drives the read side: parseTableQuery
 * sorts the parameters into levels keyed by embed path, then the select text it collected goes
 * through the recursive SelectParser and the item limit is checked. Single filters end in
 * parseOperation, while and/or trees recurse between parseLogic and parseLogicElement. Splitting
 * and unquoting are separate steps: splitTopLevel leaves quotes in place so that unquote can still
 * see them. Malformed input leaves these parsers as a thrown RestError.
 */
#include "backend/local/rest_parsers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace rest {

// Builds the 400 error shared by the query parsers; the caller throws it. Empty details become
// JSON null rather than an empty string.
RestError parseError(const QString &message, const QString &details)
{
    return RestError{400, QStringLiteral("PGRST100"), message, details.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(details)};
}

namespace {

// Recursive-descent parser for the select parameter. All methods share the cursor m_pos, which
// moves forward as text is consumed; parseList and parseItem call each other for embeds. An
// instance parses its text once.
class SelectParser
{
public:
    explicit SelectParser(QString text) : m_text(std::move(text)) {}

    SelectList parse()
    {
        SelectList list = parseList();
        // parseList stops at the first character that cannot continue the list, so leftover text
        // means a syntax error. For "id)" the list ends after id and the ")" is reported.
        if (m_pos != m_text.size())
            throw parseError(QStringLiteral("\"failed to parse select parameter (%1)\"").arg(m_text),
                             QStringLiteral("unexpected \"%1\"").arg(m_text.mid(m_pos, 1)));
        return list;
    }

private:
    [[noreturn]] void fail(const QString &what)
    {
        // m_pos counts from zero, the reported column from one.
        throw parseError(QStringLiteral("\"failed to parse select parameter (%1)\" (line 1, column %2)").arg(m_text).arg(m_pos + 1),
                         what);
    }
    bool peek(QStringView s) const { return QStringView(m_text).mid(m_pos).startsWith(s); }
    // Consumes s only when it is next; on a mismatch the cursor stays put, so callers can try
    // alternatives one after another.
    bool take(QStringView s)
    {
        if (!peek(s))
            return false;
        m_pos += s.size();
        return true;
    }

    QString name()
    {
        // A quoted name is taken verbatim up to the next quote, so it may contain commas, dots or
        // parentheses. A backslash has no special meaning here.
        if (take(u"\"")) {
            QString out;
            while (m_pos < m_text.size() && m_text[m_pos] != u'"')
                out += m_text[m_pos++];
            if (!take(u"\""))
                fail(QStringLiteral("unterminated quote"));
            return out;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            // A hyphen is part of a name unless it starts an arrow: "first-name" is one name,
            // while "data->a" stops after data.
            if (c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u' ' || (c == u'-' && !peek(u"->")))
                ++m_pos;
            else
                break;
        }
        if (m_pos == start)
            fail(QStringLiteral("expected a name"));
        return m_text.mid(start, m_pos - start).trimmed();
    }

    SelectList parseList()
    {
        SelectList list;
        do {
            // Limits the recursion. The top-level list has depth 0, so lists nested eight embeds
            // deep still parse and a ninth level fails.
            if (m_depth > 8)
                fail(QStringLiteral("too deeply nested"));
            list << parseItem();
        } while (take(u","));
        return list;
    }

    SelectItem parseItem()
    {
        SelectItem item;
        if (take(u"*")) {
            item.kind = SelectItem::Star;
            return item;
        }
        QString first = name();
        // A single colon separates alias and name, a double one starts a cast. For "label:title"
        // the first name becomes the alias and title is read next; for "id::text" one colon has
        // already been consumed when the second is seen, so the branch below steps back.
        if (take(u":") && !peek(u":")) {
            item.alias = first;
            first = name();
        } else if (m_text.mid(m_pos - 1, 2) == u"::") {
            --m_pos; // "a::cast": the colon belongs to the cast
        }
        item.name = first;
        // Modifiers may be chained in any order: "pets!fk!inner(name)" gives the hint fk and sets
        // inner. "left" is accepted but changes nothing, and of several other hints the last one
        // wins.
        while (peek(u"!")) {
            take(u"!");
            const QString hint = name();
            if (hint == u"inner")
                item.inner = true;
            else if (hint != u"left")
                item.hint = hint;
        }
        if (take(u"(")) {
            item.kind = SelectItem::Embed;
            ++m_depth;
            // An embed may be empty, as in "pets()". It is caught here because parseList needs at
            // least one item and would fail on the closing parenthesis.
            item.children = std::make_shared<SelectList>(peek(u")") ? SelectList{} : parseList());
            --m_depth;
            if (!take(u")"))
                fail(QStringLiteral("expected \")\""));
            return item;
        }
        while (peek(u"->")) {
            // The longer arrow must be tried first, since "->" is also a prefix of "->>" and would
            // leave a stray ">" before the key.
            const bool text = take(u"->>");
            if (!text)
                take(u"->");
            item.jsonOps << (text ? QStringLiteral("->>") : QStringLiteral("->"));
            item.jsonPath << name();
        }
        // The cast follows the JSON path: "data->>age::INT" gives name data, operator "->>", path
        // age and cast int. Lowercasing comes before the lookup, so case does not matter, and a
        // type outside the set is rejected.
        if (take(u"::")) {
            item.cast = name().toLower();
            static const QSet<QString> casts{QStringLiteral("text"), QStringLiteral("int"), QStringLiteral("integer"),
                                             QStringLiteral("int4"), QStringLiteral("int8"), QStringLiteral("bigint"),
                                             QStringLiteral("numeric"), QStringLiteral("float8"), QStringLiteral("double precision"),
                                             QStringLiteral("boolean"), QStringLiteral("bool"), QStringLiteral("date"),
                                             QStringLiteral("timestamptz"), QStringLiteral("timestamp"), QStringLiteral("json"),
                                             QStringLiteral("jsonb"), QStringLiteral("uuid")};
            if (!casts.contains(item.cast))
                fail(QStringLiteral("unsupported cast"));
        }
        return item;
    }

    QString m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

} // namespace

SelectList parseSelect(const QString &text)
{
    return SelectParser(text).parse();
}

// Counts embeds as well as what they contain: "id,pets(name,age)" is 4, made of id, pets and the
// two children.
int selectItemCount(const SelectList &items)
{
    int count = 0;
    for (const SelectItem &item : items) {
        ++count;
        if (item.children)
            count += selectItemCount(*item.children);
    }
    return count;
}

QStringList splitTopLevel(const QString &text)
{
    // Splits at commas outside parentheses and double quotes.
    QStringList parts;
    QString current;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            current += c;
            // An escaped character is copied together with its backslash, so an escaped quote does
            // not end the quoted section and unquote can resolve the escape later.
            if (c == u'\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == u'"')
                quoted = false;
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        // Only a comma at depth zero separates: "a.eq.1,b.in.(2,3)" gives two parts. Empty parts
        // are kept, and empty text yields one empty part, which callers have to handle.
        if (c == u',' && depth == 0) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

QString unquote(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            // A backslash is dropped and the character after it kept. The bound excludes the
            // closing quote, so a backslash directly before it stays as text.
            if (value[i] == u'\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

void splitColumn(const QString &text, Condition &c)
{
    // "data->a->>b" into the column and its JSON path.
    static const QRegularExpression arrows(QStringLiteral("(->>|->)"));
    // Each key runs from the end of one arrow to the start of the next. "data->a->>b" gives column
    // data, operators "->" and "->>", and keys a and b; operators and keys stay paired by index.
    // The pattern lists the longer arrow first because alternation takes the first branch that
    // matches.
    qsizetype pos = 0;
    QRegularExpressionMatch m = arrows.match(text, pos);
    if (!m.hasMatch()) {
        c.column = unquote(text);
        return;
    }
    c.column = unquote(text.left(m.capturedStart()));
    while (m.hasMatch()) {
        const QRegularExpressionMatch next = arrows.match(text, m.capturedEnd());
        const qsizetype end = next.hasMatch() ? next.capturedStart() : text.size();
        c.jsonOps << m.captured(1);
        c.jsonPath << text.mid(m.capturedEnd(), end - m.capturedEnd());
        m = next;
    }
}

namespace {

const QSet<QString> &operators()
{
    static const QSet<QString> ops{QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"), QStringLiteral("gte"),
                                   QStringLiteral("lt"), QStringLiteral("lte"), QStringLiteral("like"), QStringLiteral("ilike"),
                                   QStringLiteral("match"), QStringLiteral("imatch"), QStringLiteral("is"), QStringLiteral("in"),
                                   QStringLiteral("isdistinct"), QStringLiteral("cs"), QStringLiteral("cd")};
    return ops;
}

} // namespace

// "op.value" or "not.op.value" (the column is known).
Condition parseOperation(const QString &column, const QString &text)
{
    Condition c;
    splitColumn(column, c);
    QString rest = text;
    if (rest.startsWith(u"not.")) {
        c.negate = true;
        rest = rest.mid(4);
    }
    // Only the first dot separates, so dots in the value survive: "not.gte.35.7" gives a negated
    // gte with the value 35.7. The value may be empty, but the dot is required.
    const qsizetype dot = rest.indexOf(u'.');
    c.op = dot < 0 ? rest : rest.left(dot);
    if (dot < 0 || !operators().contains(c.op))
        throw parseError(QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)").arg(text).arg(dot < 0 ? text.size() : 1),
                         QStringLiteral("unknown operator or missing value"));
    c.value = rest.mid(dot + 1);
    return c;
}

// One element inside or=(...): "col.op.value", "not.col.op.value", "and(...)", "not.or(...)".
Condition parseLogicElement(const QString &text, int depth)
{
    QString rest = text.trimmed();
    bool negate = false;
    if (rest.startsWith(u"not.")) {
        negate = true;
        rest = rest.mid(4);
    }
    if ((rest.startsWith(u"and(") || rest.startsWith(u"or(")) && rest.endsWith(u')')) {
        const bool isOr = rest.startsWith(u"or(");
        // The opening parenthesis is passed along because parseLogic expects it, and the raised
        // depth lets parseLogic stop runaway nesting.
        return parseLogic(rest.mid(isOr ? 2 : 3), isOr, negate, depth + 1);
    }
    const qsizetype dot = rest.indexOf(u'.');
    if (dot <= 0)
        throw parseError(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(text));
    Condition c = parseOperation(rest.left(dot), rest.mid(dot + 1));
    // Toggled rather than set, because parseOperation may already have found a "not." after the
    // column: "not.a.not.eq.1" cancels out to a plain eq.
    if (negate)
        c.negate = !c.negate;
    // Inside a group, values with commas or parentheses have to be quoted to survive the split, so
    // the quotes come off here. A filter outside a group keeps its value as written. An in-list
    // starts with "(" and passes through unchanged.
    c.value = unquote(c.value);
    return c;
}

// The text must include its outer parentheses. An empty group "()" is an error: splitting yields
// one empty part, which parseLogicElement rejects for lacking a column.
Condition parseLogic(const QString &text, bool orGroup, bool negate, int depth)
{
    if (depth > 8 || !text.startsWith(u'(') || !text.endsWith(u')'))
        throw parseError(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(text));
    Condition group;
    group.isGroup = true;
    group.orGroup = orGroup;
    group.negate = negate;
    for (const QString &part : splitTopLevel(text.mid(1, text.size() - 2)))
        group.children << parseLogicElement(part, depth);
    return group;
}

// PostgREST's in-list grammar: elements separated by ',' inside '(' ')', optionally "quoted".
QStringList parseInList(const QString &value)
{
    if (!value.startsWith(u'(') || !value.endsWith(u')'))
        throw parseError(QStringLiteral("\"failed to parse filter (in.%1)\"").arg(value), QStringLiteral("expected \"(\""));
    QStringList items;
    const QString body = value.mid(1, value.size() - 2);
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < body.size())
                current += body[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
            continue;
        }
        // A quote opens a quoted section only at the start of an element; elsewhere it is an
        // ordinary character. wasQuoted is needed because current is still empty after "" has
        // closed, and a further quote would otherwise reopen the section.
        if (c == u'"' && current.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == u',') {
            items << current;
            current.clear();
            wasQuoted = false;
        } else {
            current += c;
        }
    }
    if (quoted)
        throw parseError(QStringLiteral("\"failed to parse filter (in.%1)\"").arg(value), QStringLiteral("unterminated quote"));
    // The last element has no comma after it and is added here. "()" therefore gives one empty
    // string, not an empty list.
    items << current;
    return items;
}

// Writes a PostgreSQL array literal. Quoting each element keeps commas, braces, empty strings and
// the word NULL as plain text.
QString arrayLiteral(const QStringList &items)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        QString item = items[i];
        // Backslashes are doubled before quotes are escaped; in the other order the backslashes
        // added for the quotes would be doubled too.
        item.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        if (i)
            out += u',';
        out += u'"' + item + u'"';
    }
    return out + u'}';
}


QList<OrderTerm> parseOrder(const QString &text)
{
    QList<OrderTerm> terms;
    for (const QString &part : splitTopLevel(text)) {
        QStringList pieces = part.split(u'.');
        if (pieces.isEmpty() || pieces.first().isEmpty())
            throw parseError(QStringLiteral("\"failed to parse order (%1)\"").arg(text));
        OrderTerm term;
        // A temporary Condition, used only to share the column and JSON path splitting with the
        // filters.
        Condition c;
        splitColumn(pieces.takeFirst(), c);
        term.column = c.column;
        term.jsonPath = c.jsonPath;
        term.jsonOps = c.jsonOps;
        // Modifiers apply from left to right, so a later one overrides an earlier one of its kind.
        // In nulls, 1 means first and 2 means last; without a modifier the default of OrderTerm
        // stays.
        for (const QString &modifier : pieces) {
            if (modifier == u"asc")
                term.desc = false;
            else if (modifier == u"desc")
                term.desc = true;
            else if (modifier == u"nullsfirst")
                term.nulls = 1;
            else if (modifier == u"nullslast")
                term.nulls = 2;
            else
                throw parseError(QStringLiteral("\"failed to parse order (%1)\"").arg(text), QStringLiteral("unexpected \"%1\"").arg(modifier));
        }
        terms << term;
    }
    return terms;
}



Prefer parsePrefer(const QByteArray &header)
{
    Prefer p;
    // Preferences that are not recognised are skipped without an error. The planned and estimated
    // counts are both answered with an exact one.
    for (const QByteArray &raw : header.split(',')) {
        const QByteArray v = raw.trimmed();
        if (v == "return=representation")
            p.representation = true;
        else if (v == "resolution=merge-duplicates")
            p.mergeDuplicates = true;
        else if (v == "resolution=ignore-duplicates")
            p.ignoreDuplicates = true;
        else if (v == "count=exact" || v == "count=planned" || v == "count=estimated")
            p.countExact = true;
        else if (v == "missing=default")
            p.missingDefault = true;
    }
    return p;
}

// Sorts the parameters into levels by the part of the key before its last dot: "pets.toys.limit"
// sets the limit of the level "pets.toys", and a plain "limit" that of the top level. Repeated
// order terms and conditions add up, while a repeated select, limit or offset replaces the earlier
// value.
TableQuery parseTableQuery(const QList<QPair<QString, QString>> &items)
{
    TableQuery query;
    QString selectText = QStringLiteral("*");
    QHash<QString, Level> &levels = query.levels;
    for (const auto &[key, value] : items) {
        const qsizetype dot = key.lastIndexOf(u'.');
        const QString last = dot < 0 ? key : key.mid(dot + 1);
        const QString path = dot < 0 ? QString() : key.left(dot);
        auto number = [&](const QString &text) {
            bool ok = false;
            const qint64 n = text.toLongLong(&ok);
            // Rejects negative numbers as well as text that is not a number, including values too
            // large for 64 bits.
            if (!ok || n < 0)
                throw parseError(QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(last, text));
            return n;
        };
        if (key == u"select") {
            selectText = value;
        } else if (key == u"on_conflict") {
            query.onConflict = value;
        } else if (key == u"columns") {
            query.columns = value;
        } else if (key == u"apikey") {
            // The project key may travel in the URL; without this branch it would be parsed as a
            // filter on a column.
            continue;
        } else if (last == u"order") {
            levels[path].order += parseOrder(value);
        } else if (last == u"limit") {
            levels[path].limit = number(value);
        } else if (last == u"offset") {
            levels[path].offset = number(value);
        } else if (last == u"or" || last == u"and") {
            // "not.or=(...)", "pets.not.and=(...)": a "not" before the operator negates the tree
            // (it names no embed).
            QString levelPath = path;
            const bool negate = levelPath == u"not" || levelPath.endsWith(u".not");
            // Removes the marker with its dot, so that the tree lands on the right level:
            // "pets.not" becomes "pets", and "not" alone becomes the top level.
            if (negate)
                levelPath.chop(levelPath == u"not" ? 3 : 4);
            levels[levelPath].conditions << parseLogic(value, last == u"or", negate, 0);
        } else {
            // A filter on a column (of an embed when prefixed with its path). A path may itself
            // contain dots only through the embed names, never through JSON arrows.
            QString column = key;
            QString levelPath;
            if (!key.contains(u"->") && dot > 0) {
                levelPath = key.left(dot);
                column = key.mid(dot + 1);
            }
            levels[levelPath].conditions << parseOperation(column, value);
        }
    }
    // Whitespace outside quotes is removed because SelectParser does not skip it around
    // punctuation: "pets(id) , name" would stop at the space. Spaces inside quoted names stay.
    QString cleaned;
    bool quoted = false;
    for (const QChar c : selectText) {
        if (c == u'"')
            quoted = !quoted;
        if (quoted || !c.isSpace())
            cleaned += c;
    }
    query.select = cleaned.isEmpty() ? QStringLiteral("*") : cleaned;
    return query;
}

TableRequest parseTableRequest(const QByteArray &method, const QList<QPair<QString, QString>> &queryItems,
                               const QByteArray &prefer, const QByteArray &accept)
{
    TableRequest request;
    request.method = method;
    request.query = parseTableQuery(queryItems);
    request.selectList = parseSelect(request.query.select);
    // Counted after parsing, since embedded items count too. The error quotes only the first 200
    // characters of what may be a very long select.
    if (const int items = selectItemCount(request.selectList); items > maxSelectItems) {
        throw parseError(QStringLiteral("\"failed to parse select parameter (%1)\"").arg(request.query.select.left(200)),
                         QStringLiteral("%1 items selected, at most %2 are allowed").arg(items).arg(maxSelectItems));
    }
    request.prefer = parsePrefer(prefer);
    request.single = accept.contains("application/vnd.pgrst.object+json");
    request.isRead = method == "GET" || method == "HEAD";
    return request;
}

WriteBody parseWriteBody(const QByteArray &body, bool singleObject, const QString &columnsParam)
{
    const RestError invalid{400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json")};
    QJsonParseError parseErr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseErr);
    if (parseErr.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()) || (singleObject && !doc.isObject()))
        throw invalid;
    WriteBody write;
    // A single object is wrapped in an array, so callers deal with rows in one form only.
    write.rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    // An explicit column list decides alone, and the keys of the rows are not collected.
    if (!columnsParam.isEmpty()) {
        for (const QString &c : splitTopLevel(columnsParam))
            write.columns << unquote(c.trimmed());
        return write;
    }
    for (const QJsonValue &row : std::as_const(write.rows)) {
        if (!row.isObject())
            throw invalid;
        // Without a list, the columns are the union of the keys of all rows, without duplicates:
        // [{"a":1},{"a":2,"b":3}] gives a and b. An empty array gives no columns.
        for (const QString &k : row.toObject().keys()) {
            if (!write.columns.contains(k))
                write.columns << k;
        }
    }
    return write;
}

} // namespace rest
