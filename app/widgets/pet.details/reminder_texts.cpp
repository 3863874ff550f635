#include "widgets/pet.details/reminder_texts.h"

#include "l10n/app_strings.h"
#include "utils/date_texts.h"

using namespace Qt::Literals::StringLiterals;

namespace ReminderTexts {

QString saveFailed(const QObject *context)
{
    return AppStrings::pick(context, u"ذخیرهٔ یادآور ممکن نشد. دوباره تلاش کنید."_s,
                            u"Could not save the reminder. Please try again."_s,
                            u"Hatırlatıcı kaydedilemedi. Lütfen tekrar deneyin."_s);
}

QString completeFailed(const QObject *context)
{
    return AppStrings::pick(context, u"انجام‌شدن یادآور ثبت نشد. دوباره تلاش کنید."_s,
                            u"Could not complete the reminder. Please try again."_s,
                            u"Hatırlatıcı tamamlanamadı. Lütfen tekrar deneyin."_s);
}

QString deleteFailed(const QObject *context)
{
    return AppStrings::pick(context, u"حذف یادآور ممکن نشد. دوباره تلاش کنید."_s,
                            u"Could not delete the reminder. Please try again."_s,
                            u"Hatırlatıcı silinemedi. Lütfen tekrar deneyin."_s);
}

QString repeatsNote(const QObject *context, int everyDays, const QString &nextDue)
{
    const QString lang = AppStrings::of(context).langCode();
    const QString days = DateTexts::localeFor(lang).toString(everyDays);
    return AppStrings::pick(context,
                            u"این یادآور هر %1 روز تکرار می‌شود: فعال می‌ماند و موعد بعدی‌اش %2 است."_s,
                            u"This reminder repeats every %1 days: it stays active and comes back on %2."_s,
                            u"Bu hatırlatıcı %1 günde bir tekrarlanır: etkin kalır ve %2 tarihinde yeniden gelir."_s)
        .arg(days, nextDue);
}

} // namespace ReminderTexts
