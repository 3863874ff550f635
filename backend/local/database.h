#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include "backend/local/cancellation.h"

#include <exception>
#include <functional>
#include <memory>

// Parameters for exec()/execAs() without a braced list (g++ 12 mis-compiles braced lists
// inside co_await expressions).
template<typename... T>
QList<QVariant> sqlParams(const T &...values)
{
    QList<QVariant> list;
    list.reserve(sizeof...(values));
    (list.append(QVariant::fromValue(values)), ...);
    return list;
}

// Who a request runs as: the database role from the caller's JWT, its claims, and the user id.
struct RequestContext
{
    QString role = QStringLiteral("anon");
    QJsonObject claims;
    QString userId; // `sub`, empty when nobody is signed in
    // Further settings for the request's transaction (name, value), as set_config(.., true).
    QList<QPair<QString, QString>> settings;
    // Set when the client behind the request went away: the running statement is cancelled.
    std::shared_ptr<Cancellation> cancellation;

    static RequestContext serviceRole();
};

// A PostgreSQL error as the server reported it (or a connection failure, SQLSTATE class 08).
class DbError : public std::exception
{
public:
    DbError(QString sqlState, QString message, QString detail = {}, QString hint = {});
    const char *what() const noexcept override { return m_what.constData(); }

    QString sqlState;
    QString message;
    QString detail;
    QString hint;

private:
    QByteArray m_what;
};

// Rows of one statement, each a JSON object keyed by column name. Types map as PostgREST maps
// them: json/jsonb as JSON, numbers as numbers, booleans, null, timestamps as ISO text.
struct QueryResult
{
    QJsonArray rows;
    QStringList columns;
    qint64 affected = 0; // rows changed by INSERT/UPDATE/DELETE (or returned by SELECT)

    qsizetype size() const { return rows.size(); }
    bool isEmpty() const { return rows.isEmpty(); }
    QJsonObject first() const { return rows.isEmpty() ? QJsonObject() : rows.first().toObject(); }
    // The first column of the first row, or null.
    QJsonValue scalar() const;
};

// One NOTIFY channel; Database::listen() hands these out and owns them.
class Listener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QString channel() const { return m_channel; }
Q_SIGNALS:
    void notification(QString payload);

private:
    friend class Database;
    QString m_channel;
};

// What one request may cost the database.
struct DatabaseLimits
{
    // Longest wait for a pooled connection before the request is answered 504 (PGRST003).
    int acquireTimeoutMs = 10000;
    // Statement timeouts of requests run as a caller, as a hosted project sets them per role
    // (0: none).
    int anonStatementTimeoutMs = 3000;
    int statementTimeoutMs = 8000;
};

// A pool of libpq connections driven by the Qt event loop (libpq's non-blocking API and socket
// notifiers): a query never blocks the thread that awaits it. One instance per process.
//
// Requests run as a caller share the pool fairly: one caller (a user, or the anonymous role) holds
// at most half of the connections, so one busy user cannot make every other user wait. A
// connection that died (the server restarted) is reconnected before it is handed out.
class Database : public QObject
{
    Q_OBJECT
public:
    explicit Database(QString conninfo, int poolSize = 20, QObject *parent = nullptr);
    ~Database() override;

    void setLimits(const DatabaseLimits &limits);

    // Opens the pool (blocking; done once at start-up). Returns false and sets `error` on failure.
    bool open(QString *error);
    QString conninfo() const;

    QCoro::Task<QueryResult> exec(QString sql, QList<QVariant> params = {});

    // Runs `sql` in a transaction as `ctx.role` with its claims in request.jwt.claims, so
    // row-level security applies as in PostgREST. `beforeCommit` may throw to roll back.
    QCoro::Task<QueryResult> execAs(const RequestContext &ctx, QString sql, QList<QVariant> params = {},
                                    std::function<void(const QueryResult &)> beforeCommit = {});

    // Several statements as one text (simple query protocol, no parameters): migrations, seeds.
    QCoro::Task<> execScript(QString sql);

    // NOTIFY messages on `channel`; the same object is returned for the same channel. When the
    // notification connection was lost and comes back, every listener gets an empty payload
    // (notifications of the gap are gone, so listeners should look for themselves).
    Listener *listen(const QString &channel);

private:
    struct Connection;
    struct Statement
    {
        QByteArray sql;
        QList<QVariant> params;
    };
    class Private;

    QCoro::Task<QueryResult> execAsImpl(RequestContext ctx, QString sql, QList<QVariant> params,
                                        std::function<void(const QueryResult &)> beforeCommit);
    QCoro::Task<QueryResult> transaction(Connection *connection, QList<Statement> statements,
                                         std::function<void(const QueryResult &)> beforeCommit);
    // A live connection; `holder` names the caller for the fair share (empty: no share applies).
    QCoro::Task<Connection *> acquire(QString holder = {});
    void release(Connection *connection);
    bool mayHold(const QString &holder) const;
    void revive(Connection *connection);
    void reconnectListener();
    QCoro::Task<QList<QueryResult>> runPipeline(Connection *connection, QList<Statement> statements);
    void onListenerReadable();

    std::unique_ptr<Private> d;
};
