/*
 * Turns the end of a dialog into a value a coroutine can wait for. showDialog() connects the
 * dialog's finished and destroyed signals to finish(), opens it and waits on a DialogAwaiter;
 * finish() stores the first result in the shared State and queues the resumption. confirm() waits
 * for a ConfirmDialog the same way and reduces its code to yes or no. A caller must guard its own
 * dialog pointer, because the dialog may be gone when the caller resumes.
 */
#include "toolkit/dialogs.h"

#include "toolkit/logging.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>

namespace toolkit {

namespace {

// Waits for finished() or destroyed(), whichever comes first.
struct DialogAwaiter
{
    // Held jointly by the awaiter, the lambdas of both connections and the queued resumption, so
    // it stays valid even when the dialog is destroyed first.
    struct State
    {
        std::optional<int> result;
        std::coroutine_handle<> waiter;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
    };
    std::shared_ptr<State> state;

    // True when the dialog ended before the wait began. The coroutine then goes on without
    // suspending, and the queued call finds no waiter.
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    int await_resume() const { return *state->result; }
};

void finish(const std::shared_ptr<DialogAwaiter::State> &state, int result)
{
    // The first end counts: once a dialog is accepted, its later destruction cannot turn the
    // result into a rejection.
    if (state->result)
        return;
    state->result = result;
    QObject::disconnect(state->finished);
    QObject::disconnect(state->destroyed);
    // Resumed from the event loop, not from inside the dialog's own done()/destructor.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            // The handle is taken out before it is resumed, so it can be resumed only once; it is
            // null if the coroutine never suspended.
            if (auto handle = std::exchange(state->waiter, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
}

// The dialog of confirm(): title, text and two buttons at the end side.
class ConfirmDialog : public QDialog
{
public:
    ConfirmDialog(QWidget *parent, const Confirmation &question)
        : QDialog(parent), m_dismissible(question.dismissible)
    {
        setObjectName(QStringLiteral("confirmDialog"));
        setWindowTitle(question.title);
        if (!m_dismissible)
            setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *title = new QLabel(question.title, this);
        title->setObjectName(QStringLiteral("dialogTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.25);
        title->setFont(bold);
        title->setWordWrap(true);
        auto *text = new QLabel(question.text, this);
        text->setObjectName(QStringLiteral("dialogText"));
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        auto *cancel = new QPushButton(question.cancelText, this);
        cancel->setObjectName(QStringLiteral("dialogCancelButton"));
        cancel->setProperty("role", QStringLiteral("text"));
        auto *confirmButton = new QPushButton(question.confirmText, this);
        confirmButton->setObjectName(QStringLiteral("dialogConfirmButton"));
        confirmButton->setProperty("role", question.destructive ? QStringLiteral("danger") : QStringLiteral("text"));
        // Without auto-default, QDialog does not pick one of the two as the button that Enter
        // presses.
        cancel->setAutoDefault(false);
        confirmButton->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(confirmButton, &QPushButton::clicked, this, &QDialog::accept);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addWidget(confirmButton);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 22, 18, 14);
        layout->setSpacing(14);
        layout->addWidget(title);
        layout->addWidget(text);
        layout->addLayout(buttons);
        setMinimumWidth(280);
        setMaximumWidth(480);
        // The focus starts on the cancelling button, so a hasty press of Space declines rather
        // than confirms.
        cancel->setFocus();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QDialog's own handler turns Escape into reject(), which would count as an answer.
        if (!m_dismissible && event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        // Only the buttons answer a dialog that cannot be dismissed.
        if (!m_dismissible && result() != QDialog::Accepted && !m_answered) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
    void done(int result) override
    {
        // Both buttons arrive here through accept() or reject(). The flag is set before the base
        // call, so closeEvent() lets through a close that follows an answer.
        m_answered = true;
        QDialog::done(result);
    }

private:
    bool m_dismissible;
    bool m_answered = false;
};

} // namespace

QCoro::Task<int> showDialog(QDialog *dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    // The caller may still need the dialog after the result arrives, as pickDate() does to read
    // its calendar.
    if (dialog->testAttribute(Qt::WA_DeleteOnClose)) {
        qCWarning(lcToolkit) << "An awaited dialog must not delete itself on close; flag cleared";
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    auto state = std::make_shared<DialogAwaiter::State>();
    // Both connections are made before open(), so an end that comes while the dialog is opening is
    // not missed.
    state->finished = QObject::connect(dialog, &QDialog::finished, dialog,
                                       [state](int result) { finish(state, result); });
    state->destroyed = QObject::connect(dialog, &QObject::destroyed, dialog,
                                        [state] { finish(state, QDialog::Rejected); });
    // Never wider than the window it belongs to (a phone-wide one included): texts wrap instead.
    if (const QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr) {
        // An owner 360 wide leaves 328, so a ConfirmDialog shrinks from a maximum of 480 to 328
        // and keeps its minimum of 280. An owner 250 wide would leave 218, which is raised to 240.
        const int room = std::max(240, owner->width() - 2 * 16);
        if (dialog->maximumWidth() > room) {
            // The minimum is lowered first, so that it does not exceed the new maximum.
            dialog->setMinimumWidth(std::min(dialog->minimumWidth(), room));
            dialog->setMaximumWidth(room);
            dialog->adjustSize();
        }
    }
    dialog->open();
    // A named awaiter: GCC 12 may destroy a temporary inside `co_return co_await` twice.
    DialogAwaiter awaiter{state};
    const int result = co_await awaiter;
    co_return result;
}

QCoro::Task<bool> confirm(QWidget *parent, Confirmation question)
{
    // Becomes null if the parent takes the dialog down during the wait; the answer is then
    // Rejected and nothing is left to delete.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, question);
    const int answer = co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace toolkit
