/*
 * Reads and writes pets, their public profiles, QR tags, reminders, inbox messages and photos in
 * the Supabase backend. Requests are awaited in coroutines that take their arguments by value,
 * since references could dangle while a coroutine is suspended. Live views wrap a row stream in
 * one that keeps the last delivery and reports failures as a signal, while awaited calls throw.
 * Work that takes several requests is not one transaction, so the order of its steps decides what
 * a failure leaves behind.
 */
#include "services/pet_repository.h"
#include "utils/photo_preparation.h"

#include "models/public_profile.h"
#include "models/row_values.h"
#include "models/schema.h"

#include "supabase/client.h"
#include "supabase/error.h"
#include "supabase/storage/storage_client.h"
#include "supabase/stream/row_stream.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Diagnostic lines (rows, ids) are debug output: off unless asked for with QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcRepository, "kivo.repository", QtInfoMsg)

namespace {

// Owner id first, then pet id: u1 and p1 give "u1/p1.jpg". uploadPetImage() and deletePet() have
// to agree on this path.
QString objectPath(const QString &ownerId, const QString &petId)
{
    return ownerId + u'/' + petId + u".jpg"_s;
}

QList<RowMap> rowsOf(const QJsonArray &array)
{
    QList<RowMap> rows;
    rows.reserve(array.size());
    for (const QJsonValue &value : array)
        rows.append(value.toObject());
    return rows;
}

// Ids may arrive as JSON numbers, for which toString() alone would give an empty text; going
// through QVariant turns 42 into "42".
QString idText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// The draft row: defaults first, then the part's own keys, then the write stamp.
RowMap draftRow(const RowMap &part, const QString &petId, const QString &ownerId)
{
    // insert() replaces an existing key, so the order decides: values in the part win over the
    // defaults set before them, and the stamp, written last, wins over the part. A part without a
    // name key is stored as "Unknown".
    RowMap row;
    row.insert(db::column::petId, petId);
    row.insert(db::column::ownerUid, ownerId);
    const QJsonValue name = part.value(db::column::name);
    row.insert(db::column::name, name.isUndefined() || name.isNull() ? QJsonValue(u"Unknown"_s) : name);
    for (auto it = part.begin(); it != part.end(); ++it)
        row.insert(it.key(), it.value());
    row.insert(db::column::updatedAt, PetRepository::nowUtc());
    return row;
}

// The nulls are written out because an update leaves columns it does not name as they are; without
// them the tag would keep its owner, claim time and public id.
RowMap releasedTag()
{
    RowMap row;
    row.insert(db::column::status, u"unused"_s);
    row.insert(db::column::ownerUid, QJsonValue::Null);
    row.insert(db::column::claimedAt, QJsonValue::Null);
    row.insert(db::column::publicId, QJsonValue::Null);
    row.insert(db::column::updatedAt, PetRepository::nowUtc());
    return row;
}

QString compact(const QJsonArray &rows)
{
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

} // namespace

// ---- live streams ----------------------------------------------------------------------------

PetRowStream::PetRowStream(supabase::RowStream *source, QObject *parent) : QObject(parent)
{
    // The wrapper becomes the source's parent, so deleting the wrapper deletes the source too.
    source->setParent(this);
    connect(source, &supabase::RowStream::data, this, [this](const QList<QJsonObject> &rows) {
        // No rows means the pet is absent, which is passed on as an empty row. The value is stored
        // before the signal, so a slot that reads the latest row sees the same one.
        m_latest = rows.isEmpty() ? RowMap() : rows.constFirst();
        m_hasData = true;
        Q_EMIT data(m_latest);
    });
    connect(source, &supabase::RowStream::error, this, &PetRowStream::error);
}

RowListStream::RowListStream(supabase::RowStream *source, Shape shape, QObject *parent) : QObject(parent)
{
    source->setParent(this);
    connect(source, &supabase::RowStream::data, this, [this, shape](const QList<QJsonObject> &rows) {
        // An exception must not leave a slot, so a failing shape is turned into the error signal.
        // The assignment happens only after shape returns: m_latest keeps the previous list, and
        // the next delivery is handled as usual. Without a shape the rows pass unchanged.
        try {
            m_latest = shape ? shape(rows) : rows;
        } catch (const std::exception &failure) {
            Q_EMIT error(QString::fromUtf8(failure.what()));
            return;
        }
        m_hasData = true;
        Q_EMIT data(m_latest);
    });
    connect(source, &supabase::RowStream::error, this, &RowListStream::error);
}

ReminderListStream::ReminderListStream(supabase::RowStream *source, QObject *parent) : QObject(parent)
{
    source->setParent(this);
    connect(source, &supabase::RowStream::data, this, [this](const QList<QJsonObject> &rows) {
        qCDebug(lcRepository) << "Reminders delivery:" << rows.size() << "rows";
        m_latest.clear();
        m_latest.reserve(rows.size());
        for (const QJsonObject &row : rows)
            m_latest.append(Reminder::fromRow(row));
        m_hasData = true;
        Q_EMIT data(m_latest);
    });
    connect(source, &supabase::RowStream::error, this, &ReminderListStream::error);
}

// ---- repository ------------------------------------------------------------------------------

PetRepository::PetRepository(supabase::Client &client) : m_client(&client) {}

// Taken from the device's clock, not the server's, in a form such as "2030-01-02T03:04:05.678Z";
// the Z keeps it from being read in another zone.
QString PetRepository::nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString PetRepository::generatePublicId()
{
    // The system generator draws from the OS's cryptographic source; bounded() has no modulo bias.
    QString id;
    id.reserve(publicIdLength);
    for (int i = 0; i < publicIdLength; ++i)
        id += publicIdAlphabet.at(QRandomGenerator::system()->bounded(publicIdAlphabet.size()));
    return id;
}

// The UTC day that contains `now`, as a start and an exclusive end. At 01:30 on 2 March in a zone
// two hours ahead it is 23:30 UTC on 1 March, so the window covers 1 March. UTC has no clock
// changes, so 86400 seconds always reach the next midnight.
std::pair<QString, QString> PetRepository::todayUtcWindow(const QDateTime &now)
{
    // Qt::UTC (not a UTC QTimeZone) so the texts end in "Z" like every other instant we send.
    const QDateTime start(now.toUTC().date(), QTime(0, 0), Qt::UTC);
    return {start.toString(Qt::ISODateWithMs), start.addSecs(86400).toString(Qt::ISODateWithMs)};
}

std::pair<QString, QString> PetRepository::upcomingWindow(const QDateTime &now)
{
    // From local midnight, 48 hours of elapsed time, so a daylight-saving change inside the window
    // moves the end's wall-clock hour. The texts carry the local offset: a zone-less text would be
    // read in the server's zone (UTC), shifting the window by the owner's offset.
    const QDateTime start(now.toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
    // The offset is worked out for each instant separately, as the two ends can differ. With
    // clocks going from +01:00 to +02:00 inside the window, the start reads 00:00+01:00 and the
    // end, 172800 seconds later, 01:00+02:00.
    const auto text = [](const QDateTime &local) {
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    };
    return {text(start), text(start.addSecs(172800))};
}

// Parses every row's time before sorting, so one unreadable time throws and no list is returned;
// inboxStream() then reports an error for that delivery. Comparing parsed times also puts texts
// with different offsets in the right order.
QList<RowMap> PetRepository::newestInboxMessages(const QList<RowMap> &rows)
{
    QList<std::pair<QDateTime, RowMap>> dated;
    dated.reserve(rows.size());
    for (const RowMap &row : rows) {
        const QString text = row.value(db::column::createdAt).toString();
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!time.isValid())
            throw RepositoryException("Invalid date format: " + text.toStdString());
        dated.append({time, row});
    }
    // Newest first; messages with equal times keep the order they came in. Of eight rows five are
    // returned, of three all three.
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<RowMap> newest;
    for (qsizetype i = 0; i < dated.size() && i < 5; ++i)
        newest.append(dated.at(i).second);
    qCDebug(lcRepository) << "Inbox delivery:" << rows.size() << "messages," << newest.size() << "shown";
    return newest;
}

// Inserts the draft on the first save and updates the same row on later ones, matched by pet id.
// Columns absent from the row keep their stored values on an update.
QCoro::Task<> PetRepository::saveDraft(RowMap part, QString petId, QString ownerId)
{
    const RowMap row = draftRow(part, petId, ownerId);
    co_await m_client->from(db::table::pets).upsert(row, db::column::petId).execute();
}

QCoro::Task<> PetRepository::ensureCreatedAt(QString petId)
{
    const auto row = co_await m_client->from(db::table::pets).select(db::column::createdAt).eq(db::column::petId, petId).maybeSingle();
    // Only a stored null is stamped. Without a row there is nothing to stamp, and a time already
    // set stays, so repeated calls do not move it.
    if (!row || !row->value(db::column::createdAt).isNull())
        co_return;
    RowMap stamp;
    stamp.insert(db::column::createdAt, nowUtc());
    co_await m_client->from(db::table::pets).update(stamp).eq(db::column::petId, petId).execute();
}

QCoro::Task<std::optional<RowMap>> PetRepository::getPetRow(QString petId)
{
    const auto row = co_await m_client->from(db::table::pets).select().eq(db::column::petId, petId).maybeSingle();
    co_return row;
}

// Sends the changes as they are: no write stamp is added, and an id that matches no row changes
// nothing.
QCoro::Task<> PetRepository::updatePet(QString petId, RowMap changes)
{
    co_await m_client->from(db::table::pets).update(changes).eq(db::column::petId, petId).execute();
}

// The path is the same for each upload of this pet, so upsert has to be true or a second upload
// would be refused. The caller gets the path back; the pet's row is not changed here.
QCoro::Task<QString> PetRepository::uploadPetImage(QString filePath, QString petId, QString ownerId)
{
    const QString path = objectPath(ownerId, petId);
    // By the file's extension alone; an unknown one gives application/octet-stream.
    co_await uploadPhotoFiles(filePath, path, QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension).name(), true);
    co_return path;
}

