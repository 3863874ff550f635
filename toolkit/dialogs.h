#pragma once

#include <QCoro/QCoroTask>

class QDialog;

namespace toolkit {

// Opens `dialog` (window-modal, QDialog::open) and completes with its result code once it is
// finished. A dialog deleted while open (its screen closed) counts as QDialog::Rejected, so the
// waiting action always ends. The dialog is not deleted here: the caller owns it. An awaited
// dialog must not carry Qt::WA_DeleteOnClose; the flag is cleared with a warning.
QCoro::Task<int> showDialog(QDialog *dialog);

} // namespace toolkit
