// A start of the app, as far as links are concerned. KIVO_HELPER_MODE:
//   "forward" (default): claim the instance through the hosts' entry; exit 0 when a running
//                        instance took the request, 1 when this start would run the app, 2 when it
//                        ends with a message (which the entry prints on standard error).
//   "initial": register the plug-in and print what getInitialLink answers ("<null>" for none).
//   "claimed": as on Windows, the application object is made without the command line, which
//              only the claim is handed; then as "initial" when the claim says run (else exit 3).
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
    const QByteArray mode = qgetenv("KIVO_HELPER_MODE");
    int applicationArgc = mode == "claimed" ? 1 : argc;
    QCoreApplication app(applicationArgc, argv);
    if (mode == "claimed") {
        if (DeepLinksPluginClaimInstance(argc - 1, argv + 1) != DeepLinksClaimRun)
            return 3;
    } else if (mode != "initial") {
        switch (DeepLinksPluginClaimInstance(argc - 1, argv + 1)) {
        case DeepLinksClaimExit: return 0;
        case DeepLinksClaimRun: return 1;
        case DeepLinksClaimExitFailed: return 2;
        }
    }

    engine::Messenger messenger;
    engine::PluginRegistrar registrar(QStringLiteral("deep_links"), &messenger, nullptr);
    DeepLinksPluginRegisterWithRegistrar(registrar.handle());
    QTimer::singleShot(0, &app, [&messenger] { printInitialLink(&messenger); });
    return app.exec();
}
