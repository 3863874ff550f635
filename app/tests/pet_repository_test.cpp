// PetRepository against the local backend: real signed-in owners, the real tables with their row
// security, the tag claim procedure, the photo bucket and live streams. The service-role client
// sets up rows the app cannot write and checks effects past row security.
#include "models/schema.h"
#include "services/pet_repository.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "supabase/client.h"
#include "toolkit/wait.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Upper limit for each wait on a stream. The QTRY macros go on as soon as their condition holds,
// so a large value costs time only when a test fails.
constexpr int streamTimeoutMs = 15000;

// Runs a task to its end, rethrowing its failure (an unqualified waitFor would also find QCoro's).
template <typename T>
T run(QCoro::Task<T> task)
{
    // The task is moved in because a QCoro task cannot be copied.
    return toolkit::waitFor(std::move(task));
}

// A signed-in user with a client of their own and a repository over it.
struct Owner
{
    // The repository is made over *client, so client is declared first and destroyed last. Held by
    // pointer, it keeps its address when an Owner is moved out of signIn.
    std::unique_ptr<supabase::Client> client;
    test_backend::TestUser user;
    std::unique_ptr<PetRepository> repo;
    const QString &id() const { return user.id; }
};

// Each call makes a new client and a new user, so two owners in one test have separate sessions.
// The repository gets the same client the user was created on, so its calls go out under that
// user.
Owner signIn(const QString &tag)
{
    Owner owner;
    owner.client = test_backend::newClient();
    owner.user = test_backend::createConfirmedUser(*owner.client, tag);
    owner.repo = std::make_unique<PetRepository>(*owner.client);
    return owner;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Converting to UTC first makes the text end in Z. A local QDateTime would be written without any
// zone, and the backend would then read it as UTC.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A null or absent value reads as an empty text and gives an invalid time, which callers have to
// expect.
QDateTime timeOf(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// Accepts a stamp up to the given number of seconds before or after the present, as the backend's
// clock and this one may differ a little. An invalid time fails, so a null column is not taken for
// a fresh stamp.
bool nearNow(const QJsonValue &value, int seconds = 60)
{
    const QDateTime time = timeOf(value);
    return time.isValid() && qAbs(time.msecsTo(QDateTime::currentDateTimeUtc())) < seconds * 1000;
}

supabase::Client &admin()
{
    return test_backend::admin();
}

// The query asks for no order, so a caller that gets several rows must not rely on their sequence.
QList<RowMap> adminRows(const QString &table, const QString &column, const QString &value)
{
    QList<RowMap> rows;
    for (const QJsonValue &row : run(admin().from(table).select().eq(column, value).execute()))
        rows << row.toObject();
    return rows;
}

// With no match this is an empty row rather than an out-of-range access, so the comparison after
// it fails with a readable message.
RowMap adminRow(const QString &table, const QString &column, const QString &value)
{
    return adminRows(table, column, value).value(0);
}

// The select after the insert returns the stored row, including columns the backend fills in
// itself, such as rem_id and msg_id.
RowMap adminInsert(const QString &table, const RowMap &row)
{
    return run(admin().from(table).insert(row).select().execute()).at(0).toObject();
}

// Changes each row that matches the filter. The tests use it mainly to set old time stamps, so
// that a stamp near the present afterwards can only come from the call under test.
void adminUpdate(const QString &table, const QString &column, const QString &value, const RowMap &values)
{
    run(admin().from(table).update(values).eq(column, value).execute());
}

// Writes the row as admin and not through saveDraft, so the other tests do not depend on that
// method. Entries in extra replace the defaults of the same name, because insert overwrites an
// existing key.
QString addPet(const Owner &owner, const QString &name, const RowMap &extra = {})
{
    const QString petId = newId();
    RowMap row{{u"pet_id"_s, petId}, {u"owner_uid"_s, owner.id()}, {u"name"_s, name}, {u"status"_s, u"active"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    adminInsert(u"pets"_s, row);
    return petId;
}

// Returns the id the backend gave the row. A repeating reminder also gets an interval of 7 days; a
// one-off leaves that column out.
QString addReminderRow(const QString &petId, const QDateTime &due, const QString &status = u"active"_s,
                       bool repeating = false)
{
    RowMap row{{u"pet_id"_s, petId}, {u"title"_s, u"Check-up"_s}, {u"type"_s, u"vet"_s},
               {u"due_at"_s, iso(due)}, {u"status"_s, status}, {u"repeat_enabled"_s, repeating}};
    if (repeating)
        row.insert(u"repeat_every_days"_s, 7);
    return adminInsert(u"reminders"_s, row)[u"rem_id"_s].toString();
}

// A message belongs to a public id and not to a pet id, as whoever finds the pet knows only the
// public one. The creation time is given by the caller, so a test decides the order of the
// messages.
QString addMessage(const QString &publicId, const QDateTime &createdAt, const QString &text = u"Found your pet"_s)
{
    return adminInsert(u"public_inbox_messages"_s, {{u"public_id"_s, publicId}, {u"type"_s, u"message"_s},
                                                     {u"text"_s, text}, {u"created_at"_s, iso(createdAt)}})
        [u"msg_id"_s].toString();
}

// The serial is what an owner claims with; publicId is what the pet is then known by.
struct Tag
{
    QString serial;
    QString publicId;
};

Tag addFreeTag()
{
    // The 32 hex digits are cut into separate pieces: the first 12 make the serial and the next 8
    // the public id. Both differ on each run, so tags left over from earlier runs do not get in
    // the way.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    Tag tag{u"SN-"_s + hex.left(12), u"Tag"_s + hex.mid(12, 8)};
    adminInsert(u"qr_tags"_s, {{u"serial"_s, tag.serial}, {u"tag_public_id"_s, tag.publicId}, {u"status"_s, u"unused"_s}});
    return tag;
}

// The Pet here is only the input for a profile; its row must already be in the table or the call
// throws. For a pet that already has an id it returns that id, so tests also use it to ask a
// second time.
QString generatedPublicId(Owner &owner, const QString &petId, const QString &name = u"Rex"_s)
{
    Pet pet;
    pet.petId = petId;
    pet.ownerUid = owner.id();
    pet.name = name;
    pet.gender = u"male"_s;
    return run(owner.repo->ensurePublicId(pet, u"I'm lost"_s));
}

// The status stays 0 when no HTTP answer came at all, which no test can confuse with a 200.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QString contentType;
};

// Fetches with a plain manager and not the owner's client, so nothing of the session goes along:
// the picture has to be readable by anyone who has its address.
HttpAnswer httpGet(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(address)};
    // The same address is fetched again after its picture was replaced or deleted, so a stored
    // copy must not answer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if the server stays silent. The loop is the timer's context object, so the
    // timer cannot fire once the loop is gone.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->header(QNetworkRequest::ContentTypeHeader).toString()};
    // Deleted only after the loop has ended and its contents are copied; the caller of get owns
    // the reply.
    delete reply;
    return answer;
}

QString photoAddress(supabase::Client &client, const QString &path)
{
    return client.storage().from(db::bucket::petImages).getPublicUrl(path);
}

// Keeps the row order, so a list of ids or texts can be compared together with its sorting.
QStringList column(const QList<RowMap> &rows, const QString &name)
{
    QStringList values;
    for (const RowMap &row : rows)
        values << row[name].toString();
    return values;
}

// QtTest ends the whole run on an exception that leaves a test function; this turns one into a
// failure of that test, with its message.
void guarded(const std::function<void()> &body)
{
    try {
        // The body is the whole test, so a failed check, which returns only from the lambda, still
        // ends that test.
        body();
    } catch (const std::exception &error) {
        // The place reported is this line and not the one that threw, so the message is the only
        // clue to the cause.
        QTest::qFail(qPrintable(u"unexpected exception: "_s + QString::fromUtf8(error.what())), __FILE__, __LINE__);
    }
}

} // namespace

class PetRepositoryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void saveDraft_createsDraftThenMergesName();
    void ensureCreatedAt_stampsOnlyWhenMissing();
    void updatePet_writesGivenColumns();
    void uploadPetImage_storesUnderJpgPath_data();
    void uploadPetImage_storesUnderJpgPath();
    void petStream_missingPetThenLiveChanges();
    void getPetQrInfo_rowOrNone();

    void ensurePublicId_newPet_linksAndCreatesProfile_data();
    void ensurePublicId_newPet_linksAndCreatesProfile();
    void ensurePublicId_existingId_writesNothing();
    void ownerPhone_readAndWrite();

    void claimQrTag_freeTag_linksPet();
    void claimQrTag_unknownSerial_raisesBackendError();
    void loadNotifyPrefs_emptyOrRow();

    void deletePet_withTag_removesEverything();
    void deletePet_withoutPublicId_leavesProfilesAlone();
    void deletePet_notOwner_petNotFound();

    void reminders_addUpdateDelete();
    void remindersStream_followsChanges();
    void checkExpiredReminders_expiresOnlyOverdueOneOffs();
    void todayActiveReminders_currentUtcDay();
    void activeReminderPetIds_petsWithActiveReminders();
    void upcomingReminders_next48LocalHoursWithPetName();

    void inboxStream_fiveNewestAndRead();
    void rowSecurity_otherOwnerSeesAndChangesNothing();

private:
    QTemporaryDir m_files;
    QString m_photo;   // a small picture file for the deletion tests
};

