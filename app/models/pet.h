#pragma once

// A pet as the app holds it, and the rows it writes for it. Only this file and its source know
// how the backend spells a pet's columns and sub-documents.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

struct Pet
{
    QString petId;
    QString ownerUid;
    QString status;                    // "draft" or "active"
    QString name;
    QString species = QStringLiteral("Dog");        // "Dog", "Cat", "Bird", "Other"
    QString birthDate;                 // as stored: the wizard's local date-time text, or what was typed
    QString gender = QStringLiteral("unknown");     // "male", "female", "unknown"
    QString color;
    QString distinctMarks;
    bool social = false;
    bool trained = false;
    QString temperamentNotes;
    bool serviceDog = false;
    QString serviceType = QStringLiteral("none");   // "none", "diabetes", "blind_assist", "other"
    bool hasCondition = false;
    QString conditionNotes;
    bool lost = false;
    QString imagePath;
    std::optional<QString> publicId;
    std::optional<QString> qrType;     // "generated" or "physical_tag"
    QString createdAt;

    static inline const QString generatedQr = QStringLiteral("generated");
    static inline const QString physicalTag = QStringLiteral("physical_tag");

    // Reads a `pets` row, however its sub-documents and flags are spelled (an object or a JSON
    // text; the top-level flag copies; unknown service types as "none").
    static Pet fromRow(const QJsonObject &row);
    static bool isServiceType(const QString &type);

    // The wizard's draft parts, one per finished step: name and species; birth date and looks;
    // temperament.
    QJsonObject draftIdentityRow() const;
    QJsonObject draftLooksRow() const;
    QJsonObject draftTemperamentRow() const;
    static QJsonObject draftStatusRow();
    // The wizard's final save: the whole pet, active, with its photo path when one was uploaded.
    QJsonObject wizardFinalRow(const QString &now, const QJsonArray &vaccinations) const;
    // The details screen's save: what the owner can edit there, with the lost flag as it is.
    QJsonObject detailsSaveRow(const QString &now) const;
    // The medical alert finders read: the condition notes while there is a condition.
    QString medicalAlert() const { return hasCondition ? conditionNotes : QString(); }
};
