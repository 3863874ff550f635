#include "backend/local/cluster.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcCluster, "kivo.backend.cluster")

namespace {
// Only a name for the socket file: the socket lives in a folder nobody else uses.
constexpr int privatePort = 5432;

QString findBinDir()
{
    for (const char *dir : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"}) {
        if (QFileInfo::exists(QString::fromLatin1(dir) + QStringLiteral("/pg_ctl")))
            return QString::fromLatin1(dir);
    }
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    return inPath.isEmpty() ? QString() : QFileInfo(inPath).absolutePath();
}
} // namespace

PostgresCluster::PostgresCluster(QString dataDir) : m_dataDir(QDir(dataDir).absolutePath())
{
    m_binDir = findBinDir();
    m_asPostgresUser = ::geteuid() == 0;
    m_pgDir = m_dataDir + QStringLiteral("/pg");
    m_socketDir = m_dataDir + QStringLiteral("/run");
}

PostgresCluster::~PostgresCluster()
{
    stop();
}

QString PostgresCluster::conninfo() const
{
    return QStringLiteral("host=%1 port=%2 user=postgres dbname=postgres application_name=kivo-backend "
                          "options='-c TimeZone=UTC -c DateStyle=ISO'")
        .arg(m_socketDir).arg(privatePort);
}

bool PostgresCluster::run(const QStringList &command, QString *output, int timeoutMs)
{
    QStringList argv = command;
    if (m_asPostgresUser)
        argv = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argv;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QDir::tempPath()); // the postgres user may not enter our cwd
    process.start(argv.takeFirst(), argv);
    if (!process.waitForStarted(10000)) {
        *output = process.errorString();
        return false;
    }
    process.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresCluster::prepareFolders(QString *error)
{
    if (!QDir().mkpath(m_dataDir)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(m_dataDir);
        return false;
    }
    // The server trusts every connection on its socket: only the owner may enter the folder.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!m_asPostgresUser)
        return QDir().mkpath(m_pgDir) && QDir().mkpath(m_socketDir) && QFile::setPermissions(m_socketDir, ownerOnly)
            && QFile::setPermissions(m_pgDir, ownerOnly);

    // The postgres user must be able to reach the cluster. A data folder under /root is not
    // reachable without opening up root's home, so the cluster then moves to postgres's home,
    // keyed by the data folder so that each data folder keeps its own cluster.
    QString out;
    if (!run({QStringLiteral("test"), QStringLiteral("-x"), m_dataDir}, &out)) {
        const QByteArray key = QCryptographicHash::hash(m_dataDir.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
        const QString base = QStringLiteral("/var/lib/postgresql/kivo-backend/") + QString::fromLatin1(key);
        qCInfo(lcCluster).noquote() << "the postgres user cannot enter" << m_dataDir << "- keeping the cluster in" << base;
        m_pgDir = base + QStringLiteral("/pg");
        m_socketDir = base + QStringLiteral("/run");
        if (!run({QStringLiteral("mkdir"), QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("700"), m_pgDir, m_socketDir}, &out)) {
            *error = out;
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(m_pgDir) || !QDir().mkpath(m_socketDir)) {
        *error = QStringLiteral("cannot create %1").arg(m_pgDir);
        return false;
    }
    QFile::setPermissions(m_socketDir, ownerOnly);
    QFile::setPermissions(m_pgDir, ownerOnly);
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), m_pgDir, m_socketDir});
    chown.waitForFinished();
    if (chown.exitCode() != 0) {
        *error = QStringLiteral("cannot hand %1 to the postgres user: %2").arg(m_pgDir, QString::fromLocal8Bit(chown.readAllStandardError()));
        return false;
    }
    return true;
}

bool PostgresCluster::start(QString *error)
{
    if (m_binDir.isEmpty()) {
        *error = QStringLiteral("PostgreSQL server programs not found (install postgresql-15)");
        return false;
    }
    if (!prepareFolders(error))
        return false;
    QString out;
    const bool initialised = QFileInfo::exists(m_pgDir + QStringLiteral("/PG_VERSION"))
        || run({QStringLiteral("test"), QStringLiteral("-f"), m_pgDir + QStringLiteral("/PG_VERSION")}, &out);
    if (!initialised) {
        qCInfo(lcCluster).noquote() << "creating the database cluster in" << m_pgDir;
        if (!run({m_binDir + QStringLiteral("/initdb"), QStringLiteral("-D"), m_pgDir, QStringLiteral("-A"), QStringLiteral("trust"),
                  QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                 &out)) {
            *error = QStringLiteral("initdb failed: %1").arg(out);
            return false;
        }
    }
    // A cluster left running by a killed predecessor (we hold the data folder's lock) is
    // restarted, so that it runs with our options and is not half-way through a shutdown.
    if (run({m_binDir + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_pgDir, QStringLiteral("status")}, &out)) {
        qCInfo(lcCluster) << "restarting a database cluster left running";
        run({m_binDir + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_pgDir, QStringLiteral("-m"), QStringLiteral("fast"),
             QStringLiteral("-w"), QStringLiteral("stop")},
            &out, 60000);
    }
    // A commit is answered only once its log record is on disk (synchronous_commit and fsync are
    // on, as PostgreSQL ships them): an acknowledged write survives a crash of the database.
    const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c wal_level=logical "
                                           "-c max_connections=100 -c synchronous_commit=on -c fsync=on")
                                .arg(m_socketDir).arg(privatePort);
    if (!run({m_binDir + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_pgDir, QStringLiteral("-l"), m_pgDir + QStringLiteral("/server.log"),
              QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
             &out)) {
        *error = QStringLiteral("cannot start PostgreSQL: %1 (see %2/server.log)").arg(out, m_pgDir);
        return false;
    }
    m_started = true;
    return true;
}

void PostgresCluster::stop()
{
    if (!m_started)
        return;
    m_started = false;
    QString out;
    if (!run({m_binDir + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_pgDir, QStringLiteral("-m"), QStringLiteral("fast"),
              QStringLiteral("-w"), QStringLiteral("stop")},
             &out, 60000))
        qCWarning(lcCluster).noquote() << "stopping PostgreSQL:" << out;
}

bool PostgresCluster::isRunning() const
{
    if (!m_started)
        return false;
    // The first line of postmaster.pid is the postmaster's process id.
    QFile pidFile(m_pgDir + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong(&ok));
    return ok && pid > 0 && ::kill(pid, 0) == 0;
}

bool PostgresCluster::restart(QString *error)
{
    m_started = false;
    return start(error);
}

ClusterSupervisor::ClusterSupervisor(PostgresCluster &cluster, QObject *parent) : QObject(parent), m_cluster(cluster)
{
    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] {
        if (m_cluster.isRunning())
            return;
        // Old server processes may still be on their way out; a failed start is retried on the
        // next tick.
        if (!m_restarting)
            qCWarning(lcCluster) << "the database stopped, starting it again";
        QString error;
        m_restarting = !m_cluster.restart(&error);
        if (m_restarting)
            qCWarning(lcCluster).noquote() << "restart failed, retrying:" << error;
        else
            qCInfo(lcCluster) << "the database is back";
    });
    timer->start();
}