void PetRepositoryTest::initTestCase()
{
    // QtTest runs this function first, and a skip here skips all the tests, so nothing fails just
    // because no backend is there.
    if (!test_backend::isRunning())
        QSKIP("the local backend fixture is not running");
    QVERIFY(m_files.isValid());
    // The deletion tests upload this one file and do not change it, so it is written once. The
    // temporary folder is a member and so lasts as long as the test object.
    m_photo = m_files.filePath(u"pet.png"_s);
    QFile photo(m_photo);
    QVERIFY(photo.open(QIODevice::WriteOnly));
    // A PNG head (signature and a 2 x 2 header chunk): the photo bucket takes pictures only.
    photo.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0\xfd\xd4\x9a\x73", 33)
                + QByteArray(500, 'p'));
}

void PetRepositoryTest::saveDraft_createsDraftThenMergesName()
{
    guarded([] {
        Owner owner = signIn(u"draft"_s);
        QVERIFY(!owner.id().isEmpty());
        const QString petId = newId();

        // Only a status is given: the name Unknown and the owner found below were added by
        // saveDraft itself.
        run(owner.repo->saveDraft({{u"status"_s, u"draft"_s}}, petId, owner.id()));
        RowMap pet = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(pet[u"name"_s].toString(), u"Unknown"_s);
        QCOMPARE(pet[u"owner_uid"_s].toString(), owner.id());
        QCOMPARE(pet[u"status"_s].toString(), u"draft"_s);
        QVERIFY2(nearNow(pet[u"updated_at"_s]), qPrintable(pet[u"updated_at"_s].toString()));

        // An old stamp shows whether the merge writes its own; east of UTC a local time sent as
        // if it were UTC would land hours away.
        adminUpdate(u"pets"_s, u"pet_id"_s, petId, {{u"updated_at"_s, u"2020-01-01T00:00:00Z"_s}});
        {
            // Only the merge runs in this zone. A Tehran time stored as UTC would be 3.5 hours
            // off, far beyond the 60 seconds nearNow allows.
            const LocalZone tehran("Asia/Tehran");
            run(owner.repo->saveDraft({{u"name"_s, u"Rex"_s}}, petId, owner.id()));
        }
        pet = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(pet[u"name"_s].toString(), u"Rex"_s);
        // The second call did not mention the status, so the draft was merged into and not
        // replaced.
        QCOMPARE(pet[u"status"_s].toString(), u"draft"_s);
        QVERIFY2(nearNow(pet[u"updated_at"_s]), qPrintable(pet[u"updated_at"_s].toString()));
    });
}

