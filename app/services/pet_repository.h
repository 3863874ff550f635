#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include "models/inbox_message.h"
#include "models/pet.h"
#include "models/profile_scans.h"
#include "models/reminder.h"

class QDateTime;

namespace supabase {
class Client;
class RowStream;
}

// One row of a backend table, as JSON.
using RowMap = QJsonObject;

// A failure the repository raises itself ("Pet not found", "QR Tag claim failed", a claim answer
// that is not an object, an inbox row whose time does not parse).
class RepositoryException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

// A live pet row: `data` with the first matching row, or an empty map when there is none.
class PetRowStream : public QObject
{
    Q_OBJECT
public:
    explicit PetRowStream(supabase::RowStream *source, QObject *parent = nullptr);
    const RowMap &latest() const { return m_latest; }
    bool hasData() const { return m_hasData; }
Q_SIGNALS:
    void data(const RowMap &pet);
    void error(const QString &message);

private:
    RowMap m_latest;
    bool m_hasData = false;
};

// A live list of rows, shaped by the repository method that made it.
class RowListStream : public QObject
{
    Q_OBJECT
public:
    using Shape = std::function<QList<RowMap>(const QList<RowMap> &rows)>; // may throw
    RowListStream(supabase::RowStream *source, Shape shape, QObject *parent = nullptr);
    const QList<RowMap> &latest() const { return m_latest; }
    bool hasData() const { return m_hasData; }
Q_SIGNALS:
    void data(const QList<RowMap> &rows);
    void error(const QString &message);

private:
    QList<RowMap> m_latest;
    bool m_hasData = false;
};

// A pet's reminders, live, in the order the backend keeps them.
class ReminderListStream : public QObject
{
    Q_OBJECT
public:
    explicit ReminderListStream(supabase::RowStream *source, QObject *parent = nullptr);
    const QList<Reminder> &latest() const { return m_latest; }
    bool hasData() const { return m_hasData; }
Q_SIGNALS:
    void data(const QList<Reminder> &reminders);
    void error(const QString &message);

private:
    QList<Reminder> m_latest;
    bool m_hasData = false;
};

// Every read and write of pets, public profiles, reminders, the inbox, tags and photos. Holds
// only the backend client, so screens create their own instances freely. Each method awaits its
// backend calls one after the other; backend errors reach the caller unchanged.
class PetRepository
{
public:
    // The public id alphabet: no I, O, l, 0 or 1, which read alike on a metal tag.
    static inline const QString publicIdAlphabet =
        QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789abcdefghijkmnopqrstuvwxyz");
    static constexpr int publicIdLength = 6;

    explicit PetRepository(supabase::Client &client);

    // Pets.
    QCoro::Task<> saveDraft(RowMap part, QString petId, QString ownerId);
    QCoro::Task<> ensureCreatedAt(QString petId);
    // The pet's whole row, or none.
    QCoro::Task<std::optional<RowMap>> getPetRow(QString petId);
    QCoro::Task<> updatePet(QString petId, RowMap changes);
    // Uploads the picture file to "<owner>/<pet>.jpg" and answers that path; the thumbnail photo
    // preparation wrote beside the file, when there is one, goes to "<owner>/<pet>.thumb.jpg".
    QCoro::Task<QString> uploadPetImage(QString filePath, QString petId, QString ownerId);
    // Replaces a pet's photo: the prepared picture (and its thumbnail) goes up under a name of its
    // own (no cached copy of the old picture is shown for it), the pet row points at it, then the
    // old objects (`oldPath` and its thumbnail) are removed; a failure of that last step leaves a
    // stray object, never a broken row. Gives the new path.
    QCoro::Task<QString> replacePetImage(QString filePath, QString petId, QString ownerId, QString oldPath);
    // Live; parented to `parent` (the screen), which ends it.
    PetRowStream *petStream(const QString &petId, QObject *parent);
    QCoro::Task<std::optional<RowMap>> getPetQrInfo(QString petId);

    // Public id and public profile.
    // The pet's public id; a pet without one gets a generated id and a public profile made from
    // `pet` (its id and owner included) with `message`.
    QCoro::Task<QString> ensurePublicId(Pet pet, QString message);
    QCoro::Task<QString> getOwnerPhone(QString publicId);
    QCoro::Task<> updateOwnerPhone(QString phone, QString publicId);
    // The message finders read on the public profile; none when there is no profile or message.
    QCoro::Task<std::optional<QString>> getPublicMessage(QString publicId);
    QCoro::Task<> updatePublicMessage(QString message, QString publicId);

