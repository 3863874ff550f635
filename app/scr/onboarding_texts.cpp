/*
 * Gives each wording in Persian, English or Turkish, chosen by a language code that is set when
 * the object is made. The text methods hand their three wordings to pick(), and a count passed in
 * is first turned into digits of that language by number(). The object holds nothing but the code,
 * so one made before a change of language goes on answering in the old one: a screen that
 * retranslates itself needs a new object.
 */
#include "scr/onboarding_texts.h"

#include "l10n/app_strings.h"

#include <QLocale>

// Reads the language code once and does not keep `context`, which therefore has to live only as
// long as this call.
OnboardingTexts::OnboardingTexts(const QObject *context)
    : m_langCode(AppStrings::of(context).langCode())
{
}

// Each caller gives the wordings in the order Persian, English, Turkish. All three are plain
// strings, so a swapped pair compiles and shows up only as text in the wrong language.
QString OnboardingTexts::pick(const QString &fa, const QString &en, const QString &tr) const
{
    return AppStrings::pick(m_langCode, fa, en, tr);
}

// For "fa" the value 6 becomes "۶", for "en" it stays "6". QLocale also groups thousands, 1000
// becoming "1,000" in English, so this suits short counts and not identifiers.
QString OnboardingTexts::number(int value) const
{
    // Persian shows its own digits; English and Turkish the usual ones.
    return QLocale(m_langCode).toString(value);
}

QString OnboardingTexts::verifyTitle() const
{
    return pick(QStringLiteral("ایمیل خود را تأیید کنید"), QStringLiteral("Verify your email"),
                QStringLiteral("E-postanızı doğrulayın"));
}

QString OnboardingTexts::createPasswordTitle() const
{
    return pick(QStringLiteral("رمز عبور خود را بسازید"), QStringLiteral("Create your password"),
                QStringLiteral("Şifrenizi oluşturun"));
}

QString OnboardingTexts::codeDescription(int digits) const
{
    // Made once for all three wordings, which are built in full before pick() chooses. With
    // Persian active the English sentence is built with "۶" in it too, and then dropped.
    const QString n = number(digits);
    return pick(QStringLiteral("کد %1 رقمی را که به ایمیل شما فرستاده شد وارد کنید.").arg(n),
                QStringLiteral("Enter the %1-digit code sent to your email.").arg(n),
                QStringLiteral("E-postanıza gönderilen %1 haneli kodu girin.").arg(n));
}

QString OnboardingTexts::passwordDescription() const
{
    return pick(QStringLiteral("برای حساب KiVo خود یک رمز عبور انتخاب کنید."),
                QStringLiteral("Choose a password for your KiVo account."),
                QStringLiteral("KiVo hesabınız için bir şifre seçin."));
}

QString OnboardingTexts::verifyAndContinue() const
{
    return pick(QStringLiteral("تأیید و ادامه"), QStringLiteral("Verify and continue"),
                QStringLiteral("Doğrula ve devam et"));
}

QString OnboardingTexts::resendCode() const
{
    return pick(QStringLiteral("ارسال دوباره کد"), QStringLiteral("Resend code"),
                QStringLiteral("Kodu yeniden gönder"));
}

QString OnboardingTexts::resendCodeIn(int seconds) const
{
    // The text holds one moment of the countdown, so the caller has to ask for it again whenever
    // the seconds change.
    const QString n = number(seconds);
    return pick(QStringLiteral("ارسال دوباره کد (%1 ثانیه)").arg(n),
                QStringLiteral("Resend code (%1 sec)").arg(n),
                QStringLiteral("Kodu yeniden gönder (%1 sn)").arg(n));
}

QString OnboardingTexts::invalidCode(int digits) const
{
    const QString n = number(digits);
    return pick(QStringLiteral("لطفاً کد %1 رقمی را وارد کنید.").arg(n),
                QStringLiteral("Please enter the %1-digit code.").arg(n),
                QStringLiteral("Lütfen %1 haneli kodu girin.").arg(n));
}

QString OnboardingTexts::newCodeSent() const
{
    return pick(QStringLiteral("کد تازه‌ای فرستاده شد."), QStringLiteral("A new code has been sent."),
                QStringLiteral("Yeni bir kod gönderildi."));
}

QString OnboardingTexts::codeRejected() const
{
    return pick(QStringLiteral("این کد درست نیست یا منقضی شده است."), QStringLiteral("This code is wrong or has expired."),
                QStringLiteral("Bu kod yanlış ya da süresi dolmuş."));
}

QString OnboardingTexts::emailVerified() const
{
    return pick(QStringLiteral("ایمیل شما با موفقیت تأیید شد!"), QStringLiteral("Email verified successfully!"),
                QStringLiteral("E-posta başarıyla doğrulandı!"));
}

QString OnboardingTexts::passwordLabel() const
{
    return pick(QStringLiteral("رمز عبور"), QStringLiteral("Password"), QStringLiteral("Şifre"));
}

QString OnboardingTexts::codeLabel() const
{
    return pick(QStringLiteral("کد تأیید"), QStringLiteral("Verification code"), QStringLiteral("Doğrulama kodu"));
}

QString OnboardingTexts::confirmLabel() const
{
    return pick(QStringLiteral("تکرار رمز عبور"), QStringLiteral("Confirm password"),
                QStringLiteral("Şifreyi onaylayın"));
}

QString OnboardingTexts::passwordRequired() const
{
    return pick(QStringLiteral("لطفاً یک رمز عبور وارد کنید."), QStringLiteral("Please enter a password."),
                QStringLiteral("Lütfen bir şifre girin."));
}

QString OnboardingTexts::passwordTooShort() const
{
    // The minimum of 6 is written out in each of the three wordings, through number() only for
    // Persian. A new limit has to be changed in all of them; nothing here measures a password.
    return pick(QStringLiteral("رمز عبور باید دست‌کم %1 نویسه باشد.").arg(number(6)),
                QStringLiteral("Password must be at least 6 characters."),
                QStringLiteral("Şifre en az 6 karakter olmalıdır."));
}

QString OnboardingTexts::passwordMismatch() const
{
    return pick(QStringLiteral("رمزهای عبور یکسان نیستند."), QStringLiteral("Passwords do not match."),
                QStringLiteral("Şifreler eşleşmiyor."));
}

QString OnboardingTexts::saveText() const
{
    return pick(QStringLiteral("ذخیره رمز عبور و ادامه"), QStringLiteral("Save password and continue"),
                QStringLiteral("Şifreyi kaydet ve devam et"));
}

QString OnboardingTexts::passwordStored() const
{
    return pick(QStringLiteral("رمز عبور با موفقیت ساخته شد. لطفاً وارد شوید."),
                QStringLiteral("Password created successfully. Please log in."),
                QStringLiteral("Şifre başarıyla oluşturuldu. Lütfen giriş yapın."));
}
