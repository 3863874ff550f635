#include "plugins/deep_links/deep_links_plugin.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcDeepLinks, "kivo.plugins.deep_links")

namespace {

// Links come from e-mails and carry one-time codes; anything longer is not one of ours.
constexpr qsizetype maxLinkBytes = 8192;
// How long a later start waits for a first instance that is still starting, and for its answer.
constexpr int instanceStartWaitMs = 10000;
constexpr int answerWaitMs = 5000;
// Asks the running instance to bring its window to the front (a start without a link).
constexpr char showRequest[] = "show";
// Asks it to come to the front and tell its user that a link could not be opened (a start with
// a kivo link that is no valid address).
constexpr char malformedRequest[] = "malformed";
// The error the event channel reports then; the app shows a message box for it.
constexpr char malformedLinkCode[] = "malformed-link";

bool hasLinkScheme(const QString &argument)
{
    return argument.startsWith(QLatin1String("kivo:"), Qt::CaseInsensitive);
}

#if defined(Q_OS_LINUX)
// The user's private runtime folder, or an empty string where there is none.
QString sessionFolder()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty()) {
        const QFileInfo info(runtimeDir);
        if (info.isDir() && info.ownerId() == ::geteuid())
            return info.absoluteFilePath();
    }
    return {};
}

// Inside the user's private runtime folder where there is one; /tmp otherwise.
QString serverName()
{
    const QString folder = sessionFolder();
    if (!folder.isEmpty())
        return folder + QStringLiteral("/kivo-deep-links");
    return QStringLiteral("kivo-") + QString::number(::geteuid());
}

QString instanceLockPath()
{
    const QString folder = sessionFolder();
    if (!folder.isEmpty())
        return folder + QStringLiteral("/kivo-instance.lock");
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kivo-%1-instance.lock").arg(::geteuid()));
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

// The temporary folder is the user's own here.
QString instanceLockPath()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kivo-instance.lock"));
}

bool peerIsSameUser(qintptr)
{
    return true;
}
#endif

// The session's instance lock: the first start takes it and holds it until it ends; a start that
// finds it taken knows that an instance runs or is still starting. A lock left by a crashed
// instance is taken over (its process is gone).
enum class Claim { Ours, Another, NoLock };

std::map<QString, std::unique_ptr<QLockFile>> &heldLocks()
{
    static std::map<QString, std::unique_ptr<QLockFile>> locks;
    return locks;
}

Claim claimInstance()
{
    const QString path = instanceLockPath();
    auto &locks = heldLocks();
    if (locks.contains(path))
        return Claim::Ours;
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);   // an instance may run for weeks: only a dead owner makes it stale
    if (lock->tryLock(0)) {
        locks.emplace(path, std::move(lock));
        return Claim::Ours;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        // A lock naming this very process, which does not hold it, was left by an ended one that
        // had the same id: ids come round again (after a restart of Windows, and with every start
        // of wine's server, in a new container), and Qt takes the lock of a running process of the
        // same name for a live one. No other running process has this id; on Windows an instance
        // that holds the lock also keeps its file open, so that it cannot be removed.
        qint64 owner = 0;
        if (lock->getLockInfo(&owner, nullptr, nullptr) && owner == QCoreApplication::applicationPid()
            && lock->removeStaleLockFile() && lock->tryLock(0)) {
            locks.emplace(path, std::move(lock));
            return Claim::Ours;
        }
        return Claim::Another;
    }
    qCWarning(lcDeepLinks) << "Cannot take the instance lock" << path << "error" << lock->error();
    return Claim::NoLock;
}

// Socket names served by this process: a second registration in the same process never takes
// the name over from the first.
QSet<QString> &servedNames()
{
    static QSet<QString> names;
    return names;
}

// The first instance's end of the hand-over. One request per line: a kivo link, or "show" to
// bring the window to the front; each answered "ok" or "rejected".
class DeepLinkServer : public QObject
{
public:
    DeepLinkServer(engine::EventStream *stream, QWidget *view, QObject *parent)
        : QObject(parent)
        , m_stream(stream)
        , m_view(view)
    {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        connect(&m_server, &QLocalServer::newConnection, this, &DeepLinkServer::acceptConnections);
    }

    ~DeepLinkServer() override
    {
        if (m_server.isListening())
            servedNames().remove(m_name);
    }