// An unreadable picture throws before anything is uploaded, whereas a thumbnail that cannot be
// opened is skipped. A failed upload throws for either file, and for the thumbnail the photo is
// already stored by then.
QCoro::Task<> PetRepository::uploadPhotoFiles(QString filePath, QString path, QString contentType, bool upsert)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw RepositoryException("Cannot read the picture: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    supabase::FileOptions options;
    options.contentType = contentType;
    options.upsert = upsert;
    // In seconds: caches may keep the photo for an hour. replacePetImage() gets past such a copy
    // by using a new path.
    options.cacheControl = u"3600"_s;
    co_await m_client->storage().from(db::bucket::petImages).upload(path, bytes, options);
    // The thumbnail photo preparation wrote beside the file goes beside the photo, for lists.
    QFile thumbnail(PhotoPreparation::thumbnailPathFor(filePath));
    if (thumbnail.open(QIODevice::ReadOnly)) {
        const QByteArray thumbnailBytes = thumbnail.readAll();
        supabase::FileOptions thumbnailOptions = options;
        thumbnailOptions.contentType = u"image/jpeg"_s;
        co_await m_client->storage().from(db::bucket::petImages).upload(PhotoPreparation::thumbnailPathFor(path), thumbnailBytes,
                                                                         thumbnailOptions);
    }
}

