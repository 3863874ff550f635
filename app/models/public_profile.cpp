/*
 * Builds a profile from a stored row or from a Pet, and writes the row that creates one. A new
 * profile goes through of() and then insertRow(); fromRow() reads a stored one back. The owner's
 * phone is read but not written here: of() leaves it empty and insertRow() has no entry for it.
 */
#include "models/public_profile.h"

#include "models/pet.h"
#include "models/row_values.h"
#include "models/schema.h"

PublicProfile PublicProfile::fromRow(const QJsonObject &row)
{
    using namespace rowvalues;
    PublicProfile profile;
    profile.publicId = text(row.value(db::column::publicId));
    profile.petId = text(row.value(db::column::petId));
    profile.ownerUid = text(row.value(db::column::ownerUid));
    profile.name = text(row.value(db::column::name));
    profile.species = text(row.value(db::column::species));
    profile.gender = text(row.value(db::column::gender));
    // These are the snake-case columns of public_pets, not the camel-case ones of pets. Using a
    // pets name here would compile and quietly read as false.
    profile.social = isTrue(row.value(db::column::isSocial));
    profile.trained = isTrue(row.value(db::column::isTrained));
    profile.hasCondition = isTrue(row.value(db::column::hasCondition));
    profile.medicalAlert = text(row.value(db::column::medicalAlert));
    profile.message = text(row.value(db::column::message));
    profile.ownerPhone = text(row.value(db::column::ownerPhone));
    return profile;
}

PublicProfile PublicProfile::of(const Pet &pet, const QString &publicId, const QString &ownerUid, const QString &message)
{
    PublicProfile profile;
    profile.publicId = publicId;
    profile.petId = pet.petId;
    profile.ownerUid = ownerUid;
    profile.name = pet.name;
    profile.species = pet.species;
    profile.gender = pet.gender;
    profile.social = pet.social;
    profile.trained = pet.trained;
    profile.hasCondition = pet.hasCondition;
    // medicalAlert() gives an empty text when there is no condition, so notes left over in the pet
    // do not reach the public profile.
    profile.medicalAlert = pet.medicalAlert();
    profile.message = message;
    return profile;
}

QJsonObject PublicProfile::insertRow() const
{
    // The alert depends on the flag, not on the text: without a condition it is null even if text
    // is held, and with a condition but no notes it is an empty text.
    return {
        {db::column::publicId, publicId},
        {db::column::petId, petId},
        {db::column::ownerUid, ownerUid},
        {db::column::name, name},
        {db::column::species, species},
        {db::column::gender, gender},
        {db::column::isSocial, social},
        {db::column::isTrained, trained},
        {db::column::hasCondition, hasCondition},
        {db::column::medicalAlert, hasCondition ? QJsonValue(medicalAlert) : QJsonValue(QJsonValue::Null)},
        {db::column::message, message},
    };
}