    void start()
    {
        const QString name = serverName();
        const Claim claim = claimInstance();
        if (claim == Claim::Another) {
            qCInfo(lcDeepLinks) << "Another instance receives the links of this session";
            return;
        }
        if (servedNames().contains(name))
            return;
        // Without a lock only the socket tells; asked first, as listening with access options
        // replaces the name even while another instance serves it.
        if (claim == Claim::NoLock && anotherInstanceAnswers(name)) {
            qCInfo(lcDeepLinks) << "Another instance receives the links of this session";
            return;
        }
        // Whatever is left under the name belongs to an instance that did not end cleanly.
        QLocalServer::removeServer(name);
        if (!m_server.listen(name)) {
            qCWarning(lcDeepLinks) << "Cannot receive links from other starts:" << m_server.errorString();
            return;
        }
        m_name = name;
        servedNames().insert(name);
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
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
            readRequests(socket);
        }
    }

    void readRequests(QLocalSocket *socket)
    {
        while (socket->canReadLine()) {
            QByteArray line = socket->readLine(maxLinkBytes + 2);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            line.chop(1);
            if (line == showRequest || line == malformedRequest) {
                socket->write("ok\n");
                bringWindowToFront();
                if (line == malformedRequest)
                    m_stream->emitError(QString::fromLatin1(malformedLinkCode),
                                        QStringLiteral("a later start was given a link that is no valid address"));
                continue;
            }
            const QString link = QString::fromUtf8(line).trimmed();
            if (deepLinksLaunchLink({link}).isEmpty()) {
                qCWarning(lcDeepLinks) << "Ignored a handed-over text that is no kivo link";
                socket->write("rejected\n");
                continue;
            }
            // Answered first: handling the link may end this process (e.g. its window closes).
            socket->write("ok\n");
            socket->flush();
            bringWindowToFront();
            m_stream->emitEvent(link);
        }
        if (socket->bytesAvailable() > maxLinkBytes)
            socket->abort();
    }

    // The user started the app again or opened a link: they look for its window.
    void bringWindowToFront()
    {
        if (!m_view)
            return;
#if defined(Q_OS_WIN)
        // The view is a child of the host's own Win32 window, which Qt does not know: raise that.
        // Windows lets it come to the front because the asking start allowed it.
        HWND window = GetAncestor(reinterpret_cast<HWND>(m_view->winId()), GA_ROOT);
        if (!window || !IsWindowVisible(window))
            return;   // still starting: the host shows it with its first frame
        if (IsIconic(window))
            ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
#else
        QWidget *window = m_view->window();
        if (!window->isVisible())
            return;   // still starting: the host shows it with its first frame
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
#endif
    }

    engine::EventStream *m_stream;
    QPointer<QWidget> m_view;
    QLocalServer m_server;
    QString m_name;
};

// A later start's side: connects to the running instance (waiting while it starts), sends one
// request and reads the answer line. Empty when there is no answer.
QByteArray askRunningInstance(const QByteArray &request, bool waitForStart, bool *becameFirst)
{
    QLocalSocket socket;
    const QDeadlineTimer startDeadline(waitForStart ? instanceStartWaitMs : 0);
    for (;;) {
        socket.connectToServer(serverName());
        if (socket.waitForConnected(500))
            break;
        // The instance that held the lock may have ended meanwhile: this start becomes the one.
        if (waitForStart && claimInstance() == Claim::Ours) {
            *becameFirst = true;
            return {};
        }
        if (startDeadline.hasExpired())
            return {};
        QThread::msleep(100);
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qCWarning(lcDeepLinks) << "The link socket belongs to another user; not handing anything over";
        return {};
    }
#if defined(Q_OS_WIN)
    // Only the foreground process may hand the foreground on: the running window is to take it.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    socket.write(request + '\n');
    // A Windows pipe often takes the bytes at once, and then waitForBytesWritten() has nothing to
    // wait for and says false although the request went out: only bytes still pending count.
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(answerWaitMs) && socket.bytesToWrite() > 0)
        return {};
    QByteArray reply;
    const QDeadlineTimer deadline(answerWaitMs);
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    return reply.left(reply.indexOf('\n'));
}

} // namespace

