#pragma once

#include <QDate>
#include <QJsonArray>
#include <QString>

#include <optional>

// The add-pet wizard's choices other than typed texts, as an immutable value. Every change makes
// a new value with copyWith(); a value that is given replaces the field, an omitted one keeps it:
//     state = state.copyWith({.species = u"Cat"_s});
//     state = state.copyWith({.clearImage = true});   // the only way to drop the photo
class AddPetState
{
public:
    struct Changes
    {
        std::optional<QString> image;
        std::optional<QString> species;
        std::optional<QDate> birthDate;
        std::optional<QString> gender;
        std::optional<bool> isSocial;
        std::optional<bool> isTrained;
        std::optional<bool> isServiceDog;
        std::optional<QString> serviceType;
        std::optional<bool> hasCondition;
        bool clearImage = false;   // empties the photo whatever `image` says
    };

    AddPetState() = default;
    AddPetState copyWith(const Changes &changes) const;

    // The chosen photo: a local picture file, ready for upload.
    const std::optional<QString> &image() const { return m_image; }
    const QString &species() const { return m_species; }             // "Dog", "Cat", "Bird", "Other"
    const std::optional<QDate> &birthDate() const { return m_birthDate; }
    const QString &gender() const { return m_gender; }               // "male", "female", "unknown"
    bool isSocial() const { return m_isSocial; }
    bool isTrained() const { return m_isTrained; }
    bool isServiceDog() const { return m_isServiceDog; }
    const QString &serviceType() const { return m_serviceType; }     // "none", "diabetes", "blind_assist", "other"
    bool hasCondition() const { return m_hasCondition; }
    // Always empty: the wizard records no vaccinations.
    const QJsonArray &vaccinations() const { return m_vaccinations; }

    // The birth date as the backend keeps it: the calendar day as yyyy-MM-dd ("2021-03-05"),
    // as the details screen writes it too, or none.
    std::optional<QString> birthDateText() const;

    friend bool operator==(const AddPetState &, const AddPetState &) = default;

private:
    std::optional<QString> m_image;
    QString m_species = QStringLiteral("Dog");
    std::optional<QDate> m_birthDate;
    QString m_gender = QStringLiteral("unknown");
    bool m_isSocial = false;
    bool m_isTrained = false;
    bool m_isServiceDog = false;
    QString m_serviceType = QStringLiteral("none");
    bool m_hasCondition = false;
    QJsonArray m_vaccinations;
};
