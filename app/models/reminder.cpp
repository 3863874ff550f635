/*
 * Reads reminders leniently and writes the rows for creating, editing and changing their status.
 * insertRow() and updateRow() both start from fieldsRow(), so a new editable field is added there
 * once and reaches both. statusRow() stands apart and leaves the editor's fields alone, except for
 * the due time of a repeating reminder. Due times are written in UTC.
 */
#include "models/reminder.h"

#include "models/row_values.h"
#include "models/schema.h"

using namespace Qt::Literals::StringLiterals;

Reminder Reminder::fromRow(const QJsonObject &row)
{
    using namespace rowvalues;
    Reminder reminder;
    reminder.remId = text(row.value(db::column::remId));
    reminder.petId = text(row.value(db::column::petId));
    reminder.title = text(row.value(db::column::title));
    reminder.type = text(row.value(db::column::type));
    reminder.notes = text(row.value(db::column::notes));
    const QJsonValue due = row.value(db::column::dueAt);
    // A missing or unreadable time leaves dueAt empty and the reminder usable;
    // InboxMessage::fromRow() throws in the same case.
    if (due.isString()) {
        const QDateTime parsed = QDateTime::fromString(due.toString().trimmed(), Qt::ISODateWithMs);
        if (parsed.isValid())
            reminder.dueAt = parsed;
    }
    reminder.repeatEnabled = isTrue(row.value(db::column::repeatEnabled));
    const QJsonValue every = row.value(db::column::repeatEveryDays);
    // Only a JSON number counts. The text "7" leaves the interval empty, and repeats() is then
    // false even with the flag on.
    if (every.isDouble())
        reminder.repeatEveryDays = every.toInt();
    reminder.notifyEnabled = isTrue(row.value(db::column::notifyEnabled));
    reminder.notifyBeforeMinutes = row.value(db::column::notifyBeforeMinutes).toInt(0);
    reminder.status = text(row.value(db::column::status), active);
    // An embedded pet arrives as an object under the table's name; without it the lookup runs on
    // an empty object and the name stays empty.
    reminder.petName = text(row.value(db::table::pets).toObject().value(db::column::name));
    return reminder;
}

QJsonObject Reminder::fieldsRow() const
{
    // A due time of 10:00 at +02:00 is written as 08:00 with a "Z". An interval of 7 days held
    // while repeating is off is written as null, so switching repeating off also drops the
    // interval.
    return {
        {db::column::title, title},
        {db::column::type, type},
        {db::column::notes, notes},
        {db::column::dueAt, dueAt ? QJsonValue(dueAt->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null)},
        {db::column::repeatEnabled, repeatEnabled},
        {db::column::repeatEveryDays,
         repeatEnabled && repeatEveryDays ? QJsonValue(*repeatEveryDays) : QJsonValue(QJsonValue::Null)},
        {db::column::notifyEnabled, notifyEnabled},
        {db::column::notifyBeforeMinutes, notifyBeforeMinutes},
        {db::column::status, status},
    };
}

QJsonObject Reminder::insertRow(const QString &now) const
{
    QJsonObject row = fieldsRow();
    row.insert(db::column::petId, petId);
    row.insert(db::column::createdAt, now);
    row.insert(db::column::updatedAt, now);
    return row;
}

QJsonObject Reminder::updateRow(const QString &now) const
{
    QJsonObject row = fieldsRow();
    row.insert(db::column::updatedAt, now);
    return row;
}

bool Reminder::isOverdue(const QDateTime &now) const
{
    // The comparison is strict: a reminder due exactly at `now` is not overdue yet, and one
    // without a due time never is.
    return status != completed && dueAt && *dueAt < now;
}

QJsonObject Reminder::statusRow(const QString &status, const QString &now, const std::optional<QDateTime> &nextDue)
{
    QJsonObject row{{db::column::status, status}, {db::column::updatedAt, now}};
    // Without a next time the column is left out, not set to null, so an update keeps the stored
    // due time.
    if (nextDue)
        row.insert(db::column::dueAt, nextDue->toUTC().toString(Qt::ISODateWithMs));
    return row;
}
