#pragma once

#include <QObject>
#include <QString>

// The private PostgreSQL 15 cluster of the local backend: created in <data>/pg on first start,
// listening only on a unix socket inside the data folder, stopped again on exit. PostgreSQL
// refuses to run as root, so as root the cluster belongs to the Debian `postgres` user.
class PostgresCluster
{
public:
    explicit PostgresCluster(QString dataDir);
    ~PostgresCluster();

    bool start(QString *error);
    void stop();
    // Whether the cluster's postmaster is alive (false also before start()).
    bool isRunning() const;
    // Starts the cluster again after its postmaster died (crash recovery replays the log).
    bool restart(QString *error);
    QString conninfo() const;
    QString clusterDir() const { return m_pgDir; }

private:
    bool run(const QStringList &command, QString *output, int timeoutMs = 120000);
    bool prepareFolders(QString *error);

    QString m_dataDir;
    QString m_pgDir;
    QString m_socketDir;
    QString m_binDir;
    bool m_asPostgresUser = false;
    bool m_started = false;
};

// Keeps the private cluster up: when its postmaster dies, it is started again, so the backend
// recovers from a database crash by itself.
class ClusterSupervisor : public QObject
{
public:
    explicit ClusterSupervisor(PostgresCluster &cluster, QObject *parent = nullptr);

private:
    PostgresCluster &m_cluster;
    bool m_restarting = false;
};
