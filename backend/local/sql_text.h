#pragma once

#include <QString>

// SQL text for names and literals that come from the catalogue or from this program; outside
// input always travels as a $n parameter instead.
namespace sql {

// "name" with inner quotes doubled.
inline QString quoteIdent(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// 'text' with inner quotes doubled.
inline QString quoteLiteral(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

} // namespace sql