QString deepLinksLinkProblem(const QString &link)
{
    if (link.toUtf8().size() > maxLinkBytes)
        return QStringLiteral("it is longer than 8 KB");
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) {
        // Qt's reason names the part at fault and then quotes the text: the quote is cut off.
        QString reason = url.errorString();
        reason.truncate(reason.indexOf(QLatin1String("; source was")));
        return QStringLiteral("it is not a valid address (%1)").arg(reason.isEmpty() ? QStringLiteral("malformed") : reason);
    }
    return {};
}

QString deepLinksLaunchLink(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (hasLinkScheme(argument) && deepLinksLinkProblem(argument).isEmpty())
            return argument;
    }
    return {};
}

namespace {

// What the host does with a start, decided before any window exists.
struct DeepLinksStart
{
    DeepLinksClaim action = DeepLinksClaimRun;
    // For the user, on standard error; never the link itself (links carry sign-in codes).
    QString message;
};

// The arguments the host handed to the claim, for the registration's launch link: on Windows the
// engine makes the application object without the command line.
std::optional<QStringList> &claimedArguments()
{
    static std::optional<QStringList> arguments;
    return arguments;
}

// Decides what this start does; the first start of the session takes the instance lock.
DeepLinksStart claimStart(const QStringList &arguments)
{
    const QString link = deepLinksLaunchLink(arguments);
    QString problem;
    if (link.isEmpty()) {
        const auto malformed = std::find_if(arguments.begin(), arguments.end(), hasLinkScheme);
        if (malformed != arguments.end())
            problem = deepLinksLinkProblem(*malformed);
    }

    const Claim claim = claimInstance();
    const DeepLinksStart run{DeepLinksClaimRun, problem.isEmpty() ? QString()
                                                                  : QStringLiteral("Starting without the link: %1.").arg(problem)};
    if (claim == Claim::Ours)
        return run;

    bool becameFirst = false;
    const QByteArray request = !link.isEmpty() ? link.toUtf8()
                               : !problem.isEmpty() ? QByteArray(malformedRequest)
                                                    : QByteArray(showRequest);
    const QByteArray reply = askRunningInstance(request, claim == Claim::Another, &becameFirst);
    if (becameFirst || (claim == Claim::NoLock && reply.isEmpty()))
        return run;
    if (reply.isEmpty())
        return {DeepLinksClaimExitFailed, QStringLiteral("KiVo is already running but does not answer; close it and try again.")};
    if (reply != "ok")
        return {DeepLinksClaimExitFailed, QStringLiteral("KiVo is already running and did not take the link.")};
    if (!problem.isEmpty())
        return {DeepLinksClaimExitFailed, QStringLiteral("The link was not opened: %1.").arg(problem)};
    return {DeepLinksClaimExit, {}};
}

} // namespace

DeepLinksClaim DeepLinksPluginClaimInstance(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    claimedArguments() = arguments;
    const DeepLinksStart start = claimStart(arguments);
    if (!start.message.isEmpty()) {
        std::fprintf(stderr, "kivo: %s\n", start.message.toUtf8().constData());
        std::fflush(stderr);
    }
    return start.action;
}

void DeepLinksPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    engine::Messenger *messenger = registrar->messenger();
    const QStringList launchArguments = claimedArguments().value_or(QCoreApplication::arguments().mid(1));
    const QString launchLink = deepLinksLaunchLink(launchArguments);
    const auto launchProblem = std::make_shared<bool>(
        launchLink.isEmpty() && std::any_of(launchArguments.begin(), launchArguments.end(), hasLinkScheme));
    QPointer<engine::EventStream> stream = messenger->eventStream(QString::fromLatin1(deepLinksEventChannel));

    auto *server = new DeepLinkServer(messenger->eventStream(QString::fromLatin1(deepLinksEventChannel)),
                                      registrar->view(), messenger);
    server->start();

    messenger->setMethodCallHandler(
        QString::fromLatin1(deepLinksChannel),
        [launchLink, launchProblem, stream](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("getInitialLink")) {
                // The app listens to the event channel before it asks: a launch link that is no
                // valid address is reported there, once.
                if (launchProblem && std::exchange(*launchProblem, false) && stream)
                    QTimer::singleShot(0, stream, [stream] {
                        stream->emitError(QString::fromLatin1(malformedLinkCode),
                                          QStringLiteral("the launch link is no valid address"));
                    });
                co_return launchLink.isEmpty() ? QVariant() : QVariant(launchLink);
            }
            throw engine::MissingPluginException(QString::fromLatin1(deepLinksChannel), method);
        });
}
