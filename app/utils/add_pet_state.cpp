/*
 * Builds changed copies of the wizard's choices, leaving the source value untouched, and writes
 * the birth date as text.
 */
#include "utils/add_pet_state.h"

AddPetState AddPetState::copyWith(const Changes &changes) const
{
    AddPetState next = *this;
    // Tested first, so clearing wins over a new picture. An empty `image` can't clear, as it
    // already means "keep".
    if (changes.clearImage)
        next.m_image.reset();
    else if (changes.image)
        next.m_image = changes.image;
    if (changes.species)
        next.m_species = *changes.species;
    if (changes.birthDate)
        next.m_birthDate = changes.birthDate;
    if (changes.gender)
        next.m_gender = *changes.gender;
    if (changes.isSocial)
        next.m_isSocial = *changes.isSocial;
    if (changes.isTrained)
        next.m_isTrained = *changes.isTrained;
    if (changes.isServiceDog)
        next.m_isServiceDog = *changes.isServiceDog;
    if (changes.serviceType)
        next.m_serviceType = *changes.serviceType;
    if (changes.hasCondition)
        next.m_hasCondition = *changes.hasCondition;
    return next;
}

std::optional<QString> AddPetState::birthDateText() const
{
    // A date can be set yet invalid; both cases give none instead of an empty text.
    if (!m_birthDate || !m_birthDate->isValid())
        return std::nullopt;
    return m_birthDate->toString(QStringLiteral("yyyy-MM-dd"));
}
