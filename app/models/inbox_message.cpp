/*
 * Turns stored message rows into InboxMessage values and picks the latest ones. newest() reads
 * each row through fromRow() before it sorts, so one row with an unreadable time makes the whole
 * call throw and no partial list comes back.
 */
#include "models/inbox_message.h"

#include "models/row_values.h"
#include "models/schema.h"

#include <algorithm>

InboxMessage InboxMessage::fromRow(const QJsonObject &row)
{
    InboxMessage message;
    message.msgId = rowvalues::text(row.value(db::column::msgId));
    message.publicId = rowvalues::text(row.value(db::column::publicId));
    message.type = rowvalues::text(row.value(db::column::type));
    message.text = rowvalues::text(row.value(db::column::text));
    // The position is kept twice: as text, whatever was stored, and as a number only when it
    // parses. A stored "abc" gives latText "abc" and no lat.
    message.latText = rowvalues::text(row.value(db::column::lat));
    message.lngText = rowvalues::text(row.value(db::column::lng));
    message.lat = rowvalues::number(row.value(db::column::lat));
    message.lng = rowvalues::number(row.value(db::column::lng));
    message.isRead = rowvalues::isTrue(row.value(db::column::isRead));
    const QString created = row.value(db::column::createdAt).toString();
    message.createdAt = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!message.createdAt.isValid())
        throw BadRow("Invalid date format: " + created.toStdString());
    return message;
}

QList<InboxMessage> InboxMessage::newest(const QList<QJsonObject> &rows, qsizetype count)
{
    QList<InboxMessage> messages;
    messages.reserve(rows.size());
    for (const QJsonObject &row : rows)
        messages.append(fromRow(row));
    std::stable_sort(messages.begin(), messages.end(),
                     [](const InboxMessage &a, const InboxMessage &b) { return a.createdAt > b.createdAt; });
    // The cut must follow the sort, or recent messages could be lost. Seven rows with a count of 5
    // lose their two oldest.
    if (messages.size() > count)
        messages.resize(count);
    return messages;
}

QJsonObject InboxMessage::markReadRow()
{
    return {{db::column::isRead, true}};
}
