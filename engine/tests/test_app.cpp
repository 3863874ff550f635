// A stand-in app library for the engine tests: its main behaves as KIVO_TEST_APP_MODE says.
#include "engine/engine.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace {

QCoro::Task<> testMain()
{
    auto &binding = engine::Binding::ensureInitialized();
    const QByteArray mode = qgetenv("KIVO_TEST_APP_MODE");
    if (mode == "throw")
        throw std::runtime_error("the backend settings are broken");
    if (mode == "throw-later") {
        QTimer timer;
        timer.start(std::chrono::milliseconds(10));
        co_await timer;
        throw engine::PlatformException(QStringLiteral("unavailable"), QStringLiteral("no time zone"));
    }
    if (mode == "silent")
        co_return;
    auto *root = new QLabel(QStringLiteral("hello"));
    root->setObjectName(QStringLiteral("testRoot"));
    root->setProperty("arguments", binding.entrypointArguments());
    binding.runApp(root);
}

} // namespace

extern "C" __attribute__((visibility("default"))) engine::EntryRoutine kivo_app_entry()
{
    return &testMain;
}
