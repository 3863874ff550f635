#pragma once

#include <QCoro/QCoroTask>

#include <QString>

class QDialog;
class QWidget;

namespace toolkit {

// Opens `dialog` (window-modal, QDialog::open) and completes with its result code once it is
// finished. The dialog is made no wider than its window (less a margin), so it fits a phone-wide
// window. A dialog deleted while open (its screen closed) counts as QDialog::Rejected, so the
// waiting action always ends. The dialog is not deleted here: the caller owns it. An awaited
// dialog must not carry Qt::WA_DeleteOnClose; the flag is cleared with a warning.
QCoro::Task<int> showDialog(QDialog *dialog);

// A question with two answers.
struct Confirmation
{
    QString title;
    QString text;
    QString cancelText;
    QString confirmText;
    bool destructive = false;   // the confirming button in the error colour
    bool dismissible = true;    // false: Escape and the window's close button do not answer
};

// Asks `question` in a window-modal dialog over `parent` (objectName "confirmDialog", buttons
// "dialogCancelButton" and "dialogConfirmButton") and completes with true only for the confirming
// button. A dismissible dialog closed another way answers false, and so does a dialog whose
// parent is closed meanwhile.
QCoro::Task<bool> confirm(QWidget *parent, Confirmation question);

} // namespace toolkit