// Uploads first, then updates the row, then removes the old files, so a failed upload leaves the
// row naming a photo that still exists. The file is labelled image/jpeg whatever its extension, so
// callers have to pass a JPEG.
QCoro::Task<QString> PetRepository::replacePetImage(QString filePath, QString petId, QString ownerId, QString oldPath)
{
    // "<pet id>.<stamp>.jpg" beside the first photo: the pet's removal finds it by the same prefix.
    const QString path = ownerId + u'/' + petId + u'.' + QString::number(QDateTime::currentMSecsSinceEpoch(), 36)
                         + u".jpg"_s;
    // The millisecond stamp in base 36 (1000 would be "rs") gives each replacement its own name,
    // so upsert is off: a clash fails instead of overwriting.
    co_await uploadPhotoFiles(filePath, path, u"image/jpeg"_s, false);
    QJsonObject row;
    row.insert(db::column::imagePath, path);
    row.insert(db::column::updatedAt, nowUtc());
    co_await m_client->from(db::table::pets).update(row).eq(db::column::petId, petId).execute();
    // The row names the new photo by now, so failing to delete the old one is only logged.
    // Comparing the paths keeps the new photo from being deleted.
    if (!oldPath.isEmpty() && oldPath != path) {
        try {
            const QStringList old{oldPath, PhotoPreparation::thumbnailPathFor(oldPath)};
            co_await m_client->storage().from(db::bucket::petImages).remove(old);
        } catch (const std::exception &e) {
            qCWarning(lcRepository) << "Old photo not removed ->" << e.what();
        }
    }
    co_return path;
}

