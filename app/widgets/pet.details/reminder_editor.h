#pragma once

#include "models/reminder.h"

#include "services/pet_repository.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace toolkit {
class BusyButton;
class Switch;
}

// The reminder editor of a pet: type, title, notes, due date and time (picked in local time, in
// the reader's calendar), repeat every N days and minutes of advance notice. Given an existing
// reminder it edits that one: its values fill the form and Save updates it (an expired one whose
// due time moves into the future is active again). Save writes while the dialog stays open, so
// that a refused title or a failed write leaves everything typed in place; the dialog closes
// (accepted) once the reminder is stored.
// Children: "reminderType", "reminderTitleField", "reminderNotesField", "dueDateRow" (a button)
// with "dueDateText", "repeatSwitch", "everyNDaysField" (shown while repeating),
// "notifyBeforeField", "cancelButton", "saveButton".
class ReminderEditor : public QDialog
{
    Q_OBJECT
public:
    static inline const QStringList types = {QStringLiteral("vaccine"), QStringLiteral("deworm"),
                                             QStringLiteral("medicine"), QStringLiteral("vet"),
                                             QStringLiteral("disease")};

    ReminderEditor(QString petId, QWidget *parent, std::optional<Reminder> existing = std::nullopt);

    bool isEditing() const { return m_existing.has_value(); }

    // The working values.
    QString type() const { return m_type; }
    QDateTime due() const { return m_due; }   // local time
    bool repeats() const { return m_repeat; }
    int everyDays() const { return m_everyDays; }
    int notifyBeforeMinutes() const { return m_notifyBefore; }
    // The reminder the insert sends, from the working values and the typed texts.
    Reminder reminder() const;

    bool isSaving() const { return m_saving; }

Q_SIGNALS:
    void savingChanged(bool saving);

protected:
    void changeEvent(QEvent *event) override;

private:
    void createFields();
    void createButtons();
    void layOut();
    void retranslate();
    void showDue();
    void setRepeat(bool repeat);
    QCoro::Task<> pickDue();
    QCoro::Task<> save();
    void setSaving(bool saving);

    QString m_petId;
    std::optional<Reminder> m_existing;
    QString m_type = types.first();
    QDateTime m_due;
    bool m_repeat = false;
    int m_everyDays = 30;
    int m_notifyBefore = 0;
    bool m_saving = false;
    bool m_picking = false;

    QLabel *m_heading = nullptr;
    QComboBox *m_typeBox = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLabel *m_notesLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_dueRow = nullptr;
    QLabel *m_dueLabel = nullptr;
    QLabel *m_dueText = nullptr;
    QLabel *m_repeatLabel = nullptr;
    toolkit::Switch *m_repeatSwitch = nullptr;
    QWidget *m_everyBox = nullptr;
    QLabel *m_everyLabel = nullptr;
    QLineEdit *m_every = nullptr;
    QLabel *m_notifyLabel = nullptr;
    QLineEdit *m_notify = nullptr;
    QPushButton *m_cancel = nullptr;
    toolkit::BusyButton *m_save = nullptr;
};

// Opens the editor for `petId` over `context` and waits until it closes. Does nothing without a
// signed-in user or a pet id. True when a reminder was stored.
QCoro::Task<bool> addReminderDialog(QWidget *context, QString petId);
// The same editor on an existing reminder; true when the change was stored.
QCoro::Task<bool> editReminderDialog(QWidget *context, Reminder reminder);
