/*
 * Runs SQL for coroutines over a fixed set of non-blocking libpq sessions, driven by the Qt event
 * loop. A call borrows a session, sends its statements as one pipeline, suspends until the socket
 * has data, and turns the text results into JSON rows before the session goes back. A returned
 * session passes straight to a waiting caller where one is within its share, and otherwise becomes
 * idle. Request calls add a role, claims and time limits that last for one transaction, so the
 * next borrower does not inherit them. Notifications use a connection of their own, which is
 * reopened when it drops. The shared state has no lock and relies on running in one thread.
 */
#include "backend/local/database.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

#include <coroutine>
#include <deque>

#include <poll.h>

Q_LOGGING_CATEGORY(lcDb, "kivo.backend.db")

namespace {

// PostgreSQL type oids the JSON mapping cares about (pg_type.dat).
enum Oid : unsigned {
    BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26, JsonOid = 114,
    Float4Oid = 700, Float8Oid = 701, DateOid = 1082, TimestampOid = 1114, TimestampTzOid = 1184,
    NumericOid = 1700, JsonbOid = 3802,
};

// Relies on the ISO date style. An offset that already has minutes, such as "+05:30", has a colon
// third from the end and stays as it is; "infinity" has neither a space nor a sign there and
// passes through unchanged.
QString isoTimestamp(QString text, bool withZone)
{
    // "2025-03-01 09:30:00.123+00" -> "2025-03-01T09:30:00.123+00:00", as PostgREST's JSON shows it.
    const qsizetype space = text.indexOf(u' ');
    if (space > 0)
        text[space] = u'T';
    if (withZone && text.size() >= 3) {
        const QChar sign = text[text.size() - 3];
        if ((sign == u'+' || sign == u'-') && text[text.size() - 2].isDigit())
            text += u":00";
    }
    return text;
}

// Expects results in text format, which is what the send calls in runPipeline ask for.
QJsonValue cellValue(const PGresult *res, int row, int col)
{
    if (PQgetisnull(res, row, col))
        return QJsonValue::Null;
    const char *raw = PQgetvalue(res, row, col);
    const int length = PQgetlength(res, row, col);
    // Wraps the result's own memory without a copy, so it is valid only until PQclear; each branch
    // below returns a value that owns its data.
    const QByteArray bytes = QByteArray::fromRawData(raw, length);
    switch (PQftype(res, col)) {
    case BoolOid:
        return bytes == "t";
    case Int2Oid:
    case Int4Oid:
    case OidOid:
        return bytes.toInt();
    case Int8Oid:
        // QJsonValue keeps a 64-bit integer exactly: 9007199254740993 would lose its last digit on
        // the way through a double.
        return bytes.toLongLong();
    case Float4Oid:
    case Float8Oid:
    case NumericOid: {
        bool ok = false;
        const double value = bytes.toDouble(&ok);
        return ok ? QJsonValue(value) : QJsonValue(QString::fromUtf8(bytes)); // NaN, Infinity
    }
    case JsonOid:
    case JsonbOid: {
        // QJsonDocument cannot hold a bare scalar: wrap it in an array.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]");
        // A stored 5 becomes "[5]" and comes back as element 0. Text that Qt cannot parse gives a
        // document that is no array, and is then returned as a plain string.
        return doc.isArray() ? doc.array().at(0) : QJsonValue(QString::fromUtf8(bytes));
    }
    case TimestampTzOid:
        return isoTimestamp(QString::fromUtf8(bytes), true);
    case TimestampOid:
        return isoTimestamp(QString::fromUtf8(bytes), false);
    default:
        return QString::fromUtf8(bytes);
    }
}

// Rows are objects keyed by column name, so of two columns with the same name the later one's
// value stays, while `columns` still lists both in order.
QueryResult toQueryResult(const PGresult *res)
{
    QueryResult result;
    const int columns = PQnfields(res);
    const int rows = PQntuples(res);
    result.columns.reserve(columns);
    for (int c = 0; c < columns; ++c)
        result.columns << QString::fromUtf8(PQfname(res, c));
    for (int r = 0; r < rows; ++r) {
        QJsonObject object;
        for (int c = 0; c < columns; ++c)
            object.insert(result.columns[c], cellValue(res, r, c));
        result.rows.append(object);
    }
    // The count is an empty string for commands that have none, such as CREATE TABLE; the number
    // of returned rows stands in then. "UPDATE 3" gives 3.
    const char *tuples = PQcmdTuples(const_cast<PGresult *>(res));
    result.affected = (tuples && *tuples) ? QByteArray(tuples).toLongLong() : rows;
    return result;
}

// Errors raised by libpq itself carry no separate fields: the whole message text is used then, and
// the state becomes XX000, PostgreSQL's internal error.
DbError errorFrom(const PGresult *res)
{
    auto field = [res](int code) { return QString::fromUtf8(PQresultErrorField(res, code)); };
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    QString state = field(PG_DIAG_SQLSTATE);
    if (state.isEmpty())
        state = QStringLiteral("XX000");
    return DbError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

// Gives the text form of a parameter. NULL is reported through `isNull`, because an empty text is
// a value of its own and must not turn into NULL.
QByteArray paramText(const QVariant &value, bool *isNull)
{
    *isNull = false;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        *isNull = true;
        return {};
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QStringList: {
        // A PostgreSQL array literal, every element quoted.
        QByteArray out = "{";
        const QStringList items = value.toStringList();
        for (qsizetype i = 0; i < items.size(); ++i) {
            QByteArray item = items[i].toUtf8();
            // Backslashes go first: the other way round, those put before the quotes would be
            // doubled again. The item a"b becomes "a\"b" in the literal.
            item.replace('\\', "\\\\").replace('"', "\\\"");
            // Quoting keeps commas, braces, empty strings and the word NULL as ordinary elements.
            // An empty list gives {}.
            out += (i ? ",\"" : "\"") + item + '"';
        }
        return out + '}';
    }
    case QMetaType::QJsonObject:
        return QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact);
    case QMetaType::QJsonArray:
        return QJsonDocument(value.toJsonArray()).toJson(QJsonDocument::Compact);
    case QMetaType::QJsonDocument:
        return value.toJsonDocument().toJson(QJsonDocument::Compact);
    case QMetaType::QJsonValue: {
        const QJsonValue v = value.toJsonValue();
        if (v.isNull() || v.isUndefined()) {
            *isNull = true;
            return {};
        }
        // A string goes out bare, without JSON quotes, so that it arrives as the text itself.
        if (v.isString())
            return v.toString().toUtf8();
        // The array wrapper is needed for bare scalars and is cut off again: 5 becomes "[5]", and
        // dropping the first and last byte leaves "5".
        const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }
    default:
        // In Qt 6 this is true for a variant that holds no value, not for one holding a null
        // QString, which is sent as empty text.
        if (value.isNull()) {
            *isNull = true;
            return {};
        }
        return value.toString().toUtf8();
    }
}

} // namespace

