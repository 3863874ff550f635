#pragma once

#include <QString>
#include <QStringList>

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