// The pet id is both the stream's key and its filter, so PetRowStream needs only the first row.
// The parent owns the wrapper.
PetRowStream *PetRepository::petStream(const QString &petId, QObject *parent)
{
    supabase::RowStream *source = m_client->from(db::table::pets).stream({db::column::petId}).eq(db::column::petId, petId);
    return new PetRowStream(source, parent);
}

QCoro::Task<std::optional<RowMap>> PetRepository::getPetQrInfo(QString petId)
{
    const auto row = co_await m_client->from(db::table::pets).select(u"public_id,qr_type"_s).eq(db::column::petId, petId).maybeSingle();
    co_return row;
}

// Returns the stored id when there is one, so later calls give the same id and write nothing.
// Otherwise it draws an id, links it to the pet and creates the public profile. The message is
// used only in that second case; updatePublicMessage() changes it later.
QCoro::Task<QString> PetRepository::ensurePublicId(Pet pet, QString message)
{
    const QString petId = pet.petId;
    const RowMap stored = co_await m_client->from(db::table::pets).select(db::column::publicId).eq(db::column::petId, petId).single();
    const QJsonValue existing = stored.value(db::column::publicId);
    if (!existing.isNull() && !existing.isUndefined() && !idText(existing).isEmpty())
        co_return idText(existing);

    QString candidate;
    // Draws again until no public profile holds the id, as generatePublicId() itself does not rule
    // out a repeat.
    for (;;) {
        candidate = generatePublicId();
        const QJsonArray taken = co_await m_client->from(db::table::publicPets).select(db::column::publicId)
                                     .eq(db::column::publicId, candidate).execute();
        if (taken.isEmpty())
            break;
    }

    RowMap link;
    link.insert(db::column::publicId, candidate);
    link.insert(db::column::qrType, u"generated"_s);
    co_await m_client->from(db::table::pets).update(link).eq(db::column::petId, petId).execute();
    const PublicProfile profile = PublicProfile::of(pet, candidate, pet.ownerUid, message);
    co_await m_client->from(db::table::publicPets).insert(profile.insertRow()).execute();
    co_return candidate;
}

// A missing profile and a profile without a phone both give an empty text.
QCoro::Task<QString> PetRepository::getOwnerPhone(QString publicId)
{
    const auto row = co_await m_client->from(db::table::publicPets).select(db::column::ownerPhone)
                         .eq(db::column::publicId, publicId).maybeSingle();
    if (!row)
        co_return QString();
    const QJsonValue phone = row->value(db::column::ownerPhone);
    co_return phone.isNull() || phone.isUndefined() ? QString() : idText(phone);
}

QCoro::Task<> PetRepository::updateOwnerPhone(QString phone, QString publicId)
{
    RowMap change;
    change.insert(db::column::ownerPhone, rowvalues::textOrNull(phone));
    change.insert(db::column::updatedAt, nowUtc());
    co_await m_client->from(db::table::publicPets).update(change).eq(db::column::publicId, publicId).execute();
}

QCoro::Task<std::optional<QString>> PetRepository::getPublicMessage(QString publicId)
{
    const auto row = co_await m_client->from(db::table::publicPets).select(db::column::message)
                         .eq(db::column::publicId, publicId).maybeSingle();
    if (!row)
        co_return std::nullopt;
    const QJsonValue message = row->value(db::column::message);
    // A null message gives no value, while a stored empty text is returned as an empty text.
    if (!message.isString())
        co_return std::nullopt;
    co_return message.toString();
}

QCoro::Task<> PetRepository::updatePublicMessage(QString message, QString publicId)
{
    RowMap change;
    change.insert(db::column::message, message);
    change.insert(db::column::updatedAt, nowUtc());
    co_await m_client->from(db::table::publicPets).update(change).eq(db::column::publicId, publicId).execute();
}