// The role stands in the claims too, so SQL that reads request.jwt.claims sees the same role as
// the session. With no user id set, execAsImpl counts these calls under the role name.
RequestContext RequestContext::serviceRole()
{
    RequestContext ctx;
    ctx.role = QStringLiteral("service_role");
    ctx.claims = QJsonObject{{QStringLiteral("role"), QStringLiteral("service_role")}};
    return ctx;
}

// m_what is built from the members, since the parameters have been moved from by then. Members are
// initialised in declaration order, so it must be declared after sqlState and message.
DbError::DbError(QString state, QString msg, QString det, QString hnt)
    : sqlState(std::move(state)), message(std::move(msg)), detail(std::move(det)), hint(std::move(hnt)),
      m_what((sqlState + QStringLiteral(": ") + message).toUtf8())
{
}

// The first column is looked up through `columns`, because QJsonObject sorts its keys and no
// longer knows the order of the select list.
QJsonValue QueryResult::scalar() const
{
    if (rows.isEmpty() || columns.isEmpty())
        return QJsonValue::Null;
    return rows.first().toObject().value(columns.first());
}

// One session of the pool with its socket notifiers. There is a single `waiter` slot, so one
// coroutine at a time may wait on the socket.
struct Database::Connection
{
    PGconn *conn = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    std::coroutine_handle<> waiter;
    // Statements prepared on this session, by SQL text: the same request shapes come again and
    // again, and parsing and planning them is most of the database's work.
    QHash<QByteArray, QByteArray> prepared;
    // Keeps counting when `prepared` is cleared: if the session lives on, the server still knows
    // the old names, and preparing one of them again would fail.
    int preparedCounter = 0;
    QString holder; // the caller it is lent to

