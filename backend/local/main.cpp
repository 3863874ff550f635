// kivo-backend: one local process that answers like a hosted Supabase project.

#include "backend/local/backend_server.h"
#include "backend/local/bootstrap.h"
#include "backend/local/cluster.h"
#include "backend/local/install_dirs.h"
#include "toolkit/wait.h"


#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to [1] and the event loop reads from [0]; both stay -1 until
// installSignalHandlers() has run.
int signalPipe[2] = {-1, -1};
// A stop asked for during start-up waits until start-up is over: quitting the nested event
// loops of the start-up steps would leave them half done.
bool stopRequested = false;
// Turns true just before the main event loop starts. Until then a signal is only noted in
// stopRequested.
bool serving = false;

// Runs in signal context, where POSIX permits few calls; write() is one of them. The real reaction
// happens in the notifier's slot, back in the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT/SIGTERM end the event loop so that PostgreSQL is stopped on the way out.
void installSignalHandlers(QCoreApplication &app)
{
    // Without the socket pair no handler is installed, so the signals keep their default action
    // and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // The notifier fires in whichever event loop is running, including the nested ones of
    // start-up, and belongs to the application object.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        // Takes one byte per activation. If several signals came in, the socket stays readable and
        // the notifier fires again, which changes nothing further.
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        stopRequested = true;
        if (serving)
            QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by one of these signals are resumed where possible instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// --wait-ready: polls the health address until a backend answers (or the time is up).
int waitReady(quint16 port, int timeoutSeconds)
{
    QNetworkAccessManager nam;
    QElapsedTimer timer;
    timer.start();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
    // The time is checked only between attempts, so a server that accepts but stays silent can
    // stretch a 1 s limit to about 2 s. The LL suffix makes the product 64 bits wide, so a large
    // --timeout does not overflow int.
    while (timer.elapsed() < timeoutSeconds * 1000LL) {
        QNetworkRequest request(url);
        request.setTransferTimeout(2000);
        QNetworkReply *reply = nam.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // A refused connection carries no status, which reads as 0 here and leads to another try,
        // as does any answer other than 200.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status == 200)
            return 0;
        // A refused connection fails at once; the pause keeps the loop from spinning while the
        // backend starts.
        QThread::msleep(200);
    }
    std::fprintf(stderr, "kivo-backend: nothing answered on port %u within %d s\n", unsigned(port), timeoutSeconds);
    return 1;
}

// Writes three lines: API port, data folder, mailbox port. QSaveFile puts the content in a
// temporary file and renames it in commit(), so a script polling for the path finds either no new
// file or a complete one.
bool writePortFile(const QString &path, quint16 port, const QString &dataDir, quint16 mailboxPort)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(port) + '\n' + dataDir.toUtf8() + '\n' + QByteArray::number(mailboxPort) + '\n');
    return file.commit();
}

QString defaultDataDir()
{
    return QDir::homePath() + QStringLiteral("/.local/share/kivo-backend");
}

} // namespace