// The database function makes the claim; only its answer is checked here. Failures are logged and
// rethrown unchanged, so callers can still catch PostgrestException. That type is caught first
// because the general handler would log neither code, details nor hint.
QCoro::Task<RowMap> PetRepository::claimQrTag(QString petId, QString serial)
{
    QJsonObject args;
    args.insert(u"p_serial"_s, serial);
    args.insert(u"p_pet_id"_s, petId);
    QJsonValue answer;
    try {
        answer = co_await m_client->rpc(db::rpc::claimQrTag, args);
    } catch (const supabase::PostgrestException &failure) {
        qCWarning(lcRepository).noquote() << "Tag claim failed:" << failure.message() << "code" << failure.code()
                                          << "details" << failure.details() << "hint" << failure.hint();
        throw;
    } catch (const std::exception &failure) {
        qCWarning(lcRepository).noquote() << "Tag claim failed:" << failure.what();
        throw;
    }
    // A call can succeed without a result: null is treated as a failed claim.
    if (answer.isNull() || answer.isUndefined())
        throw RepositoryException("QR Tag claim failed");
    if (!answer.isObject())
        throw RepositoryException("QR Tag claim answered something other than an object");
    co_return answer.toObject();
}

// Turns the database function's word into a TagCheck. An unlisted word, or an answer that is not
// text, throws, so a new word in the database function needs a branch here first.
QCoro::Task<PetRepository::TagCheck> PetRepository::checkQrTag(QString petId, QString code)
{
    QJsonObject args;
    args.insert(u"p_serial"_s, code);
    // An absent argument lets the database function use its default, which an empty text would
    // not.
    if (!petId.isEmpty())
        args.insert(u"p_pet_id"_s, petId);
    const QJsonValue answer = co_await m_client->rpc(db::rpc::checkQrTag, args);
    const QString word = answer.toString();
    if (word == u"available")
        co_return TagCheck::Available;
    if (word == u"not_found")
        co_return TagCheck::NotFound;
    if (word == u"linked_here")
        co_return TagCheck::LinkedHere;
    if (word == u"claimed")
        co_return TagCheck::Claimed;
    if (word == u"in_use")
        co_return TagCheck::InUse;
    throw RepositoryException("The tag check answered something unknown");
}

// limit(1) is needed because maybeSingle() fails on several rows, as when a pet has more than one
// tag. No order is given, so which tag comes back is not fixed.
QCoro::Task<std::optional<RowMap>> PetRepository::petTag(QString petId)
{
    const auto row = co_await m_client->from(db::table::qrTags).select(u"serial,tag_public_id"_s)
                         .eq(db::column::petId, petId).limit(1).maybeSingle();
    co_return row;
}

// A user without saved settings gets an empty row, so callers need a default for each key.
QCoro::Task<RowMap> PetRepository::loadNotifyPrefs(QString userId)
{
    const auto row = co_await m_client->from(db::table::notifySettings).select().eq(db::column::uid, userId).maybeSingle();
    co_return row.value_or(RowMap());
}

// Clears what hangs on the pet first and deletes the pet's own row last. If a step in between
// fails, the call can be repeated, because the lookup at the top still finds the pet. That lookup
// also matches the owner, so another owner's pet is reported as not found before anything is
// deleted.
QCoro::Task<> PetRepository::deletePet(QString petId, QString ownerId)
{
    const auto pet = co_await m_client->from(db::table::pets).select(db::column::publicId)
                         .eq(db::column::petId, petId).eq(db::column::ownerUid, ownerId).maybeSingle();
    if (!pet)
        throw RepositoryException("Pet not found");
    const QJsonValue publicValue = pet->value(db::column::publicId);
    const QString publicId = publicValue.isNull() || publicValue.isUndefined() ? QString() : idText(publicValue);

    co_await m_client->from(db::table::reminders).remove().eq(db::column::petId, petId).execute();
    co_await m_client->from(db::table::petLocations).remove().eq(db::column::petId, petId).execute();

    // These rows are found by public id, so the block is skipped without one. Tags are updated
    // rather than deleted and return to "unused"; select() asks for the changed rows, which only
    // the log uses.
    if (!publicId.isEmpty()) {
        const QJsonArray released = co_await m_client->from(db::table::qrTags).update(releasedTag())
                                        .eq(db::column::publicId, publicId).eq(db::column::ownerUid, ownerId)
                                        .select().execute();
        const auto user = m_client->auth().currentUser();
        qCDebug(lcRepository).noquote() << "Released tags" << compact(released) << "user"
                                        << (user ? user->id : QString()) << "owner" << ownerId << "public id" << publicId;
        co_await m_client->from(db::table::publicInboxMessages).remove().eq(db::column::publicId, publicId).execute();
        co_await m_client->from(db::table::publicPets).remove().eq(db::column::publicId, publicId).execute();
    }

    // The photo is best effort: a pet whose photo is already gone must still be deletable.
    try {
        QStringList paths;
        paths.append(objectPath(ownerId, petId));
        paths.append(PhotoPreparation::thumbnailPathFor(objectPath(ownerId, petId)));
        co_await m_client->storage().from(db::bucket::petImages).remove(paths);
    } catch (const std::exception &failure) {
        qCWarning(lcRepository).noquote() << "Removing the pet's photo failed (ignored):" << failure.what();
    }

    co_await m_client->from(db::table::pets).remove().eq(db::column::petId, petId).execute();
}