    // Both notifiers go off first, as they would keep firing while the socket stays ready. The
    // slot is emptied before the resume because the coroutine may wait again at once and store a
    // new handle there.
    void wake()
    {
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

class Database::Private
{
public:
    QString conninfo;
    int poolSize = 20;
    DatabaseLimits limits;
    // Owns the connections; `idle` and the waiters hold plain pointers into it.
    std::vector<std::unique_ptr<Connection>> all;
    std::deque<Connection *> idle;
    QHash<QString, int> held; // connections lent per caller
    // A queued acquire() call. It lives in that call's coroutine frame while the queue holds a
    // pointer to it, so it has to leave the queue before the coroutine goes on.
    struct Waiter
    {
        std::coroutine_handle<> handle;
        QString holder;
        // Still null after the wake-up when the time limit ended the wait.
        Connection *granted = nullptr;
        QTimer timer; // the wait limit
    };
    std::deque<Waiter *> waiters;

    PGconn *listenConn = nullptr;
    QSocketNotifier *listenNotifier = nullptr;
    QTimer listenRetry;
    QHash<QString, Listener *> listeners;
    // LISTEN commands not sent yet: the notification connection runs one command at a time, and
    // `listenBusy` tells that one is in progress.
    QStringList pendingListens;
    bool listenBusy = false;
    bool listenLost = false; // listeners must hear about the gap once it is over

    // The number of connections at which one caller has to wait: half the pool, but at least one
    // so that a pool of 1 still works. A pool of 20 gives 10.
    int share() const { return qMax(1, poolSize / 2); }
};

namespace {

// Suspends until the connection's socket is readable (or, when `write`, writable too).
struct SocketAwaiter
{
    Database *db;
    void *connection;
    bool write;
    std::coroutine_handle<> *slot;
    QSocketNotifier *readNotifier;
    QSocketNotifier *writeNotifier;

    // Suspends even if data has already arrived. No wake-up is lost by that, since the notifier
    // reports a socket that is already readable once it is enabled.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        *slot = h;
        readNotifier->setEnabled(true);
        if (write)
            writeNotifier->setEnabled(true);
    }
    void await_resume() const noexcept {}
};

// Blocks the thread until the session is up or has failed. Returns null on failure, with the
// reason in `error` if one was passed.
PGconn *connectBlocking(const QString &conninfo, QString *error)
{
    PGconn *conn = PQconnectdb(conninfo.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        // libpq hands back an object for a failed connection too, and it must be freed; the
        // message belongs to it and is copied before.
        PQfinish(conn);
        return nullptr;
    }
    // From here on PQflush reports unsent data instead of blocking the event loop.
    PQsetnonblocking(conn, 1);
    // Server notices ("already exists, skipping" from idempotent set-up) are not for the user.
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    return conn;
}

} // namespace

Database::Database(QString conninfo, int poolSize, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->conninfo = std::move(conninfo);
    d->poolSize = qMax(1, poolSize);
    d->listenRetry.setInterval(500);
    connect(&d->listenRetry, &QTimer::timeout, this, &Database::reconnectListener);
}

// The limits are read when a call starts to wait or builds its statements, so a change applies to
// later calls; a wait already running keeps its timer.
void Database::setLimits(const DatabaseLimits &limits)
{
    d->limits = limits;
}

// Notifiers go before PQfinish, which closes the sockets they watch. Those of the pool have no
// parent object and are deleted by hand.
Database::~Database()
{
    for (auto &c : d->all) {
        delete c->readNotifier;
        delete c->writeNotifier;
        PQfinish(c->conn);
    }
    delete d->listenNotifier;
    if (d->listenConn)
        PQfinish(d->listenConn);
}

QString Database::conninfo() const
{
    return d->conninfo;
}

// Opens the whole pool up front, blocking, and stops at the first failure. Sessions opened until
// then stay in `all` and are closed by the destructor.
bool Database::open(QString *error)
{
    for (int i = 0; i < d->poolSize; ++i) {
        PGconn *conn = connectBlocking(d->conninfo, error);
        if (!conn)
            return false;
        auto c = std::make_unique<Connection>();
        c->conn = conn;
        c->readNotifier = new QSocketNotifier(PQsocket(conn), QSocketNotifier::Read);
        c->writeNotifier = new QSocketNotifier(PQsocket(conn), QSocketNotifier::Write);
        // A new notifier starts enabled; these must be quiet until a coroutine waits on them.
        c->readNotifier->setEnabled(false);
        c->writeNotifier->setEnabled(false);
        // Stays valid as `all` grows: the vector moves the owning pointers, not the connections.
        Connection *raw = c.get();
        connect(c->readNotifier, &QSocketNotifier::activated, this, [raw] { raw->wake(); });
        connect(c->writeNotifier, &QSocketNotifier::activated, this, [raw] { raw->wake(); });
        d->idle.push_back(raw);
        d->all.push_back(std::move(c));
    }
    return true;
}

// Calls without a holder are not counted, so no share applies to them.
bool Database::mayHold(const QString &holder) const
{
    return holder.isEmpty() || d->held.value(holder) < d->share();
}

// Takes an idle connection or queues until release() grants one, then counts it for the holder and
// checks that the session is alive. The caller must give it back with release().
QCoro::Task<Database::Connection *> Database::acquire(QString holder)
{
    Connection *c = nullptr;
    // Idle connections and queued waiters can exist side by side, when the waiters' callers have
    // used up their share.
    if (!d->idle.empty() && mayHold(holder)) {
        c = d->idle.front();
        d->idle.pop_front();
    } else {
        Private::Waiter waiter;
        waiter.holder = holder;
        struct Awaiter
        {
            Private *d;
            Private::Waiter *w;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h)
            {
                w->handle = h;
                d->waiters.push_back(w);
                w->timer.start();
            }
            void await_resume() const noexcept {}
        };
        waiter.timer.setSingleShot(true);
        waiter.timer.setInterval(d->limits.acquireTimeoutMs);
        Private *p = d.get();
        Private::Waiter *w = &waiter;
        // Timeout and grant exclude each other: this removes the waiter from the queue, where
        // release() would find it, and release() stops the timer when it grants. The handle is
        // thus resumed once.
        connect(&waiter.timer, &QTimer::timeout, this, [p, w] {
            std::erase(p->waiters, w);
            w->handle.resume();
        });
        co_await Awaiter{d.get(), &waiter};
        // The timer ended the wait, so there is no connection to count or to give back.
        if (!waiter.granted) {
            throw DbError(QStringLiteral("PGRST003"), QStringLiteral("Timed out acquiring connection from connection pool."));
        }
        c = waiter.granted;
    }
    c->holder = holder;
    if (!holder.isEmpty())
        ++d->held[holder];
    // Comes after the counting, so that release() can undo it. The dead connection returns to the
    // pool, and its next borrower tries to reconnect again.
    try {
        revive(c);
    } catch (...) {
        release(c);
        throw;
    }
    co_return c;
}

