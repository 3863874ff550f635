#pragma once

// A kivo-backend of a test's own, for tests that stop or starve its database and so cannot share
// the suite's local_backend fixture. It runs in a fresh temporary folder on a free port; CTest
// passes the executable in KIVO_BACKEND_EXE.

#include "backend/local/tests/local_backend_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace local_backend {

struct Reply
{
    int status = 0; // 0: no HTTP answer (connection refused or cut)
    QByteArray body;
    QJsonDocument json;
};

class BackendInstance
{
public:
    BackendInstance()
    {
        // As root the database runs as the postgres user, which must be able to enter the folder.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    ~BackendInstance() { stop(); }

    static QString executable() { return qEnvironmentVariable("KIVO_BACKEND_EXE"); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }

    // Starts the backend with `arguments` (besides folder and port) and returns at once.
    void launch(QStringList arguments)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        arguments << QStringLiteral("--data") << dataDir() << QStringLiteral("--port") << QString::number(m_port)
                  << QStringLiteral("--mailbox-port") << QStringLiteral("0");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("backend.log")));
        m_process.start(executable(), arguments);
    }

    // Waits until /health answers 200; false when the process ended or took too long.
    bool waitReady(int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            if (get("/health").status == 200)
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QByteArray log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("backend.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().right(4000) : QByteArray();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }

    // The private cluster's postmaster, from its pid file (0 when there is none).
    qint64 postmasterPid() const
    {
        QFile pidFile(dataDir() + QStringLiteral("/pg/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return 0;
        return pidFile.readLine().trimmed().toLongLong();
    }
    // Whether the database accepts connections again (pg_isready on the cluster's socket).
    bool databaseReady() const
    {
        QProcess ready;
        ready.start(QStringLiteral("pg_isready"), {QStringLiteral("-q"), QStringLiteral("-h"), dataDir() + QStringLiteral("/run"),
                                                  QStringLiteral("-p"), QStringLiteral("5432")});
        return ready.waitForFinished(10000) && ready.exitStatus() == QProcess::NormalExit && ready.exitCode() == 0;
    }

    QNetworkReply *start(const QByteArray &method, const QByteArray &pathAndQuery, const QByteArray &key,
                         const QByteArray &body = {}, const QByteArray &bearer = {})
    {
        QNetworkRequest request(QUrl::fromEncoded(url().toEncoded() + pathAndQuery, QUrl::StrictMode));
        request.setTransferTimeout(60000);
        if (!key.isEmpty()) {
            request.setRawHeader("apikey", key);
            request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? key : bearer));
        }
        request.setRawHeader("Content-Type", "application/json");
        return m_network.sendCustomRequest(request, method, body);
    }

    static Reply finish(QNetworkReply *reply, int timeoutMs = 60000)
    {
        if (!reply->isFinished()) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(timeoutMs);
        }
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.json = QJsonDocument::fromJson(r.body);
        reply->deleteLater();
        return r;
    }

    Reply send(const QByteArray &method, const QByteArray &pathAndQuery, const QByteArray &key, const QByteArray &body = {},
               const QByteArray &bearer = {})
    {
        return finish(start(method, pathAndQuery, key, body, bearer));
    }
    Reply get(const QByteArray &pathAndQuery, const QByteArray &key = {}) { return send("GET", pathAndQuery, key); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};

} // namespace local_backend