    // Tags and settings.
    QCoro::Task<RowMap> claimQrTag(QString petId, QString serial);
    // Whether the tag with `code` (its serial or printed public id) can be linked to `petId`
    // (any pet when empty), asked before anything changes.
    enum class TagCheck { Available, NotFound, LinkedHere, Claimed, InUse };
    QCoro::Task<TagCheck> checkQrTag(QString petId, QString code);
    // The physical tag the pet wears (`serial`, `tag_public_id`), or none.
    QCoro::Task<std::optional<RowMap>> petTag(QString petId);
    QCoro::Task<RowMap> loadNotifyPrefs(QString userId);

    // Removes the pet with its reminders, locations, tag links, inbox, profile and photo.
    QCoro::Task<> deletePet(QString petId, QString ownerId);

    // Reminders.
    ReminderListStream *remindersStream(const QString &petId, QObject *parent);
    QCoro::Task<> addReminder(Reminder reminder);
    // Writes the editor's fields and the status of an existing reminder (by its `remId`).
    QCoro::Task<> updateReminder(Reminder reminder);
    QCoro::Task<> updateReminderStatus(QString reminderId, QString status);
    // Marks the reminder row done: a one-off one "completed"; a repeating one stays "active" with
    // its due time moved on by its interval until it lies in the future (nextRepeatDue).
    QCoro::Task<> completeReminder(Reminder reminder);
    QCoro::Task<> deleteReminder(QString reminderId);
    QCoro::Task<> checkExpiredReminders();
    QCoro::Task<QList<RowMap>> getTodayActiveRemindersForUserPets(QString ownerId);
    QCoro::Task<QSet<QString>> getActiveReminderPetIds(QString ownerId);
    // The owner's active reminders, as rows of `rem_id` and `pet_id`.
    QCoro::Task<QList<RowMap>> getActiveReminders(QString ownerId);
    // Whether the pet has at least one active reminder (one row asked for).
    QCoro::Task<bool> hasActiveReminder(QString petId);
    QCoro::Task<QList<RowMap>> getUpcomingReminders();
    // The owner's active reminders that want a desktop notification, each with its pet's `name`
    // embedded under "pets", in no particular order.
    QCoro::Task<QList<RowMap>> getNotifiableReminders(QString ownerId);

    // Inbox.
    RowListStream *inboxStream(const QString &publicId, QObject *parent);
    QCoro::Task<> markInboxAsRead(QString messageId);
    // Marks these messages read; those read already stay as they are.
    QCoro::Task<> markInboxMessagesRead(QStringList messageIds);
    QCoro::Task<> deleteInboxMessage(QString messageId);
    // Every unread message for the caller's pets (row-level security keeps the rest out).
    QCoro::Task<QList<InboxMessage>> getUnreadInbox();
    // The owner's pets that have a public id, with their id, name and public id.
    QCoro::Task<QList<Pet>> getPetsWithPublicIds(QString ownerId);
    // How often finders opened the public profile, and when last.
    QCoro::Task<ProfileScans> getProfileScans(QString publicId);

    // Lost mode on or off for the pet and its public profile's lost flag at once (one database
    // transaction); a message also becomes the public message in the same transaction.
    QCoro::Task<> setPetLost(QString petId, bool lost, std::optional<QString> message = std::nullopt);

    // Helpers with no backend call, public for their tests.
    static QString generatePublicId();
    // The current instant as UTC ISO-8601 with fractional seconds and "Z".
    static QString nowUtc();
    // The five newest messages, newest first; throws RepositoryException for an unparsable time.
    static QList<RowMap> newestInboxMessages(const QList<RowMap> &rows);
    // The zone-less local bounds of the upcoming-reminders window that starts at `now`'s day.
    static std::pair<QString, QString> upcomingWindow(const QDateTime &now);
    // The next due time of a repeating reminder completed at `now`: `due` moved on by `everyDays`
    // local calendar days (so 09:00 stays 09:00 across clock changes), at least once and as
    // often as needed to lie after `now`. None when the interval is below one day.
    static std::optional<QDateTime> nextRepeatDue(const QDateTime &due, int everyDays, const QDateTime &now);
    // The UTC bounds of the current UTC day of `now`.
    static std::pair<QString, QString> todayUtcWindow(const QDateTime &now);

private:
    QCoro::Task<QVariantList> ownerPetIds(QString ownerId);
    // The photo at `filePath` to `path`, and the thumbnail beside the file (if any) beside it.
    QCoro::Task<> uploadPhotoFiles(QString filePath, QString path, QString contentType, bool upsert);

    supabase::Client *m_client;
};