// Checks a session before use and reconnects it if needed, blocking meanwhile. Throws 08006 if the
// database stays away.
void Database::revive(Connection *c)
{
    if (PQstatus(c->conn) == CONNECTION_OK) {
        // An idle session has nothing to say: anything readable on its socket is the server
        // ending it (a restart, an administrator) or the end of the stream.
        pollfd fd{PQsocket(c->conn), POLLIN, 0};
        // A wait time of 0 makes this a look, not a wait; the result 0 means nothing is readable,
        // so the session is taken as alive.
        if (::poll(&fd, 1, 0) == 0)
            return;
    }
    qCWarning(lcDb) << "database connection lost, reconnecting";
    PQreset(c->conn);
    PQsetnonblocking(c->conn, 1);
    // Prepared statements end with their session; a name kept here would refer to nothing on the
    // new one.
    c->prepared.clear();
    c->readNotifier->setEnabled(false);
    c->writeNotifier->setEnabled(false);
    // The new session has a new socket, and the notifiers would otherwise go on watching the
    // closed one.
    c->readNotifier->setSocket(PQsocket(c->conn));
    c->writeNotifier->setSocket(PQsocket(c->conn));
    if (PQstatus(c->conn) != CONNECTION_OK)
        throw DbError(QStringLiteral("08006"), QStringLiteral("the database is not available: %1").arg(QString::fromUtf8(PQerrorMessage(c->conn)).trimmed()));
}

// Gives a connection back. Handing it directly to a waiter, without passing through `idle`, keeps
// a new call from taking it before the waiter has resumed.
void Database::release(Connection *c)
{
    if (!c->holder.isEmpty()) {
        // Counted down before the queue is searched, so a caller at its limit of 10 drops to 9 and
        // its own next waiter can qualify. Entries at zero are removed, or the map would grow with
        // each new user.
        if (--d->held[c->holder] <= 0)
            d->held.remove(c->holder);
    }
    c->holder.clear();
    // The first waiter whose caller is still within its share gets the connection.
    for (auto it = d->waiters.begin(); it != d->waiters.end(); ++it) {
        Private::Waiter *w = *it;
        if (!mayHold(w->holder))
            continue;
        d->waiters.erase(it);
        // Otherwise the time limit could resume the same coroutine a second time.
        w->timer.stop();
        w->granted = c;
        // Resume from the event loop, not from inside the releasing coroutine's frame.
        QTimer::singleShot(0, this, [h = w->handle] { h.resume(); });
        return;
    }
    d->idle.push_back(c);
}

