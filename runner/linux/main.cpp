// The kivo executable on Linux: the same steps as the Windows host where they apply.
#include "host_window.h"

#include "plugins/plugin_entries.h"

#include <QApplication>
#include <QStringDecoder>

namespace {

// Strict: an argument that is not valid UTF-8 is handed on as an empty string.
std::vector<std::string> utf8Arguments(const QList<QByteArray> &arguments)
{
    std::vector<std::string> converted;
    for (const QByteArray &argument : arguments) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(argument);
        converted.push_back(decoder.hasError() ? std::string() : text.toStdString());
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

    // Qt is this host's window system; the engine uses the same application object.
    QApplication application(argc, argv);
    const std::vector<std::string> entryArguments = utf8Arguments(arguments);
    std::vector<const char *> claimArguments;
    for (const std::string &argument : entryArguments)
        claimArguments.push_back(argument.c_str());
    // One instance per session: a later start hands its link over, or brings the running window
    // to the front, and ends before opening a window of its own.
    switch (DeepLinksPluginClaimInstance(int(claimArguments.size()), claimArguments.data())) {
    case DeepLinksClaimRun: break;
    case DeepLinksClaimExit: return 0;
    case DeepLinksClaimExitFailed: return 2;
    }

    HostWindow window("data", entryArguments);
    if (!window.create(QStringLiteral("KiVo"), QPoint(10, 10), QSize(390, 844)))
        return 1;
    window.setQuitOnClose(true);
    return QApplication::exec();
}
