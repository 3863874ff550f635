// A second start of the app, as far as links are concerned. KIVO_HELPER_MODE:
//   "forward" (default): hand the arguments' link over; exit 0 when taken, 1 otherwise.
//   "initial": register the plug-in and print what getInitialLink answers ("<null>" for none).
#include "plugins/deep_links/deep_links_plugin.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> printInitialLink(engine::Messenger *messenger)
{
    const QVariant link = co_await messenger->invokeMethod(QString::fromLatin1(deepLinksChannel),
                                                           QStringLiteral("getInitialLink"));
    std::printf("%s\n", link.isNull() ? "<null>" : link.toString().toUtf8().constData());
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qgetenv("KIVO_HELPER_MODE") != "initial")
        return deepLinksForwardToRunningInstance(QCoreApplication::arguments().mid(1)) ? 0 : 1;

    engine::Messenger messenger;
    engine::PluginRegistrar registrar(QStringLiteral("deep_links"), &messenger, nullptr);
    DeepLinksPluginRegisterWithRegistrar(registrar.handle());
    QTimer::singleShot(0, &app, [&messenger] { printInitialLink(&messenger); });
    return app.exec();
}