void PetRepositoryTest::ensureCreatedAt_stampsOnlyWhenMissing()
{
    guarded([] {
        Owner owner = signIn(u"created"_s);
        const QString unstamped = addPet(owner, u"New"_s);
        // Set to null in a step of its own, so the test starts from a null whatever the insert put
        // there.
        adminUpdate(u"pets"_s, u"pet_id"_s, unstamped, {{u"created_at"_s, QJsonValue::Null}});
        const QString stamped = addPet(owner, u"Old"_s, {{u"created_at"_s, u"2020-01-01T00:00:00Z"_s}});

        run(owner.repo->ensureCreatedAt(unstamped));
        run(owner.repo->ensureCreatedAt(stamped));
        run(owner.repo->ensureCreatedAt(newId()));   // no row: nothing to do

        const QJsonValue created = adminRow(u"pets"_s, u"pet_id"_s, unstamped)[u"created_at"_s];
        QVERIFY2(nearNow(created), qPrintable(created.toString()));
        // Compared as an exact instant: a second stamp, or the old one written back in another
        // zone, would show.
        QCOMPARE(timeOf(adminRow(u"pets"_s, u"pet_id"_s, stamped)[u"created_at"_s]),
                 QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    });
}

void PetRepositoryTest::updatePet_writesGivenColumns()
{
    guarded([] {
        Owner owner = signIn(u"update"_s);
        const QString petId = addPet(owner, u"Rex"_s, {{u"color"_s, u"black"_s}, {u"birthDate"_s, u"2021-03-05"_s}});
        const RowMap temperament{{u"social"_s, true}, {u"trained"_s, false}, {u"notes"_s, u"shy"_s}};

        // One change of each kind: a text, a null that clears a column, and a nested object.
        run(owner.repo->updatePet(petId, {{u"name"_s, u"Max"_s}, {u"birthDate"_s, QJsonValue::Null},
                                              {u"temperament"_s, temperament}}));
        const RowMap pet = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(pet[u"name"_s].toString(), u"Max"_s);
        // The null must reach the table as a null. If it were dropped as an empty value, the old
        // date would still stand.
        QVERIFY(pet[u"birthDate"_s].isNull());
        QCOMPARE(pet[u"temperament"_s].toObject(), temperament);
        QCOMPARE(pet[u"color"_s].toString(), u"black"_s);   // not among the changes
        QCOMPARE(pet[u"status"_s].toString(), u"active"_s);
    });
}

void PetRepositoryTest::uploadPetImage_storesUnderJpgPath_data()
{
    // contentType is the type the upload declares, not the one served later. A name without an
    // extension falls back to the general binary type.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("png") << u"photo.png"_s << u"image/png"_s;
    QTest::newRow("jpeg") << u"photo.jpeg"_s << u"image/jpeg"_s;
    QTest::newRow("no extension") << u"photo"_s << u"application/octet-stream"_s;
}

void PetRepositoryTest::uploadPetImage_storesUnderJpgPath()
{
    guarded([] {
        QFETCH(QString, fileName);
        QFETCH(QString, contentType);
        Owner owner = signIn(u"photo"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString filePath = folder.filePath(fileName);
        // Returns whether all bytes were written, so the test can check it. Opening for writing
        // empties the file first, and the file is closed on return, so the upload reads the
        // complete new content.
        const auto writeFile = [&filePath](const QByteArray &bytes) {
            QFile file(filePath);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };

        // The type the client declares goes by the file's extension; the backend serves what
        // the bytes are (the photo bucket takes JPEG, PNG and WebP only).
        QByteArray declared;
        // The repository hides its requests, so the header is read from the client's network
        // manager as the reply finishes. The path filter lets other requests pass without touching
        // declared.
        const auto watch = QObject::connect(owner.client->network(), &QNetworkAccessManager::finished, [&declared](QNetworkReply *reply) {
            if (reply->url().path().contains(u"/storage/v1/object/pet-images/"_s))
                declared = reply->request().rawHeader("Content-Type");
        });
        // The length is given because the bytes contain zeros, at which a plain string would end:
        // 8 for the signature and 25 for the header chunk make 33.
        const QByteArray pngHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0\xfd\xd4\x9a\x73", 33);
        const QByteArray first = pngHead + QByteArray(3000, 'a');
        QVERIFY(writeFile(first));
        const QString path = run(owner.repo->uploadPetImage(filePath, petId, owner.id()));
        // The stored name depends on owner and pet alone. The extension is .jpg even for a PNG, so
        // a pet has one picture address whatever file was chosen.
        QCOMPARE(path, owner.id() + u"/"_s + petId + u".jpg"_s);
        QCOMPARE(QString::fromUtf8(declared), contentType);
        HttpAnswer served = httpGet(photoAddress(*owner.client, path));
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, first);
        QCOMPARE(served.contentType, u"image/png"_s);

        // A new picture for the same pet replaces the old one.
        const QByteArray second = pngHead + QByteArray(1500, 'b');
        QVERIFY(writeFile(second));
        QCOMPARE(run(owner.repo->uploadPetImage(filePath, petId, owner.id())), path);
        // The handler writes to a local variable that is destroyed before the owner's client, so
        // it is cut off as soon as it has done its work.
        QObject::disconnect(watch);
        served = httpGet(photoAddress(*owner.client, path));
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, second);
    });
}

void PetRepositoryTest::petStream_missingPetThenLiveChanges()
{
    guarded([] {
        Owner owner = signIn(u"petstream"_s);
        const QString petId = newId();
        // Plays the part of the page that opens the stream. Declared after owner, it is destroyed
        // before the repository and the client.
        QObject screen;
        PetRowStream *stream = owner.repo->petStream(petId, &screen);
        QVERIFY(stream);
        QSignalSpy errors(stream, &PetRowStream::error);
        // hasData turns true with the first answer, even if that answer is no row. This tells a
        // pet that does not exist, with an empty latest, from one still loading.
        QTRY_VERIFY_WITH_TIMEOUT(stream->hasData(), streamTimeoutMs);
        QVERIFY(stream->latest().isEmpty());

        // Changes made elsewhere (another device, the server) reach the open stream.
        adminInsert(u"pets"_s, {{u"pet_id"_s, petId}, {u"owner_uid"_s, owner.id()}, {u"name"_s, u"Live"_s}});
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest()[u"name"_s].toString(), u"Live"_s, streamTimeoutMs);
        QCOMPARE(stream->latest()[u"pet_id"_s].toString(), petId);
        adminUpdate(u"pets"_s, u"pet_id"_s, petId, {{u"name"_s, u"Renamed"_s}});
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest()[u"name"_s].toString(), u"Renamed"_s, streamTimeoutMs);
        // A deletion comes through as an empty row, the same state as before the pet existed, and
        // not as an error.
        run(admin().from(u"pets"_s).remove().eq(u"pet_id"_s, petId).execute());
        QTRY_VERIFY_WITH_TIMEOUT(stream->latest().isEmpty(), streamTimeoutMs);
        QCOMPARE(errors.count(), 0);
    });
}

void PetRepositoryTest::getPetQrInfo_rowOrNone()
{
    guarded([] {
        Owner owner = signIn(u"qrinfo"_s);
        // An unknown pet gives an empty optional and no exception, unlike ensurePublicId, which
        // throws for it.
        QVERIFY(!run(owner.repo->getPetQrInfo(newId())).has_value());
        const QString petId = addPet(owner, u"Rex"_s, {{u"public_id"_s, u"Qr2345"_s + newId().left(4)},
                                                     {u"qr_type"_s, u"generated"_s}});
        const auto info = run(owner.repo->getPetQrInfo(petId));
        QVERIFY(info.has_value());
        QCOMPARE((*info)[u"public_id"_s].toString(), adminRow(u"pets"_s, u"pet_id"_s, petId)[u"public_id"_s].toString());
        QCOMPARE((*info)[u"qr_type"_s].toString(), u"generated"_s);
    });
}

