/*
 * Supplies the add-pet form's messages in Persian, English or Turkish. An object is made for one
 * language, either read from a widget or given as a code, and its methods choose among three
 * built-in wordings or, for the public message, ask AppStrings. Values such as dates and limits
 * are formatted for that same language before they are put into the sentence.
 */
#include "scr/add_pet_texts.h"

#include "l10n/app_strings.h"
#include "utils/date_texts.h"

#include <QLocale>

// The language is read once, here. An object kept across a language change would go on answering
// in the old one, so the screen makes a new one for each message.
AddPetTexts::AddPetTexts(const QObject *context)
    : m_langCode(AppStrings::of(context).langCode())
{
}

QString AddPetTexts::pick(const QString &fa, const QString &en, const QString &tr) const
{
    return AppStrings::pick(m_langCode, fa, en, tr);
}

QString AddPetTexts::photoProblem(PhotoPreparation::Problem problem) const
{
    using Problem = PhotoPreparation::Problem;
    // Each case tells the user what to do next. None gives an empty text, as there is nothing to
    // report.
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::Unreadable:
        return pick(QStringLiteral("این فایل خوانده نشد. عکس دیگری انتخاب کنید."),
                    QStringLiteral("This file could not be read. Choose another photo."),
                    QStringLiteral("Bu dosya okunamadı. Başka bir fotoğraf seçin."));
    case Problem::NotAPicture:
        return pick(QStringLiteral("این فایل تصویر نیست. یک عکس JPEG، PNG، WebP، GIF یا BMP انتخاب کنید."),
                    QStringLiteral("This file is not a picture. Choose a JPEG, PNG, WebP, GIF or BMP photo."),
                    QStringLiteral("Bu dosya bir resim değil. JPEG, PNG, WebP, GIF veya BMP bir fotoğraf seçin."));
    case Problem::Damaged:
        return pick(QStringLiteral("این تصویر خراب یا ناقص است. عکس دیگری انتخاب کنید."),
                    QStringLiteral("This picture is damaged or incomplete. Choose another photo."),
                    QStringLiteral("Bu resim bozuk ya da eksik. Başka bir fotoğraf seçin."));
    case Problem::TooLarge: {
        // The limit comes from the constant that the photo preparation publishes, so the text
        // follows a change to it. The integer division drops the remainder: 12'345'678 pixels
        // would read as 12. QLocale writes the number in the language's own digits.
        const QString megapixels = QLocale(m_langCode).toString(PhotoPreparation::maxPixels / 1'000'000);
        return pick(QStringLiteral("این تصویر بیش از حد بزرگ است (بیش از %1 مگاپیکسل). عکس کوچک‌تری انتخاب کنید.")
                        .arg(megapixels),
                    QStringLiteral("This picture is too large (over %1 megapixels). Choose a smaller photo.")
                        .arg(megapixels),
                    QStringLiteral("Bu resim çok büyük (%1 megapikselden fazla). Daha küçük bir fotoğraf seçin.")
                        .arg(megapixels));
    }
    case Problem::CannotWrite:
        return pick(QStringLiteral("عکس آماده نشد. دوباره تلاش کنید."),
                    QStringLiteral("The photo could not be prepared. Please try again."),
                    QStringLiteral("Fotoğraf hazırlanamadı. Lütfen tekrar deneyin."));
    }
    // Reached only with a value outside the enum.
    return {};
}

QString AddPetTexts::saveFailed() const
{
    return pick(QStringLiteral("ذخیره نشد. اتصال خود را بررسی کنید و دوباره تلاش کنید."),
                QStringLiteral("Could not save. Check your connection and try again."),
                QStringLiteral("Kaydedilemedi. Bağlantınızı kontrol edip tekrar deneyin."));
}

QString AddPetTexts::invalidBirthDate(const QDate &first, const QDate &last) const
{
    const QString from = DateTexts::dayText(first, m_langCode);
    const QString to = DateTexts::dayText(last, m_langCode);
    // The two-argument arg() replaces both places in one pass, so a percent sign inside the first
    // date could not be taken for a placeholder.
    return pick(QStringLiteral("تاریخی بین %1 و %2 به شکل سال-ماه-روز بنویسید.").arg(from, to),
                QStringLiteral("Type a date from %1 to %2 as year-month-day.").arg(from, to),
                QStringLiteral("%1 ile %2 arasında bir tarihi yıl-ay-gün olarak yazın.").arg(from, to));
}

QString AddPetTexts::publicMessage() const
{
    // The default text for a lost pet, in this object's language; saveFinal passes it on when the
    // public id is created.
    return AppStrings(m_langCode).defaultLostMessage();
}

QString AddPetTexts::petSaved() const
{
    return pick(QStringLiteral("حیوان خانگی ذخیره شد و شناسه عمومی ساخته شد ✅"),
                QStringLiteral("Pet saved and Public ID created ✅"),
                QStringLiteral("Evcil hayvan kaydedildi ve Herkese Açık Kimlik oluşturuldu ✅"));
}
