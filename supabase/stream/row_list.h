#pragma once

#include "supabase/realtime/realtime_protocol.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace supabase {

// The cached rows of a live row stream and how change events update them, keyed by the
// primary key. Pure logic, owned by RowStream.
class RowList
{
public:
    struct Order
    {
        QString column;
        bool ascending = true;
    };

    // filterColumn/filterValue: the stream's eq filter; an insert or update whose row no
    // longer satisfies it leaves the list.
    explicit RowList(QStringList primaryKey, QString filterColumn = {}, QString filterValue = {});

    void replace(QList<QJsonObject> rows);
    // Applies one change; true when the list changed.
    bool apply(const PostgresChangePayload &change);

    const QList<QJsonObject> &rows() const { return m_rows; }
    // Sorted by `order` (only number-number and text-text pairs compare; the rest keep their
    // order), then cut to `limit` rows when limit > 0. The cache itself is not trimmed.
    QList<QJsonObject> view(const std::optional<Order> &order, int limit) const;

    bool sameKey(const QJsonObject &a, const QJsonObject &b) const;
    bool hasKey(const QJsonObject &row) const;
    bool matchesFilter(const QJsonObject &row) const;

private:
    qsizetype indexOf(const QJsonObject &keySource) const;

    QStringList m_primaryKey;
    QString m_filterColumn;
    QString m_filterValue;
    QList<QJsonObject> m_rows;
};

} // namespace supabase
