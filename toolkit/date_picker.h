#pragma once

#include <QCoro/QCoroTask>
#include <QDate>

#include <optional>

class QWidget;

namespace toolkit {

// A window-modal calendar over `parent`'s window for picking one day between `first` and `last`
// (both included). It opens on `initial`, moved into that range. Answers the chosen day, or none
// when the user cancels or the parent closes meanwhile. Objects: the dialog "datePickerDialog",
// its calendar "datePickerCalendar"; OK and Cancel are the dialog's standard buttons, in the
// toolkit's language.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate initial, QDate first, QDate last);

} // namespace toolkit
