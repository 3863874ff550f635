#include "toolkit/dialogs.h"

#include "toolkit/logging.h"

#include <QDialog>
#include <QCoreApplication>

#include <coroutine>
#include <memory>
#include <optional>

namespace toolkit {

namespace {

// Waits for finished() or destroyed(), whichever comes first.
struct DialogAwaiter
{
    struct State
    {
        std::optional<int> result;
        std::coroutine_handle<> waiter;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
    };
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    int await_resume() const { return *state->result; }
};

void finish(const std::shared_ptr<DialogAwaiter::State> &state, int result)
{
    if (state->result)
        return;
    state->result = result;
    QObject::disconnect(state->finished);
    QObject::disconnect(state->destroyed);
    // Resumed from the event loop, not from inside the dialog's own done()/destructor.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            if (auto handle = std::exchange(state->waiter, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace

QCoro::Task<int> showDialog(QDialog *dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    if (dialog->testAttribute(Qt::WA_DeleteOnClose)) {
        qCWarning(lcToolkit) << "An awaited dialog must not delete itself on close; flag cleared";
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    auto state = std::make_shared<DialogAwaiter::State>();
    state->finished = QObject::connect(dialog, &QDialog::finished, dialog,
                                       [state](int result) { finish(state, result); });
    state->destroyed = QObject::connect(dialog, &QObject::destroyed, dialog,
                                        [state] { finish(state, QDialog::Rejected); });
    dialog->open();
    // A named awaiter: GCC 12 may destroy a temporary inside `co_return co_await` twice.
    DialogAwaiter awaiter{state};
    const int result = co_await awaiter;
    co_return result;
}

} // namespace toolkit
