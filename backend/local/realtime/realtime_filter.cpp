/*
 * Turns filter text into a column, an operator and values, and tests a set of such filters on one
 * row with a single SELECT. A caller parses each text, adds the filters to a set, runs sql() with
 * params(), and asks passed() about the index that add() gave. That index ties the steps together:
 * it fixes both the parameter numbers and the result column, so the set must not change between
 * sql() and params(). Column names and values travel as parameters, while the type goes into the
 * SQL text and has to be checked by the caller.
 */
#include "backend/local/realtime/realtime_filter.h"

#include <QJsonDocument>

namespace {

constexpr int maxInValues = 100;

// Removes PostgREST-style quotes ("a \"b\"" -> a "b"); plain text is kept as it is.
std::optional<QString> unquote(QStringView text)
{
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"'))
        return text.toString();
    QString out;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        QChar c = text[i];
        if (c == u'\\') {
            // A backslash just before the closing quote has nothing left to escape, so "a\" is
            // refused.
            if (i + 1 >= text.size() - 1)
                return std::nullopt;
            c = text[++i];
        } else if (c == u'"') {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

// Splits "(a,"b,c",d)" into its elements; quoted elements may hold ',' and ')'.
std::optional<QStringList> splitList(QStringView text)
{
    if (text.size() < 2 || !text.startsWith(u'(') || !text.endsWith(u')'))
        return std::nullopt;
    const QStringView inner = text.mid(1, text.size() - 2);
    QStringList items;
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < inner.size()) {
                current += inner[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"' && current.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == u',') {
            items << current;
            current.clear();
            wasQuoted = false;
        } else {
            if (wasQuoted)
                return std::nullopt; // text after a closing quote
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last element has no comma after it and is added here, so "()" gives one empty element
    // and not an empty list.
    items << current;
    return items;
}

} // namespace

std::optional<RealtimeFilter> RealtimeFilter::parse(const QString &text, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<RealtimeFilter> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The first '=' and then the first '.' split the text, so later ones belong to the value:
    // price=gte.1.5 gives the column price, the operator gte and the value 1.5.
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return fail(QStringLiteral("expected <column>=<operator>.<value>"));
    RealtimeFilter filter;
    filter.column = text.left(equals).trimmed();
    const QString rest = text.mid(equals + 1);
    const qsizetype dot = rest.indexOf(u'.');
    if (filter.column.isEmpty() || dot <= 0)
        return fail(QStringLiteral("expected <column>=<operator>.<value>"));
    filter.op = rest.left(dot);
    const QStringView value = QStringView(rest).mid(dot + 1);

    static const QStringList ops = {QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("lt"), QStringLiteral("lte"), QStringLiteral("gt"), QStringLiteral("gte"), QStringLiteral("in")};
    if (!ops.contains(filter.op))
        return fail(QStringLiteral("unsupported operator %1").arg(filter.op));

    if (filter.op == u"in") {
        const auto items = splitList(value);
        if (!items)
            return fail(QStringLiteral("expected in.(value,...)"));
        if (items->size() > maxInValues)
            return fail(QStringLiteral("at most %1 values in an in filter").arg(maxInValues));
        filter.values = *items;
    } else {
        const auto single = unquote(value);
        if (!single)
            return fail(QStringLiteral("badly quoted value"));
        filter.values = {*single};
    }
    return filter;
}

QString RealtimeFilter::sqlOperator() const
{
    if (op == u"eq")
        return QStringLiteral("=");
    if (op == u"neq")
        return QStringLiteral("<>");
    if (op == u"lt")
        return QStringLiteral("<");
    if (op == u"lte")
        return QStringLiteral("<=");
    if (op == u"gt")
        return QStringLiteral(">");
    if (op == u"gte")
        return QStringLiteral(">=");
    return QStringLiteral("= any");
}

QString RealtimeFilter::arrayLiteral() const
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            out += u',';
        QString v = values[i];
        // Backslashes are doubled before quotes are escaped; the other way round, the backslashes
        // added for the quotes would be doubled too. The quotes around each element keep commas,
        // braces and the word NULL plain text.
        v.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        out += u'"' + v + u'"';
    }
    out += u'}';
    return out;
}

int RealtimeFilterSet::add(const RealtimeFilter &filter, const QString &type)
{
    // The type is not part of the key, and an equal filter keeps the type it was first added with.
    // One set should therefore hold filters for a single table.
    const QString key = filter.column + u'\x1f' + filter.op + u'\x1f' + filter.values.join(u'\x1f');
    for (qsizetype i = 0; i < m_filters.size(); ++i) {
        if (m_filters[i].key == key)
            return int(i);
    }
    m_filters << Entry{key, filter, type};
    return int(m_filters.size() - 1);
}

QString RealtimeFilterSet::sql() const
{
    QStringList terms;
    for (qsizetype i = 0; i < m_filters.size(); ++i) {
        const Entry &f = m_filters[i];
        // $1 is the row, so filter 0 takes $2 and $3, filter 1 takes $4 and $5. A gte filter on an
        // integer column comes out as coalesce(($1::jsonb ->> $2::text)::integer >= $3::integer,
        // false) as f0. An empty set would give a SELECT without columns, so callers test
        // isEmpty() first.
        const QString columnParam = QStringLiteral("$%1").arg(2 * i + 2);
        const QString valueParam = QStringLiteral("$%1").arg(2 * i + 3);
        const QString lhs = QStringLiteral("($1::jsonb ->> %1::text)::%2").arg(columnParam, f.type);
        const QString alias = QStringLiteral("f%1").arg(i);
        if (f.filter.op == u"in")
            terms << QStringLiteral("coalesce(%1 = any(%2::%3[]), false) as %4").arg(lhs, valueParam, f.type, alias);
        else
            terms << QStringLiteral("coalesce(%1 %2 %3::%4, false) as %5").arg(lhs, f.filter.sqlOperator(), valueParam, f.type, alias);
    }
    return QStringLiteral("select ") + terms.join(u", ");
}

QList<QVariant> RealtimeFilterSet::params(const QJsonObject &row) const
{
    QList<QVariant> params{QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))};
    // Column first, then value, in the order of the filters: the numbering in sql() relies on it.
    for (const Entry &f : m_filters)
        params << f.filter.column << (f.filter.op == u"in" ? f.filter.arrayLiteral() : f.filter.values.value(0));
    return params;
}

bool RealtimeFilterSet::passed(const QJsonObject &answer, int index)
{
    return answer.value(QStringLiteral("f%1").arg(index)).toBool();
}
