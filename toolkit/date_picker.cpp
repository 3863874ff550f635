/*
 * Builds a calendar dialog, awaits it through showDialog() and reads the chosen day out of the
 * calendar afterwards. OK and an activated day lead to accept(), Cancel to reject(), so the result
 * code alone tells pickDate() whether the selection counts.
 */
#include "toolkit/date_picker.h"

#include "toolkit/dialogs.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace toolkit {

namespace {

QDialog *makeDatePicker(QWidget *parent, QDate initial, QDate first, QDate last)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    // A dialog is a window of its own and does not inherit its parent's locale. It is copied
    // before the calendar is created, which then takes it from the dialog.
    if (parent)
        dialog->setLocale(parent->locale());
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setDateRange(first, last);
    // With a range of 1 to 31 May, an initial 10 June becomes 31 May. std::clamp requires that
    // `first` is not after `last`.
    calendar->setSelectedDate(std::clamp(initial, first, last));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setProperty("role", QStringLiteral("primary"));
    buttons->button(QDialogButtonBox::Cancel)->setProperty("role", QStringLiteral("text"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A double click or Enter on a day picks it, as in the platform's own pickers.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    calendar->setFocus();
    return dialog;
}

} // namespace

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate initial, QDate first, QDate last)
{
    // The dialog can be deleted with its parent during the wait; the pointer is then null and
    // there is no calendar left to read.
    QPointer<QDialog> dialog = makeDatePicker(parent, initial, first, last);
    const int result = co_await showDialog(dialog);
    std::optional<QDate> chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->findChild<QCalendarWidget *>()->selectedDate();
        // showDialog() leaves the deletion to its caller, and the selection has been read by now.
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace toolkit
