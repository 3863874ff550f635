#pragma once

// A care reminder of a pet, and the rows the app writes for it.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct Reminder
{
    QString remId;
    QString petId;
    QString title;
    QString type;                          // "vaccine", "deworm", "medicine", "vet", "disease"
    QString notes;
    std::optional<QDateTime> dueAt;        // none when the stored text does not parse
    bool repeatEnabled = false;
    std::optional<int> repeatEveryDays;    // the stored interval, when it is a number
    bool notifyEnabled = true;
    int notifyBeforeMinutes = 0;
    QString status = QStringLiteral("active");   // "active", "completed", "expired"
    QString petName;                       // the embedded pet's name, when the query asked for it

    static inline const QString active = QStringLiteral("active");
    static inline const QString completed = QStringLiteral("completed");
    static inline const QString expired = QStringLiteral("expired");

    static Reminder fromRow(const QJsonObject &row);

    bool isActive() const { return status == active; }
    // Repeats on completion: the flag is on and the interval is a number.
    bool repeats() const { return repeatEnabled && repeatEveryDays.has_value(); }

    // The editor's fields as written on insert: everything but the id and the stamps.
    QJsonObject fieldsRow() const;
    // A new reminder of `petId` (active unless it says otherwise), stamped with `now`.
    QJsonObject insertRow(const QString &now) const;
    // An edited reminder: the editor's fields and the status, stamped with `now`.
    QJsonObject updateRow(const QString &now) const;
    // Overdue: not completed and due before `now` (an expired one-off counts).
    bool isOverdue(const QDateTime &now) const;
    // A status change, stamped with `now`; `nextDue` also moves the due time (a repeating one).
    static QJsonObject statusRow(const QString &status, const QString &now,
                                 const std::optional<QDateTime> &nextDue = std::nullopt);
};
