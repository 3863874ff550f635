#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// One postgres_changes row filter, "<column>=<op>.<value>", as Realtime clients send it. The
// values stay text; the server casts them to the column's type when it compares.
struct RealtimeFilter
{
    QString column;
    QString op;         // eq, neq, lt, lte, gt, gte, in
    QStringList values; // one value, or the elements of an `in` list

    // Parses a filter; on failure returns nothing and says why in `error`.
    static std::optional<RealtimeFilter> parse(const QString &text, QString *error);

    // The SQL comparison for `op` ("=", "<>", ...); `in` compares with "= any".
    QString sqlOperator() const;
    // The values as a PostgreSQL array literal ({"a","b"}) for `in`.
    QString arrayLiteral() const;
};

// The distinct filters of the subscriptions that a change concerns, tested together on the
// changed row in one statement.
class RealtimeFilterSet
{
public:
    // Adds a filter compared as `type` (its column's type) and gives its index; equal filters
    // share one.
    int add(const RealtimeFilter &filter, const QString &type);
    bool isEmpty() const { return m_filters.isEmpty(); }

    // The statement over the row as $1 (jsonb text): filter <index> answers true or false in the
    // column f<index>; a missing or null value fails.
    QString sql() const;
    QList<QVariant> params(const QJsonObject &row) const;
    static bool passed(const QJsonObject &answer, int index);

private:
    struct Entry
    {
        QString key;
        RealtimeFilter filter;
        QString type;
    };
    QList<Entry> m_filters;
};
