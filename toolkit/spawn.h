#pragma once

#include <QCoro/QCoroTask>

namespace toolkit {

// Starts `task` without awaiting it, for actions started from a signal handler. Whatever the task
// throws and nobody catches is written to the warning log (category "kivo.toolkit"), so a failure
// never vanishes silently. The task runs on; the call returns at its first suspension.
void spawn(QCoro::Task<> task);

} // namespace toolkit