void PetRepositoryTest::ensurePublicId_newPet_linksAndCreatesProfile_data()
{
    QTest::addColumn<bool>("hasCondition");
    QTest::addColumn<QString>("alertText");
    // The expected value is a QJsonValue so that a row can ask for a real null. With the condition
    // off, the text the owner typed must stay out of the public profile.
    QTest::addColumn<QJsonValue>("storedAlert");
    QTest::newRow("condition off, text given") << false << u"Diabetic"_s << QJsonValue(QJsonValue::Null);
    QTest::newRow("condition on") << true << u"Diabetic"_s << QJsonValue(u"Diabetic"_s);
}

void PetRepositoryTest::ensurePublicId_newPet_linksAndCreatesProfile()
{
    guarded([] {
        QFETCH(bool, hasCondition);
        QFETCH(QString, alertText);
        QFETCH(QJsonValue, storedAlert);
        Owner owner = signIn(u"publicid"_s);
        const QString petId = addPet(owner, u"Rex"_s);

        // trained is left at its default, which the profile has to show as false below.
        Pet input;
        input.petId = petId;
        input.ownerUid = owner.id();
        input.name = u"Rex"_s;
        input.species = u"Cat"_s;
        input.gender = u"female"_s;
        input.social = true;
        input.hasCondition = hasCondition;
        input.conditionNotes = alertText;
        const QString publicId = run(owner.repo->ensurePublicId(input, u"Please call"_s));
        QCOMPARE(publicId.size(), 6);
        for (const QChar c : publicId)
            QVERIFY2(PetRepository::publicIdAlphabet.contains(c), qPrintable(publicId));

        const RowMap pet = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(pet[u"public_id"_s].toString(), publicId);
        QCOMPARE(pet[u"qr_type"_s].toString(), u"generated"_s);
        // The profile is looked up by the returned id, so this also shows that the pet row and the
        // profile carry the same one.
        const RowMap profile = adminRow(u"public_pets"_s, u"public_id"_s, publicId);
        QCOMPARE(profile[u"pet_id"_s].toString(), petId);
        QCOMPARE(profile[u"owner_uid"_s].toString(), owner.id());
        QCOMPARE(profile[u"name"_s].toString(), u"Rex"_s);
        QCOMPARE(profile[u"species"_s].toString(), u"Cat"_s);
        QCOMPARE(profile[u"gender"_s].toString(), u"female"_s);
        QCOMPARE(profile[u"is_social"_s].toBool(), true);
        QCOMPARE(profile[u"is_trained"_s].toBool(), false);
        QCOMPARE(profile[u"has_condition"_s].toBool(), hasCondition);
        // value() gives Undefined for an absent column, which does not equal Null, so the column
        // must be there and hold a null.
        QCOMPARE(profile.value(u"medical_alert"_s), storedAlert);
        QCOMPARE(profile[u"message"_s].toString(), u"Please call"_s);

        // Asked again, the pet keeps its id.
        QCOMPARE(generatedPublicId(owner, petId), publicId);
        QCOMPARE(adminRows(u"public_pets"_s, u"pet_id"_s, petId).size(), 1);
    });
}

