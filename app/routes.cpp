/*
 * Packs a pet id and a tab into an argument map and pushes the details route with it.
 */
#include "routes.h"

#include "toolkit/navigator.h"

namespace routes {

QVariantMap petDetailsArguments(const QString &petId, PetTab tab)
{
    // The tab travels as a plain int: Reminders goes out as 1.
    return {{QStringLiteral("pet_id"), petId}, {QStringLiteral("initial_tab"), int(tab)}};
}

QCoro::Task<QVariant> openPetDetails(toolkit::Navigator &navigator, const QString &petId, PetTab tab)
{
    return navigator.pushNamed(petDetails, petDetailsArguments(petId, tab));
}

} // namespace routes
