#pragma once

#include <QString>

class QObject;

// The texts of the one-time-code onboarding screens (PwaSignUpScreen, PwaSetPasswordScreen,
// PwaVerifyEmailScreen). They are not in the catalogue: each entry picks its Persian, English or
// Turkish wording by the language of the screen it is read for. The fixed texts are English in
// every language.
class OnboardingTexts
{
public:
    explicit OnboardingTexts(const QObject *context);
    explicit OnboardingTexts(const QString &langCode) : m_langCode(langCode) {}

    // Fixed English texts.
    static inline const QString signUpTitle = QStringLiteral("Create your KiVo account");
    static inline const QString welcome = QStringLiteral("Welcome to KiVo! 🐾");
    static inline const QString signUpIntro =
        QStringLiteral("Enter your email address. We will send you a verification code.");
    static inline const QString continueText = QStringLiteral("Continue");
    static inline const QString emailMissing = QStringLiteral("Email address is missing. Please sign up again.");
    // Failure texts shown as "the error's text".
    static inline const QString noSessionAfterVerify =
        QStringLiteral("Email verification succeeded but no session was created. Please try again.");
    static inline const QString sessionExpired =
        QStringLiteral("Your verification session has expired. Please sign up again.");

    QString verifyTitle() const;
    QString createPasswordTitle() const;
    // "Enter the 6-digit code sent to your email." for 6, likewise for 8.
    QString codeDescription(int digits) const;
    QString passwordDescription() const;
    QString verifyAndContinue() const;
    QString resendCode() const;
    // "Resend code (42 sec)".
    QString resendCodeIn(int seconds) const;
    // "Please enter the 6-digit code." for 6, likewise for 8.
    QString invalidCode(int digits) const;
    QString newCodeSent() const;
    // The service refused the code (wrong, used or expired).
    QString codeRejected() const;
    QString emailVerified() const;
    QString passwordLabel() const;
    // The name of the field the e-mailed code is typed into.
    QString codeLabel() const;
    QString confirmLabel() const;
    QString passwordRequired() const;
    QString passwordTooShort() const;
    QString passwordMismatch() const;
    QString saveText() const;
    QString passwordStored() const;

private:
    QString pick(const QString &fa, const QString &en, const QString &tr) const;
    QString number(int value) const;
    QString m_langCode;
};
