#pragma once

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

// One reminder of the list, drawn from its row: its status colour at 12 % behind rounded
// corners, "<emoji> <title>" in bold (grey once expired), the due line, the status in its colour,
// then a check button (active only) and a delete button (when deleting is allowed).
class ReminderItem : public QFrame
{
    Q_OBJECT
public:
    ReminderItem(const RowMap &row, bool canDelete, QWidget *parent = nullptr);

    const RowMap &row() const { return m_row; }
    QString reminderId() const;
    // The row's status, "active" when it has none.
    QString status() const;
    // While its completion or deletion runs, the item's buttons are disabled.
    void setBusy(bool busy);

Q_SIGNALS:
    void completeRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    RowMap m_row;
    QLabel *m_title = nullptr;
    QLabel *m_due = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_complete = nullptr;
    QToolButton *m_delete = nullptr;
};

// The reminders tab of a pet: the pet's reminders, live from the backend, each with its type's
// emoji, title, due time (local, in the reader's calendar) and status; a check button on active
// ones that asks before marking them done, and, while the owner edits the pet (canDelete), a
// delete button on every one. An add button opens the reminder editor.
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
    using CompleteAction = std::function<QCoro::Task<>(RowMap reminder)>;
    using DeleteAction = std::function<QCoro::Task<>(QString reminderId)>;

    explicit RemindersCard(QString petId, QWidget *parent = nullptr);

    QString petId() const { return m_petId; }
    bool canDelete() const { return m_canDelete; }
    void setCanDelete(bool canDelete);
    void setOnAdd(AddAction action) { m_onAdd = std::move(action); }
    void setOnComplete(CompleteAction action) { m_onComplete = std::move(action); }
    void setOnDelete(DeleteAction action) { m_onDelete = std::move(action); }

    // The rows shown now, as delivered.
    const QList<RowMap> &rows() const { return m_rows; }

    static QString emojiForType(const QString &type);
    static QString statusText(const AppStrings &strings, const QString &status);
    // The status's colour: teal, blue, or grey for expired and unknown ones.
    static QColor statusColor(const QString &status);
    // The due line's value for a stored `due_at`: local time in the reader's calendar, or none.
    static std::optional<QString> dueText(const QJsonValue &dueAt, const QString &langCode);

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
    QCoro::Task<> showCompleteDialog(RowMap row);
    QCoro::Task<> deleteReminder(RowMap row);
    void setItemBusy(const QString &reminderId, bool busy);

    QString m_petId;
    bool m_canDelete = false;
    AddAction m_onAdd;
    CompleteAction m_onComplete;
    DeleteAction m_onDelete;
    RowListStream *m_stream = nullptr;
    QList<RowMap> m_rows;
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
