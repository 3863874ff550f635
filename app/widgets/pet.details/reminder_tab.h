#pragma once

#include "models/reminder.h"

#include "services/pet_repository.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QWidget>

#include <functional>

class AppStrings;
class QLabel;
class QPushButton;
class QStackedWidget;
class SectionCard;
class QToolButton;
class QVBoxLayout;

// One reminder of the list: its status colour at 12 % behind rounded
// corners, "<emoji> <title>" in bold (grey once expired), the due line, "every N days" on a
// repeating one ("reminderRepeat"), the status in its colour, then a check button (active only)
// and a delete button (when deleting is allowed). Clicking it (or Enter or Space on it) asks to
// edit it.
class ReminderItem : public QFrame
{
    Q_OBJECT
public:
    ReminderItem(const Reminder &reminder, bool canDelete, QWidget *parent = nullptr);

    const Reminder &reminder() const { return m_reminder; }
    QString reminderId() const { return m_reminder.remId; }
    // The reminder's status, "active" when it has none.
    QString status() const { return m_reminder.status; }
    // While its completion or deletion runs, the item's buttons are disabled.
    void setBusy(bool busy);

Q_SIGNALS:
    void completeRequested();
    void deleteRequested();
    void editRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void retranslate();

    Reminder m_reminder;
    QLabel *m_title = nullptr;
    QLabel *m_due = nullptr;
    QLabel *m_repeat = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_complete = nullptr;
    QToolButton *m_delete = nullptr;
};

// The reminders tab of a pet: the pet's reminders, live from the backend, by due date with the
// overdue ones first, each with its type's emoji, title, due time (local, in the reader's
// calendar) and status; a check button on active ones that asks before marking them done, and,
// while the owner edits the pet (canDelete), a delete button on every one. An add button opens
// the reminder editor; clicking a reminder opens the same editor on it.
// By default the card adds, completes and deletes through its own repository; the details screen
// may hand in its own actions. A failing completion or deletion is told in a snack bar; the list
// keeps what the stream last delivered. The card does not scroll: put it in a scrolling page.
// Children: a SectionCard titled with the reminders (its "sectionTitle"), "remindersBody" (a stack of "remindersLoading", "remindersError",
// "remindersEmpty" with "noRemindersText" and "addReminderButton", and "remindersList" with its
// own "addReminderButton" and the "reminderItem"s). Each item (property "remId") holds
// "reminderTitle", "reminderDue", "reminderStatus" (property "tone"), "completeButton" (active
// only) and "deleteButton" (canDelete only).
class RemindersCard : public QWidget
{
    Q_OBJECT
public:
    using AddAction = std::function<void()>;
    using CompleteAction = std::function<QCoro::Task<>(Reminder reminder)>;
    using DeleteAction = std::function<QCoro::Task<>(QString reminderId)>;

    explicit RemindersCard(QString petId, QWidget *parent = nullptr);

    QString petId() const { return m_petId; }
    bool canDelete() const { return m_canDelete; }
    void setCanDelete(bool canDelete);
    void setOnAdd(AddAction action) { m_onAdd = std::move(action); }
    void setOnComplete(CompleteAction action) { m_onComplete = std::move(action); }
    void setOnDelete(DeleteAction action) { m_onDelete = std::move(action); }

    // The reminders shown now, in the list's order.
    const QList<Reminder> &reminders() const { return m_reminders; }

    // The list's order: overdue ones (not completed, due before `now`) first, then the coming
    // ones, then the completed ones, each by due time, earliest first; those without a due time last.
    static QList<Reminder> inListOrder(QList<Reminder> reminders, const QDateTime &now);

    static QString emojiForType(const QString &type);
    static QString statusText(const AppStrings &strings, const QString &status);
    // The status's colour: teal, blue, or grey for expired and unknown ones.
    static QColor statusColor(const QString &status);
    // The due line's value for a stored `due_at`: local time in the reader's calendar, or none.
    static std::optional<QString> dueText(const QJsonValue &dueAt, const QString &langCode);
    static std::optional<QString> dueText(const std::optional<QDateTime> &dueAt, const QString &langCode);

Q_SIGNALS:
    // After each redraw from a delivery (or an error): tests and screens wait on it.
    void redrawn();

protected:
    void changeEvent(QEvent *event) override;

private:
    void showRows();
    void showError(const QString &message);
    QPushButton *makeAddButton(QWidget *parent);
    void retranslate();
    QCoro::Task<> showCompleteDialog(Reminder reminder);
    QCoro::Task<> deleteReminder(Reminder reminder);
    void setItemBusy(const QString &reminderId, bool busy);

    QString m_petId;
    bool m_canDelete = false;
    AddAction m_onAdd;
    CompleteAction m_onComplete;
    DeleteAction m_onDelete;
    ReminderListStream *m_stream = nullptr;
    QList<Reminder> m_reminders;
    std::optional<QString> m_error;

    SectionCard *m_card = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_emptyAdd = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_items = nullptr;
};
