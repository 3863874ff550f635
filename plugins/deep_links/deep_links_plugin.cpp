#include "plugins/deep_links/deep_links_plugin.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QUrl>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcDeepLinks, "kivo.plugins.deep_links")

namespace {

// Links come from e-mails and carry one-time codes; anything longer is not one of ours.
constexpr qsizetype maxLinkBytes = 8192;

#if defined(Q_OS_LINUX)
// Inside the user's private runtime folder where there is one; /tmp otherwise.
QString serverName()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty()) {
        const QFileInfo info(runtimeDir);
        if (info.isDir() && info.ownerId() == ::geteuid())
            return info.absoluteFilePath() + QStringLiteral("/kivo-deep-links");
    }
    return QStringLiteral("kivo-") + QString::number(::geteuid());
}

// Links carry sign-in codes: they go only to, and are taken only from, our own user.
bool peerIsSameUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}
#else
// A named pipe per user; the server's UserAccessOption gives it an access list that admits only
// this user, which is the check the Linux build makes by the peer's credentials.
QString serverName()
{
    return QStringLiteral("kivo-deep-links-") + qEnvironmentVariable("USERNAME");
}

bool peerIsSameUser(qintptr)
{
    return true;
}
#endif

// The first instance's end of the hand-over: one link per line, answered "ok" or "rejected".
class DeepLinkServer : public QObject
{
public:
    DeepLinkServer(engine::EventStream *stream, QObject *parent)
        : QObject(parent)
        , m_stream(stream)
    {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        connect(&m_server, &QLocalServer::newConnection, this, &DeepLinkServer::acceptConnections);
    }

    void start()
    {
        const QString name = serverName();
        // Asked first: listening with access options replaces the name even while another
        // instance serves it.
        if (anotherInstanceAnswers(name)) {
            // Started without a link beside a running instance: that one keeps receiving links.
            qCInfo(lcDeepLinks) << "Another instance receives the links of this session";
            return;
        }
        // Whatever is left under the name belongs to an instance that did not end cleanly.
        QLocalServer::removeServer(name);
        if (!m_server.listen(name))
            qCWarning(lcDeepLinks) << "Cannot receive links from other starts:" << m_server.errorString();
    }

private:
    static bool anotherInstanceAnswers(const QString &name)
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        return probe.waitForConnected(500);
    }

    void acceptConnections()
    {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsSameUser(socket->socketDescriptor())) {
                qCWarning(lcDeepLinks) << "Refused a link hand-over from another user";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLinks(socket); });
            readLinks(socket);
        }
    }

    void readLinks(QLocalSocket *socket)
    {
        while (socket->canReadLine()) {
            QByteArray line = socket->readLine(maxLinkBytes + 2);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            line.chop(1);
            const QString link = QString::fromUtf8(line).trimmed();
            if (deepLinksLaunchLink({link}).isEmpty()) {
                qCWarning(lcDeepLinks) << "Ignored a handed-over text that is no kivo link";
                socket->write("rejected\n");
                continue;
            }
            // Answered first: handling the link may end this process (e.g. its window closes).
            socket->write("ok\n");
            socket->flush();
            m_stream->emitEvent(link);
        }
        if (socket->bytesAvailable() > maxLinkBytes)
            socket->abort();
    }

    engine::EventStream *m_stream;
    QLocalServer m_server;
};

} // namespace

QString deepLinksLaunchLink(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("kivo:"), Qt::CaseInsensitive))
            continue;
        if (argument.toUtf8().size() > maxLinkBytes)
            continue;
        if (QUrl(argument, QUrl::StrictMode).isValid())
            return argument;
    }
    return {};
}

bool deepLinksForwardToRunningInstance(const QStringList &arguments)
{
    const QString link = deepLinksLaunchLink(arguments);
    if (link.isEmpty())
        return false;

    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(1000))
        return false;   // no running instance: this start becomes the one
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qCWarning(lcDeepLinks) << "The link socket belongs to another user; not handing the link over";
        return false;
    }
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(1000))
        return false;

    QByteArray reply;
    const QDeadlineTimer deadline(3000);
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    // Without an answer the running instance may be stuck: start normally with the link.
    return reply.startsWith("ok\n");
}

void DeepLinksPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    engine::Messenger *messenger = registrar->messenger();
    const QString launchLink = deepLinksLaunchLink(QCoreApplication::arguments().mid(1));

    auto *server = new DeepLinkServer(messenger->eventStream(QString::fromLatin1(deepLinksEventChannel)), messenger);
    server->start();

    messenger->setMethodCallHandler(
        QString::fromLatin1(deepLinksChannel),
        [launchLink](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("getInitialLink"))
                co_return launchLink.isEmpty() ? QVariant() : QVariant(launchLink);
            throw engine::MissingPluginException(QString::fromLatin1(deepLinksChannel), method);
        });
}