// Sends the statements with one sync at the end and returns one result per statement, in order.
// Without an explicit BEGIN they form one transaction: after an error the server skips the rest up
// to the sync, and the first error is thrown here.
QCoro::Task<QList<QueryResult>> Database::runPipeline(Connection *c, QList<Statement> statements)
{
    PGconn *conn = c->conn;
    auto connectionError = [conn]() {
        return DbError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    };
    auto readable = [this, c](bool write) {
        return SocketAwaiter{this, c, write, &c->waiter, c->readNotifier, c->writeNotifier};
    };

    if (PQstatus(conn) != CONNECTION_OK)
        throw connectionError();
    // Always a pipeline: a statement seen for the first time goes out as prepare + execute.
    const bool pipelined = true;

    // libpq reads the SQL and every text parameter up to the first NUL byte, so "a\0b" would
    // quietly become "a". Refuse such input before anything is sent, as PostgreSQL does.
    QList<QList<QByteArray>> allTexts;
    QList<QList<bool>> allNulls;
    // Parameters are converted before pipeline mode is entered, so a refused one leaves the
    // session as it was.
    for (const Statement &s : statements) {
        auto nulByte = [] {
            return DbError(QStringLiteral("22021"), QStringLiteral("invalid byte sequence for encoding \"UTF8\": 0x00"));
        };
        if (s.sql.contains('\0'))
            throw nulByte();
        QList<QByteArray> texts;
        QList<bool> nulls;
        for (const QVariant &p : s.params) {
            bool isNull = false;
            texts << paramText(p, &isNull);
            nulls << isNull;
            if (texts.last().contains('\0'))
                throw nulByte();
        }
        allTexts << texts;
        allNulls << nulls;
    }

    if (!PQenterPipelineMode(conn))
        throw connectionError();

    // Limit per session. Nothing is evicted: once it is reached, new SQL is sent unprepared while
    // known statements stay in use.
    constexpr int maxPrepared = 500;
    QList<QByteArray> preparing;   // per sent command: the SQL being prepared, or empty for an execute
    QList<QByteArray> newNames;
    for (qsizetype si = 0; si < statements.size(); ++si) {
        const Statement &s = statements[si];
        const QList<QByteArray> &texts = allTexts[si];
        QList<const char *> values;
        QList<int> lengths;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The null pointer is what makes the parameter NULL; an empty text still has a
            // pointer.
            values << (allNulls[si][i] ? nullptr : texts[i].constData());
            lengths << int(texts[i].size());
        }
        // Six bytes are enough for the longest keywords tested. Others, such as begin, commit and
        // rollback, are sent without being prepared.
        const QByteArray head = s.sql.trimmed().left(6).toLower();
        const bool cacheable = head.startsWith("select") || head.startsWith("with") || head.startsWith("insert")
            || head.startsWith("update") || head.startsWith("delete");
        // Names are recorded when the server's answer is read, so new SQL that occurs twice in one
        // pipeline is prepared twice, under two names.
        QByteArray name = c->prepared.value(s.sql);
        bool sent = true;
        if (name.isEmpty() && cacheable && c->prepared.size() < maxPrepared) {
            name = "kivo_" + QByteArray::number(++c->preparedCounter);
            sent = PQsendPrepare(conn, name.constData(), s.sql.constData(), int(values.size()), nullptr);
            preparing << s.sql;
            newNames << name;
        }
        if (sent && !name.isEmpty()) {
            // Follows a fresh prepare without waiting for its answer: the server works in order,
            // and skips this execute if the prepare failed.
            sent = PQsendQueryPrepared(conn, name.constData(), int(values.size()), values.isEmpty() ? nullptr : values.constData(),
                                       lengths.constData(), nullptr, 0);
        } else if (sent) {
            sent = PQsendQueryParams(conn, s.sql.constData(), int(values.size()), nullptr,
                                     values.isEmpty() ? nullptr : values.constData(), lengths.constData(), nullptr, 0);
        }
        preparing << QByteArray();
        if (!sent) {
            const DbError e = connectionError();
            PQexitPipelineMode(conn);
            throw e;
        }
    }
    // The sync ends the implicit transaction and makes the server send what it has; without it the
    // reads below could wait forever.
    if (pipelined && !PQpipelineSync(conn))
        throw connectionError();
    // Flush, reading meanwhile so that neither side can stall on a full socket buffer.
    for (;;) {
        // 0 means all is sent, 1 that data is left, and -1 that sending failed.
        const int flushed = PQflush(conn);
        if (flushed == 0)
            break;
        if (flushed < 0)
            throw connectionError();
        co_await readable(true);
        if (!PQconsumeInput(conn))
            throw connectionError();
    }

    QList<QueryResult> results;
    std::optional<DbError> firstError;
    // Waits through the event loop until a result is complete, because PQgetResult would block the
    // thread on a half-received one.
    auto nextResult = [&]() -> QCoro::Task<PGresult *> {
        while (PQisBusy(conn)) {
            co_await readable(false);
            if (!PQconsumeInput(conn))
                throw connectionError();
        }
        co_return PQgetResult(conn);
    };

    // Runs separately from `i`, since newNames has entries for prepares alone. Two new statements
    // A and B give preparing = [A, "", B, ""] and newNames = [kivo_1, kivo_2], so B at i = 2 needs
    // index 1.
    qsizetype preparedIndex = 0;
    for (qsizetype i = 0; i < preparing.size(); ++i) {
        const bool isPrepare = !preparing[i].isEmpty();
        // Each command gives its result(s) followed by a null result.
        for (;;) {
            PGresult *res = co_await nextResult();
            if (!res)
                break;
            const ExecStatusType status = PQresultStatus(res);
            if (isPrepare) {
                // Recorded on success only, so a failed or skipped prepare is not executed by name
                // later.
                if (status == PGRES_COMMAND_OK)
                    c->prepared.insert(preparing[i], newNames[preparedIndex]);
                else if (status == PGRES_FATAL_ERROR && !firstError)
                    firstError = errorFrom(res);
            } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                results << toQueryResult(res);
            } else if (status == PGRES_PIPELINE_ABORTED) {
                results << QueryResult();
            } else if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE) {
                if (!firstError)
                    firstError = errorFrom(res);
                results << QueryResult();
            }
            PQclear(res);
        }
        if (isPrepare)
            ++preparedIndex;
        // A lost session must leave here: no sync would follow, and the loop below takes a null
        // result as "not yet".
        if (PQstatus(conn) != CONNECTION_OK)
            throw connectionError();
    }
    // A plan whose tables changed shape under it: prepare afresh next time.
    if (firstError && firstError->sqlState == u"0A000")
        c->prepared.clear();
    if (pipelined) {
        // The final sync result.
        for (;;) {
            PGresult *res = co_await nextResult();
            if (!res)
                continue;
            const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
            PQclear(res);
            if (sync)
                break;
        }
        // Back to normal mode, which execScript() needs: a string of several statements cannot be
        // sent in a pipeline.
        PQexitPipelineMode(conn);
    }
    // Thrown only after everything up to the sync has been read, so that the session is ready for
    // its next borrower.
    if (firstError)
        throw *firstError;
    co_return results;
}

