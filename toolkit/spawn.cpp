#include "toolkit/spawn.h"

#include "toolkit/logging.h"

#include <exception>

Q_LOGGING_CATEGORY(lcToolkit, "kivo.toolkit")

namespace toolkit {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcToolkit).noquote() << "Unhandled error in an action ->" << QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcToolkit) << "Unhandled error in an action -> (not a std::exception)";
    }
}

} // namespace

void spawn(QCoro::Task<> task)
{
    // The returned task is dropped on purpose: QCoro frees the frame when the coroutine ends.
    guarded(std::move(task));
}

} // namespace toolkit
