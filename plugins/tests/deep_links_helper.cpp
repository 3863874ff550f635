// A second start of the app, as far as links are concerned. KIVO_HELPER_MODE:
//   "forward" (default): claim the instance as the host does; exit 0 when a running instance
//                        took the request, 1 when this start would run the app, 2 when it ends
//                        with a message (printed on standard error).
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
    if (qgetenv("KIVO_HELPER_MODE") != "initial") {
        const DeepLinksStart start = deepLinksClaimInstance(QCoreApplication::arguments().mid(1));
        std::fprintf(stderr, "%s", start.message.toUtf8().constData());
        switch (start.action) {
        case DeepLinksStart::Action::Exit: return 0;
        case DeepLinksStart::Action::Run: return 1;
        case DeepLinksStart::Action::ExitFailed: return 2;
        }
    }

    engine::Messenger messenger;
    engine::PluginRegistrar registrar(QStringLiteral("deep_links"), &messenger, nullptr);
    DeepLinksPluginRegisterWithRegistrar(registrar.handle());
    QTimer::singleShot(0, &app, [&messenger] { printInitialLink(&messenger); });
    return app.exec();
}