// Runs one statement as the connection's own user, without switching role or setting claims. The
// guard gives the connection back on an error as well.
QCoro::Task<QueryResult> Database::exec(QString sql, QList<QVariant> params)
{
    Connection *c = co_await acquire();
    struct Release { Database *db; Connection *c; ~Release() { db->release(c); } } guard{this, c};
    QList<Statement> statements;
    statements << Statement{sql.toUtf8(), std::move(params)};
    QList<QueryResult> results = co_await runPipeline(c, std::move(statements));
    co_return results.value(0);
}

QCoro::Task<QueryResult> Database::execAs(const RequestContext &ctx, QString sql, QList<QVariant> params,
                                          std::function<void(const QueryResult &)> beforeCommit)
{
    // A plain function: the copy of `ctx` lives in the coroutine frame, not in the caller's.
    return execAsImpl(ctx, std::move(sql), std::move(params), std::move(beforeCommit));
}

// Role, claims and limits are set in the same transaction as the statement and vanish with it. If
// `beforeCommit` throws, nothing is committed and the caller gets that exception.
QCoro::Task<QueryResult> Database::execAsImpl(RequestContext ctx, QString sql, QList<QVariant> params,
                                              std::function<void(const QueryResult &)> beforeCommit)
{
    const std::shared_ptr<Cancellation> cancellation = ctx.cancellation;
    // A request that is already cancelled does not take a connection. 57014 is the state
    // PostgreSQL itself reports for a cancelled statement.
    if (cancellation && cancellation->isCancelled())
        throw DbError(QStringLiteral("57014"), QStringLiteral("canceling statement due to user request"));
    // Users are counted one by one, but calls without a user id are counted by role: with a pool
    // of 20, all anonymous requests together compete for one share of 10.
    Connection *c = co_await acquire(ctx.userId.isEmpty() ? ctx.role : ctx.userId);
    struct Release
    {
        Database *db;
        Connection *c;
        std::shared_ptr<Cancellation> cancellation;
        ~Release()
        {
            // Removed before the release: the hook aims at the session, so a late cancel would
            // stop the statement of whoever borrows it next.
            if (cancellation)
                cancellation->setHook({});
            db->release(c);
        }
    } guard{this, c, cancellation};
    if (cancellation) {
        PGconn *conn = c->conn;
        cancellation->setHook([conn] {
            // Asks the server to stop the statement this session runs (a separate, short
            // connection; the session itself then reports the cancel).
            if (PGcancel *cancel = PQgetCancel(conn)) {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }
        });
    }

    const QByteArray claims = QJsonDocument(ctx.claims).toJson(QJsonDocument::Compact);
    const int timeoutMs = ctx.role == u"anon" ? d->limits.anonStatementTimeoutMs : d->limits.statementTimeoutMs;
    QList<Statement> statements;
    // Without a check before the commit, the pipeline's own implicit transaction (up to its
    // sync) holds the settings and the statement; otherwise an explicit one stays open.
    if (beforeCommit)
        statements << Statement{"begin", {}};
    // set_config('role') is SET LOCAL ROLE with the role name bound as a value.
    QByteArray setup = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                       "set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true), "
                       "set_config('statement_timeout', $4, true), set_config('work_mem', $5, true)";
    // As the project's migrations set work_mem for the API roles (role settings do not apply
    // after SET ROLE, so they are repeated here).
    const QString workMem = ctx.role == u"anon" ? QStringLiteral("4MB") : QStringLiteral("8MB");
    // PostgreSQL reads the bare number as milliseconds and 0 as no limit, which is also what a
    // negative setting becomes. The role, $1, serves two settings.
    QList<QVariant> setupParams{ctx.role, claims, ctx.userId, QString::number(qMax(0, timeoutMs)), workMem};
    // Five values are bound already, so the first extra setting takes $6 and $7 and the next $8
    // and $9. The text depends on the number of settings alone, so requests with equally many
    // share a prepared statement.
    for (const auto &[name, value] : std::as_const(ctx.settings)) {
        setup += ", set_config($" + QByteArray::number(setupParams.size() + 1) + ", $" + QByteArray::number(setupParams.size() + 2) + ", true)";
        setupParams << name << value;
    }
    statements << Statement{setup, std::move(setupParams)};
    statements << Statement{sql.toUtf8(), std::move(params)};

    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the rollback has to be awaited.
    std::exception_ptr failure;
    try {
        co_return co_await transaction(c, std::move(statements), std::move(beforeCommit));
    } catch (...) {
        failure = std::current_exception();
    }
    // True after an explicit begin, whether a statement failed or beforeCommit threw. Without one
    // the sync has already ended the transaction, and there is nothing to roll back.
    if (PQstatus(c->conn) == CONNECTION_OK && PQtransactionStatus(c->conn) != PQTRANS_IDLE) {
        QList<Statement> rollback;
        rollback << Statement{"rollback", {}};
        try {
            co_await runPipeline(c, rollback);
        } catch (const DbError &e) {
            // Logged only, so that the caller gets the original failure.
            qCWarning(lcDb) << "rollback failed:" << e.what();
        }
    }
    std::rethrow_exception(failure);
}

