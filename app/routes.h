#pragma once

// The app's route names and the typed way to open a pet's details. Screens navigate through
// these, never through spelled route strings; kivo_app.cpp maps each name to its screen.

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

namespace toolkit {
class Navigator;
}

namespace routes {

inline const QString splash = QStringLiteral("/splashScreen");
inline const QString home = QStringLiteral("/home");
inline const QString addPet = QStringLiteral("/addPet");
inline const QString petDetails = QStringLiteral("/petDetails");
inline const QString login = QStringLiteral("/Login");
inline const QString signUp = QStringLiteral("/signup");
inline const QString resetPassword = QStringLiteral("/reset-password");
inline const QString setPassword = QStringLiteral("/set-password");
inline const QString qrTagScanner = QStringLiteral("/qrTagScanner");
inline const QString tagOrder = QStringLiteral("/tagOrderScreen");
inline const QString varo430 = QStringLiteral("/varo430");
inline const QString varoGold430 = QStringLiteral("/varo_gold_430");
inline const QString pwaSignUp = QStringLiteral("/pwa-signup");
inline const QString pwaVerifyEmail = QStringLiteral("/pwa-verify-email");
inline const QString pwaSetPassword = QStringLiteral("/pwa-set-password");

// The tabs of a pet's details, in their order on screen.
enum class PetTab { Details = 0, Reminders = 1, Qr = 2, Inbox = 3 };

// The arguments the details route takes: {"pet_id", "initial_tab"}.
QVariantMap petDetailsArguments(const QString &petId, PetTab tab = PetTab::Details);
// Pushes the pet's details on `navigator`, opened on `tab`; completes with the screen's result
// (true once the pet was deleted) when the owner leaves it.
QCoro::Task<QVariant> openPetDetails(toolkit::Navigator &navigator, const QString &petId,
                                     PetTab tab = PetTab::Details);

} // namespace routes
