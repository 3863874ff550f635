// The typed rows: how each model reads the backend's rows (odd spellings included) and the exact
// rows it writes back.
#include "models/inbox_message.h"
#include "models/pet.h"
#include "models/public_profile.h"
#include "models/reminder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A literal that does not parse, or that holds an array, comes back as an empty object instead of
// an error. A typo in a test's JSON therefore shows up as a row without keys, not as a parse
// message.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The reading tests feed a row to a model's fromRow and look at the resulting fields. The writing
// tests compare whole JSON objects, so a key too many or too few fails just like a wrong value,
// while the order of keys does not matter.
class ModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per table
    // row. Rename both together, or the fetches in the test find no data.
    void pet_fromRow_data();
    void pet_fromRow();
    void pet_writeShapes();
    void publicProfile_ofPet();
    void reminder_fromRow_data();
    void reminder_fromRow();
    void reminder_writeShapes();
    void inboxMessage_fromRow();
    void inboxMessage_newestFiveNewestFirst();
};

// Each row is read into the flags and texts the screens show.
void ModelsTest::pet_fromRow_data()
{
    // The column names are the strings that QFETCH and QTEST look up, and each row below must
    // stream its values in this order and with these types.
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("social");
    QTest::addColumn<bool>("trained");
    QTest::addColumn<bool>("serviceDog");
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<bool>("hasCondition");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<QString>("species");
    QTest::addColumn<QString>("gender");

    QTest::newRow("empty row: the readers' defaults")
        << QJsonObject() << false << false << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    // The sub-document is a JSON string that itself holds JSON, so the reader has to parse a
    // second time before it can see social.
    QTest::newRow("temperament as JSON text with social")
        << json(R"({"temperament": "{\"social\": true, \"notes\": \"calm\"}"})")
        << true << false << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    // Either place can switch the flag on: false in the object does not overrule true on the row.
    // The trained flag is read from the row's copy alone here, since the object has none.
    QTest::newRow("isSocial false in the object, true on the row")
        << json(R"({"temperament": {"isSocial": false}, "isSocial": true, "isTrained": true})")
        << true << true << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    // Only a JSON boolean counts, in the sub-document as well as on the row, so the string gives
    // false in both.
    QTest::newRow("the text true is not a flag")
        << json(R"({"temperament": {"social": "true"}, "isSocial": "true"})")
        << false << false << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    // Just the type falls back; the service dog flag beside it stays true.
    QTest::newRow("unknown service type reads as none")
        << json(R"({"serviceDog": {"isServiceDog": true, "type": "guide"}})")
        << false << false << true << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    // The blanks around the type are removed before it is compared with the known ones; otherwise
    // " diabetes " would end up as none, like the row above.
    QTest::newRow("service type trimmed, medical as text")
        << json(R"({"serviceDog": "{\"isServiceDog\": true, \"type\": \" diabetes \"}", "medical": "{\"hasCondition\": true}"})")
        << false << false << true << u"diabetes"_s << true << false << u"Dog"_s << u"unknown"_s;
    // One text is valid JSON but an array, the other is no JSON at all. Both are treated like a
    // missing sub-document, and reading goes on.
    QTest::newRow("sub-document text that is no object")
        << json(R"({"medical": "[true]", "temperament": "not json"})")
        << false << false << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
    QTest::newRow("lost as object")
        << json(R"({"lost": {"enabled": true}, "species": "Cat", "gender": "female"})")
        << false << false << false << u"none"_s << false << true << u"Cat"_s << u"female"_s;
    // Unlike temperament, serviceDog and medical, the lost value is not unpacked from text. Null
    // species and gender take the same defaults as absent ones.
    QTest::newRow("lost as JSON text is not lost")
        << json(R"({"lost": "{\"enabled\": true}", "species": null, "gender": null})")
        << false << false << false << u"none"_s << false << false << u"Dog"_s << u"unknown"_s;
}

void ModelsTest::pet_fromRow()
{
    QFETCH(QJsonObject, row);
    const Pet pet = Pet::fromRow(row);
    // QTEST compares the value with the current row's entry in the named column.
    QTEST(pet.social, "social");
    QTEST(pet.trained, "trained");
    QTEST(pet.serviceDog, "serviceDog");
    QTEST(pet.serviceType, "serviceType");
    QTEST(pet.hasCondition, "hasCondition");
    QTEST(pet.lost, "lost");
    QTEST(pet.species, "species");
    QTEST(pet.gender, "gender");
}

