// A stand-in app library for the engine tests: its main behaves as KIVO_TEST_APP_MODE says.
#include "engine/engine.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>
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

    if (mode == "report-and-close") {
        // For the host's tests: what the user would see, then the user closes the window.
        QTimer::singleShot(0, root, [root] {
            QWidget *window = root->window();
            const qreal ratio = window->devicePixelRatio();
            std::printf("visible=%d geometry=%d,%d %dx%d physical=%dx%d arguments=%s\n", int(window->isVisible()),
                        window->x(), window->y(), window->width(), window->height(),
                        qRound(window->width() * ratio), qRound(window->height() * ratio),
                        root->property("arguments").toStringList().join(QLatin1Char('|')).toUtf8().constData());
            std::fflush(stdout);
            window->close();
        });
    } else if (mode == "links") {
        // Prints the first link handed over by a second start, then closes the window.
        auto *stream = binding.messenger()->eventStream(QStringLiteral("kivo/deep_links/events"));
        QObject::connect(stream, &engine::EventStream::event, root, [root](const QVariant &link) {
            std::printf("link %s\n", link.toString().toUtf8().constData());
            std::fflush(stdout);
            root->window()->close();
        });
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

} // namespace

KIVO_APP_ENTRY engine::EntryRoutine kivo_app_entry()
{
    return &testMain;
}
