/*
 * Maps a Pet to and from its row in the pets table. fromRow() accepts several spellings of the
 * same fact and falls back to defaults, while the row builders each write the part that one save
 * covers. The draft rows carry a single wizard step, wizardFinalRow() carries the whole pet and
 * makes it active, and detailsSaveRow() leaves the status and the photo path out. Because the
 * builders do not spell the sub-documents alike, a change to a key in one of them has to be
 * matched in fromRow().
 */
#include "models/pet.h"

#include "models/row_values.h"
#include "models/schema.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {
namespace key {
// Keys inside the pets table's JSON sub-documents.
const QString notes = u"notes"_s;
// The social and trained flags have two spellings inside the temperament document:
// detailsSaveRow() writes these short ones, and fromRow() also accepts isSocial and isTrained.
const QString social = u"social"_s;
const QString trained = u"trained"_s;
const QString isSocial = u"isSocial"_s;
const QString isTrained = u"isTrained"_s;
const QString isServiceDog = u"isServiceDog"_s;
const QString type = u"type"_s;
const QString hasCondition = u"hasCondition"_s;
const QString conditionNotes = u"conditionNotes"_s;
const QString enabled = u"enabled"_s;
const QString updatedAt = u"updated_at"_s;
} // namespace key
} // namespace

// The match is exact and case-sensitive, so "Diabetes" is not a service type. fromRow() relies on
// this to keep unknown texts out of serviceType.
bool Pet::isServiceType(const QString &type)
{
    static const QStringList types{u"none"_s, u"diabetes"_s, u"blind_assist"_s, u"other"_s};
    return types.contains(type);
}

Pet Pet::fromRow(const QJsonObject &row)
{
    using namespace rowvalues;
    Pet pet;
    pet.petId = text(row.value(db::column::petId));
    pet.ownerUid = text(row.value(db::column::ownerUid));
    pet.status = text(row.value(db::column::status));
    pet.name = text(row.value(db::column::name));
    // The fallback applies only when the column is absent or null; a stored empty text stays
    // empty.
    pet.species = text(row.value(db::column::species), u"Dog"_s);
    pet.birthDate = text(row.value(db::column::birthDate));
    pet.gender = text(row.value(db::column::gender), u"unknown"_s);
    pet.color = text(row.value(db::column::color));
    pet.distinctMarks = text(row.value(db::column::distinctMarks));

    const QJsonObject temperament = document(row.value(db::column::temperament));
    // One true source is enough, and a false elsewhere does not outweigh it: a temperament of
    // {"social": false} beside a true isSocial column reads as social. A save that turns the flag
    // off therefore has to clear every copy, as detailsSaveRow() does by replacing the document
    // and the column together.
    pet.social = isTrue(temperament.value(key::isSocial)) || isTrue(temperament.value(key::social))
                 || isTrue(row.value(db::column::petIsSocial));
    pet.trained = isTrue(temperament.value(key::isTrained)) || isTrue(temperament.value(key::trained))
                  || isTrue(row.value(db::column::petIsTrained));
    pet.temperamentNotes = text(temperament.value(key::notes));

    const QJsonObject service = document(row.value(db::column::serviceDog));
    pet.serviceDog = isTrue(service.value(key::isServiceDog));
    const QString type = text(service.value(key::type)).trimmed();
    // Spaces are trimmed before the check, so " diabetes " is kept as "diabetes", while "guide"
    // becomes "none". The type is read whether or not the service dog flag is set.
    pet.serviceType = isServiceType(type) ? type : u"none"_s;

    const QJsonObject medical = document(row.value(db::column::medical));
    pet.hasCondition = isTrue(medical.value(key::hasCondition));
    pet.conditionNotes = text(medical.value(key::conditionNotes));

    // Only an object counts here: a lost flag kept as text was never written by the app.
    const QJsonValue lost = row.value(db::column::lost);
    pet.lost = lost.isObject() && isTrue(lost.toObject().value(key::enabled));

    pet.imagePath = text(row.value(db::column::imagePath)).trimmed();
    // An empty stored id becomes none, so a publicId that has a value is never an empty text.
    pet.publicId = presentText(row.value(db::column::publicId));
    pet.qrType = presentText(row.value(db::column::qrType));
    pet.createdAt = text(row.value(db::column::createdAt));
    return pet;
}

