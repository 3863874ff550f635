#pragma once

#include "toolkit/alert_dialog.h"

#include <QJsonObject>
#include <QList>

// The reminders due today and tomorrow, shown once when the home screen opens: one card per
// reminder ("<title> - <pet name>" and its due time, "EEE dd MMM - HH:mm" in the reader's
// language and calendar), in the order given, and an OK button. Clicking a card of a known pet
// closes the dialog with that pet as chosenPetId(); the home screen then opens its reminders.
// Children: "reminderDialogCard" buttons (property "petId") with "reminderDialogLine" and
// "reminderDialogDue", and "okButton".
class ReminderDialog : public toolkit::AlertDialog
{
    Q_OBJECT
public:
    ReminderDialog(const QList<QJsonObject> &reminders, QWidget *parent);

    // The pet whose card was clicked; empty when the dialog was closed otherwise.
    QString chosenPetId() const { return m_chosenPetId; }

    // A due time for the dialog; none when it does not read as ISO-8601.
    static std::optional<QString> formatDate(const QJsonValue &dueAt, const QString &langCode);

private:
    QString m_chosenPetId;
};
