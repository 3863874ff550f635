/*
 * Keeps a list of table rows in step with database change events. A full read replaces the list;
 * after that a change is matched to a held row by primary key and adds, overwrites or removes it.
 * After construction only m_rows changes, the key and the filter stay fixed. Matching runs from
 * apply through indexOf to sameKey, so a row that lacks a key column matches nothing. view sorts
 * and cuts a copy, which keeps the full list available for later changes.
 */
#include "supabase/stream/row_list.h"

#include <QVariant>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace supabase {

namespace {

// The same value may reach us as a number from PostgREST and as text from a change event
// (int8, numeric): compare those by their text.
bool sameValue(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() == b.type())
        return a == b;
    // The number 5 and the text "5" match, the number 5 and the text "5.0" do not.
    if ((a.isDouble() && b.isString()) || (a.isString() && b.isDouble()))
        return a.toVariant().toString() == b.toVariant().toString();
    return false;
}

QString filterText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    if (value.isNull())
        return u"null"_s;
    return value.toVariant().toString();
}

} // namespace

RowList::RowList(QStringList primaryKey, QString filterColumn, QString filterValue)
    : m_primaryKey(std::move(primaryKey)), m_filterColumn(std::move(filterColumn)),
      m_filterValue(std::move(filterValue))
{
}

void RowList::replace(QList<QJsonObject> rows)
{
    m_rows = std::move(rows);
}

bool RowList::hasKey(const QJsonObject &row) const
{
    // With no key columns the loop would pass for any row, and sameKey would then call any two
    // rows equal.
    if (m_primaryKey.isEmpty())
        return false;
    for (const QString &column : m_primaryKey) {
        if (!row.contains(column))
            return false;
    }
    return true;
}

bool RowList::sameKey(const QJsonObject &a, const QJsonObject &b) const
{
    if (!hasKey(a) || !hasKey(b))
        return false;
    for (const QString &column : m_primaryKey) {
        if (!sameValue(a.value(column), b.value(column)))
            return false;
    }
    return true;
}

bool RowList::matchesFilter(const QJsonObject &row) const
{
    // A row without the column (hidden by column privileges) cannot be judged: keep it.
    if (m_filterColumn.isEmpty() || !row.contains(m_filterColumn))
        return true;
    // Both sides are text, so the filter value "7" accepts a row holding 7 as well as one holding
    // "7".
    return filterText(row.value(m_filterColumn)) == m_filterValue;
}

qsizetype RowList::indexOf(const QJsonObject &keySource) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (sameKey(m_rows[i], keySource))
            return i;
    }
    return -1;
}

bool RowList::apply(const PostgresChangePayload &change)
{
    if (change.eventType == "DELETE"_L1) {
        const qsizetype i = indexOf(change.oldRecord);
        if (i < 0)
            return false;
        m_rows.removeAt(i);
        return true;
    }
    if (change.eventType != "INSERT"_L1 && change.eventType != "UPDATE"_L1)
        return false;

    const QJsonObject &row = change.newRecord;
    qsizetype i = indexOf(row);
    if (i < 0 && change.eventType == "UPDATE"_L1)
        i = indexOf(change.oldRecord); // the key itself changed
    // With the filter on 7, a held row updated to 8 is removed here, while an insert with 8 was
    // never held and changes nothing.
    if (!matchesFilter(row)) {
        if (i < 0)
            return false;
        m_rows.removeAt(i);
        return true;
    }
    // An insert whose key is already held overwrites in place instead of appending, so replaying a
    // change cannot double a row. An equal row returns false, which tells the caller there is
    // nothing new to deliver.
    if (i >= 0) {
        if (m_rows[i] == row)
            return false;
        m_rows[i] = row;
        return true;
    }
    m_rows.append(row);
    return true;
}

QList<QJsonObject> RowList::view(const std::optional<Order> &order, int limit) const
{
    QList<QJsonObject> out = m_rows;
    if (order && !order->column.isEmpty()) {
        const QString column = order->column;
        const bool ascending = order->ascending;
        // Numbers before texts before everything else (null included), so the comparison is a
        // strict weak order; a descending sort puts nulls first, as PostgreSQL does.
        const auto rank = [](const QJsonValue &v) { return v.isDouble() ? 0 : v.isString() ? 1 : 2; };
        const auto less = [&](const QJsonValue &x, const QJsonValue &y) {
            if (rank(x) != rank(y))
                return rank(x) < rank(y);
            if (x.isDouble())
                return x.toDouble() < y.toDouble();
            if (x.isString())
                return x.toString() < y.toString();
            return false;
        };
        // Stable, so ties keep their list order. Descending swaps the arguments rather than
        // negating the result: a negated test would be true for equal values and no longer be a
        // valid ordering.
        std::stable_sort(out.begin(), out.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            return ascending ? less(a.value(column), b.value(column)) : less(b.value(column), a.value(column));
        });
    }
    if (limit > 0 && out.size() > limit)
        out.resize(limit);
    return out;
}

} // namespace supabase
