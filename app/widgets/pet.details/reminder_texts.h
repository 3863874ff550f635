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

} // namespace ReminderTexts