// Exits with 2 for an invalid port option, 1 when a start-up step fails and 0 after a requested
// stop. The order of the local objects matters: they are destroyed in reverse, so the servers and
// the pool go before the cluster they depend on, and the lock on the data folder is released after
// the cluster is gone.
int main(int argc, char **argv)
{
    // Qt's own event dispatcher polls our many sockets more cheaply than the GLib one.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen while this object is built, so QT_NO_GLIB has to be set
    // before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivo-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the KiVo Supabase project."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("HTTP port on 127.0.0.1 (0 = any free port)."), QStringLiteral("port"), QStringLiteral("54321"));
    const QCommandLineOption portFileOpt(QStringLiteral("port-file"), QStringLiteral("Write the port, the data folder and the mailbox port to this file once ready."), QStringLiteral("file"));
    const QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Data folder (database cluster, files)."), QStringLiteral("dir"), defaultDataDir());
    const QCommandLineOption dbOpt(QStringLiteral("db"), QStringLiteral("Use this PostgreSQL connection string instead of a private cluster."), QStringLiteral("conninfo"));
    const QCommandLineOption secretOpt(QStringLiteral("jwt-secret"), QStringLiteral("JWT secret (default: $KIVO_JWT_SECRET or the development secret)."), QStringLiteral("secret"));
    const QCommandLineOption expiryOpt(QStringLiteral("jwt-expiry"), QStringLiteral("Access token lifetime in seconds."), QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption otpOpt(QStringLiteral("otp-length"), QStringLiteral("Digits of mailed one-time codes (6-10)."), QStringLiteral("digits"), QStringLiteral("8"));
    const QCommandLineOption mailIntervalOpt(QStringLiteral("mail-interval"), QStringLiteral("Minimum seconds between two mails to one address (0 = off)."), QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption siteOpt(QStringLiteral("site-url"), QStringLiteral("Where e-mail links lead when no allowed redirect is given."), QStringLiteral("url"));
    const QCommandLineOption redirectOpt(QStringLiteral("allow-redirect"), QStringLiteral("Additional allowed redirect address pattern (repeatable, * wildcards)."), QStringLiteral("pattern"));
    // backendFilesDir() asks for the program's own folder, which needs the QCoreApplication
    // created above.
    const QCommandLineOption migrationsOpt(QStringLiteral("migrations"), QStringLiteral("Folder of the project's SQL migrations."), QStringLiteral("dir"), backendFilesDir(QStringLiteral("migrations"), QStringLiteral(KIVO_MIGRATIONS_DIR)));
    const QCommandLineOption demoDirOpt(QStringLiteral("demo-dir"), QStringLiteral("Folder of the demo data."), QStringLiteral("dir"), backendFilesDir(QStringLiteral("demo"), QStringLiteral(KIVO_BACKEND_SOURCE_DIR "/demo")));
    const QCommandLineOption noDemoOpt(QStringLiteral("no-demo"), QStringLiteral("Do not create the demo account."));
    const QCommandLineOption waitOpt(QStringLiteral("wait-ready"), QStringLiteral("Only wait until a backend answers on --port, then exit."));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("Seconds --wait-ready waits."), QStringLiteral("seconds"), QStringLiteral("60"));
    // The default is read from a fresh BackendConfig, so the help text and the struct cannot drift
    // apart.
    const QCommandLineOption poolSizeOpt(QStringLiteral("pool-size"), QStringLiteral("Database connections for requests."), QStringLiteral("count"), QString::number(BackendConfig{}.poolSize));
    const QCommandLineOption poolTimeoutOpt(QStringLiteral("pool-timeout"), QStringLiteral("Seconds a request may wait for a database connection (then 504)."), QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption statementTimeoutOpt(QStringLiteral("statement-timeout"), QStringLiteral("Seconds a statement of a signed-in user or the service role may run (0 = no limit)."), QStringLiteral("seconds"), QStringLiteral("8"));
    const QCommandLineOption anonTimeoutOpt(QStringLiteral("anon-statement-timeout"), QStringLiteral("Seconds a statement of the anonymous role may run (0 = no limit)."), QStringLiteral("seconds"), QStringLiteral("3"));
    const QCommandLineOption reuseOpt(QStringLiteral("refresh-reuse-interval"), QStringLiteral("Seconds a replaced refresh token is still accepted."), QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption pollOpt(QStringLiteral("realtime-poll"), QStringLiteral("Milliseconds between looks for database changes besides their notifications."), QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption mailboxPortOpt(QStringLiteral("mailbox-port"), QStringLiteral("Port of the mailbox, an origin of its own (default: the API port + 3; 0 = any free port)."), QStringLiteral("port"));
    const QCommandLineOption exemptOpt(QStringLiteral("limit-exempt"), QStringLiteral("A client address that no abuse limit applies to (repeatable; for a test suite's own address)."), QStringLiteral("address"));
    const QCommandLineOption maxAnswerOpt(QStringLiteral("max-answer-bytes"), QStringLiteral("Largest answer of one read, in bytes (then an error)."), QStringLiteral("bytes"), QStringLiteral("33554432"));
    const QCommandLineOption maxPixelsOpt(QStringLiteral("max-image-pixels"), QStringLiteral("Largest image (width x height) a bucket of images accepts."), QStringLiteral("pixels"), QStringLiteral("50000000"));
    parser.addOptions({exemptOpt, maxAnswerOpt, mailboxPortOpt, maxPixelsOpt, portOpt, portFileOpt, dataOpt, dbOpt, secretOpt, expiryOpt, otpOpt, mailIntervalOpt, siteOpt,
                       redirectOpt, migrationsOpt, demoDirOpt, noDemoOpt, waitOpt, timeoutOpt, poolSizeOpt, poolTimeoutOpt,
                       statementTimeoutOpt, anonTimeoutOpt, reuseOpt, pollOpt});
    // Ends the process itself for --help and for unknown options.
    parser.process(app);

    bool ok = false;
    // Text such as "abc" or "-1" clears ok. The range check is needed because the cast to quint16
    // would turn 65536 into 0, which means any free port.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "kivo-backend: invalid --port\n");
        return 2;
    }
    // Returns before the data folder, the lock or the signal handlers are touched, so it can run
    // beside the backend it waits for. An unreadable --timeout parses as 0 and becomes 1 second.
    if (parser.isSet(waitOpt))
        return waitReady(quint16(port), qMax(1, parser.value(timeoutOpt).toInt()));

    BackendConfig config;
    config.port = quint16(port);
    // Without the option the port follows the API port: 54321 gives 54324, and 0 stays 0 so that
    // both are picked freely. An API port of 65533 would give 65536, which the check below
    // rejects.
    const uint mailboxPort = parser.isSet(mailboxPortOpt) ? parser.value(mailboxPortOpt).toUInt(&ok) : (port == 0 ? 0 : port + 3);
    if ((parser.isSet(mailboxPortOpt) && !ok) || mailboxPort > 65535) {
        std::fprintf(stderr, "kivo-backend: invalid --mailbox-port\n");
        return 2;
    }
    config.mailboxPort = quint16(mailboxPort);
    config.portFile = parser.value(portFileOpt);
    // Made absolute because the path also goes into the port file, whose reader may have another
    // working folder.
    config.dataDir = QDir(parser.value(dataOpt)).absolutePath();
    config.dbConninfo = parser.value(dbOpt);
    // The option wins over the environment variable; with neither, the default in BackendConfig
    // stays.
    if (parser.isSet(secretOpt))
        config.jwtSecret = parser.value(secretOpt).toUtf8();
    else if (!qEnvironmentVariableIsEmpty("KIVO_JWT_SECRET"))
        config.jwtSecret = qgetenv("KIVO_JWT_SECRET");
    // toInt() gives 0 for text that is no number, and qBound then lifts it to the lower limit:
    // "abc" becomes 10 seconds, while 999999 is cut to 604800 (seven days). The bounded options
    // below work the same way.
    config.jwtExpiry = qBound(10, parser.value(expiryOpt).toInt(), 7 * 24 * 3600);
    config.otpLength = qBound(6, parser.value(otpOpt).toInt(), 10);
    config.mailMinInterval = qMax(0, parser.value(mailIntervalOpt).toInt());
    if (parser.isSet(siteOpt))
        config.siteUrl = parser.value(siteOpt);
    // Patterns from the command line are added to those BackendConfig already holds.
    config.allowedRedirects += parser.values(redirectOpt);
    config.migrationsDir = parser.value(migrationsOpt);
    config.demoDir = parser.value(demoDirOpt);
    config.seedDemo = !parser.isSet(noDemoOpt);
    config.poolSize = qBound(2, parser.value(poolSizeOpt).toInt(), 64);
    // Bounded in seconds first and multiplied afterwards, so the milliseconds fit an int: 600
    // gives 600000, and the 24 hours allowed for statements below give 86400000.
    config.poolTimeoutMs = qBound(1, parser.value(poolTimeoutOpt).toInt(), 600) * 1000;
    // Zero passes through the bounds unchanged and means no limit.
    config.statementTimeoutMs = qBound(0, parser.value(statementTimeoutOpt).toInt(), 24 * 3600) * 1000;
    config.anonStatementTimeoutMs = qBound(0, parser.value(anonTimeoutOpt).toInt(), 24 * 3600) * 1000;
    config.refreshReuseInterval = qBound(0, parser.value(reuseOpt).toInt(), 3600);
    config.realtimePollMs = qBound(100, parser.value(pollOpt).toInt(), 3600 * 1000);
    config.limitExempt = parser.values(exemptOpt);
    config.maxAnswerBytes = qBound<qint64>(1024, parser.value(maxAnswerOpt).toLongLong(), qint64(512) * 1024 * 1024);
    // The shift needs a 64-bit operand, as 1 << 40 does not fit an int.
    config.maxImagePixels = qBound<qint64>(1, parser.value(maxPixelsOpt).toLongLong(), qint64(1) << 40);
    // The length is counted in bytes. A short secret is only warned about, and start-up goes on.
    if (config.jwtSecret.size() < 32)
        std::fprintf(stderr, "kivo-backend: warning: a JWT secret shorter than 32 characters is easy to guess\n");

    if (!QDir().mkpath(config.dataDir)) {
        std::fprintf(stderr, "kivo-backend: cannot create the data folder %s\n", qPrintable(config.dataDir));
        return 1;
    }
    // One backend per data folder: a second one with another --data may run at the same time. The
    // folder must exist before the lock file can be created in it.
    QLockFile lock(config.dataDir + QStringLiteral("/kivo-backend.lock"));
    // Zero turns off expiry by age, since a backend holds its lock for as long as it runs. A lock
    // left by a crashed process is still recognised by its process id.
    lock.setStaleLockTime(0);
    // Does not wait for the lock: a folder in use is reported at once.
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "kivo-backend: another kivo-backend already uses %s\n", qPrintable(config.dataDir));
        return 1;
    }
    // Installed before the cluster starts, so a signal during the long steps below is remembered
    // and start-up can finish its current work.
    installSignalHandlers(app);

    // Built in every case but started only without --db; with that option the given connection
    // string is used as it stands.
    PostgresCluster cluster(config.dataDir);
    QString conninfo = config.dbConninfo;
    if (conninfo.isEmpty()) {
        QString error;
        if (!cluster.start(&error)) {
            std::fprintf(stderr, "kivo-backend: %s\n", qPrintable(error));
            return 1;
        }
        conninfo = cluster.conninfo();
    }
    // Declared after the cluster it refers to, so it is destroyed first. It stays empty until
    // start-up has succeeded.
    std::unique_ptr<ClusterSupervisor> supervisor;

    int exitCode = 0;
    {
        // Bootstrap on a connection of its own: the pool opens afterwards, so its sessions
        // pick up the database settings (search path) that the bootstrap makes.
        Database setupDb(conninfo, 1);
        QString error;
        if (!setupDb.open(&error)) {
            std::fprintf(stderr, "kivo-backend: cannot connect to PostgreSQL: %s\n", qPrintable(error));
            return 1;
        }
        try {
            // waitFor() runs the coroutine to its end before going on and passes its exception
            // out, so a failed migration lands in the catch below and ends the program before any
            // port is opened.
            toolkit::waitFor(bootstrap::prepareDatabase(setupDb, config.migrationsDir));
        } catch (const DbError &e) {
            std::fprintf(stderr, "kivo-backend: %s\n%s%s\n", qPrintable(e.message), qPrintable(e.detail), qPrintable(e.hint));
            return 1;
        }
    }

    Database db(conninfo, config.poolSize);
    // The values are matched by position and are all milliseconds: waiting for a connection, then
    // anonymous statements, then those of signed-in users and the service role. Swapping two of
    // them would still compile.
    db.setLimits(DatabaseLimits{config.poolTimeoutMs, config.anonStatementTimeoutMs, config.statementTimeoutMs});
    QString error;
    if (!db.open(&error)) {
        std::fprintf(stderr, "kivo-backend: cannot connect to PostgreSQL: %s\n", qPrintable(error));
        return 1;
    }
    Jwt jwt(config.jwtSecret);
    HttpServer http;
    // The port is bound before the services exist because, with --port 0, the address they are
    // given is known only now.
    if (!http.listen(QHostAddress::LocalHost, config.port, &error)) {
        std::fprintf(stderr, "kivo-backend: cannot listen on 127.0.0.1:%u: %s\n", unsigned(config.port), qPrintable(error));
        return 1;
    }
    // Replaces a requested 0 with the port the system picked; the base URL, the port file and the
    // printed addresses all rely on it.
    config.port = http.port();
    config.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(config.port);
    // A second server on its own port gives the mailbox a different origin from the API, which a
    // mere path on the API server would not.
    HttpServer mailboxHttp;
    if (!mailboxHttp.listen(QHostAddress::LocalHost, config.mailboxPort, &error)) {
        std::fprintf(stderr, "kivo-backend: cannot listen for the mailbox on 127.0.0.1:%u: %s\n", unsigned(config.mailboxPort), qPrintable(error));
        return 1;
    }
    config.mailboxPort = mailboxHttp.port();
    config.mailboxUrl = QStringLiteral("http://127.0.0.1:%1").arg(config.mailboxPort);

    // Created after both listen() calls, so the configuration it receives already holds the final
    // ports and URLs.
    BackendServer server(config, db, jwt, http);
    server.serveMailbox(mailboxHttp);
#ifdef KIVO_BACKEND_HAS_FINDER
    finder::install(server.context());
#endif
    try {
#ifdef KIVO_BACKEND_HAS_REALTIME
        toolkit::waitFor(realtime::install(server.context()));
#endif
        // Seeding is awaited here, so an error in it takes the same path as one in the services: a
        // message and exit code 1.
        if (config.seedDemo)
            toolkit::waitFor(server.seedDemo());
    } catch (const DbError &e) {
        std::fprintf(stderr, "kivo-backend: start-up failed: %s\n%s\n", qPrintable(e.message), qPrintable(e.detail));
        return 1;
    } catch (const std::exception &e) {
        // Comes after the DbError handler, which also prints the database's detail text; this one
        // covers the remaining standard exceptions.
        std::fprintf(stderr, "kivo-backend: start-up failed: %s\n", e.what());
        return 1;
    }

    // Honours a signal that came in during the steps above. Leaving here means no port file is
    // written and the backend is never marked ready, while the destructors still take down what
    // was started.
    if (stopRequested)
        return 0;
    // A missing port file counts as a failed start, because whoever asked for it would have no
    // other way to learn a freely chosen port.
    if (!config.portFile.isEmpty() && !writePortFile(config.portFile, config.port, config.dataDir, config.mailboxPort)) {
        std::fprintf(stderr, "kivo-backend: cannot write %s\n", qPrintable(config.portFile));
        return 1;
    }
    // Asked for only when the demo account was seeded; otherwise the text below shows a
    // placeholder in the finder address.
    const QString publicId = config.seedDemo ? toolkit::waitFor(server.demoPublicId()) : QString();
    // Only now /health answers 200: the demo account exists and every service is in place.
    server.setReady();
    // Only a cluster started by this process is supervised; a server named with --db is run by
    // someone else.
    if (config.dbConninfo.isEmpty())
        supervisor = std::make_unique<ClusterSupervisor>(cluster);
    std::printf("KiVo local backend ready\n"
                "  API:         %s\n"
                "  Mailbox:     %s/mailbox  (its own origin)\n"
                "  Finder page: %s/p/%s\n",
                qPrintable(config.baseUrl), qPrintable(config.mailboxUrl), qPrintable(config.baseUrl),
                publicId.isEmpty() ? "<public id>" : qPrintable(publicId));
    if (config.seedDemo)
        std::printf("  Demo account: %s / %s\n", qPrintable(config.demoEmail), qPrintable(config.demoPassword));
    std::printf("  Data folder: %s\n", qPrintable(config.dataDir));
    // Output to a pipe or file is buffered in blocks, so without the flush a script reading it
    // would not see these lines while the backend runs.
    std::fflush(stdout);

    // Must be set before exec(): from here on the notifier's slot quits the event loop instead of
    // only noting the request.
    serving = true;
    exitCode = app.exec();
    return exitCode;
}