ReminderListStream *PetRepository::remindersStream(const QString &petId, QObject *parent)
{
    supabase::RowStream *source = m_client->from(db::table::reminders).stream({db::column::remId}).eq(db::column::petId, petId);
    return new ReminderListStream(source, parent);
}

QCoro::Task<> PetRepository::addReminder(Reminder reminder)
{
    const QString petId = reminder.petId;
    const RowMap row = reminder.insertRow(nowUtc());
    qCDebug(lcRepository).noquote() << "Adding a reminder for pet" << petId;
    co_await m_client->from(db::table::reminders).insert(row).execute();
    qCDebug(lcRepository).noquote() << "Reminder added for pet" << petId;
}

QCoro::Task<> PetRepository::updateReminder(Reminder reminder)
{
    const QString reminderId = reminder.remId;
    const RowMap row = reminder.updateRow(nowUtc());
    co_await m_client->from(db::table::reminders).update(row).eq(db::column::remId, reminderId).execute();
    qCDebug(lcRepository).noquote() << "Reminder updated" << reminderId;
}

QCoro::Task<> PetRepository::updateReminderStatus(QString reminderId, QString status)
{
    co_await m_client->from(db::table::reminders).update(Reminder::statusRow(status, nowUtc())).eq(db::column::remId, reminderId).execute();
}

// Finds the first due time after `now` that lies a whole number of intervals, at least one, from
// `due`. Due 1 May 09:00, every 7 days, now 20 May 12:00: 19 / 7 gives 2 steps, so 15 May 09:00,
// which has passed; one more step gives 22 May 09:00. An interval below 1 gives no result, as the
// loop could not move forward.
std::optional<QDateTime> PetRepository::nextRepeatDue(const QDateTime &due, int everyDays, const QDateTime &now)
{
    if (everyDays < 1 || !due.isValid())
        return std::nullopt;
    // Days are added in local time so that the reminder keeps its wall-clock hour across a
    // daylight-saving change; in UTC it would shift by an hour.
    const QDateTime start = due.toLocalTime();
    // Jump close to `now` first (an old reminder may be years behind), then step.
    qint64 steps = 1;
    // The division rounds down, so the jump lands no later than today and skips no due time still
    // ahead. A reminder completed before it is due moves on by a single interval.
    if (start < now)
        steps = std::max<qint64>(1, start.daysTo(now.toLocalTime()) / everyDays);
    QDateTime next = start.addDays(steps * everyDays);
    while (next <= now)
        next = next.addDays(everyDays);
    return next.toUTC();
}

// A repeating reminder keeps its row, which stays active with the next due time; the others, and
// those for which no next time can be worked out, become completed. repeatEveryDays is read
// without a check, so repeats() may be true only when it is set.
QCoro::Task<> PetRepository::completeReminder(Reminder reminder)
{
    const std::optional<QDateTime> next =
        reminder.repeats() && reminder.dueAt
            ? nextRepeatDue(*reminder.dueAt, *reminder.repeatEveryDays, QDateTime::currentDateTimeUtc())
            : std::nullopt;
    if (!next) {
        co_await updateReminderStatus(reminder.remId, Reminder::completed);
        co_return;
    }
    qCDebug(lcRepository).noquote() << "Repeating reminder" << reminder.remId << "next due" << *next;
    co_await m_client->from(db::table::reminders).update(Reminder::statusRow(Reminder::active, nowUtc(), next))
        .eq(db::column::remId, reminder.remId).execute();
}