// Runs the prepared list and, with a check, commits after it. An exception leaves any open
// transaction to execAsImpl(), which rolls it back.
QCoro::Task<QueryResult> Database::transaction(Connection *c, QList<Statement> statements,
                                               std::function<void(const QueryResult &)> beforeCommit)
{
    const QList<QueryResult> results = co_await runPipeline(c, std::move(statements));
    // The statement itself comes last; the results before it belong to begin and the settings.
    const QueryResult result = results.value(results.size() - 1);
    if (beforeCommit) {
        beforeCommit(result);
        QList<Statement> commit;
        commit << Statement{"commit", {}};
        // The commit can fail too, for example on a deferred constraint; that throws, and the
        // result is not returned.
        co_await runPipeline(c, std::move(commit));
    }
    co_return result;
}

// Sends the text as a simple query, which may hold many statements but takes no parameters.
// Without its own BEGIN a script runs as one transaction. Rows are discarded, and the first error
// is thrown.
QCoro::Task<> Database::execScript(QString sql)
{
    Connection *c = co_await acquire();
    struct Release { Database *db; Connection *c; ~Release() { db->release(c); } } guard{this, c};
    PGconn *conn = c->conn;
    if (!PQsendQuery(conn, sql.toUtf8().constData()))
        throw DbError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    while (PQflush(conn) == 1) {
        co_await SocketAwaiter{this, c, true, &c->waiter, c->readNotifier, c->writeNotifier};
        PQconsumeInput(conn);
    }
    std::optional<DbError> error;
    // Each statement gives a result and null ends the script. Reading goes on after an error, as
    // the session accepts no new command before that null.
    for (;;) {
        while (PQisBusy(conn)) {
            co_await SocketAwaiter{this, c, false, &c->waiter, c->readNotifier, c->writeNotifier};
            if (!PQconsumeInput(conn))
                throw DbError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(conn)).trimmed());
        }
        PGresult *res = PQgetResult(conn);
        if (!res)
            break;
        const ExecStatusType status = PQresultStatus(res);
        if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !error)
            error = errorFrom(res);
        PQclear(res);
    }
    if (error && PQtransactionStatus(conn) == PQTRANS_INERROR) {
        // A script with its own BEGIN leaves the failed transaction open: close it here.
        if (PQsendQuery(conn, "rollback")) {
            for (;;) {
                while (PQisBusy(conn)) {
                    co_await SocketAwaiter{this, c, false, &c->waiter, c->readNotifier, c->writeNotifier};
                    if (!PQconsumeInput(conn))
                        break;
                }
                PGresult *res = PQgetResult(conn);
                if (!res)
                    break;
                PQclear(res);
            }
        }
    }
    if (error)
        throw *error;
}