void PetRepositoryTest::ensurePublicId_existingId_writesNothing()
{
    guarded([] {
        Owner owner = signIn(u"keepid"_s);
        // A pet whose id came from elsewhere (a tag) and that has no profile row.
        const QString existing = u"Keep"_s + QUuid::createUuid().toString(QUuid::Id128).left(6);
        // The old updated_at is the trap: a write that stamped the row would move it.
        const QString petId = addPet(owner, u"Rex"_s, {{u"public_id"_s, existing}, {u"updated_at"_s, u"2020-01-01T00:00:00Z"_s}});

        QCOMPARE(generatedPublicId(owner, petId), existing);
        const RowMap pet = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(pet[u"public_id"_s].toString(), existing);
        // A generated id would have set qr_type along with it, so the null shows that the linking
        // step was passed over.
        QVERIFY(pet[u"qr_type"_s].isNull());
        QCOMPARE(timeOf(pet[u"updated_at"_s]), QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
        QVERIFY(adminRows(u"public_pets"_s, u"pet_id"_s, petId).isEmpty());

        // An empty id counts as none.
        const QString blank = addPet(owner, u"Blank"_s, {{u"public_id"_s, u""_s}});
        const QString made = generatedPublicId(owner, blank, u"Blank"_s);
        QCOMPARE(made.size(), 6);
        QCOMPARE(adminRow(u"public_pets"_s, u"public_id"_s, made)[u"pet_id"_s].toString(), blank);

        // No such pet: the exactly-one read fails with the backend's error.
        QVERIFY_THROWS_EXCEPTION(supabase::PostgrestException, generatedPublicId(owner, newId()));
    });
}

void PetRepositoryTest::ownerPhone_readAndWrite()
{
    guarded([] {
        Owner owner = signIn(u"phone"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QString publicId = generatedPublicId(owner, petId);
        // A profile without a number reads as an empty text. QString compares null and empty as
        // equal, so the check does not tell them apart.
        QCOMPARE(run(owner.repo->getOwnerPhone(publicId)), QString());
        // An id without a profile gives the same empty answer and does not throw.
        QCOMPARE(run(owner.repo->getOwnerPhone(u"Nope"_s + newId().left(6))), QString());

        adminUpdate(u"public_pets"_s, u"public_id"_s, publicId, {{u"updated_at"_s, u"2020-01-01T00:00:00Z"_s}});
        run(owner.repo->updateOwnerPhone(u"+98 912 000 0000"_s, publicId));
        QCOMPARE(run(owner.repo->getOwnerPhone(publicId)), u"+98 912 000 0000"_s);
        const QJsonValue updated = adminRow(u"public_pets"_s, u"public_id"_s, publicId)[u"updated_at"_s];
        QVERIFY2(nearNow(updated), qPrintable(updated.toString()));

        // An empty number clears the column to null instead of storing an empty text, and reading
        // it gives the empty answer again.
        run(owner.repo->updateOwnerPhone(QString(), publicId));
        QVERIFY(adminRow(u"public_pets"_s, u"public_id"_s, publicId)[u"owner_phone"_s].isNull());
        QCOMPARE(run(owner.repo->getOwnerPhone(publicId)), QString());
    });
}

void PetRepositoryTest::claimQrTag_freeTag_linksPet()
{
    guarded([] {
        Owner owner = signIn(u"claim"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const Tag tag = addFreeTag();

        // The backend's procedure does the linking and answers with the tag's public id, which
        // becomes the pet's id as well.
        const RowMap answer = run(owner.repo->claimQrTag(petId, tag.serial));
        QCOMPARE(answer[u"public_id"_s].toString(), tag.publicId);
        const auto info = run(owner.repo->getPetQrInfo(petId));
        QVERIFY(info.has_value());
        QCOMPARE((*info)[u"public_id"_s].toString(), tag.publicId);
        // Tells a claimed tag from an id made by the app, for which the column says generated.
        QCOMPARE((*info)[u"qr_type"_s].toString(), u"physical_tag"_s);
        const RowMap tagRow = adminRow(u"qr_tags"_s, u"serial"_s, tag.serial);
        QCOMPARE(tagRow[u"owner_uid"_s].toString(), owner.id());
        // tag_public_id comes with the tag from the start; public_id is filled by the claim and
        // set back to null when the pet is deleted.
        QCOMPARE(tagRow[u"public_id"_s].toString(), tag.publicId);
    });
}

void PetRepositoryTest::claimQrTag_unknownSerial_raisesBackendError()
{
    guarded([] {
        Owner owner = signIn(u"badclaim"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        // Caught by hand and not with the throws macro, because the message and the code are
        // checked too. P0001 is PostgreSQL's code for an exception raised by a procedure.
        try {
            run(owner.repo->claimQrTag(petId, u"NO-SUCH-"_s + newId().left(8)));
            QFAIL("an unknown serial must fail");
        } catch (const supabase::PostgrestException &error) {
            QCOMPARE(error.message(), u"QR tag not found"_s);
            QCOMPARE(error.code(), u"P0001"_s);
        }
        // The failed claim must not leave the pet half linked.
        QVERIFY(adminRow(u"pets"_s, u"pet_id"_s, petId)[u"public_id"_s].isNull());
    });
}

void PetRepositoryTest::loadNotifyPrefs_emptyOrRow()
{
    guarded([] {
        Owner owner = signIn(u"notify"_s);
        // An owner who has saved no settings gets an empty row, not an error.
        QVERIFY(run(owner.repo->loadNotifyPrefs(owner.id())).isEmpty());
        adminInsert(u"notify_settings"_s, {{u"uid"_s, owner.id()}, {u"sms_Enabled"_s, true},
                                           {u"sms_to_encrypted"_s, u"AAAAAAAAAAAAAAAAAAAAAA=="_s}});
        const RowMap prefs = run(owner.repo->loadNotifyPrefs(owner.id()));
        QCOMPARE(prefs[u"uid"_s].toString(), owner.id());
        QCOMPARE(prefs[u"sms_Enabled"_s].toBool(), true);
        // The stored text is handed on unchanged; turning it into a number is not this method's
        // business.
        QCOMPARE(prefs[u"sms_to_encrypted"_s].toString(), u"AAAAAAAAAAAAAAAAAAAAAA=="_s);
    });
}

void PetRepositoryTest::deletePet_withTag_removesEverything()
{
    guarded([this] {
        Owner owner = signIn(u"delete"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        generatedPublicId(owner, petId);   // a profile first, then a tag that takes it over
        const Tag tag = addFreeTag();
        run(owner.repo->claimQrTag(petId, tag.serial));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // One active and one completed reminder: the deletion has to take both, whatever their
        // status.
        addReminderRow(petId, now.addDays(1));
        addReminderRow(petId, now.addDays(-1), u"completed"_s);
        adminInsert(u"pet_locations"_s, {{u"pet_id"_s, petId}, {u"lat"_s, 35.7}, {u"lng"_s, 51.4}});
        addMessage(tag.publicId, now);
        addMessage(tag.publicId, now.addSecs(-60));
        const QString photo = run(owner.repo->uploadPetImage(m_photo, petId, owner.id()));
        // The picture must be reachable first, or the check after the deletion would pass without
        // proving anything.
        QCOMPARE(httpGet(photoAddress(*owner.client, photo)).status, 200);

        run(owner.repo->deletePet(petId, owner.id()));

        QVERIFY(adminRows(u"pets"_s, u"pet_id"_s, petId).isEmpty());
        QVERIFY(adminRows(u"reminders"_s, u"pet_id"_s, petId).isEmpty());
        QVERIFY(adminRows(u"pet_locations"_s, u"pet_id"_s, petId).isEmpty());
        QVERIFY(adminRows(u"public_inbox_messages"_s, u"public_id"_s, tag.publicId).isEmpty());
        QVERIFY(adminRows(u"public_pets"_s, u"public_id"_s, tag.publicId).isEmpty());
        // The tag is a physical thing that outlives the pet, so its row is reset and not removed:
        // unused, without owner, public id or claim time.
        const RowMap tagRow = adminRow(u"qr_tags"_s, u"serial"_s, tag.serial);
        QCOMPARE(tagRow[u"status"_s].toString(), u"unused"_s);
        QVERIFY(tagRow[u"owner_uid"_s].isNull());
        QVERIFY(tagRow[u"public_id"_s].isNull());
        QVERIFY(tagRow[u"claimed_at"_s].isNull());
        QVERIFY(nearNow(tagRow[u"updated_at"_s]));
        QCOMPARE(httpGet(photoAddress(*owner.client, photo)).status == 200, false);

        // The released tag is free for the next pet.
        const QString next = addPet(owner, u"Next"_s);
        // Only an unused tag can be claimed in this way, so the claim shows that the reset was
        // complete. The new pet gets the same public id the first one had.
        run(owner.repo->claimQrTag(next, tag.serial));
        QCOMPARE(adminRow(u"pets"_s, u"pet_id"_s, next)[u"public_id"_s].toString(), tag.publicId);
    });
}

void PetRepositoryTest::deletePet_withoutPublicId_leavesProfilesAlone()
{
    guarded([this] {
        Owner owner = signIn(u"deleteplain"_s);
        // The same owner's tagged pet, whose rows must survive.
        const QString tagged = addPet(owner, u"Tagged"_s);
        const Tag tag = addFreeTag();
        run(owner.repo->claimQrTag(tagged, tag.serial));
        // A message under the other pet's public id, to show that the deletion below does not
        // reach it.
        const QString message = addMessage(tag.publicId, QDateTime::currentDateTimeUtc());

        const QString plain = addPet(owner, u"Plain"_s);
        addReminderRow(plain, QDateTime::currentDateTimeUtc().addDays(1));
        const QString photo = run(owner.repo->uploadPetImage(m_photo, plain, owner.id()));

        // This pet has no public id. The steps that work by public id, on messages, profile and
        // tag, must then not run wide and hit the rows of the tagged pet.
        run(owner.repo->deletePet(plain, owner.id()));
        QVERIFY(adminRows(u"pets"_s, u"pet_id"_s, plain).isEmpty());
        QVERIFY(adminRows(u"reminders"_s, u"pet_id"_s, plain).isEmpty());
        QVERIFY(httpGet(photoAddress(*owner.client, photo)).status != 200);
        QCOMPARE(adminRow(u"public_pets"_s, u"public_id"_s, tag.publicId)[u"pet_id"_s].toString(), tagged);
        QCOMPARE(adminRow(u"public_inbox_messages"_s, u"msg_id"_s, message)[u"public_id"_s].toString(), tag.publicId);
        const RowMap tagRow = adminRow(u"qr_tags"_s, u"serial"_s, tag.serial);
        QCOMPARE(tagRow[u"owner_uid"_s].toString(), owner.id());
        QCOMPARE(tagRow[u"public_id"_s].toString(), tag.publicId);

        // A pet that never had a photo goes all the same.
        run(owner.repo->deletePet(tagged, owner.id()));
        QVERIFY(adminRows(u"pets"_s, u"pet_id"_s, tagged).isEmpty());
    });
}

void PetRepositoryTest::deletePet_notOwner_petNotFound()
{
    guarded([] {
        Owner owner = signIn(u"keeper"_s);
        Owner stranger = signIn(u"stranger"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QString publicId = generatedPublicId(owner, petId);
        const QString reminder = addReminderRow(petId, QDateTime::currentDateTimeUtc().addDays(1));

        // Gives back what happened as text, so a deletion that went through shows up as "deleted"
        // in the failed comparison. Other kinds of exception are not caught here and go on to
        // guarded.
        const auto expectNotFound = [](Owner &caller, const QString &pet, const QString &ownerId) {
            try {
                run(caller.repo->deletePet(pet, ownerId));
                return QString(u"deleted"_s);
            } catch (const RepositoryException &error) {
                return error.message();
            }
        };
        QCOMPARE(expectNotFound(stranger, petId, stranger.id()), u"Pet not found"_s);
        // Naming the true owner's id does not help the stranger, because the pet itself is not
        // visible to that session.
        QCOMPARE(expectNotFound(stranger, petId, owner.id()), u"Pet not found"_s);
        QCOMPARE(expectNotFound(owner, petId, stranger.id()), u"Pet not found"_s);   // owner id must match
        QCOMPARE(expectNotFound(owner, newId(), owner.id()), u"Pet not found"_s);

        // Even the owner's own call with the wrong id changed nothing. As the owner may delete
        // these rows, that holds only if the pet is checked before its reminders and profile are
        // touched.
        QCOMPARE(adminRows(u"pets"_s, u"pet_id"_s, petId).size(), 1);
        QCOMPARE(adminRows(u"reminders"_s, u"rem_id"_s, reminder).size(), 1);
        QCOMPARE(adminRows(u"public_pets"_s, u"public_id"_s, publicId).size(), 1);
    });
}

void PetRepositoryTest::reminders_addUpdateDelete()
{
    guarded([] {
        Owner owner = signIn(u"reminder"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QString due = iso(QDateTime::currentDateTimeUtc().addDays(3));
        // No status is given, so the first reminder has to be stored as active.
        const RowMap fields{{u"title"_s, u"Rabies"_s}, {u"type"_s, u"vaccine"_s}, {u"notes"_s, u""_s},
                            {u"due_at"_s, due}, {u"repeat_enabled"_s, true}, {u"repeat_every_days"_s, 365},
                            {u"notify_enabled"_s, true}, {u"notify_before_minutes"_s, 30}};
        // The rows carry no pet_id, so the pet is set on the finished Reminder.
        const auto reminderOf = [&petId](const RowMap &row) {
            Reminder reminder = Reminder::fromRow(row);
            reminder.petId = petId;
            return reminder;
        };
        run(owner.repo->addReminder(reminderOf(fields)));
        RowMap withDone = fields;
        withDone.insert(u"title"_s, u"Done already"_s);
        withDone.insert(u"status"_s, u"completed"_s);
        run(owner.repo->addReminder(reminderOf(withDone)));

        QList<RowMap> rows = adminRows(u"reminders"_s, u"pet_id"_s, petId);
        QCOMPARE(rows.size(), 2);
        // The rows come back in no fixed order, so the one without a given status is put first.
        if (rows[0][u"title"_s].toString() != u"Rabies"_s)
            std::swap(rows[0], rows[1]);
        const RowMap added = rows[0];
        QCOMPARE(added[u"status"_s].toString(), u"active"_s);
        QCOMPARE(added[u"type"_s].toString(), u"vaccine"_s);
        QCOMPARE(added[u"repeat_every_days"_s].toInt(), 365);
        QCOMPARE(added[u"notify_before_minutes"_s].toInt(), 30);
        // Compared as instants, because the backend may write the same time in another form than
        // it was sent.
        QCOMPARE(timeOf(added[u"due_at"_s]), timeOf(due));
        QVERIFY(nearNow(added[u"created_at"_s]));
        QVERIFY(nearNow(added[u"updated_at"_s]));
        QCOMPARE(rows[1][u"status"_s].toString(), u"completed"_s);   // a given status wins

        const QString remId = added[u"rem_id"_s].toString();
        // Without the old stamp, the fresh one from the insert a moment ago would pass as the mark
        // of the update.
        adminUpdate(u"reminders"_s, u"rem_id"_s, remId, {{u"updated_at"_s, u"2020-01-01T00:00:00Z"_s}});
        run(owner.repo->updateReminderStatus(remId, u"completed"_s));
        const RowMap updated = adminRow(u"reminders"_s, u"rem_id"_s, remId);
        QCOMPARE(updated[u"status"_s].toString(), u"completed"_s);
        QVERIFY2(nearNow(updated[u"updated_at"_s]), qPrintable(updated[u"updated_at"_s].toString()));
        // The backend's check on status reaches the caller.
        QVERIFY_THROWS_EXCEPTION(supabase::PostgrestException,
                                 run(owner.repo->updateReminderStatus(remId, u"snoozed"_s)));

        run(owner.repo->deleteReminder(remId));
        QVERIFY(adminRows(u"reminders"_s, u"rem_id"_s, remId).isEmpty());
        // The second reminder of the same pet stays, so the deletion goes by reminder id and not
        // by pet.
        QCOMPARE(adminRows(u"reminders"_s, u"pet_id"_s, petId).size(), 1);
    });
}

void PetRepositoryTest::remindersStream_followsChanges()
{
    guarded([] {
        Owner owner = signIn(u"remstream"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QString otherPet = addPet(owner, u"Other"_s);
        // A reminder of another pet of the same owner. Row security lets the owner see it, so only
        // the stream's own filter by pet keeps the list empty below.
        addReminderRow(otherPet, QDateTime::currentDateTimeUtc().addDays(1));
        QObject screen;
        ReminderListStream *stream = owner.repo->remindersStream(petId, &screen);
        QSignalSpy errors(stream, &ReminderListStream::error);
        QTRY_VERIFY_WITH_TIMEOUT(stream->hasData(), streamTimeoutMs);
        QVERIFY(stream->latest().isEmpty());

        Reminder pills = Reminder::fromRow({{u"title"_s, u"Pills"_s}, {u"type"_s, u"medicine"_s},
                                            {u"due_at"_s, iso(QDateTime::currentDateTimeUtc().addDays(1))}});
        pills.petId = petId;
        // Written through the same repository that holds the stream; the new row has to come back
        // over the stream, as addReminder does not touch the list here.
        run(owner.repo->addReminder(pills));
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest().size(), 1, streamTimeoutMs);
        const QString remId = stream->latest()[0].remId;
        QCOMPARE(stream->latest()[0].title, u"Pills"_s);

        run(owner.repo->updateReminderStatus(remId, u"completed"_s));
        // value(0) gives a default reminder if the list is empty for a moment while waiting, where
        // an index would be out of range.
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest().value(0).status, u"completed"_s, streamTimeoutMs);
        run(owner.repo->deleteReminder(remId));
        QTRY_VERIFY_WITH_TIMEOUT(stream->latest().isEmpty(), streamTimeoutMs);
        QCOMPARE(errors.count(), 0);
    });
}

void PetRepositoryTest::checkExpiredReminders_expiresOnlyOverdueOneOffs()
{
    guarded([] {
        Owner owner = signIn(u"expire"_s);
        Owner other = signIn(u"expireother"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Five reminders that each differ in one respect from the one to expire: this one is
        // overdue, active, one-off and the owner's own.
        const QString overdue = addReminderRow(petId, now.addSecs(-3600));
        const QString overdueRepeating = addReminderRow(petId, now.addSecs(-3600), u"active"_s, true);
        const QString future = addReminderRow(petId, now.addSecs(3600));
        const QString done = addReminderRow(petId, now.addSecs(-3600), u"completed"_s);
        const QString othersOverdue = addReminderRow(addPet(other, u"Theirs"_s), now.addSecs(-3600));

        // The call takes no owner: which reminders it may change is decided by the row security of
        // the session.
        run(owner.repo->checkExpiredReminders());
        const auto status = [](const QString &remId) {
            return adminRow(u"reminders"_s, u"rem_id"_s, remId)[u"status"_s].toString();
        };
        QCOMPARE(status(overdue), u"expired"_s);
        QVERIFY(nearNow(adminRow(u"reminders"_s, u"rem_id"_s, overdue)[u"updated_at"_s]));
        // A repeating reminder stays active past its due time, as it comes round again.
        QCOMPARE(status(overdueRepeating), u"active"_s);
        QCOMPARE(status(future), u"active"_s);
        QCOMPARE(status(done), u"completed"_s);
        QCOMPARE(status(othersOverdue), u"active"_s);   // not visible to this owner
    });
}

void PetRepositoryTest::todayActiveReminders_currentUtcDay()
{
    guarded([] {
        Owner owner = signIn(u"today"_s);
        Owner other = signIn(u"todayother"_s);
        // Taken from the UTC clock, since the window under test follows the UTC day and not the
        // local one.
        const QDate day = QDateTime::currentDateTimeUtc().date();
        const QDateTime start(day, QTime(0, 0), Qt::UTC);
        const QString first = addPet(owner, u"First"_s);
        const QString second = addPet(owner, u"Second"_s);
        // The first instant of the day is inside the window and the first of the next day outside,
        // so midnight falls in one day only.
        const QString atStart = addReminderRow(first, start);
        const QString atNoon = addReminderRow(first, start.addSecs(12 * 3600));
        addReminderRow(first, start.addDays(1));            // tomorrow's midnight is outside
        addReminderRow(first, start.addMSecs(-1));          // yesterday
        addReminderRow(first, start.addSecs(6 * 3600), u"completed"_s);
        const QString evening = addReminderRow(second, start.addSecs(18 * 3600));
        addReminderRow(addPet(other, u"Theirs"_s), start.addSecs(12 * 3600));

        const QList<RowMap> today = run(owner.repo->getTodayActiveRemindersForUserPets(owner.id()));
        // The method reads the clock itself. If midnight passed in between, it looked at another
        // day than the rows were made for, so the result says nothing.
        if (QDateTime::currentDateTimeUtc().date() != day)
            QSKIP("the UTC day changed while the test ran");
        // Latest due time first, 18:00, 12:00 and 00:00, across both pets and not grouped by pet.
        QCOMPARE(column(today, u"rem_id"_s), (QStringList{evening, atNoon, atStart}));

        QVERIFY(run(owner.repo->getTodayActiveRemindersForUserPets(newId())).isEmpty());   // no pets
    });
}

void PetRepositoryTest::activeReminderPetIds_petsWithActiveReminders()
{
    guarded([] {
        Owner owner = signIn(u"activeids"_s);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString busy = addPet(owner, u"Busy"_s);
        const QString overdue = addPet(owner, u"Overdue"_s);
        const QString finished = addPet(owner, u"Finished"_s);
        addPet(owner, u"Idle"_s);
        addReminderRow(busy, now.addDays(2));
        // A second active reminder for the same pet, which must still appear once in the result.
        addReminderRow(busy, now.addDays(3));
        // Past its time but still active, as nothing has expired it here: the status decides, not
        // the due time.
        addReminderRow(overdue, now.addDays(-2));
        addReminderRow(finished, now.addDays(1), u"completed"_s);
        addReminderRow(finished, now.addDays(-1), u"expired"_s);

        QCOMPARE(run(owner.repo->getActiveReminderPetIds(owner.id())), (QSet<QString>{busy, overdue}));
        QVERIFY(run(owner.repo->getActiveReminderPetIds(newId())).isEmpty());
    });
}

void PetRepositoryTest::upcomingReminders_next48LocalHoursWithPetName()
{
    guarded([] {
        // The backend reads zone-less times in UTC; with the same local zone the window's texts
        // and the stored instants line up whatever zone the test is started in.
        const LocalZone utcZone("UTC");
        Owner owner = signIn(u"upcoming"_s);
        const QDate day = QDate::currentDate();
        // Local midnight, which is also UTC midnight under the zone set above.
        const QDateTime start(day, QTime(0, 0));
        const QString petId = addPet(owner, u"Bella"_s);
        const QString atStart = addReminderRow(petId, start);
        // 172,740 seconds after the start, which is 23:59 on the second day and the last minute
        // inside the window.
        const QString lastMinute = addReminderRow(petId, start.addSecs(48 * 3600 - 60));
        addReminderRow(petId, start.addSecs(48 * 3600));   // the end is outside
        addReminderRow(petId, start.addSecs(-1));
        addReminderRow(petId, start.addSecs(3600), u"completed"_s);

        const QList<RowMap> upcoming = run(owner.repo->getUpcomingReminders());
        if (QDate::currentDate() != day)
            QSKIP("the day changed while the test ran");
        QCOMPARE(column(upcoming, u"rem_id"_s), (QStringList{lastMinute, atStart}));
        for (const RowMap &row : upcoming) {
            // The pet's name comes nested under pets, as a joined row, and not as a column of the
            // reminder.
            QCOMPARE(row[u"pets"_s][u"name"_s].toString(), u"Bella"_s);
            QCOMPARE(row[u"title"_s].toString(), u"Check-up"_s);
        }
    });
}

void PetRepositoryTest::inboxStream_fiveNewestAndRead()
{
    guarded([] {
        Owner owner = signIn(u"inbox"_s);
        const QString petId = addPet(owner, u"Rex"_s);
        const QString publicId = generatedPublicId(owner, petId);
        QObject screen;
        RowListStream *stream = owner.repo->inboxStream(publicId, &screen);
        QSignalSpy errors(stream, &RowListStream::error);
        QTRY_VERIFY_WITH_TIMEOUT(stream->hasData(), streamTimeoutMs);
        QVERIFY(stream->latest().isEmpty());

        // Eight messages a minute apart, written out of order.
        const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QStringList byAge;   // newest first
        // The number is the age in minutes, so m0 is the newest and m5, m6 and m7 must drop out.
        // Inserted in this order, a list by arrival would come out differently.
        for (int minutes : {3, 7, 0, 5, 1, 6, 2, 4})
            addMessage(publicId, base.addSecs(-60 * minutes), u"m%1"_s.arg(minutes));
        for (int minutes = 0; minutes < 5; ++minutes)
            byAge << u"m%1"_s.arg(minutes);
        // The stream passes through other lists while the inserts arrive, so the test waits for
        // the final one.
        QTRY_COMPARE_WITH_TIMEOUT(column(stream->latest(), u"text"_s), byAge, streamTimeoutMs);

        const QString newest = stream->latest()[0][u"msg_id"_s].toString();
        run(owner.repo->markInboxAsRead(newest));
        QCOMPARE(adminRow(u"public_inbox_messages"_s, u"msg_id"_s, newest)[u"is_read"_s].toBool(), true);
        // The change arrives over the stream, and marking a message as read leaves it in first
        // place.
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest().value(0)[u"is_read"_s].toBool(), true, streamTimeoutMs);
        // The cut to five concerns only what the stream shows; the table keeps all eight.
        QCOMPARE(adminRows(u"public_inbox_messages"_s, u"public_id"_s, publicId).size(), 8);
        QCOMPARE(errors.count(), 0);
    });
}

void PetRepositoryTest::rowSecurity_otherOwnerSeesAndChangesNothing()
{
    guarded([] {
        Owner owner = signIn(u"private"_s);
        Owner stranger = signIn(u"intruder"_s);
        const QString petId = addPet(owner, u"Mine"_s);
        const QString publicId = generatedPublicId(owner, petId, u"Mine"_s);
        // A real number is stored first, so both a leak and an overwrite by the stranger could be
        // seen.
        run(owner.repo->updateOwnerPhone(u"+98 912 111 2222"_s, publicId));
        const QString remId = addReminderRow(petId, QDateTime::currentDateTimeUtc().addDays(1));
        const QString msgId = addMessage(publicId, QDateTime::currentDateTimeUtc());

        PetRepository &theirs = *stranger.repo;
        QObject screen;
        PetRowStream *pet = theirs.petStream(petId, &screen);
        ReminderListStream *reminders = theirs.remindersStream(petId, &screen);
        RowListStream *inbox = theirs.inboxStream(publicId, &screen);
        // All three streams must have answered first; until then an empty list would only mean
        // that nothing has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(pet->hasData() && reminders->hasData() && inbox->hasData(), streamTimeoutMs);
        QVERIFY(pet->latest().isEmpty());
        QVERIFY(reminders->latest().isEmpty());
        QVERIFY(inbox->latest().isEmpty());
        QVERIFY(!run(theirs.getPetQrInfo(petId)).has_value());
        QCOMPARE(run(theirs.getOwnerPhone(publicId)), QString());

        // Row security makes such a write match no rows, which is no error for the backend, so
        // these calls return quietly and only the table can show what they did.
        run(theirs.updatePet(petId, {{u"name"_s, u"Stolen"_s}}));
        try {
            run(theirs.saveDraft({{u"name"_s, u"Stolen"_s}}, petId, stranger.id()));
        } catch (const supabase::PostgrestException &) {
            // Refused outright is as good as changing nothing.
        }
        run(theirs.updateOwnerPhone(u"+1 555 0100"_s, publicId));
        run(theirs.updateReminderStatus(remId, u"completed"_s));
        run(theirs.deleteReminder(remId));
        run(theirs.markInboxAsRead(msgId));
        // The deletion does report a failure, because it looks for the pet first and cannot find
        // it.
        QVERIFY_THROWS_EXCEPTION(RepositoryException, run(theirs.deletePet(petId, owner.id())));

        // Read as admin: the stranger's own view is empty either way and would prove nothing.
        const RowMap petRow = adminRow(u"pets"_s, u"pet_id"_s, petId);
        QCOMPARE(petRow[u"name"_s].toString(), u"Mine"_s);
        QCOMPARE(petRow[u"owner_uid"_s].toString(), owner.id());
        QCOMPARE(adminRow(u"public_pets"_s, u"public_id"_s, publicId)[u"owner_phone"_s].toString(), u"+98 912 111 2222"_s);
        QCOMPARE(adminRow(u"reminders"_s, u"rem_id"_s, remId)[u"status"_s].toString(), u"active"_s);
        QCOMPARE(adminRow(u"public_inbox_messages"_s, u"msg_id"_s, msgId)[u"is_read"_s].toBool(), false);
        // The streams stayed empty through all of it.
        QVERIFY(pet->latest().isEmpty());
        QVERIFY(reminders->latest().isEmpty());
        QVERIFY(inbox->latest().isEmpty());
    });
}

// The tests need an event loop for the network and the streams, but no GUI, so a core application
// is enough.
QTEST_GUILESS_MAIN(PetRepositoryTest)
#include "pet_repository_test.moc"