QCoro::Task<bool> PetRepository::hasActiveReminder(QString petId)
{
    const QJsonArray rows = co_await m_client->from(db::table::reminders).select(db::column::remId)
                                .eq(db::column::petId, petId).eq(db::column::status, u"active"_s).limit(1).execute();
    co_return !rows.isEmpty();
}

QCoro::Task<> PetRepository::deleteReminder(QString reminderId)
{
    co_await m_client->from(db::table::reminders).remove().eq(db::column::remId, reminderId).execute();
}

// Marks one-off reminders whose time has come as expired; repeating ones stay active until
// completeReminder() moves them. The updates run one after another, and after a failure the next
// call picks up the rest, since it selects only those still active.
QCoro::Task<> PetRepository::checkExpiredReminders()
{
    const QJsonArray overdue = co_await m_client->from(db::table::reminders).select()
                                   .eq(db::column::status, u"active"_s).eq(db::column::repeatEnabled, false)
                                   .lte(db::column::dueAt, nowUtc()).execute();
    for (const QJsonValue &row : overdue)
        co_await updateReminderStatus(idText(row[db::column::remId]), u"expired"_s);
}

QCoro::Task<QVariantList> PetRepository::ownerPetIds(QString ownerId)
{
    const QJsonArray pets = co_await m_client->from(db::table::pets).select(db::column::petId).eq(db::column::ownerUid, ownerId).execute();
    QVariantList ids;
    for (const QJsonValue &pet : pets)
        ids.append(idText(pet[db::column::petId]));
    co_return ids;
}

QCoro::Task<QList<RowMap>> PetRepository::getTodayActiveRemindersForUserPets(QString ownerId)
{
    // The window is the UTC day, while getUpcomingReminders() starts from local midnight. The end
    // is left out, so a reminder due exactly at the next midnight belongs to the next day only.
    const auto window = todayUtcWindow(QDateTime::currentDateTimeUtc());
    const QVariantList petIds = co_await ownerPetIds(ownerId);
    // Without pets there is nothing to match, so no query with an empty in() list is sent.
    if (petIds.isEmpty())
        co_return QList<RowMap>();
    const QJsonArray rows = co_await m_client->from(db::table::reminders).select()
                                .in(db::column::petId, petIds).eq(db::column::status, u"active"_s)
                                .gte(db::column::dueAt, window.first).lt(db::column::dueAt, window.second)
                                .order(db::column::dueAt).execute();
    qCDebug(lcRepository).noquote() << "Today's active reminders:" << compact(rows);
    co_return rowsOf(rows);
}

QCoro::Task<QSet<QString>> PetRepository::getActiveReminderPetIds(QString ownerId)
{
    const QList<RowMap> rows = co_await getActiveReminders(ownerId);
    QSet<QString> active;
    for (const RowMap &row : rows)
        active.insert(idText(row.value(db::column::petId)));
    co_return active;
}

// The rows carry only the reminder and pet ids, which is enough for getActiveReminderPetIds(); any
// other column would read as undefined.
QCoro::Task<QList<RowMap>> PetRepository::getActiveReminders(QString ownerId)
{
    const QVariantList petIds = co_await ownerPetIds(ownerId);
    if (petIds.isEmpty())
        co_return QList<RowMap>();
    const QJsonArray rows = co_await m_client->from(db::table::reminders).select(u"rem_id,pet_id"_s)
                                .in(db::column::petId, petIds).eq(db::column::status, u"active"_s).execute();
    co_return rowsOf(rows);
}

// Names no owner: the result is the active reminders the backend returns to this client.
// pets(name) nests the pet's name in each row as an object under "pets", which saves a second
// request.
QCoro::Task<QList<RowMap>> PetRepository::getUpcomingReminders()
{
    const auto window = upcomingWindow(QDateTime::currentDateTime());
    const QJsonArray rows = co_await m_client->from(db::table::reminders).select(u"*,pets(name)"_s)
                                .eq(db::column::status, u"active"_s)
                                .gte(db::column::dueAt, window.first).lt(db::column::dueAt, window.second)
                                .order(db::column::dueAt).execute();
    co_return rowsOf(rows);
}

