#pragma once

#include <QLocale>
#include <QString>

class QObject;

// Every catalogue key, in table order. A new text is one line here and one row in
// app_strings.cpp (the build checks that both lists agree). `delete` is a C++ keyword, so
// that entry is `delete_()`.
#define KIVO_APP_STRING_KEYS(X) \
    X(petDigitalCompanion) \
    X(signUp) \
    X(forgetPassword) \
    X(login) \
    X(rememberMe) \
    X(password) \
    X(email) \
    X(welcomeToKivo) \
    X(invalidEmail) \
    X(noUserFound) \
    X(somethingWentWrong) \
    X(passwordResetSent) \
    X(pleaseEnterEmailFirst) \
    X(invalidEmailOrPassword) \
    X(verifyEmail) \
    X(loginFailed) \
    X(enterEmailPassword) \
    X(alreadyHaveAccount) \
    X(sendConfirmationEmail) \
    X(createYourAccount) \
    X(signupFailed) \
    X(confirmationEmailMessage) \
    X(emailAlreadyInUse) \
    X(validEmail) \
    X(emailRequired) \
    X(confirmNewPassword) \
    X(newPassword) \
    X(setPassword) \
    X(passwordChangedSuccessfully) \
    X(passwordsDoNotMatch) \
    X(passwordMinLength) \
    X(addFirstPetDescription) \
    X(yourPetsInOnePlace) \
    X(logout) \
    X(notSignedIn) \
    X(years) \
    X(age) \
    X(unnamed) \
    X(save) \
    X(couldNotCreatePetId) \
    X(userNotSignedIn) \
    X(next) \
    X(back) \
    X(addPet) \
    X(pleaseEnterPetName) \
    X(imageSelected) \
    X(species) \
    X(name) \
    X(basicInformation) \
    X(distinctMarks) \
    X(color) \
    X(gender) \
    X(unknown) \
    X(female) \
    X(male) \
    X(pick) \
    X(notSelected) \
    X(birthDate) \
    X(identity) \
    X(identityCard) \
    X(youCanSkip) \
    X(tapToChooseImage) \
    X(uploadPhoto) \
    X(conditionNotes) \
    X(hasMedicalCondition) \
    X(serviceType) \
    X(serviceDog) \
    X(serviceMedical) \
    X(other) \
    X(blindAssist) \
    X(diabetes) \
    X(none) \
    X(temperamentNotes) \
    X(trained) \
    X(social) \
    X(temperament) \
    X(reminders) \
    X(cancel) \
    X(defaultLostMessage) \
    X(inbox) \
    X(qrAndPublic) \
    X(details) \
    X(petDetails) \
    X(generatePublicIdFirst) \
    X(publicMessage) \
    X(ownerPhoneOptional) \
    X(publicQrProfile) \
    X(deletePet) \
    X(deletePetWarning) \
    X(dangerZone) \
    X(hasCondition) \
    X(medical) \
    X(isServiceDog) \
    X(notes) \
    X(temperaments) \
    X(birthDateFormat) \
    X(bird) \
    X(cat) \
    X(dog) \
    X(basic) \
    X(deleteFailed) \
    X(petDeletedSuccessfully) \
    X(delete_) \
    X(saved) \
    X(nameRequired) \
    X(replaceGeneratedQrMessage) \
    X(replaceGeneratedQr) \
    X(kivoPhysicalTagActivated) \
    X(scanPhysicalTag) \
    X(generateQrCode) \
    X(publicIdNotAvailable) \
    X(add) \
    X(noReminders) \
    X(expired) \
    X(completed) \
    X(active) \
    X(due) \
    X(noDate) \
    X(yourPet) \
    X(complete) \
    X(areYouSure) \
    X(titleRequired) \
    X(notifyBeforeMinutes) \
    X(everyNDays) \
    X(repeat) \
    X(dueDate) \
    X(notesOptional) \
    X(title) \
    X(conditionFollowUp) \
    X(vetCheckup) \
    X(medicine) \
    X(antiParasiteDeworm) \
    X(vaccine) \
    X(addReminder) \
    X(ok) \
    X(kivoReminders) \
    X(petIsOneStepCloser) \
    X(noMessagesYet) \
    X(message) \
    X(location) \
    X(couldNotOpenMaps) \
    X(invalidLocationData) \
    X(remove) \
    X(noConnection) \
    X(passwordLinkExpired) \
    X(passwordNotSaved) \
    X(showPassword) \
    X(hidePassword) \
    X(lost) \
    X(lostMode) \
    X(lostModeHint) \
    X(markedLost) \
    X(found) \
    X(foundAction) \
    X(markedFound) \
    X(lostModeFailed) \
    X(updatePublicMessageTitle) \
    X(updatePublicMessageText) \
    X(offerLostPoster) \
    X(lostMessageFailed) \
    X(keepMessage) \
    X(updateMessage) \
    X(sharedLocation) \
    X(openInMap) \
    X(copyCoordinates) \
    X(coordinatesCopied) \
    X(deleteMessage) \
    X(deleteMessageQuestion) \
    X(messageDeleted) \
    X(messageNotDeleted) \
    X(profileNotOpenedYet) \
    X(justNow)