void ModelsTest::pet_writeShapes()
{
    // The row disagrees with itself on purpose: trained stands only in temperament, a service type
    // is set without a service dog, and a note is kept without a condition. This shows which of
    // the write methods below tidy up such leftovers and which pass them on.
    Pet pet = Pet::fromRow(json(R"({"pet_id": "p1", "name": "Rex", "species": "Cat", "gender": "male",
        "birthDate": "2021-03-05T00:00:00.000", "color": "black", "distinctMarks": "white paw",
        "isSocial": true, "temperament": {"notes": "shy", "trained": true},
        "serviceDog": {"isServiceDog": false, "type": "diabetes"},
        "medical": {"hasCondition": false, "conditionNotes": "old note"},
        "lost": {"enabled": true}, "public_id": "AbC234", "qr_type": "generated", "image_path": "u/p1.jpg"})"));
    QCOMPARE(pet.publicId, u"AbC234"_s);
    QCOMPARE(pet.qrType, Pet::generatedQr);
    // The old note is still in the pet, but without a condition it yields no alert.
    QCOMPARE(pet.medicalAlert(), QString());

    QCOMPARE(Pet::draftStatusRow(), json(R"({"status": "draft"})"));
    QCOMPARE(pet.draftIdentityRow(), json(R"({"name": "Rex", "species": "Cat"})"));
    // The birth date goes back as the very text that was read, without being reformatted.
    QCOMPARE(pet.draftLooksRow(), json(R"({"birthDate": "2021-03-05T00:00:00.000", "gender": "male",
        "color": "black", "distinctMarks": "white paw"})"));
    // The flags leave temperament and go to the top-level keys, so the object keeps only the
    // notes. isTrained is true although the row read above had it only inside temperament.
    QCOMPARE(pet.draftTemperamentRow(), json(R"({"isSocial": true, "isTrained": true, "temperament": {"notes": "shy"}})"));

    // The details save: service type "none" while not a service dog, condition notes emptied
    // without a condition, the lost flag kept, vaccinations null.
    QCOMPARE(pet.detailsSaveRow(u"NOW"_s), json(R"({"name": "Rex", "species": "Cat", "gender": "male",
        "color": "black", "distinctMarks": "white paw", "isSocial": true, "isTrained": true,
        "temperament": {"social": true, "trained": true, "notes": "shy"},
        "serviceDog": {"isServiceDog": false, "type": "none"},
        "medical": {"hasCondition": false, "conditionNotes": ""},
        "lost": {"enabled": true, "updated_at": "NOW"}, "vaccinations": null, "updated_at": "NOW",
        "birthDate": "2021-03-05T00:00:00.000"})"));

    // The wizard's final save keeps what the wizard chose, writes every flag's top-level copy and
    // the photo path when there is one; an empty birth date is null.
    pet.birthDate.clear();
    // Changed only now, because the details save above expects a pet without a condition. From
    // here the note is written out instead of emptied, and the service type stays "diabetes" where
    // the details save gave "none".
    pet.hasCondition = true;
    pet.conditionNotes = u"diabetic"_s;
    QCOMPARE(pet.wizardFinalRow(u"NOW"_s, QJsonArray()), json(R"({"status": "active", "name": "Rex",
        "species": "Cat", "birthDate": null, "gender": "male", "color": "black",
        "distinctMarks": "white paw", "isSocial": true, "isTrained": true, "hasCondition": true,
        "is_service_dog": false, "temperament": {"notes": "shy"},
        "serviceDog": {"isServiceDog": false, "type": "diabetes"},
        "medical": {"hasCondition": true, "conditionNotes": "diabetic"}, "vaccinations": [],
        "updated_at": "NOW", "image_path": "u/p1.jpg"})"));
    // An empty photo path drops the key altogether, whereas the empty birth date above is written
    // as null.
    pet.imagePath.clear();
    QVERIFY(!pet.wizardFinalRow(u"NOW"_s, QJsonArray()).contains(u"image_path"_s));
}