// Has no time window: active reminders already overdue are returned too, so the caller has to deal
// with them.
QCoro::Task<QList<RowMap>> PetRepository::getNotifiableReminders(QString ownerId)
{
    const QVariantList petIds = co_await ownerPetIds(ownerId);
    if (petIds.isEmpty())
        co_return QList<RowMap>();
    const QJsonArray rows = co_await m_client->from(db::table::reminders).select(u"*,pets(name)"_s)
                                .in(db::column::petId, petIds).eq(db::column::status, Reminder::active)
                                .eq(db::column::notifyEnabled, true).execute();
    co_return rowsOf(rows);
}

// newestInboxMessages() runs on each delivery, so listeners get at most five messages, though the
// source follows all of the profile's messages.
RowListStream *PetRepository::inboxStream(const QString &publicId, QObject *parent)
{
    supabase::RowStream *source = m_client->from(db::table::publicInboxMessages).stream({db::column::msgId})
                                      .eq(db::column::publicId, publicId);
    return new RowListStream(source, &PetRepository::newestInboxMessages, parent);
}

QCoro::Task<> PetRepository::markInboxAsRead(QString messageId)
{
    RowMap change;
    change.insert(db::column::isRead, true);
    const QJsonArray changed = co_await m_client->from(db::table::publicInboxMessages).update(change)
                                   .eq(db::column::msgId, messageId).select().execute();
    qCDebug(lcRepository).noquote() << "Marked read:" << compact(changed);
}

QCoro::Task<> PetRepository::markInboxMessagesRead(QStringList messageIds)
{
    QVariantList ids;
    for (const QString &id : std::as_const(messageIds))
        ids.append(id);
    const RowMap change = InboxMessage::markReadRow();
    // Messages already read are left out, so calling again with the same ids rewrites nothing.
    co_await m_client->from(db::table::publicInboxMessages).update(change)
        .in(db::column::msgId, ids).eq(db::column::isRead, false).execute();
}

QCoro::Task<> PetRepository::deleteInboxMessage(QString messageId)
{
    co_await m_client->from(db::table::publicInboxMessages).remove().eq(db::column::msgId, messageId).execute();
}

QCoro::Task<QList<InboxMessage>> PetRepository::getUnreadInbox()
{
    const QJsonArray rows = co_await m_client->from(db::table::publicInboxMessages).select()
                                .eq(db::column::isRead, false).execute();
    QList<InboxMessage> messages;
    for (const QJsonValue &row : rows) {
        // One bad row is skipped so that it does not hide the other messages, unlike
        // newestInboxMessages(), which rejects the whole list. Other exceptions still reach the
        // caller.
        try {
            messages.append(InboxMessage::fromRow(row.toObject()));
        } catch (const InboxMessage::BadRow &e) {
            qCWarning(lcRepository) << "Skipping an inbox row ->" << e.what();
        }
    }
    co_return messages;
}

QCoro::Task<QList<Pet>> PetRepository::getPetsWithPublicIds(QString ownerId)
{
    // The pets built here are filled from these three columns alone, so they must not be written
    // back as complete rows.
    const QString columns = db::column::petId + u',' + db::column::name + u',' + db::column::publicId;
    const QJsonArray rows = co_await m_client->from(db::table::pets).select(columns)
                                .eq(db::column::ownerUid, ownerId).is(db::column::publicId, u"not_null"_s).execute();
    QList<Pet> pets;
    for (const QJsonValue &row : rows) {
        Pet pet = Pet::fromRow(row.toObject());
        // The query already leaves out nulls; this drops ids stored as empty text.
        if (pet.publicId && !pet.publicId->isEmpty())
            pets.append(pet);
    }
    co_return pets;
}

QCoro::Task<ProfileScans> PetRepository::getProfileScans(QString publicId)
{
    QJsonObject args;
    args.insert(u"p_public_id"_s, publicId);
    const QJsonValue answer = co_await m_client->rpc(db::rpc::profileScanSummary, args);
    co_return ProfileScans::fromJson(answer);
}

QCoro::Task<> PetRepository::setPetLost(QString petId, bool lost, std::optional<QString> message)
{
    QJsonObject args;
    args.insert(u"p_pet_id"_s, petId);
    args.insert(u"p_lost"_s, lost);
    // Leaving the argument out and sending an empty text are different requests: without a value
    // the database function falls back to its default.
    if (message)
        args.insert(u"p_message"_s, *message);
    const QJsonValue answer = co_await m_client->rpc(db::rpc::setPetLost, args);
    qCDebug(lcRepository).noquote() << "Lost mode:" << QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact);
}