// The app's string catalogue: one read-only entry per user-facing text, answering in Persian
// for "fa", Turkish for "tr" and English for every other language. Cheap to copy and
// immutable; screens make one per use with AppStrings::of(this).
class AppStrings
{
public:
    enum class Key : int {
#define KIVO_APP_STRING_ENUM(name) name,
        KIVO_APP_STRING_KEYS(KIVO_APP_STRING_ENUM)
#undef KIVO_APP_STRING_ENUM
    };
    static constexpr int keyCount = 0
#define KIVO_APP_STRING_COUNT(name) +1
        KIVO_APP_STRING_KEYS(KIVO_APP_STRING_COUNT)
#undef KIVO_APP_STRING_COUNT
        ;

    // Dynamic property (a LangCode) that makes a widget and its children a localisation
    // scope; without one, AppStrings::of() follows the locale controller.
    static constexpr const char *scopeProperty = "kivoLangCode";

    explicit AppStrings(const QString &langCode = QStringLiteral("en"));
    explicit AppStrings(const QLocale &locale);

    // The catalogue for `context`: the language of its nearest scope, else the current UI language.
    static AppStrings of(const QObject *context);

    // The canonical language code the entries answer for ("fa", "tr", "en", "de", ...).
    QString langCode() const { return m_langCode; }
    QLocale locale() const { return QLocale(m_langCode); }
    Qt::LayoutDirection direction() const;

#define KIVO_APP_STRING_ACCESSOR(name) \
    QString name() const { return text(Key::name); }
    KIVO_APP_STRING_KEYS(KIVO_APP_STRING_ACCESSOR)
#undef KIVO_APP_STRING_ACCESSOR

    // "Error: " followed directly by the message.
    QString error(const QString &message) const;
    // "Dog", "Cat", "Bird", "Other" as display text; any other stored value unchanged.
    QString speciesName(const QString &value) const;
    // Counts in the language's plural forms, as Qt's translations keep them (English has a
    // singular and a plural, Persian and Turkish one form for every number), with the number in
    // the language's digits: "1 year", "3 years", "۳ سال", "3 yaş".
    QString ageYears(int years) const;
    QString everyDays(int days) const;   // "every 30 days", for a repeating reminder
    // `n` in the language's digits (Persian digits in Persian).
    QString number(int n) const;
    // The question of the complete-reminder dialog.
    QString markReminderCompleted(const QString &title, const QString &petName) const;
    // The warning of the delete-pet dialog.
    QString deletePetConfirmations(const QString &petName) const;
    // The accessible name of a pet's badge of unread finder messages ("2 new messages from finders").
    QString newFinderMessages(int count) const;
    // Relative times of today: "12 minutes ago", "2 hours ago".
    QString minutesAgo(int minutes) const;
    QString hoursAgo(int hours) const;
    // How often the public profile was opened; `last` is the time of the latest opening as text.
    QString profileOpened(int count, const QString &last) const;

    QString text(Key key) const;
    static QString keyName(Key key);

    // The inline choice among three texts written in place: Persian for "fa", Turkish for
    // "tr", English for anything else.
    static QString pick(const QString &langCode, const QString &fa, const QString &en, const QString &tr);
    static QString pick(const QObject *context, const QString &fa, const QString &en, const QString &tr);
    QString choose(const QString &fa, const QString &en, const QString &tr) const;

private:
    QString m_langCode;
};

// The localisation provider the root app registers: says which languages the catalogue
// serves and hands out catalogues. Holds nothing.
class AppStringsDelegate
{
public:
    bool isSupported(const QLocale &locale) const;
    bool isSupported(const QString &langCode) const;
    AppStrings load(const QLocale &locale) const { return AppStrings(locale); }
    AppStrings load(const QString &langCode) const { return AppStrings(langCode); }
    // A new catalogue is made only when the locale itself changes, never on a rebuild.
    bool shouldReload() const { return false; }
};