// Returns the one listener of a channel, shared by all who ask and owned by this object. It is
// returned even while the database is away; the retry then registers its channel.
Listener *Database::listen(const QString &channel)
{
    if (Listener *existing = d->listeners.value(channel))
        return existing;
    auto *listener = new Listener(this);
    listener->m_channel = channel;
    d->listeners.insert(channel, listener);
    // The listener is entered in the map before this, because reconnectListener() builds its
    // LISTEN commands from there.
    if (!d->listenConn) {
        reconnectListener();
        return listener;
    }
    // LISTEN takes an identifier, not a bound value. Quoting also keeps upper case, which would
    // otherwise be folded, and the notification's channel would not match the key in `listeners`.
    char *quoted = PQescapeIdentifier(d->listenConn, channel.toUtf8().constData(), size_t(channel.toUtf8().size()));
    d->pendingListens << QStringLiteral("listen ") + QString::fromUtf8(quoted);
    PQfreemem(quoted);
    // Called directly to send the command now; if one is still in progress, this one waits for its
    // answer.
    onListenerReadable();
    return listener;
}

// (Re)opens the notification connection and listens on every channel again; retried every half
// second while the database is away.
void Database::reconnectListener()
{
    delete d->listenNotifier;
    d->listenNotifier = nullptr;
    if (d->listenConn)
        PQfinish(d->listenConn);
    d->listenConn = nullptr;
    d->listenBusy = false;
    // Commands left from the old session are dropped, since all channels are queued again below.
    d->pendingListens.clear();

    QString error;
    PGconn *conn = connectBlocking(d->conninfo, &error);
    if (!conn) {
        // The timer runs from the first failure on, so an outage is logged once and not on each
        // retry.
        if (!d->listenRetry.isActive())
            qCWarning(lcDb) << "notification connection unavailable, retrying:" << error;
        d->listenRetry.start();
        return;
    }
    d->listenRetry.stop();
    d->listenConn = conn;
    d->listenNotifier = new QSocketNotifier(PQsocket(conn), QSocketNotifier::Read, this);
    connect(d->listenNotifier, &QSocketNotifier::activated, this, &Database::onListenerReadable);
    for (const QString &channel : d->listeners.keys()) {
        char *quoted = PQescapeIdentifier(conn, channel.toUtf8().constData(), size_t(channel.toUtf8().size()));
        d->pendingListens << QStringLiteral("listen ") + QString::fromUtf8(quoted);
        PQfreemem(quoted);
    }
    onListenerReadable();
    // PostgreSQL does not keep notifications for a session that was away. The empty payload tells
    // each listener that it may have missed some; the first connection sends none, as nothing was
    // lost.
    if (std::exchange(d->listenLost, false)) {
        qCInfo(lcDb) << "notification connection restored";
        for (Listener *l : std::as_const(d->listeners))
            Q_EMIT l->notification(QString());
    }
}

// Reads what has arrived, finishes the LISTEN in progress, sends the next one and delivers
// notifications. Runs on socket activity, and directly when commands have been queued.
void Database::onListenerReadable()
{
    PGconn *conn = d->listenConn;
    if (!conn)
        return;
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        qCWarning(lcDb) << "notification connection lost, reconnecting";
        d->listenLost = true;
        // Not from inside the notifier's own signal: reconnecting deletes it.
        QTimer::singleShot(0, this, &Database::reconnectListener);
        // A closed socket stays readable and would fire again before the reconnect runs.
        d->listenNotifier->setEnabled(false);
        return;
    }
    // Stops when the rest of the answer has not arrived yet; the next activity on the socket
    // continues here. The null result marks the end of the command.
    while (d->listenBusy && !PQisBusy(conn)) {
        PGresult *res = PQgetResult(conn);
        if (!res) {
            d->listenBusy = false;
            break;
        }
        if (PQresultStatus(res) == PGRES_FATAL_ERROR)
            qCWarning(lcDb) << "listen failed:" << PQresultErrorMessage(res);
        PQclear(res);
    }
    // One command per pass: with three channels, the answer to the first LISTEN triggers the
    // second, and so on.
    if (!d->listenBusy && !d->pendingListens.isEmpty()) {
        if (PQsendQuery(conn, d->pendingListens.takeFirst().toUtf8().constData())) {
            d->listenBusy = true;
            PQflush(conn);
        }
    }
    // Takes notifications already read from the socket, including those that came in together with
    // a LISTEN answer. Both texts are copied before the struct is freed.
    while (PGnotify *n = PQnotifies(conn)) {
        const QString channel = QString::fromUtf8(n->relname);
        const QString payload = QString::fromUtf8(n->extra);
        PQfreemem(n);
        if (Listener *l = d->listeners.value(channel))
            Q_EMIT l->notification(payload);
    }
}
