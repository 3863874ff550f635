// The kivo executable on Linux: the same steps as the Windows host where they apply.
#include "host_window.h"

#include "plugins/deep_links/deep_links_plugin.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {

engine::ProjectSettings projectSettings(const QString &dataFolder)
{
    engine::ProjectSettings settings;
    settings.assetsPath = dataFolder + QStringLiteral("/assets");
    settings.icuDataPath = dataFolder + QStringLiteral("/icudtl.dat");
    settings.appLibraryPath = dataFolder + QStringLiteral("/app.so");
    return settings;
}

// Strict: an argument that is not valid UTF-8 is handed on as an empty string.
QStringList utf8Arguments(const QList<QByteArray> &arguments)
{
    QStringList converted;
    for (const QByteArray &argument : arguments) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(argument);
        converted.append(decoder.hasError() ? QString() : text);
    }
    return converted;
}

} // namespace

int main(int argc, char **argv)
{
    // Copied before Qt takes its own options out of argv: the app gets every argument.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

    engine::Platform platform(argc, argv);
    // A second start with a link hands it to the running instance and ends before any window.
    if (deepLinksForwardToRunningInstance(QCoreApplication::arguments().mid(1)))
        return 0;

    engine::ProjectSettings settings = projectSettings(QStringLiteral("data"));
    settings.entrypointArguments = utf8Arguments(arguments);

    HostWindow window(std::move(settings));
    if (!window.create(QStringLiteral("kivo"), QPoint(10, 10), QSize(390, 844)))
        return 1;
    window.setQuitOnClose(true);
    return platform.exec();
}
