#pragma once

#include <QString>

class QObject;

// Reminder texts written in place (Persian, English, Turkish), beside the catalogue's.
namespace ReminderTexts {

QString saveFailed(const QObject *context);
QString completeFailed(const QObject *context);
QString deleteFailed(const QObject *context);
// The completion dialog's note for a repeating reminder: it stays active, due on `nextDue`.
QString repeatsNote(const QObject *context, int everyDays, const QString &nextDue);
// The editor's heading for an existing reminder.
QString editReminder(const QObject *context);
// The due-date picker's answer to a typed day that is no day or lies outside `first`..`last`.
QString invalidDueDay(const QObject *context, const QString &first, const QString &last);
// The name of the editor's drop-down of kinds (vaccine, deworming, ...), which has no label on
// screen: the heading above it says what the whole form is.
QString reminderKind(const QObject *context);

} // namespace ReminderTexts