QJsonObject Pet::draftStatusRow()
{
    return {{db::column::status, u"draft"_s}};
}

QJsonObject Pet::draftIdentityRow() const
{
    return {{db::column::name, name}, {db::column::species, species}};
}

QJsonObject Pet::draftLooksRow() const
{
    // An empty birth date is written as null, whereas colour and marks are written as empty texts.
    return {{db::column::birthDate, rowvalues::textOrNull(birthDate)},
            {db::column::gender, gender},
            {db::column::color, color},
            {db::column::distinctMarks, distinctMarks}};
}

QJsonObject Pet::draftTemperamentRow() const
{
    // The flags go to their top-level columns and only the notes into the document; fromRow()
    // finds the flags again through its column check.
    return {{db::column::petIsSocial, social},
            {db::column::petIsTrained, trained},
            {db::column::temperament, QJsonObject{{key::notes, temperamentNotes}}}};
}

// The condition notes and the service type are written as held, even when their flags are off.
// This differs from detailsSaveRow(), which blanks them.
QJsonObject Pet::wizardFinalRow(const QString &now, const QJsonArray &vaccinations) const
{
    QJsonObject row{
        {db::column::status, u"active"_s},
        {db::column::name, name},
        {db::column::species, species},
        {db::column::birthDate, rowvalues::textOrNull(birthDate)},
        {db::column::gender, gender},
        {db::column::color, color},
        {db::column::distinctMarks, distinctMarks},
        {db::column::petIsSocial, social},
        {db::column::petIsTrained, trained},
        {db::column::petHasCondition, hasCondition},
        {db::column::isServiceDog, serviceDog},
        {db::column::temperament, QJsonObject{{key::notes, temperamentNotes}}},
        {db::column::serviceDog, QJsonObject{{key::isServiceDog, serviceDog}, {key::type, serviceType}}},
        {db::column::medical, QJsonObject{{key::hasCondition, hasCondition}, {key::conditionNotes, conditionNotes}}},
        {db::column::vaccinations, vaccinations},
        {db::column::updatedAt, now},
    };
    // Without a photo the key is left out instead of being sent empty, so the row says nothing
    // about the image path and an update with it keeps the stored one.
    if (!imagePath.isEmpty())
        row.insert(db::column::imagePath, imagePath);
    return row;
}

// Turning a flag off discards its detail: with hasCondition false, notes of "asthma" are written
// as an empty text, and without a service dog the type is written as "none". The Pet itself is not
// changed, so it still holds the old texts after the call.
QJsonObject Pet::detailsSaveRow(const QString &now) const
{
    return {
        {db::column::name, name},
        {db::column::species, species},
        {db::column::gender, gender},
        {db::column::color, color},
        {db::column::distinctMarks, distinctMarks},
        {db::column::petIsSocial, social},
        {db::column::petIsTrained, trained},
        {db::column::temperament,
         QJsonObject{{key::social, social}, {key::trained, trained}, {key::notes, temperamentNotes}}},
        {db::column::serviceDog,
         QJsonObject{{key::isServiceDog, serviceDog}, {key::type, serviceDog ? serviceType : u"none"_s}}},
        {db::column::medical,
         QJsonObject{{key::hasCondition, hasCondition}, {key::conditionNotes, hasCondition ? conditionNotes : QString()}}},
        {db::column::lost, QJsonObject{{key::enabled, lost}, {key::updatedAt, now}}},
        {db::column::vaccinations, QJsonValue(QJsonValue::Null)},
        {db::column::updatedAt, now},
        {db::column::birthDate, rowvalues::textOrNull(birthDate)},
    };
}