void ModelsTest::publicProfile_ofPet()
{
    // Fields that are not set here keep the defaults of Pet, which is where the false values for
    // is_social and has_condition in the expected row come from.
    Pet pet;
    pet.petId = u"p1"_s;
    pet.name = u"Luna"_s;
    pet.species = u"Dog"_s;
    pet.gender = u"female"_s;
    pet.trained = true;
    pet.conditionNotes = u"notes kept while there is no condition"_s;
    // The notes must not reach the public row while hasCondition is false: medical_alert is null
    // even though conditionNotes has text.
    const QJsonObject row = PublicProfile::of(pet, u"AbC234"_s, u"u1"_s, u"Please call"_s).insertRow();
    QCOMPARE(row, json(R"({"public_id": "AbC234", "pet_id": "p1", "owner_uid": "u1", "name": "Luna",
        "species": "Dog", "gender": "female", "is_social": false, "is_trained": true,
        "has_condition": false, "medical_alert": null, "message": "Please call"})"));

    // With the condition switched on, the same notes become the alert.
    pet.hasCondition = true;
    const PublicProfile withAlert = PublicProfile::of(pet, u"AbC234"_s, u"u1"_s, QString());
    QCOMPARE(withAlert.insertRow().value(u"medical_alert"_s).toString(), pet.conditionNotes);
    // Read back, a null phone and alert are empty texts.
    const PublicProfile read = PublicProfile::fromRow(json(R"({"public_id": "AbC234", "owner_phone": null,
        "medical_alert": null, "message": "Hi", "has_condition": true})"));
    QCOMPARE(read.ownerPhone, QString());
    QCOMPARE(read.medicalAlert, QString());
    QVERIFY(read.hasCondition);
}

void ModelsTest::reminder_fromRow_data()
{
    // The repeats column is checked against a method that combines two fields, and dueParses only
    // asks whether a due time was understood, not which one.
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("repeats");
    QTest::addColumn<bool>("dueParses");
    QTest::addColumn<QString>("petName");
    QTest::addColumn<QString>("remId");

    // The pet's name comes from the nested pets object, not from a key of the reminder itself.
    QTest::newRow("repeating, embedded pet name")
        << json(R"({"rem_id": "r1", "repeat_enabled": true, "repeat_every_days": 7,
                    "due_at": "2025-03-01T09:30:00.123Z", "pets": {"name": "Luna"}})")
        << true << true << u"Luna"_s << u"r1"_s;
    // Repeating needs both the flag and a number of days. The numeric id 12 is read as the text
    // "12", and a due time without milliseconds parses as well.
    QTest::newRow("repeat flag without an interval does not repeat")
        << json(R"({"rem_id": 12, "repeat_enabled": true, "repeat_every_days": null, "due_at": "2025-03-01T09:30:00Z"})")
        << false << true << QString() << u"12"_s;
    // The string "7" is not converted to a number. A due time that cannot be read leaves dueAt
    // unset and the rest of the row usable, and a missing id gives an empty text.
    QTest::newRow("an interval as text is no interval")
        << json(R"({"repeat_enabled": true, "repeat_every_days": "7", "due_at": "yesterday"})")
        << false << false << QString() << QString();
    QTest::newRow("interval without the flag")
        << json(R"({"repeat_enabled": false, "repeat_every_days": 3, "due_at": 5})")
        << false << false << QString() << QString();
}

void ModelsTest::reminder_fromRow()
{
    QFETCH(QJsonObject, row);
    const Reminder reminder = Reminder::fromRow(row);
    QTEST(reminder.repeats(), "repeats");
    QTEST(reminder.dueAt.has_value(), "dueParses");
    QTEST(reminder.petName, "petName");
    QTEST(reminder.remId, "remId");
}

