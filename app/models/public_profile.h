#pragma once

// A pet's public profile: what a finder sees on the page its QR code leads to.

#include <QJsonObject>
#include <QString>

struct Pet;

struct PublicProfile
{
    QString publicId;
    QString petId;
    QString ownerUid;
    QString name;
    QString species;
    QString gender;
    bool social = false;
    bool trained = false;
    bool hasCondition = false;
    QString medicalAlert;    // empty while there is no condition
    QString message;
    QString ownerPhone;      // empty when the owner gave none

    static PublicProfile fromRow(const QJsonObject &row);
    // The profile a pet gets with its generated public id: the pet as it is, with `message`.
    static PublicProfile of(const Pet &pet, const QString &publicId, const QString &ownerUid, const QString &message);
    // The row that creates the profile.
    QJsonObject insertRow() const;
};
