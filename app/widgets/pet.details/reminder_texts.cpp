/*
 * Hands out short user-facing texts for reminders: failure messages, the repeat note, a heading, a
 * date hint and a control's name. The functions pass their Persian, English and Turkish wordings,
 * in that order, to AppStrings::pick, which chooses one for the given context object. Nothing is
 * stored, so a text already on screen has to be asked for again after a language change.
 */
#include "widgets/pet.details/reminder_texts.h"

#include "l10n/app_strings.h"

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
    // The interval phrase is looked up through the same `context` as the sentence, so both come
    // out in one language.
    const QString every = AppStrings::of(context).everyDays(everyDays);
    // Each wording needs both markers, %1 for the interval and %2 for the date. Filling them in a
    // single arg() call keeps a percent sign inside the first value from being taken for a marker.
    return AppStrings::pick(context, u"این یادآور %1 تکرار می‌شود: فعال می‌ماند و موعد بعدی‌اش %2 است."_s,
                            u"This reminder repeats %1: it stays active and comes back on %2."_s,
                            u"Bu hatırlatıcı %1 tekrarlanır: etkin kalır ve %2 tarihinde yeniden gelir."_s)
        .arg(every, nextDue);
}

QString editReminder(const QObject *context)
{
    return AppStrings::pick(context, u"ویرایش یادآور"_s, u"Edit reminder"_s, u"Hatırlatıcıyı düzenle"_s);
}

// `first` and `last` go in exactly as given, so the caller formats them in the year-month-day form
// the sentence asks for.
QString invalidDueDay(const QObject *context, const QString &first, const QString &last)
{
    return AppStrings::pick(context, u"تاریخی بین %1 و %2 به شکل سال-ماه-روز بنویسید."_s,
                            u"Type a date from %1 to %2 as year-month-day."_s,
                            u"%1 ile %2 arasında bir tarihi yıl-ay-gün olarak yazın."_s)
        .arg(first, last);
}

QString reminderKind(const QObject *context)
{
    return AppStrings::pick(context, u"نوع یادآور"_s, u"Kind of reminder"_s, u"Hatırlatıcı türü"_s);
}

} // namespace ReminderTexts