void ModelsTest::reminder_writeShapes()
{
    Reminder reminder;
    reminder.petId = u"p1"_s;
    reminder.title = u"Rabies"_s;
    reminder.type = u"vaccine"_s;
    reminder.notes = u"at the vet"_s;
    // The zone is 3600 seconds ahead of UTC, so 12:00 here must be written as 11:00:00.000Z.
    reminder.dueAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone(3600));
    reminder.repeatEnabled = false;
    reminder.repeatEveryDays = 30;   // ignored while the repeat flag is off
    // Notification and status are left at their defaults, which the expected row shows as
    // notify_enabled true and status active.
    reminder.notifyBeforeMinutes = 60;
    QCOMPARE(reminder.insertRow(u"NOW"_s), json(R"({"pet_id": "p1", "title": "Rabies", "type": "vaccine",
        "notes": "at the vet", "due_at": "2025-03-01T11:00:00.000Z", "repeat_enabled": false,
        "repeat_every_days": null, "notify_enabled": true, "notify_before_minutes": 60,
        "status": "active", "created_at": "NOW", "updated_at": "NOW"})"));

    // The due time is an optional last argument: with it the status row gets a due_at key, without
    // it, as in the completed case below, the key is left out.
    const QDateTime next(QDate(2025, 3, 8), QTime(11, 0), QTimeZone::utc());
    QCOMPARE(Reminder::statusRow(Reminder::active, u"NOW"_s, next),
             json(R"({"status": "active", "updated_at": "NOW", "due_at": "2025-03-08T11:00:00.000Z"})"));
    QCOMPARE(Reminder::statusRow(Reminder::completed, u"NOW"_s),
             json(R"({"status": "completed", "updated_at": "NOW"})"));
}

void ModelsTest::inboxMessage_fromRow()
{
    // One coordinate is text and the other a number. Both forms must give a number to compute with
    // and a text to show.
    const InboxMessage position = InboxMessage::fromRow(json(R"({"msg_id": "m1", "type": "location",
        "lat": "52.37", "lng": 4.9, "is_read": "true", "created_at": "2025-03-01T09:30:00Z"})"));
    QVERIFY(position.isLocation());
    QCOMPARE(position.lat, 52.37);
    QCOMPARE(position.lng, 4.9);
    QCOMPARE(position.latText, u"52.37"_s);
    QCOMPARE(position.lngText, u"4.9"_s);
    QVERIFY(!position.isRead);   // only the boolean true marks a message read

    const InboxMessage message = InboxMessage::fromRow(json(R"({"type": "message", "text": "Found him",
        "lat": "nan", "is_read": true, "created_at": "2025-03-01T09:30:00.500+01:00"})"));
    QVERIFY(!message.isLocation());
    QVERIFY(message.isRead);
    // Qt's own text conversion accepts "nan" as a number, so the reader has to refuse it; a NaN
    // that slipped through would make this check fail.
    QVERIFY(!message.lat);
    // The offset of one hour is taken off and the half second kept: 09:30:00.500+01:00 is
    // 08:30:00.500 UTC.
    QCOMPARE(message.createdAt.toUTC(), QDateTime(QDate(2025, 3, 1), QTime(8, 30, 0, 500), QTimeZone::utc()));

    // The creation time is required, so an unreadable or a missing one throws, in contrast to a
    // reminder's due time, which may stay unset.
    QVERIFY_THROWS_EXCEPTION(InboxMessage::BadRow, InboxMessage::fromRow(json(R"({"created_at": "soon"})")));
    QVERIFY_THROWS_EXCEPTION(InboxMessage::BadRow, InboxMessage::fromRow(json(R"({"text": "no time"})")));
}

void ModelsTest::inboxMessage_newestFiveNewestFirst()
{
    QList<QJsonObject> rows;
    // The rows go in oldest first, so the expected order can only come from sorting and not from
    // the input.
    for (int day = 1; day <= 7; ++day)
        rows.append({{u"msg_id"_s, QString::number(day)},
                     {u"created_at"_s, QDateTime(QDate(2025, 3, day), QTime(9, 0), QTimeZone::utc()).toString(Qt::ISODate)}});
    rows.append({{u"msg_id"_s, u"7b"_s}, {u"created_at"_s, u"2025-03-07T09:00:00Z"_s}});   // same time as 7
    const QList<InboxMessage> newest = InboxMessage::newest(rows);
    QStringList ids;
    for (const InboxMessage &message : newest)
        ids.append(message.msgId);
    // Of eight rows the five newest stay and days 1 to 3 fall away. Messages with equal times keep
    // their input order, which puts 7 before 7b.
    QCOMPARE(ids, (QStringList{u"7"_s, u"7b"_s, u"6"_s, u"5"_s, u"4"_s}));

    // There is no month 13, so this row cannot be dated. It makes the whole call throw, even
    // though there are more than enough good rows to fill the list.
    rows.append({{u"msg_id"_s, u"bad"_s}, {u"created_at"_s, u"2025-13-01"_s}});
    QVERIFY_THROWS_EXCEPTION(InboxMessage::BadRow, InboxMessage::newest(rows));
}

// The models need no widgets, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
